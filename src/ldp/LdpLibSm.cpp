// Unit LdpLibSm (ldp): the steps of the LDP label binding producer and consumer and of the
// advertisement producer and consumer (see src/ldp/LdpLibSm.h).
#include "ldp/LdpLibSm.h"

#include <limits>
#include <map>
#include <set>
#include <vector>

namespace Ldp {

// Builds the key under which the tables are filed from an identifier read out of a row. The
// protocol is fixed to ldp_, so this reverses idOf only for router ids that already carry ldp_;
// the producer's handleInitialized has to remember the table's own router id for the others.
Mpls::RouterId toRouterId(LdpIdentifier const& ldpIdentifier) {
   Mpls::RouterId r;
   r.protocolIs(Mpls::ldp_);
   r.rtrIdValueIs(ldpIdentifier.lsrId());
   r.lblSpaceValueIs(ldpIdentifier.lblSpace());
   return r;
}

namespace LdpGlima {

// The handle is a function-local static, so it is built on the first call and does not depend on
// the initialization order of other units' statics. The four state machines below trace through
// it.
Kiv::TraceHandle& ldpLibSmTraceHandle() {
   static Kiv::TraceHandle handle("LdpLibSm");
   return handle;
}

namespace {

Kiv::TraceHandle& th() { return ldpLibSmTraceHandle(); }

// Comparing with t > largestFinite singles out positive infinity, the mark the consumer stores
// when a last-update row is gone. A NaN fails this comparison as it fails every ordered one.
constexpr double largestFinite = std::numeric_limits<double>::max();
// Stands in when a FEC has to be reconciled but no label of it is known. The change handlers still
// settle the filter and last-update rows of the FEC, which do not depend on the label passed.
Ulvix::MplsLabel const noLabel(Ulvix::MplsLabel::null);

// A time that has a last-update row: neither 0 (never set) nor above the largest finite double
// (removed). NaN and negative times are published.
bool publishable(double t) { return !(t == 0) && !(t > largestFinite); }

// The LDP identifier of a peer table's router id (its protocol dropped).
LdpIdentifier idOf(Mpls::RouterId const& r) { return LdpIdentifier(r.rtrIdValue(), r.lblSpaceValue()); }

using Labels = std::set<Ulvix::MplsLabel>;
using FecLabels = std::map<Mpls::FwdEqvClass, Labels>;

// Adds what a table holds: every binding with all its label keys, every filtered FEC.
void addTable(FecLabels& map, Mpls::LabelBindingTable const& t) {
   for (auto b = t.bindingIteratorConst(); b; ++b) {
      // Indexing the map creates the entry even for a binding without labels, so its last-update
      // time is still reconciled later.
      Labels& labels = map[b->key()];
      for (auto l = b->value()->mplsLabelIteratorConst(); l; ++l) labels.insert(l->key());
   }
   for (auto f = t.filteredFecIteratorConst(); f; ++f) {
      // Adds the FEC with an empty label set if it is new and leaves labels already collected for
      // it alone. A filter whose value is false adds nothing.
      if (f->value()) map[f->key()];
   }
}

} // namespace

// ---- LdpLibProducerSm ----------------------------------------------------------------------

void LdpLibProducerSm::handleLocalChange(Mpls::FwdEqvClass const& fec, Ulvix::MplsLabel const& label) {
   // The arguments only say where to look; what gets written is read from the table at this
   // moment. Repeating a call therefore ends in the same rows, and the same method serves live
   // changes and the start-up pass. One call settles one label: a caller that knows several labels
   // of a FEC calls once for each.
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibProducerSm::handleLocalChange(const Mpls::FwdEqvClass&, Ulvix::MplsLabel)"
                         << " fec: " << fec << " label: " << label);
   // Changes that arrive before handleInitialized are dropped here, which loses nothing because
   // that method later walks the whole table.
   if (!initialized_) return;
   LdpLabelBindingTable& g = *glimaLbtColl_;
   // A table the host has dropped holds nothing.
   Kiv::Ptr<Mpls::LabelBindingTable const> const table = localLbt();
   // The filter is settled before the binding is looked up, since a FEC can be filtered without
   // having a binding and the missing-binding path below returns early.
   if (table && table->filteredFec(fec)) {
      KIV_TRACE(th(), 9, "binding: " << fec << " setting filter");
      g.localLbtFilteredFecIs(LdpFecEntry(fec));
   } else {
      KIV_TRACE(th(), 9, "binding: " << fec << " deleting filter");
      g.localLbtFilteredFecDel(fec);
   }
   Kiv::Ptr<Mpls::FecLabelSet> const binding = table ? table->binding(fec) : Kiv::Ptr<Mpls::FecLabelSet>();
   if (!binding) {
      KIV_TRACE(th(), 9, "binding: " << fec << " does not exist");
      g.localLbtLabelDel(LdpLocalLbtLabelKey(fec, label));
      g.localLbtLastUpdateDel(fec);
      return;
   }
   if (binding->mplsLabel(label)) {
      KIV_TRACE(th(), 9, "binding: " << fec << " setting label: " << label);
      g.localLbtLabelIs(LdpLocalLbtLabelEntry(LdpLocalLbtLabelKey(fec, label)));
   } else {
      KIV_TRACE(th(), 9, "binding: " << fec << " deleting label: " << label);
      g.localLbtLabelDel(LdpLocalLbtLabelKey(fec, label));
   }
   double const t = binding->lastUpdate();
   // For example, a time of 12.5 is written as a row, while 0 and infinity both remove the row.
   // The label row is unaffected by this choice, so a binding can be published without a time.
   if (publishable(t)) {
      KIV_TRACE(th(), 9, "binding: " << fec << " setting lastUpdate: " << t);
      g.localLbtLastUpdateIs(LdpLocalLbtLastUpdateEntry(fec, t));
   } else {
      KIV_TRACE(th(), 9, "binding: " << fec << " deleting lastUpdate ");
      g.localLbtLastUpdateDel(fec);
   }
}

// The table is looked up under the full router id, but the rows are keyed by the identifier
// without its protocol. Two router ids that differ only in protocol therefore address the same
// rows, and the caller must pass the one whose table is meant to decide.
void LdpLibProducerSm::handlePeerChange(Mpls::RouterId const& rtrId, Mpls::FwdEqvClass const& fec,
                                        Ulvix::MplsLabel const& label) {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibProducerSm::handlePeerChange(const Mpls::RouterId&, const Mpls::FwdEqvClass&, Ulvix::MplsLabel)"
                         << " router: " << rtrId << " fec: " << fec << " label: " << label);
   if (!initialized_) return;
   LdpLabelBindingTable& g = *glimaLbtColl_;
   Kiv::Ptr<Mpls::LabelBindingTableColl const> const coll = peerLbtColl();
   Kiv::Ptr<Mpls::LabelBindingTable> const table = coll ? coll->bindingTable(rtrId) : Kiv::Ptr<Mpls::LabelBindingTable>();
   LdpIdentifier const id = idOf(rtrId);
   LdpIdentifierFecKey const idFec(id, fec);
   // With no table only the filter row is dropped here; control then falls through to the end of
   // the method, which removes the label and last-update rows. A table that lacks the binding
   // takes the same way out after settling its filter.
   if (!table) {
      KIV_TRACE(th(), 9, "peer: " << rtrId << " fec: " << fec << " deleting old filter");
      g.peerLbtFilteredFecDel(idFec);
   } else {
      if (table->filteredFec(fec)) {
         KIV_TRACE(th(), 9, "peer: " << rtrId << " fec: " << fec << " setting filter");
         g.peerLbtFilteredFecIs(LdpIdentifierFecEntry(idFec));
      } else {
         KIV_TRACE(th(), 9, "peer: " << rtrId << " fec: " << fec << " deleting filter");
         g.peerLbtFilteredFecDel(idFec);
      }
      if (Kiv::Ptr<Mpls::FecLabelSet> const binding = table->binding(fec)) {
         if (binding->mplsLabel(label)) {
            KIV_TRACE(th(), 9, "peer: " << rtrId << " fec: " << fec << " setting label: " << label);
            g.peerLbtLabelIs(LdpPeerLbtLabelEntry(LdpPeerLbtLabelKey(id, fec, label)));
         } else {
            KIV_TRACE(th(), 9, "peer: " << rtrId << " fec: " << fec << " deleting label: " << label);
            g.peerLbtLabelDel(LdpPeerLbtLabelKey(id, fec, label));
         }
         double const t = binding->lastUpdate();
         if (publishable(t)) {
            KIV_TRACE(th(), 9, "peer: " << rtrId << " fec: " << fec << " setting lastUpdate: " << t);
            g.peerLbtLastUpdateIs(LdpPeerLbtLastUpdateEntry(idFec, t));
         } else {
            KIV_TRACE(th(), 9, "peer: " << rtrId << " fec: " << fec << " deleting lastUpdate");
            g.peerLbtLastUpdateDel(idFec);
         }
         // Without this return the removals at the end of the method would take away the label and
         // last-update rows that were just written.
         return;
      }
   }
   KIV_TRACE(th(), 9, "peer: " << rtrId << " fec: " << fec << " no binding");
   g.peerLbtLabelDel(LdpPeerLbtLabelKey(id, fec, label));
   g.peerLbtLastUpdateDel(idFec);
}

