// KivGlima::KivGlimaMap: a shared-memory table held as an attribute of a framework entity, its
// owner. It is a table front (Glima::GlimaMap) that knows its owner, names the table after the
// owner and the attribute ("<owner's full name>/<attribute>"), tells the writer the owner's class
// name, turns the engine's five change callbacks into calls of the owner's three callback members,
// and gives the owner a read-only iterator that survives corruption.
//
// Life of a member: the owner's constructor attaches it with entity(), which backs it with a
// process-local temporary writer (GlimaTemporary, 100 entries, trace channel "GlimaTemp-" and the
// attribute name) so that the owner can write at once; when the owner is placed in the entity tree
// the owner forwards handleParent(), which renames the table and starts a fresh temporary writer
// (what was written before is dropped); the host mounts the table with init(), which replaces the
// temporary writer by the implementation of the mount mode (dropping its entries again). A member
// whose owner loses its parent is detached (controlDetach) and refuses a later parent.
//
// The callbacks (Glima::Notify):
//   notifyCollection    -> owner's collection member (asynchronous mode, when advertised)
//   notifyValue(value)  -> owner's key member with the value's key
//   notifyKey(key)      -> owner's key member
//   notifyKeyDel(key)   -> owner's key member
//   notifyMountStatus   -> owner's mount-status member
// Each callback holds the adapter and the member function and reads the adapter's owner when it
// runs; a virtual member is dispatched through the owner's own type.
//
// A member is also the host's KivGlima::CollectionControl of its table.
#pragma once
#include <string>
#include <typeinfo>
#include "Glima/GlimaMap.h"
#include "KivGlima/CollectionControl.h"
#include "Kiv/Entity.h"
#include "Kiv/String.h"
#include "Kiv/Text.h"
#include "Tolo/DebugHandler.h"
#include "Tolo/Exception.h"

namespace KivGlima {

// The parts that do not depend on the owner and the table's types.
struct KivGlimaMapBase {
   static std::string temporaryTraceName(std::string const& attribute) { return "GlimaTemp-" + attribute; }
   // The table's name for an owner: "<parent's full name>/<owner>/<attribute>", or
   // "<owner>/<attribute>" without a parent.
   static std::string tableName(Kiv::Entity const& owner, std::string const& attribute);
   static std::string ownerClass(Kiv::Entity const& owner);
   [[noreturn]] static void alreadyInitialized(Kiv::Entity const& owner);
};

template <typename Owner, typename V, typename K, typename OpsT>
class KivGlimaMap : public Glima::GlimaMap<K, V, OpsT>, public CollectionControl, private KivGlimaMapBase {
public:
   using Front = Glima::GlimaMap<K, V, OpsT>;
   using Key = K;
   using Value = V;
   using NotifyT = typename Front::NotifyT;
   using KeyMember = void (Owner::*)(K const&);
   using PlainMember = void (Owner::*)();
   class IteratorConst;

   KivGlimaMap() = default;

   void entity(Kiv::String const& name, Owner* owner, KeyMember keyNotify, PlainMember collectionNotify,
               PlainMember mountStatusNotify) {
      owner_ = owner;
      attributeName_ = name.str();
      Tolo::Platform::DebugHandler& handler = Tolo::Platform::getDebugHandler(temporaryTraceName(attributeName_));
      this->debugHandlerIs(handler);
      this->nameIs(owner_->name().str() + "/" + attributeName_);
      this->ownerNotifyIs(NotifyT(PlainCall{this, collectionNotify}, ValueCall{this, keyNotify}, KeyCall{this, keyNotify},
                                  KeyCall{this, keyNotify}, PlainCall{this, mountStatusNotify}));
      TOLO_DEBUG(handler, 5, "KivGlimaMap::entity() creating local GlimaWriter " << this->name());
      this->createDefaultLocalWriter(handler);
   }

   // The owner moved in the entity tree (forwarded by the owner's handleParent).
   void handleParent() {
      std::string const oldName = this->name();
      Kiv::Entity const* parent = owner_->parent();
      this->nameIs(tableName(*owner_, attributeName_));
      if (parent) {
         if (parented_) alreadyInitialized(*owner_);
         parented_ = true;
         TOLO_DEBUG(this->debugHandler(), 5,
                    "KivGlimaMap::handleParent(): old: " << oldName << " new: " << this->name());
         // A table the host has mounted keeps its implementation; only the name follows.
         if (!this->initialized()) {
            this->implIs(nullptr);
            this->createDefaultLocalWriter(this->debugHandler());
         }
         return;
      }
      TOLO_DEBUG(this->debugHandler(), 5, "KivGlimaMap::handleParent(): " << this->name() << " is now an orphan");
      this->controlDetach();
   }

