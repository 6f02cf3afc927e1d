// Unit LfibStatusSm (lfibsm): the steps of the dot1q-tag-to-VLAN producer and consumer (see
// src/lfibsm/LfibStatusSm.h).
#include "lfibsm/LfibStatusSm.h"

#include "Scribo/Scribo.h"
#include "core/Assert.h"

#include <exception>
#include <set>
#include <utility>
#include <vector>

namespace Mpls {

namespace {

constexpr char const unit[] = "LfibStatusSm";

Kiv::TraceHandle& th() { return lfibStatusSmTraceHandle(); }

} // namespace

Kiv::TraceHandle& lfibStatusSmTraceHandle() {
   static Kiv::TraceHandle handle(unit);
   return handle;
}

// Every handler first opens its timed ring-buffer record, registered with the handler's line and
// signature, then writes the signature at level 8.
#define LFIB_STATUS_SM_PROLOGUE(line, name, signature)                                           \
   static ::Scribo::MsgDesc const scriboMsg_(unit, (line), 8, {(signature)}, "");                \
   ::Scribo::BlockTimerMsg const scriboTimer_(scriboMsg_);                                       \
   if (th().enabled(8)) th().write(8, (line), (name), Kiv::String(signature))

// ---- LfibStatusProducerSm ------------------------------------------------------------------

void LfibStatusProducerSm::handleDot1qTagToVlan(LfibDot1qTagToVlanKey const& dot1qTagToVlanKey,
                                                Bridging::VlanId const& dot1qTag) {
   LFIB_STATUS_SM_PROLOGUE(13, "handleDot1qTagToVlan",
                           "void Mpls::LfibStatusProducerSm::handleDot1qTagToVlan(const Mpls::LfibDot1qTagToVlanKey&, "
                           "Bridging::VlanId)");
   if (!initialized_) return;
   Kiv::Ptr<LfibStatus> const status = lfibStatus();
   if (!status) return;
   // The caller's key may live in a member that the writes below remove.
   LfibDot1qTagToVlanCompositeKey const row(dot1qTagToVlanKey, dot1qTag);
   Kiv::Ptr<LfibDot1qTagToVlan> const map = status->dot1qTagToVlanColl(row.dot1qTagToVlanKey());
   Bridging::VlanIdOrNone const vlan = map ? map->dot1qTagToVlanId(row.dot1qTag()) : Bridging::VlanIdOrNone();
   if (map && map->dot1qTagToVlanIdContains(row.dot1qTag()) && !vlan.isNone()) {
      KIV_TRACE(th(), 9, "writing " << row << " vlan " << vlan);
      status->dot1qTagToVlanCompositeIs(LfibDot1qTagToVlanComposite(row, vlan));
   } else {
      KIV_TRACE(th(), 9, "removing " << row);
      status->dot1qTagToVlanCompositeDel(row);
   }
}

void LfibStatusProducerSm::handleDot1qTagToVlanColl(LfibDot1qTagToVlanKey const& dot1qTagToVlanKey,
                                                    Kiv::Ptr<LfibDot1qTagToVlan const> const& dot1qTagToVlan) {
   LFIB_STATUS_SM_PROLOGUE(31, "handleDot1qTagToVlanColl",
                           "void Mpls::LfibStatusProducerSm::handleDot1qTagToVlanColl(const Mpls::LfibDot1qTagToVlanKey&, "
                           "const PtrConst&)");
   if (!initialized_ || !dot1qTagToVlan) return;
   LfibDot1qTagToVlanKey const key = dot1qTagToVlanKey;
   Kiv::Ptr<LfibDot1qTagToVlan const> const map = dot1qTagToVlan;
   for (auto i = map->dot1qTagToVlanIdIteratorConst(); i; ++i) handleDot1qTagToVlan(key, i->key());
}

void LfibStatusProducerSm::handleInitialized() {
   LFIB_STATUS_SM_PROLOGUE(53, "handleInitialized", "void Mpls::LfibStatusProducerSm::handleInitialized()");
   initialized_ = true;
   Kiv::Ptr<LfibStatus> const status = lfibStatus();
   if (!status) return;
   // The rows found at start: stale ones go, the others are written again. The walk goes on from
   // the key just handled, also when its row was removed; corruption ends it (a writer's front
   // raises it on, out of the construction).
   for (auto i = status->kivDot1qTagToVlanCompositeTable().iterator(); i; ++i) {
      LfibDot1qTagToVlanCompositeKey const row = i->key();
      handleDot1qTagToVlan(row.dot1qTagToVlanKey(), row.dot1qTag());
   }
   for (auto i = status->dot1qTagToVlanCollIteratorConst(); i; ++i) handleDot1qTagToVlanColl(i->key(), i->value());
}

void LfibStatusProducerSm::handleDelete() {
   // The destructor's marking, done here so that a map pass that fails cannot leave the
   // destructor: each map reactor writes its map's rows once more; a failure is traced and the
   // reactor is marked all the same, so the generated marking that follows passes over it.
   if (kivLfibStatus_) kivLfibStatus_->kivDoZombieReactors(true);
   for (auto i = dot1qTagToVlanColl_.iterator(); i; ++i) {
      Kiv::Ptr<KivDot1qTagToVlanColl> const reactor = i->value();
      try {
         reactor->kivDoZombieReactors(true);
      } catch (std::exception const& e) {
         KIV_TRACE(th(), 0, "~LfibStatusProducerSm: the rows of " << reactor->fwkKey() << " were not written: " << e.what());
         reactor->kivMarkedForDeletionIs(true);
      } catch (...) {
         KIV_TRACE(th(), 0, "~LfibStatusProducerSm: the rows of " << reactor->fwkKey() << " were not written");
         reactor->kivMarkedForDeletionIs(true);
      }
   }
}

void LfibStatusProducerSm::kivReconcileDot1qTagToVlanColl() {
   Kiv::Ptr<LfibStatus> const status = lfibStatus();
   if (!status) return;
   for (auto i = status->dot1qTagToVlanCollIteratorConst(); i; ++i) dot1qTagToVlanCollIs(i->value());
   std::vector<LfibDot1qTagToVlanKey> gone;
   for (auto i = dot1qTagToVlanColl_.iterator(); i; ++i) {
      if (!status->dot1qTagToVlanCollContains(i->key())) gone.push_back(i->key());
   }
   for (LfibDot1qTagToVlanKey const& key : gone) dot1qTagToVlanCollDel(key);
}

void LfibStatusProducerSm::kiv_handleLfibStatus_dot1qTagToVlanColl(LfibDot1qTagToVlanKey const& key) {
   Kiv::Ptr<LfibStatus> const status = lfibStatus();
   if (!status) return;
   if (Kiv::Ptr<LfibDot1qTagToVlan> const map = status->dot1qTagToVlanColl(key)) {
      dot1qTagToVlanCollIs(map);   // an existing reactor for the key is left alone
   } else {
      dot1qTagToVlanCollDel(key);   // its marking removes the rows of the tags the map still holds
   }
}

void LfibStatusProducerSm::kiv_handleDot1qTagToVlanColl(KivDot1qTagToVlanColl& reactor) {
   handleDot1qTagToVlanColl(reactor.fwkKey(), Kiv::Ptr<LfibDot1qTagToVlan const>(reactor.notifier()));
}

void LfibStatusProducerSm::kiv_handleDot1qTagToVlanColl_repoint(KivDot1qTagToVlanColl& reactor,
                                                                Kiv::Ptr<LfibDot1qTagToVlan const> const& previous) {
   // Every tag of the map followed before and of the one followed now is decided again, so that
   // the table holds the rows of the new map only.
   LfibDot1qTagToVlanKey const key = reactor.fwkKey();
   Kiv::Ptr<LfibDot1qTagToVlan const> const current(reactor.notifier());
   if (previous) {
      std::vector<Bridging::VlanId> tags;
      for (auto i = previous->dot1qTagToVlanIdIteratorConst(); i; ++i) {
         if (!current || !current->dot1qTagToVlanIdContains(i->key())) tags.push_back(i->key());
      }
      for (Bridging::VlanId const& tag : tags) handleDot1qTagToVlan(key, tag);
   }
   handleDot1qTagToVlanColl(key, current);
}

// ---- LfibStatusConsumerSm ------------------------------------------------------------------

namespace {

// The whole-table pass of the consumer.
void applyRows(LfibStatusConsumerSm& sm) {
   Kiv::Ptr<LfibStatus> const status = sm.lfibStatus();
   if (!status) return;
   // Every row is applied; a walk that reached the end of the table then removes what has no row
   // any more (rows whose notifications were missed), a walk that corruption ended removes
   // nothing.
   std::set<LfibDot1qTagToVlanCompositeKey> rows;
   auto i = status->kivDot1qTagToVlanCompositeTable().iterator();
   for (; i; ++i) {
      LfibDot1qTagToVlanCompositeKey const row = i->key();
      rows.insert(row);
      sm.handleDot1qTagToVlanComposite(row);
   }
   if (i.corruptionMet() || !sm.initialized()) return;
   std::vector<LfibDot1qTagToVlanCompositeKey> vanished;
   std::vector<LfibDot1qTagToVlanKey> empty;
   for (auto m = status->dot1qTagToVlanCollIteratorConst(); m; ++m) {
      U32 kept = 0;
      for (auto t = m->value()->dot1qTagToVlanIdIteratorConst(); t; ++t) {
         LfibDot1qTagToVlanCompositeKey const row(m->key(), t->key());
         if (rows.count(row)) {
            ++kept;
         } else {
            vanished.push_back(row);
         }
      }
      if (!kept) empty.push_back(m->key());
   }
   for (LfibDot1qTagToVlanCompositeKey const& row : vanished) {
      KIV_TRACE(th(), 9, "removing vanished " << row);
      if (Kiv::Ptr<LfibDot1qTagToVlan> const map = status->dot1qTagToVlanColl(row.dot1qTagToVlanKey())) {
         map->dot1qTagToVlanIdDel(row.dot1qTag());
      }
   }
   for (LfibDot1qTagToVlanKey const& key : empty) status->dot1qTagToVlanCollDel(key);
}

} // namespace


void LfibStatusConsumerSm::handleDot1qTagToVlanComposite(LfibDot1qTagToVlanCompositeKey const& key) {
   LFIB_STATUS_SM_PROLOGUE(71, "handleDot1qTagToVlanComposite",
                           "void Mpls::LfibStatusConsumerSm::handleDot1qTagToVlanComposite(const "
                           "Mpls::LfibDot1qTagToVlanCompositeKey&)");
   if (!initialized_) return;
   Kiv::Ptr<LfibStatus> const status = lfibStatus();
   if (!status) return;
   LfibDot1qTagToVlanCompositeKey const row = key;
   if (status->dot1qTagToVlanCompositeContains(row)) {
      // A second read for the value: a corrupt one yields the default row, whose VLAN is none.
      Bridging::VlanIdOrNone const vlan = status->dot1qTagToVlanComposite(row).localVlan();
      KIV_TRACE(th(), 9, "setting " << row << " vlan " << vlan);
      status->dot1qTagToVlanCollIs(row.dot1qTagToVlanKey())->dot1qTagToVlanIdIs(row.dot1qTag(), vlan);
      return;
   }
   Kiv::Ptr<LfibDot1qTagToVlan> const map = status->dot1qTagToVlanColl(row.dot1qTagToVlanKey());
   if (!map) return;
   KIV_TRACE(th(), 9, "removing " << row);
   map->dot1qTagToVlanIdDel(row.dot1qTag());
   if (!map->dot1qTagToVlanIds()) status->dot1qTagToVlanCollDel(row.dot1qTagToVlanKey());
}

void LfibStatusConsumerSm::handleDot1qTagToVlanComposites() {
   LFIB_STATUS_SM_PROLOGUE(91, "handleDot1qTagToVlanComposites",
                           "void Mpls::LfibStatusConsumerSm::handleDot1qTagToVlanComposites()");
   applyRows(*this);
}

void LfibStatusConsumerSm::handleInitialized() {
   LFIB_STATUS_SM_PROLOGUE(100, "handleInitialized", "void Mpls::LfibStatusConsumerSm::handleInitialized()");
   Kiv::Ptr<LfibStatus> const status = lfibStatus();
   if (status && status->dot1qTagToVlanColls()) {
      assertionFailed("!lfibStatus()->dot1qTagToVlanColls() && "
                      "\"This sm should not have been created with a filled dot1qTagToVlanColl\"",
                      unit, 102, "void Mpls::LfibStatusConsumerSm::handleInitialized()");
   }
   initialized_ = true;
   applyRows(*this);
}

} // namespace Mpls