// The peer reactor is switched off (or on again): the rows its table implies go.
void LdpLibProducerSm::kiv_handlePeerLbtSet(KivPeerLbtSet& reactor) {
   // The rows are named from the table the reactor still points to and are deleted directly. Going
   // through handlePeerChange would not do, because it asks the collection and would write the
   // rows again if the table were still listed there.
   Mpls::LabelBindingTable const* table = reactor.notifier();
   Mpls::RouterId const rtrId = reactor.fwkKey();
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibProducerSm::KivPeerLbtSet::handlePeerDelete()" << " " << rtrId);
   if (!table) return;
   LdpLabelBindingTable& g = *glimaLbtColl_;
   LdpIdentifier const id = idOf(rtrId);
   for (auto f = table->filteredFecIteratorConst(); f; ++f) {
      // handlePeerChange publishes a filter only when its value is true, so a false entry has no
      // row to remove. The label loop below skips false labels for the same reason.
      if (!f->value()) continue;
      KIV_TRACE(th(), 9, "peer: " << id << " fec: " << f->key() << " filter delete");
      g.peerLbtFilteredFecDel(LdpIdentifierFecKey(id, f->key()));
   }
   for (auto b = table->bindingIteratorConst(); b; ++b) {
      Mpls::FwdEqvClass const fec = b->key();
      for (auto l = b->value()->mplsLabelIteratorConst(); l; ++l) {
         if (!l->value()) continue;
         KIV_TRACE(th(), 9, "peer: " << id << " fec: " << fec << " deleting " << l->key());
         g.peerLbtLabelDel(LdpPeerLbtLabelKey(id, fec, l->key()));
      }
      // Removed once per FEC, outside the label loop, so that a binding without labels loses its
      // time as well.
      g.peerLbtLastUpdateDel(LdpIdentifierFecKey(id, fec));
   }
}