   std::string classType() const override { return owner_ ? ownerClass(*owner_) : std::string(); }

   bool validateFiles(std::string const& name, unsigned flags) override {
      TOLO_DEBUG(this->debugHandler(), 5, "KivGlimaMap::validateFiles() delegating to GlimaMap::validateFiles");
      return Front::validateFiles(name, flags);
   }

   ~KivGlimaMap() override { TOLO_DEBUG(this->debugHandler(), 2, "KivGlimaMap::~KivGlimaMap() deleting state"); }

   // ---- CollectionControl
   void mount(Glima::MapDescriptor const& descriptor, CollectionControl::ReadyCallback ready = nullptr) override {
      this->init(descriptor, std::move(ready));
   }
   void controlDetach() override { Front::controlDetach(); }
   std::string collectionName() const override { return this->name(); }
   int collectionMountStatus() const override { return this->mountStatus(); }
   bool collectionMounted() const override { return this->initialized(); }
   U32 collectionMembers() const override { return this->members(); }
   Mem::ControlBase& controlBase() override { return *this; }

   // Replaces the front's implementation (a test installs a faulty table behind a mounted member).
   void implementationIs(std::unique_ptr<typename Front::Impl> impl) { this->implIs(std::move(impl)); }

   Owner* ownerEntity() const { return owner_; }
   std::string const& attributeName() const { return attributeName_; }
   bool parented() const { return parented_; }

   IteratorConst iterator() const { return IteratorConst(this); }
   IteratorConst iterator(K const& key) const { return IteratorConst(this, key); }

private:
   // The callbacks: the adapter and the owner's member, called on the adapter's owner of the moment.
   struct PlainCall {
      KivGlimaMap* table;
      PlainMember member;
      void operator()() const { (table->owner_->*member)(); }
   };
   struct KeyCall {
      KivGlimaMap* table;
      KeyMember member;
      void operator()(K const& key) const { (table->owner_->*member)(key); }
   };
   struct ValueCall {
      KivGlimaMap* table;
      KeyMember member;
      void operator()(V const& value) const { (table->owner_->*member)(table->ops().keyOps.key(value)); }
   };

   Owner* owner_ = nullptr;
   bool parented_ = false;
   std::string attributeName_;
};

// A read-only position in the table. Corruption met while iterating ends the iteration after it
// has been reported through the front (a reading front then detaches); corruptionMet() then tells
// such an end from the end of the table.
template <typename Owner, typename V, typename K, typename OpsT>
class KivGlimaMap<Owner, V, K, OpsT>::IteratorConst {
public:
   // On the first entry in table order, or invalid.
   explicit IteratorConst(KivGlimaMap const* table) : table_(table), front_(table) {
      if (!table_) return;
      guarded([&] { return front_->impl()->first(current_, hint_); });
   }
   // On `key` when present, else on the first entry after where `key` would stand, or invalid.
   IteratorConst(KivGlimaMap const* table, K const& key) : table_(table), front_(table) {
      if (!table_) return;
      current_ = *front_->safeLookup(key, valid_, nullptr);
      if (valid_) return;
      guarded([&] { return front_->impl()->next(key, current_, hint_); });
   }

   // Moves to the entry after the current one; answers whether there is one.
   bool advance() {
      if (!table_) return false;
      K const key = front_->ops().keyOps.key(current_);
      guarded([&] { return front_->impl()->next(key, current_, hint_); });
      currentPtr_ = &current_;
      return valid_;
   }

   bool valid() const { return valid_; }
   explicit operator bool() const { return valid_; }
   // Whether corruption ended the iteration.
   bool corruptionMet() const { return corruptionMet_; }
   V const& operator*() const { return *currentPtr_; }
   V const* operator->() const { return currentPtr_; }
   IteratorConst& operator++() {
      advance();
      return *this;
   }
   Glima::IterHint const& hint() const { return hint_; }

private:
   template <typename Step>
   void guarded(Step step) {
      try {
         valid_ = step();
      } catch (Tolo::CorruptionDetectedException const& e) {
         std::string const text = e.what();
         valid_ = false;
         corruptionMet_ = true;
         const_cast<Front*>(front_)->corruptionDetected(text);
      }
   }

   KivGlimaMap const* table_;
   Front const* front_;
   Glima::IterHint hint_;
   V current_{};
   V const* currentPtr_ = &current_;
   bool valid_ = false;
   bool corruptionMet_ = false;
};

} // namespace KivGlima
