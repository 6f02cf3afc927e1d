// A table owner for the front and adapter tests: an entity with two table members, "route" and
// "via", each bound to its three callback members, which record what reached them.
#pragma once
#include <string>
#include <vector>
#include "Kiv/Entity.h"
#include "Kiv/PtrInterface.h"
#include "KivGlima/KivGlimaMap.h"
#include "support/GlimaFrontTest.h"

namespace FrontTest {

class TestOwner : public Kiv::Entity {
public:
   using Table = KivGlima::KivGlimaMap<TestOwner, Entry, Key, Ops>;

   explicit TestOwner(Kiv::Name const& name) : Kiv::Entity(name) {
      route.entity("route", this, &TestOwner::routeNotify, &TestOwner::routeNotifyCollection,
                   &TestOwner::routeNotifyMountStatus);
      via.entity("via", this, &TestOwner::viaNotify, &TestOwner::viaNotifyCollection,
                 &TestOwner::viaNotifyMountStatus);
   }

   void handleParent(Kiv::Ptr<Kiv::Entity> const& parent) override {
      Kiv::Entity::handleParent(parent);
      route.handleParent();
      via.handleParent();
   }

   virtual void routeNotify(Key const& key) { events.push_back("route:" + std::to_string(key.id)); }
   virtual void routeNotifyCollection() { events.push_back("route:collection"); }
   virtual void routeNotifyMountStatus() { events.push_back("route:mountStatus"); }
   void viaNotify(Key const& key) { events.push_back("via:" + std::to_string(key.id)); }
   void viaNotifyCollection() { events.push_back("via:collection"); }
   void viaNotifyMountStatus() { events.push_back("via:mountStatus"); }

   // The owner's accessor order: write through the front, then the per-key notify.
   void routeIs(Entry const& e) {
      route.safeWrite(e);
      routeNotify(e.key());
   }
   Entry routeOf(Key const& k) const {
      bool found = false;
      return *route.safeLookup(k, found, nullptr);
   }

   Table route;
   Table via;
   std::vector<std::string> events;
};

// The same owner seen through a derived type: the adapter answers the dynamic type.
class DerivedOwner : public TestOwner {
public:
   using TestOwner::TestOwner;
   void routeNotify(Key const& key) override { events.push_back("derived:" + std::to_string(key.id)); }
};

} // namespace FrontTest

// Compiled once, in GlimaTestOwner.cpp (the test support library).
extern template class KivGlima::KivGlimaMap<FrontTest::TestOwner, FrontTest::Entry, FrontTest::Key, FrontTest::Ops>;