void LdpLibProducerSm::kiv_handleLocalLbt_changeCnt() {
   // The counter only signals that something changed; the FEC and label are read back from the
   // table's record of its latest change. This relies on the handler running for each change, as a
   // later change replaces that pair.
   if (Kiv::Ptr<Mpls::LabelBindingTable const> const t = localLbt()) handleLocalChange(t->lastFwdEqvClass(), t->lastLabel());
}

void LdpLibProducerSm::kiv_handlePeerLbtSet_changeCnt(Mpls::RouterId const& member) {
   // Looks the table up among the followed ones, not in the collection, so a notification for a
   // member that is no longer followed does nothing.
   if (Kiv::Ptr<Mpls::LabelBindingTable const> const t = peerLbtSet(member)) {
      handlePeerChange(member, t->lastFwdEqvClass(), t->lastLabel());
   }
}

// Another table under the same router id: its hint is reconciled at once.
void LdpLibProducerSm::kiv_handlePeerLbtSet_repoint(KivPeerLbtSet& reactor, Kiv::Ptr<Mpls::LabelBindingTable const> const&) {
   kiv_handlePeerLbtSet_changeCnt(reactor.fwkKey());
}

// The notification carries only the key, so whether this is an appearance, a replacement or a
// removal is decided by what the collection holds now. The first two both follow the table found;
// the last drops the reactor.
void LdpLibProducerSm::kiv_handlePeerLbtColl_bindingTable(Mpls::RouterId const& key) {
   Kiv::Ptr<Mpls::LabelBindingTableColl const> const coll = peerLbtColl();
   if (!coll) return;
   if (Kiv::Ptr<Mpls::LabelBindingTable> const t = coll->bindingTable(key)) {
      peerLbtSetIs(t);
   } else {
      peerLbtSetDel(key);
   }
}

// Follows every table of the collection, drops the reactors of tables it no longer holds.
void LdpLibProducerSm::kivResyncPeerLbtSet() {
   Kiv::Ptr<Mpls::LabelBindingTableColl const> const coll = peerLbtColl();
   if (!coll) return;
   for (auto i = coll->bindingTableIteratorConst(); i; ++i) peerLbtSetIs(i->value());
   // The keys are gathered first and deleted in a second loop, because peerLbtSetDel changes the
   // very collection being walked.
   std::vector<Mpls::RouterId> gone;
   for (auto i = peerLbtSetIteratorConst(); i; ++i) {
      if (!coll->bindingTableContains(i->key())) gone.push_back(i->key());
   }
   for (auto const& r : gone) peerLbtSetDel(r);
}

// Reconciles the union of what shared memory already holds and what the tables hold. If a row
// gives FEC F label 100 and the local table gives F label 200, the map holds F with {100, 200}:
// the call for 100 finds no such label and deletes the row, and the call for 200 writes one.
void LdpLibProducerSm::handleInitialized() {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibProducerSm::handleInitialized()");
   // Set before the calls below, since both change handlers return at once while it is false.
   initialized_ = true;
   LdpLabelBindingTable& g = *glimaLbtColl_;

   // Keys are copied into a map before the first handler runs, because the handlers insert and
   // delete rows in the same shared tables that are walked here.
   FecLabels local;
   for (auto i = g.kivLocalLbtFilteredFecTable().iterator(); i; ++i) local[i->key()];
   for (auto i = g.kivLocalLbtLastUpdateTable().iterator(); i; ++i) local[i->key()];
   for (auto i = g.kivLocalLbtLabelTable().iterator(); i; ++i) local[i->key().fwdEqvClass()].insert(i->key().label());
   if (Kiv::Ptr<Mpls::LabelBindingTable const> const t = localLbt()) addTable(local, *t);
   for (auto const& [fec, labels] : local) {
      // A FEC known only by a filter, a time or an empty binding still needs one call. With labels
      // present no extra call is needed, as each label's call settles the filter and time too.
      if (labels.empty()) handleLocalChange(fec, noLabel);
      for (auto const& l : labels) handleLocalChange(fec, l);
   }

   // Every peer is filed under its identity {ldp, LSR id, label space}, from rows and from
   // tables alike; a peer with a table is reconciled under the table's own router id, so that
   // the rows a table keyed with another protocol implies are written, not deleted.
   struct Peer {
      // The router id handed to handlePeerChange for the lookup. It can differ in protocol from
      // the map key, which is always in the ldp form.
      Mpls::RouterId rtrId;
      // Once true, peerOf no longer resets rtrId to the ldp form, so a table's own router id
      // survives later lookups of the same peer.
      bool hasTable = false;
      FecLabels fecs;
   };
   std::map<Mpls::RouterId, Peer> peers;
   auto peerOf = [&](LdpIdentifier const& id) -> Peer& {
      Mpls::RouterId const r = toRouterId(id);
      Peer& p = peers[r];
      if (!p.hasTable) p.rtrId = r;
      return p;
   };
   for (auto i = g.kivPeerLbtFilteredFecTable().iterator(); i; ++i) peerOf(i->key().ldpIdentifier()).fecs[i->key().fwdEqvClass()];
   for (auto i = g.kivPeerLbtLastUpdateTable().iterator(); i; ++i) peerOf(i->key().ldpIdentifier()).fecs[i->key().fwdEqvClass()];
   for (auto i = g.kivPeerLbtLabelTable().iterator(); i; ++i) {
      peerOf(i->key().ldpIdentifier()).fecs[i->key().fwdEqvClass()].insert(i->key().label());
   }
   // Tables are added after the rows. A peer that appears only in rows keeps its ldp router id,
   // for which the collection has no table, so handlePeerChange deletes what an earlier
   // publication left behind.
   if (Kiv::Ptr<Mpls::LabelBindingTableColl const> const coll = peerLbtColl()) {
      for (auto i = coll->bindingTableIteratorConst(); i; ++i) {
         Mpls::RouterId const own = i->value()->routerId();
         Peer& p = peerOf(idOf(own));
         // Two tables of one identity (router ids differing only in protocol) share its rows;
         // the one keyed with ldp decides.
         if (!p.hasTable || own.protocol() == Mpls::ldp_) p.rtrId = own;
         // Must follow the test above: set any earlier, it would keep the first table of a peer
         // from recording a router id with a protocol other than ldp.
         p.hasTable = true;
         // Contents are merged even from a table that does not decide. Its labels are then checked
         // against the deciding table, and those found only in the other one have their rows
         // deleted.
         addTable(p.fecs, *i->value());
      }
   }
   for (auto const& [identity, p] : peers) {
      for (auto const& [fec, labels] : p.fecs) {
         if (labels.empty()) handlePeerChange(p.rtrId, fec, noLabel);
         for (auto const& l : labels) handlePeerChange(p.rtrId, fec, l);
      }
   }
}

// Withdraws the published bindings explicitly, as the table owner leaves rows in place when it
// goes. The flag is cleared first so that change notifications arriving during the removal do not
// write rows again. The advertised-to rows are not touched; they are written by
// LdpLibAdvertisementProducerSm.
void LdpLibProducerSm::handleDelete() {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibProducerSm::handleDelete()");
   initialized_ = false;
   LdpLabelBindingTable& g = *glimaLbtColl_;
   KIV_TRACE(th(), 9, "clearing local: labels=" << g.localLbtLabelMembers() << ", filters=" << g.localLbtFilteredFecMembers()
                                                << ", lastUpdate=" << g.localLbtLastUpdateMembers());
   g.localLbtLabelDelAll();
   g.localLbtFilteredFecDelAll();
   g.localLbtLastUpdateDelAll();
   KIV_TRACE(th(), 9, "clearing peer: labels=" << g.peerLbtLabelMembers() << ", filters=" << g.peerLbtFilteredFecMembers()
                                               << ", lastUpdate=" << g.peerLbtLastUpdateMembers());
   g.peerLbtLabelDelAll();
   g.peerLbtFilteredFecDelAll();
   g.peerLbtLastUpdateDelAll();
}

// ---- LdpLibConsumerSm ----------------------------------------------------------------------

void LdpLibConsumerSm::handleLocalLbtLabel(LdpLocalLbtLabelKey const& key) {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibConsumerSm::handleLocalLbtLabel(const Ldp::LdpGlima::LdpLocalLbtLabelKey&)"
                         << " fec: " << key.fwdEqvClass() << " label: " << key.label());
   Kiv::Ptr<LdpLabelBindingTable const> const g = glimaLbtColl();
   // Until handleInitialized has run, keys are ignored, because it replays the rows present at
   // that time. Without a shared table the outputs stay as they are.
   if (!initialized_ || !g) return;
   Mpls::FwdEqvClass const& f = key.fwdEqvClass();
   if (g->localLbtLabelContains(key)) {
      // The notification does not say whether the row was written or removed; its presence
      // decides. bindingIs supplies the binding when this is the first row for the FEC, so label
      // and last-update rows may arrive in either order.
      localLbt_->bindingIs(f)->mplsLabelIs(key.label(), true);
   } else if (Kiv::Ptr<Mpls::FecLabelSet> const b = localLbt_->binding(f)) {
      // The removal path looks the binding up without creating it; otherwise a removal for an
      // unknown FEC would leave an empty binding behind.
      b->mplsLabelDel(key.label());
      deleteUnusedBinding(localLbt_, f);
   }
}

void LdpLibConsumerSm::handleLocalLbtFilteredFec(Mpls::FwdEqvClass const& key) {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibConsumerSm::handleLocalLbtFilteredFec(const Mpls::FwdEqvClass&)"
                         << " fec: " << key);
   Kiv::Ptr<LdpLabelBindingTable const> const g = glimaLbtColl();
   if (!initialized_ || !g) return;
   if (g->localLbtFilteredFecContains(key)) {
      localLbt_->filteredFecIs(key, true);
   } else {
      // No binding cleanup follows, because filters are kept beside the bindings and do not keep
      // one alive.
      localLbt_->filteredFecDel(key);
   }
}

void LdpLibConsumerSm::handleLocalLbtLastUpdate(Mpls::FwdEqvClass const& key) {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibConsumerSm::handleLocalLbtLastUpdate(const Mpls::FwdEqvClass&)"
                         << " fec: " << key);
   Kiv::Ptr<LdpLabelBindingTable const> const g = glimaLbtColl();
   if (!initialized_ || !g) return;
   // An absent row is recognised by comparing equal to a default-constructed entry. A row whose
   // time is NaN equals nothing, so it counts as present and its time is applied.
   LdpLocalLbtLastUpdateEntry const row = g->localLbtLastUpdate(key);
   if (!(row == LdpLocalLbtLastUpdateEntry())) {
      localLbt_->bindingIs(key)->lastUpdateIs(row.lastUpdate());
   } else if (Kiv::Ptr<Mpls::FecLabelSet> const b = localLbt_->binding(key)) {
      // Infinity has to be stored before the cleanup runs, since the old finite time would make
      // deleteUnusedBinding keep the binding. If labels remain, the binding stays and carries
      // infinity as its time.
      b->lastUpdateIs(std::numeric_limits<double>::infinity());
      deleteUnusedBinding(localLbt_, key);
   }
}

void LdpLibConsumerSm::handlePeerLbtLabel(LdpPeerLbtLabelKey const& key) {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibConsumerSm::handlePeerLbtLabel(const Ldp::LdpGlima::LdpPeerLbtLabelKey&)"
                         << " ldpIdentifier: " << key.ldpIdentifier() << " fec: " << key.fwdEqvClass()
                         << " label:" << key.label());
   Kiv::Ptr<LdpLabelBindingTable const> const g = glimaLbtColl();
   if (!initialized_ || !g) return;
   Mpls::RouterId const r = toRouterId(key.ldpIdentifier());
   Mpls::FwdEqvClass const& f = key.fwdEqvClass();
   if (g->peerLbtLabelContains(key)) {
      peerLbtColl_->bindingTableIs(r)->bindingIs(f)->mplsLabelIs(key.label(), true);
   } else if (Kiv::Ptr<Mpls::LabelBindingTable> const t = peerLbtColl_->bindingTable(r)) {
      // The cleanup below runs even when the binding is missing, as the table may have nothing
      // else left to justify it.
      if (Kiv::Ptr<Mpls::FecLabelSet> const b = t->binding(f)) b->mplsLabelDel(key.label());
      deleteUnusedPeerTable(r, f);
   }
}

void LdpLibConsumerSm::handlePeerLbtFilteredFec(LdpIdentifierFecKey const& key) {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibConsumerSm::handlePeerLbtFilteredFec(const Ldp::LdpGlima::LdpIdentifierFecKey&)"
                         << " ldpIdentifier: " << key.ldpIdentifier() << " fec: " << key.fwdEqvClass());
   Kiv::Ptr<LdpLabelBindingTable const> const g = glimaLbtColl();
   if (!initialized_ || !g) return;
   Mpls::RouterId const r = toRouterId(key.ldpIdentifier());
   if (g->peerLbtFilteredFecContains(key)) {
      // A filter row alone is enough to create a peer table, which is why deleteUnusedPeerTable
      // checks the filters as well as the bindings.
      peerLbtColl_->bindingTableIs(r)->filteredFecIs(key.fwdEqvClass(), true);
   } else if (Kiv::Ptr<Mpls::LabelBindingTable> const t = peerLbtColl_->bindingTable(r)) {
      t->filteredFecDel(key.fwdEqvClass());
      deleteUnusedPeerTable(r, key.fwdEqvClass());
   }
}

void LdpLibConsumerSm::handlePeerLbtLastUpdate(LdpIdentifierFecKey const& key) {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibConsumerSm::handlePeerLbtLastUpdate(const Ldp::LdpGlima::LdpIdentifierFecKey&)"
                         << " ldpIdentifier: " << key.ldpIdentifier() << " fec: " << key.fwdEqvClass());
   Kiv::Ptr<LdpLabelBindingTable const> const g = glimaLbtColl();
   if (!initialized_ || !g) return;
   Mpls::RouterId const r = toRouterId(key.ldpIdentifier());
   Mpls::FwdEqvClass const& f = key.fwdEqvClass();
   LdpPeerLbtLastUpdateEntry const row = g->peerLbtLastUpdate(key);
   if (!(row == LdpPeerLbtLastUpdateEntry())) {
      // Creates the peer table and the binding as needed, so a time that arrives ahead of its
      // labels is kept until they come.
      peerLbtColl_->bindingTableIs(r)->bindingIs(f)->lastUpdateIs(row.lastUpdate());
   } else if (Kiv::Ptr<Mpls::LabelBindingTable> const t = peerLbtColl_->bindingTable(r)) {
      if (Kiv::Ptr<Mpls::FecLabelSet> const b = t->binding(f)) {
         b->lastUpdateIs(std::numeric_limits<double>::infinity());
         deleteUnusedPeerTable(r, f);
      }
   }
}

// Callers pass a read-only table, so the writable pointer is first found among the consumer's own
// outputs. Objects are compared, not just router ids: another table that happens to share the
// router id is left alone.
void LdpLibConsumerSm::deleteUnusedBinding(Kiv::Ptr<Mpls::LabelBindingTable const> const& labelBindingTable,
                                           Mpls::FwdEqvClass const& fwdEqvClass) {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibConsumerSm::deleteUnusedBinding(const Kiv::Ptr<Mpls::LabelBindingTable>&, const Mpls::FwdEqvClass&)"
                         << " table: " << (labelBindingTable ? labelBindingTable->routerId() : Mpls::RouterId())
                         << " FEC: " << fwdEqvClass);
   if (!labelBindingTable) return;
   // The table is one of the consumer's own outputs: the local table or a peer table.
   Kiv::Ptr<Mpls::LabelBindingTable> table;
   if (labelBindingTable.ptr() == localLbt_.ptr()) {
      table = localLbt_;
   } else if (Kiv::Ptr<Mpls::LabelBindingTable> const p = peerLbtColl_->bindingTable(labelBindingTable->routerId());
              p && p.ptr() == labelBindingTable.ptr()) {
      table = p;
   }
   if (!table) return;
   Kiv::Ptr<Mpls::FecLabelSet> const b = table->binding(fwdEqvClass);
   if (!b) return;
   double const t = b->lastUpdate();
   // A binding lives while it has a label or a time. If its last label goes while the time is
   // 12.5, it stays; when the time row goes too, the time becomes infinity and this line removes
   // it. In the reverse order the label's removal does it. With no labels and a NaN time, both
   // comparisons are false and the binding stays.
   if (b->mplsLabelSize() == 0 && (t > largestFinite || t == 0)) table->bindingDel(fwdEqvClass);
}

void LdpLibConsumerSm::deleteUnusedPeerTable(Mpls::RouterId const& routerId, Mpls::FwdEqvClass const& fwdEqvClass) {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibConsumerSm::deleteUnusedPeerTable(const Mpls::RouterId&, const Mpls::FwdEqvClass&)"
                         << " router: " << routerId << " FEC: " << fwdEqvClass);
   Kiv::Ptr<Mpls::LabelBindingTable> const t = peerLbtColl_->bindingTable(routerId);
   if (!t) return;   // no such peer table: nothing to drop
   // The binding has to go first, since removing it may be what brings bindingSize to 0. The table
   // is dropped only if it has no filters either, so a peer with filters alone keeps its table.
   deleteUnusedBinding(t, fwdEqvClass);
   if (t->bindingSize() == 0 && t->filteredFecSize() == 0) peerLbtColl_->bindingTableDel(routerId);
}

void LdpLibConsumerSm::handleInitialized() {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibConsumerSm::handleInitialized()");
   // The outputs are emptied before the replay because the replay visits only rows that exist: an
   // entry left from before without a row would never be visited and would stay.
   localLbt_->bindingDelAll();
   localLbt_->filteredFecDelAll();
   peerLbtColl_->bindingTableDelAll();
   // Has to precede the replay, as the handlers called below do nothing while it is false.
   initialized_ = true;
   Kiv::Ptr<LdpLabelBindingTable const> const g = glimaLbtColl();
   if (!g) return;
   // The six passes do not depend on their order, since each handler creates the table or binding
   // it needs. A peer that has only a last-update row, for instance, gets its table and binding in
   // the last pass.
   for (auto i = g->kivLocalLbtLabelTable().iterator(); i; ++i) handleLocalLbtLabel(i->key());
   for (auto i = g->kivLocalLbtFilteredFecTable().iterator(); i; ++i) handleLocalLbtFilteredFec(i->key());
   for (auto i = g->kivLocalLbtLastUpdateTable().iterator(); i; ++i) handleLocalLbtLastUpdate(i->key());
   for (auto i = g->kivPeerLbtLabelTable().iterator(); i; ++i) handlePeerLbtLabel(i->key());
   for (auto i = g->kivPeerLbtFilteredFecTable().iterator(); i; ++i) handlePeerLbtFilteredFec(i->key());
   for (auto i = g->kivPeerLbtLastUpdateTable().iterator(); i; ++i) handlePeerLbtLastUpdate(i->key());
}

// Only stops the handlers; the local table and the peer tables keep their last contents. A later
// handleInitialized empties and refills them.
void LdpLibConsumerSm::handleDelete() {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibConsumerSm::handleDelete()" << "Set initialized to False");
   initialized_ = false;
}

// ---- LdpLibAdvertisementProducerSm ---------------------------------------------------------

void LdpLibAdvertisementProducerSm::handleAdvertisedTo(Mpls::FwdEqvClass const& fec, Ldp::LdpIdentifier const& ldpId) {
   if (!initialized_) return;
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibAdvertisementProducerSm::handleAdvertisedTo(const Mpls::FwdEqvClass&, const Ldp::LdpIdentifier&)"
                         << " fec: " << fec << " ldpIdentifier: " << ldpId);
   // The record is asked afresh on each call, so the row follows the current state and not the
   // event that led here. A missing record, a missing set and an identifier whose value is false
   // all end in the removal of the row.
   Kiv::Ptr<Ldp::LabelAdvertisementColl const> const adv = advertisement();
   Kiv::Ptr<Ldp::LdpIdentifierSet> const set = adv ? adv->advertisedTo(fec) : Kiv::Ptr<Ldp::LdpIdentifierSet>();
   LdpIdentifierFecKey const key(ldpId, fec);
   if (set && set->identifier(ldpId)) {
      glimaLbtColl_->localLbtAdvertisedToIs(LdpIdentifierFecEntry(key));
   } else {
      glimaLbtColl_->localLbtAdvertisedToDel(key);
   }
}

void LdpLibAdvertisementProducerSm::handleAdvertisedToColl(Mpls::FwdEqvClass const& fec) {
   if (!initialized_) return;
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibAdvertisementProducerSm::handleAdvertisedToColl(const Mpls::FwdEqvClass&)"
                         << " fec: " << fec);
   Kiv::Ptr<Ldp::LabelAdvertisementColl const> const adv = advertisement();
   Kiv::Ptr<Ldp::LdpIdentifierSet> const set = adv ? adv->advertisedTo(fec) : Kiv::Ptr<Ldp::LdpIdentifierSet>();
   if (!set) return;
   // Reaches only identifiers the set still names. Rows of identifiers that have left it are
   // settled elsewhere: by the walk over the rows in handleInitialized, or from the previous set
   // when a set is replaced.
   for (auto i = set->identifierIteratorConst(); i; ++i) handleAdvertisedTo(fec, i->key());
}

// KivFecAdvertisement's handleAdvertisedToLbt: re-decides every row the followed set names.
void LdpLibAdvertisementProducerSm::kiv_handleFecAdvertisement(KivFecAdvertisement& reactor) {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibAdvertisementProducerSm::KivFecAdvertisement::handleAdvertisedToLbt()");
   Ldp::LdpIdentifierSet const* set = reactor.notifier();
   if (!set) return;
   Mpls::FwdEqvClass const fec = set->fwdEqvClass();
   // The identifiers are copied before the first call, so changes made to the set by nested
   // handlers cannot disturb the walk.
   std::vector<Ldp::LdpIdentifier> ids;
   for (auto i = set->identifierIteratorConst(); i; ++i) ids.push_back(i->key());
   // handleAdvertisedTo decides by the set the record holds, not by the one followed here. If the
   // record no longer lists this FEC, the same loop therefore deletes the rows.
   for (auto const& id : ids) handleAdvertisedTo(fec, id);
}

// Another set under the same FEC: every row either set names is decided again, so rows of
// identifiers only the old set held go and those of the new set are written.
void LdpLibAdvertisementProducerSm::kiv_handleFecAdvertisement_repoint(KivFecAdvertisement& reactor,
                                                                      Kiv::Ptr<Ldp::LdpIdentifierSet const> const& previous) {
   Mpls::FwdEqvClass const fec = reactor.fwkKey();
   std::vector<Ldp::LdpIdentifier> ids;
   if (previous) {
      for (auto i = previous->identifierIteratorConst(); i; ++i) ids.push_back(i->key());
   }
   // With {A, B} before and {B, C} now, this loop deletes A's row and writes B's; the call below
   // then decides B again and writes C's. The record must already hold the new set, as each
   // decision is read from there.
   for (auto const& id : ids) handleAdvertisedTo(fec, id);
   kiv_handleFecAdvertisement(reactor);
}

// Only the FEC is reported, so its presence in the record decides. A replaced set goes through
// fecAdvertisementIs just as a new one does.
void LdpLibAdvertisementProducerSm::kiv_handleAdvertisement_advertisedTo(Mpls::FwdEqvClass const& key) {
   Kiv::Ptr<Ldp::LabelAdvertisementColl const> const adv = advertisement();
   if (!adv) return;
   if (Kiv::Ptr<Ldp::LdpIdentifierSet> const set = adv->advertisedTo(key)) {
      fecAdvertisementIs(set);
   } else {
      fecAdvertisementDel(key);
   }
}

// Follows every set of the record, drops the reactors of sets it no longer holds.
void LdpLibAdvertisementProducerSm::kivResyncFecAdvertisement() {
   Kiv::Ptr<Ldp::LabelAdvertisementColl const> const adv = advertisement();
   if (!adv) return;
   for (auto i = adv->advertisedToIteratorConst(); i; ++i) fecAdvertisementIs(i->value());
   // Collected first and dropped afterwards, because fecAdvertisementDel alters the collection the
   // loop walks.
   std::vector<Mpls::FwdEqvClass> gone;
   for (auto i = fecAdvertisementIteratorConst(); i; ++i) {
      if (!adv->advertisedToContains(i->key())) gone.push_back(i->key());
   }
   for (auto const& f : gone) fecAdvertisementDel(f);
}

void LdpLibAdvertisementProducerSm::handleInitialized() {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibAdvertisementProducerSm::handleInitialized()");
   initialized_ = true;
   // Rows the record no longer supports go (the walk continues past a removed key) ...
   for (auto i = glimaLbtColl_->kivLocalLbtAdvertisedToTable().iterator(); i; ++i) {
      // The key is copied out of the table because the call below may delete the row it was read
      // from and still uses the key while doing so.
      LdpIdentifierFecKey const key = i->key();
      handleAdvertisedTo(key.fwdEqvClass(), key.ldpIdentifier());
   }
   // ... then every row it supports is written.
   if (Kiv::Ptr<Ldp::LabelAdvertisementColl const> const adv = advertisement()) {
      // Rows confirmed by the walk above are written again here, with the same content; the pass
      // is needed for advertisements that have no row yet.
      for (auto i = adv->advertisedToIteratorConst(); i; ++i) handleAdvertisedToColl(i->key());
   }
}

// ---- LdpLibAdvertisementConsumerSm ---------------------------------------------------------

void LdpLibAdvertisementConsumerSm::handleLbtAdvertisedTo(LdpIdentifierFecKey const& key) {
   if (!initialized_) return;
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibAdvertisementConsumerSm::handleLbtAdvertisedTo(const Ldp::LdpGlima::LdpIdentifierFecKey&)"
                         << " fec: " << key.fwdEqvClass() << " ldpIdentifier: " << key.ldpIdentifier());
   Kiv::Ptr<LdpLabelBindingTable const> const g = glimaLbtColl();
   if (!g) return;
   Mpls::FwdEqvClass const& f = key.fwdEqvClass();
   if (g->localLbtAdvertisedToContains(key)) {
      // The set for the FEC is created by its first row, so the rows of one FEC can arrive in any
      // order.
      advertisement_->advertisedToIs(f)->identifierIs(key.ldpIdentifier(), true);
      return;
   }
   Kiv::Ptr<Ldp::LdpIdentifierSet> const set = advertisement_->advertisedTo(f);
   if (!set) return;
   set->identifierDel(key.ldpIdentifier());
   // A FEC without any identifier left is removed from the record, so no empty set remains. With
   // rows for A and B, losing A keeps the set and losing B drops it.
   if (set->identifierSize() == 0) advertisement_->advertisedToDel(f);
}

void LdpLibAdvertisementConsumerSm::handleInitialized() {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibAdvertisementConsumerSm::handleInitialized()");
   // Set before the replay, since handleLbtAdvertisedTo returns at once while it is false.
   initialized_ = true;
   // The record is rebuilt from the rows alone: whatever it held goes first (observers hear each
   // removal), at construction and on a later call alike.
   advertisement_->advertisedToDelAll();
   Kiv::Ptr<LdpLabelBindingTable const> const g = glimaLbtColl();
   if (!g) return;
   for (auto i = g->kivLocalLbtAdvertisedToTable().iterator(); i; ++i) handleLbtAdvertisedTo(i->key());
}

// Empties the record, unlike LdpLibConsumerSm, whose handleDelete leaves its outputs filled. The
// shared rows themselves are not touched.
void LdpLibAdvertisementConsumerSm::handleDelete() {
   KIV_TRACE(th(), 8, "void Ldp::LdpGlima::LdpLibAdvertisementConsumerSm::handleDelete()");
   advertisement_->advertisedToDelAll();
}

} // namespace LdpGlima
} // namespace Ldp
