// An agent process of the host demonstration (mpls_host). It is linked against libmpls.so, so the
// loader maps the library and runs its initializers before main, as in every agent; it then plays
// one role and serves the host's commands on its standard input while its event loop turns.
//
//   mpls_agent lfib-writer <table directory>
//   mpls_agent lfib-follower <table directory> reader|shadow
//   mpls_agent ldp-producer <table directory>
//   mpls_agent ldp-consumer <table directory>
//   mpls_agent sr-publisher <socket path>
//   mpls_agent sr-replica <socket path>
//   mpls_agent vrf-source <state-database socket> <source name>
//   mpls_agent vrf-merge <state-database socket> <number of sources>
//
// Commands are lines; "expect <n>" is followed by n more lines. Every command is answered by a
// block of lines ended by a line holding ".": "say <text>" tells what the agent did or saw,
// "view <text>" is one line of the agent's view of its state (sorted), which the host compares
// across processes. "quit" ends the agent.
//
// Rules kept: the agent never blocks its event loop (commands arrive through the loop); an
// "expect" turns the loop until the view equals the expected lines or 20 seconds have passed,
// and answers the view it has then, so the host sees the difference when there is one.
#include "Glima/RootPath.h"
#include "Kiv/AttrLogTransport.h"
#include "Kiv/LogHandle.h"
#include "Orrery/EntityManager.h"
#include "Tolo/EventLoop.h"
#include "config/VrfLabelConfigMergeSm.h"
#include "ldp/LdpLibSm.h"
#include "lfib/MplsLfib.h"
#include "lfib/MplsLfibWriter.h"
#include "lfibsm/LfibIpLookupSm.h"
#include "lfibsm/LfibTrackingSm.h"
#include "sr/Mpls.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

Tolo::Platform::EventLoop& loop() { return Tolo::Platform::EventLoop::instance(); }

template <typename T>
std::string text(T const& v) {
   std::ostringstream os;
   os << v;
   return os.str();
}

void say(std::string const& s) { std::printf("say %s\n", s.c_str()); }

void answer(Lines const& view) {
   for (std::string const& l : view) std::printf("view %s\n", l.c_str());
   std::printf(".\n");
   std::fflush(stdout);
}

bool turnUntil(std::function<bool()> const& done, double seconds) {
   auto const end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
   while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      loop().runOnce(0.01);
   }
   return true;
}

// One role: its view, and the commands it takes besides "expect" and "quit".
class Role {
public:
   virtual ~Role() = default;
   virtual Lines view() = 0;
   // Runs a command; answers false when it does not know it.
   virtual bool command(std::istringstream&, std::string const&) { return false; }
};

// ---- LFIB road --------------------------------------------------------------------------------

// The twelve tables of the LFIB status, by attribute name, with the mode each takes in a shadow
// (the variable-size tables are shadowed by key only).
struct Table {
   char const* name;
   KivGlima::CollectionControl& (Mpls::LfibStatus::*control)();
   bool variable;
};
Table const lfibTables[] = {
   {"lfibRoute", &Mpls::LfibStatus::lfibRouteControl, false},
   {"viaSet", &Mpls::LfibStatus::viaSetControl, true},
   {"mplsVia", &Mpls::LfibStatus::mplsViaControl, false},
   {"pwVia", &Mpls::LfibStatus::pwViaControl, false},
   {"ipLookupVia", &Mpls::LfibStatus::ipLookupViaControl, true},
   {"vlanVia", &Mpls::LfibStatus::vlanViaControl, false},
   {"evpnVlanAwareVia", &Mpls::LfibStatus::evpnVlanAwareViaControl, false},
   {"evpnEthernetSegmentFilterVia", &Mpls::LfibStatus::evpnEthernetSegmentFilterViaControl, false},
   {"evpnVlanFloodVia", &Mpls::LfibStatus::evpnVlanFloodViaControl, false},
   {"evpnVlanAwareFloodVia", &Mpls::LfibStatus::evpnVlanAwareFloodViaControl, false},
   {"dot1qTagToVlanComposite", &Mpls::LfibStatus::dot1qTagToVlanCompositeControl, false},
   {"extFecVia", &Mpls::LfibStatus::extFecViaControl, false},
};

void mountLfib(Mpls::LfibStatus& s, Glima::GlimaType mode) {
   for (Table const& t : lfibTables) {
      Glima::GlimaType m = mode;
      if (mode == Glima::shadow && t.variable) m = Glima::keyshadow;
      (s.*t.control)().mount(Glima::MapDescriptor(m, 4096), nullptr);
   }
}

bool lfibAttached(Mpls::LfibStatus& s) {
   for (Table const& t : lfibTables) {
      if ((s.*t.control)().collectionMountStatus() == 0) return false;
   }
   return true;
}

template <typename Map>
void addTable(Lines& out, char const* name, Map const& table) {
   for (auto i = table.iterator(); i; ++i) out.push_back(std::string(name) + " " + text(*i));
}

// What a process holding the LFIB status sees of its tables: routes, via sets, MPLS and IP-lookup
// vias (the kinds this road writes).
Lines lfibView(Mpls::LfibStatus const& s) {
   Lines out;
   addTable(out, "route", s.kivLfibRouteTable());
   addTable(out, "viaSet", s.kivViaSetTable());
   addTable(out, "mplsVia", s.kivMplsViaTable());
   addTable(out, "ipLookupVia", s.kivIpLookupViaTable());
   return out;
}

// The tracking and the IP-lookup state machines on one LFIB status, with what they publish: the
// tracking status (the routes each via set serves, and the route backlog, which the IP-lookup
// machine drains) and the IP-lookup entries per top label.
class LfibStateMachines {
public:
   LfibStateMachines(Kiv::Ptr<Mpls::LfibStatus> const& lfib, char const* traceName)
      : tracking_(Mpls::lfibTrackingStatusFactory("tracking")),
        ipLookup_(Mpls::lfibIpLookupStatusFactory()),
        trackingSm_(Mpls::lfibTrackingSmFactory(lfib, tracking_, Mpls::LfibTrackingMode::backlogRoutes_(), traceName)),
        ipLookupSm_(Mpls::lfibIpLookupSmFactory(lfib, tracking_, ipLookup_)) {}
   ~LfibStateMachines() {
      ipLookupSm_ = nullptr;
      trackingSm_ = nullptr;
   }
   void addView(Lines& out) const {
      for (auto i = tracking_->viaSetKeyToRouteKeySetIteratorConst(); i; ++i) {
         for (auto r = i->value()->routeKeyIteratorConst(); r; ++r)
            out.push_back("tracked " + text(i->key()) + " serves " + text(r->key()));
      }
      for (auto i = tracking_->routeKeyBacklogIteratorConst(); i; ++i) out.push_back("backlog " + text(i->key()));
      for (auto i = ipLookup_->labelVrfAfIteratorConst(); i; ++i) {
         out.push_back("ipLookup " + text(i->key().label()) + " " + i->key().vrfName().str().str() + " " +
                       text(i->key().payloadType()));
      }
   }

private:
   Kiv::Ptr<Mpls::LfibTrackingStatus> tracking_;
   Kiv::Ptr<Mpls::LfibIpLookupStatus> ipLookup_;
   Kiv::Ptr<Mpls::LfibTrackingSm> trackingSm_;
   Kiv::Ptr<Mpls::LfibIpLookupSm> ipLookupSm_;
};

Lines sorted(Lines out) {
   std::sort(out.begin(), out.end());
   return out;
}

// The routing protocol whose routes the LFIB writer publishes, and the one whose routes end in an
// IP lookup (the LFIB writer publishes no IP-lookup vias: that producer writes its entries itself,
// with metric 0 as the status' check asks of such routes).
Mpls::LFib::Source const ldpSource = Mpls::LFib::lfibSourceLdp_;
Mpls::LFib::Source const vpnSource = Mpls::LFib::lfibSourceBgpL3Vpn_;

Mpls::RouteKey routeKey(U32 label) { return Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(label)); }

// Route `label` with `vias` next hops 10.0.<j>.<label % 250 + 1>, each pushing label + 1000 with
// weight 1; the first next hop is given a second time with weight `weight` (when not 1), so the
// writer merges the two into one via of weight 1 + `weight`.
Mpls::ConsolidatedLfibRoute consolidated(U32 label, U32 vias, U32 weight) {
   Mpls::ConsolidatedLfibRoute r(routeKey(label), ldpSource, Mpls::FwdEqvClass(), Mpls::RouteMetric(1),
                                 Mpls::viaTypeMplsIp_);
   for (U32 j = 0; j < vias; ++j) {
      Ulvix::MplsLabelOperation op(Ulvix::MplsLabelAction::push,
                                   Ulvix::BoundedMplsLabelStack{Ulvix::MplsLabel(label + 1000)});
      std::string const hop = "10.0." + std::to_string(j) + "." + std::to_string(label % 250 + 1);
      Mpls::LfibMplsVia v(Mpls::LfibViaKey(), Ulvix::IpGenAddr(Kiv::String(hop.c_str())), Ulvix::MplsLabelAction::push,
                          op, false);
      v.weightIs(1);
      r.mplsViaIs(v);
      if (j == 0 && weight != 1) {
         v.weightIs(weight);
         r.mplsViaIs(v);
      }
   }
   return r;
}

// The LFIB writer's process: mounts the status as writer and publishes consolidated routes through
// an Mpls::LfibWriter ("publish <first label> <count> <vias> <weight of the repeated first via>",
// "withdraw <first label> <count>"). The VPN producer of the same process writes routes that end
// in an IP lookup through the status accessors ("lookup <label> <vrf> ipv4|ipv6", "unlookup
// <label>"): the IP-lookup via, then its via set, then the route; removal in the reverse order.
// The tracking and IP-lookup state machines run here too, on the writer's own notifications.
class LfibWriterRole : public Role {
public:
   LfibWriterRole() : status_(Mpls::lfibStatusFactory("lfib")) {
      mountLfib(*status_, Glima::writer);
      writer_ = Mpls::lfibWriterFactory(status_);
      sms_ = std::make_unique<LfibStateMachines>(status_, "writer");
      say("mounted the LFIB status as writer; an LFIB writer and the tracking and IP-lookup state machines run on it");
   }
   ~LfibWriterRole() override {
      sms_.reset();
      writer_ = nullptr;
   }
   Lines view() override {
      Lines out = lfibView(*status_);
      sms_->addView(out);
      return sorted(out);
   }
   bool command(std::istringstream& in, std::string const& cmd) override {
      if (cmd == "publish") {
         U32 first = 0, count = 0, vias = 1, weight = 1;
         in >> first >> count >> vias >> weight;
         for (U32 l = first; l < first + count; ++l) writer_->lfibRouteIs(consolidated(l, vias, weight));
         Mpls::LfibViaSet const set = status_->viaSet(status_->lfibRoute(routeKey(first)).viaSetKey());
         std::string const merged = weight == 1 ? ""
                                                : " (the two equal but for their weights merged into one of weight " +
                                                     std::to_string(weight + 1) + ")";
         say("published " + std::to_string(count) + " routes from label " + std::to_string(first) +
             " through the LFIB writer: " + std::to_string(vias + (weight != 1 ? 1 : 0)) + " vias given each, " +
             std::to_string(set.viaKeySize()) + " written" + merged);
         std::string head = "label " + std::to_string(first) + " -> via set " + std::to_string(set.key().index()) + ":";
         for (U32 p = 0; p < set.viaKeySize(); ++p) {
            Mpls::LfibViaKey const k = set.viaKey(Mpls::LfibViaIndexRange(static_cast<U8>(p)));
            Mpls::LfibMplsVia const v = status_->mplsVia(k);
            head += std::string(p ? "," : "") + " via " + std::to_string(k.index()) + " to " + v.nextHop().stringValue().str() + " weight " +
                      std::to_string(v.weight());
         }
         say(head);
         return true;
      }
      if (cmd == "withdraw") {
         U32 first = 0, count = 0;
         in >> first >> count;
         for (U32 l = first; l < first + count; ++l) writer_->lfibRouteDel(routeKey(l));
         say("withdrew " + std::to_string(count) + " routes from label " + std::to_string(first) +
             " through the LFIB writer");
         return true;
      }
      if (cmd == "lookup") {
         U32 label = 0;
         std::string vrf, af;
         in >> label >> vrf >> af;
         Mpls::LfibViaKey const via(vpnSource, Mpls::viaTypeIpLookup_, label);
         Mpls::LfibViaSetKey const setKey(vpnSource, label, Mpls::viaTypeIpLookup_);
         status_->ipLookupViaIs(
            Mpls::LfibIpLookupVia(via, L3::VrfName(vrf.c_str()), af == "ipv6" ? Mpls::ipv6_ : Mpls::ipv4_));
         Mpls::LfibViaSet set(setKey);
         set.viaKeyIs(Mpls::LfibViaIndexRange(0), via);
         status_->viaSetIs(set);
         status_->lfibRouteIs(
            Mpls::LfibRoute(routeKey(label), setKey, vpnSource, Mpls::FwdEqvClass(), Mpls::RouteMetric(0)));
         say("the VPN producer routes label " + std::to_string(label) + " to an IP lookup in VRF " + vrf + " (" + af +
             ")");
         return true;
      }
      if (cmd == "unlookup") {
         U32 label = 0;
         in >> label;
         Mpls::LfibRoute const old = status_->lfibRouteDel(routeKey(label));
         Mpls::LfibViaSet const set = status_->viaSetDel(old.viaSetKey());
         status_->ipLookupViaDel(set.viaKey(Mpls::LfibViaIndexRange(0)));
         say("the VPN producer withdrew label " + std::to_string(label));
         return true;
      }
      return false;
   }

private:
   Kiv::Ptr<Mpls::LfibStatus> status_;
   Kiv::Ptr<Mpls::LfibWriter> writer_;
   std::unique_ptr<LfibStateMachines> sms_;
};

// Counts what a shadow hears of the writer's routes.
class RouteCounter : public Mpls::LfibStatus::NotifieeConst {
public:
   U32 heard = 0;
   void onLfibRoute(Mpls::RouteKey const&) override { ++heard; }
};

// A follower of the LFIB: mounts the same status as a direct reader or as a shadow (the writer may
// come later). A shadow hears every change through the tables' notification queues, so the
// tracking and IP-lookup state machines run on it; a direct reader reads the tables in place and
// hears nothing, so its view is the tables alone.
class LfibFollowerRole : public Role {
public:
   explicit LfibFollowerRole(std::string const& mode) : mode_(mode), status_(Mpls::lfibStatusFactory("lfib")) {
      bool const shadow = mode_ == "shadow";
      if (shadow) {
         counter_ = Kiv::allocate<RouteCounter>();
         counter_->notifierIs(status_);
         counter_->isRegisteredNotifieeIs(true);
      }
      mountLfib(*status_, shadow ? Glima::shadow : Glima::reader);
      if (shadow) sms_ = std::make_unique<LfibStateMachines>(status_, "shadow");
      say("mounted the LFIB status as " + mode_ + (shadow ? " with the tracking and IP-lookup state machines" : "") +
          (lfibAttached(*status_) ? ", attached" : ", waiting for the writer"));
   }
   ~LfibFollowerRole() override {
      sms_.reset();
      if (counter_) counter_->notifierIs(nullptr);
   }
   Lines view() override {
      Lines out = lfibView(*status_);
      if (sms_) sms_->addView(out);
      return sorted(out);
   }
   // "report": what the follower heard and sees.
   bool command(std::istringstream&, std::string const& cmd) override {
      if (cmd != "report") return false;
      if (counter_) say("heard " + std::to_string(counter_->heard) + " route notifications");
      else say("a direct reader hears no per-route notifications; it reads the tables in place");
      say("sees " + std::to_string(status_->lfibRouteMembers()) + " routes, " +
          std::to_string(status_->viaSetMembers()) + " via sets, " + std::to_string(status_->mplsViaMembers()) +
          " MPLS vias, " + std::to_string(status_->ipLookupViaMembers()) + " IP-lookup vias");
      for (std::string const& l : view()) {
         if (l.rfind("ipLookup ", 0) == 0) say("the IP-lookup state machine set " + l.substr(9));
      }
      return true;
   }

private:
   std::string mode_;
   Kiv::Ptr<Mpls::LfibStatus> status_;
   Kiv::Ptr<RouteCounter> counter_;
   std::unique_ptr<LfibStateMachines> sms_;
};

// ---- LDP road ---------------------------------------------------------------------------------

// The seven tables of the LDP label binding table owner.
std::vector<KivGlima::CollectionControl*> ldpTables(Ldp::LdpGlima::LdpLabelBindingTable& g) {
   return {&g.localLbtLabelControl(),      &g.localLbtAdvertisedToControl(), &g.localLbtFilteredFecControl(),
           &g.localLbtLastUpdateControl(), &g.peerLbtLabelControl(),         &g.peerLbtFilteredFecControl(),
           &g.peerLbtLastUpdateControl()};
}

void mountLdp(Ldp::LdpGlima::LdpLabelBindingTable& g, Glima::GlimaType mode) {
   for (KivGlima::CollectionControl* c : ldpTables(g)) c->mount(Glima::MapDescriptor(mode, 256), nullptr);
}

bool ldpAttached(Ldp::LdpGlima::LdpLabelBindingTable& g) {
   for (KivGlima::CollectionControl* c : ldpTables(g)) {
      if (c->collectionMountStatus() == 0) return false;
   }
   return true;
}

// What a process sees of label bindings: one line per label of a binding and per filtered FEC,
// of the local table and of each peer's table (by the peer's router id). The local table's own
// router id is not part of the view: a consumer files the local rows under a table of its own.
Lines ldpView(Mpls::LabelBindingTable const& local, Mpls::LabelBindingTableColl const& peers) {
   Lines out;
   auto table = [&](std::string const& who, Mpls::LabelBindingTable const& t) {
      for (auto b = t.bindingIteratorConst(); b; ++b) {
         for (auto l = b->value()->mplsLabelIteratorConst(); l; ++l)
            out.push_back(who + " " + text(b->key()) + " label " + text(l->key()));
      }
      for (auto f = t.filteredFecIteratorConst(); f; ++f) out.push_back(who + " " + text(f->key()) + " filtered");
   };
   table("local", local);
   for (auto p = peers.bindingTableIteratorConst(); p; ++p) table("peer " + text(p->key()), *p->value());
   return sorted(out);
}

Mpls::FwdEqvClass fec(std::string const& prefix) {
   return Mpls::FwdEqvClass(Ulvix::IpGenPrefix(Kiv::String(prefix.c_str())));
}

// The LDP process: its local label binding table and its peers' tables, published by the label
// binding producer into the shared-memory tables it mounts as writer. Each change is made in the
// table and then told to the producer with updateProducer(fec, label):
//   "bind <fec> <label>" / "unbind <fec> <label>"       a local binding's label (a binding left
//                                                        without labels goes)
//   "peer-bind <peer> <fec> <label>" / "peer-unbind ..." the same in the table of peer 10.0.0.<peer>
//                                                        (a table left empty goes)
//   "filter <fec>" / "unfilter <fec>"                    a filtered FEC of the local table
//   "stop"                                               the producer goes (and clears its rows)
class LdpProducerRole : public Role {
public:
   LdpProducerRole()
      : glima_(Ldp::LdpGlima::ldpLabelBindingTableFactory("ldp")),
        local_(Mpls::labelBindingTableFactory(Mpls::RouterId(Mpls::ldp_, 0x01010101, 0))),
        peers_(Mpls::labelBindingTableCollFactory("peers")) {
      mountLdp(*glima_, Glima::writer);
      producer_ = Ldp::LdpGlima::ldpLibProducerSmFactory(local_, peers_, glima_);
      say("mounted the LDP label binding tables as writer; the label binding producer runs on them");
   }
   ~LdpProducerRole() override { producer_ = nullptr; }
   Lines view() override { return ldpView(*local_, *peers_); }
   bool command(std::istringstream& in, std::string const& cmd) override {
      if (cmd == "stop") {
         producer_ = nullptr;
         say("the label binding producer stopped and cleared the rows it published");
         return true;
      }
      std::string prefix;
      U32 peer = 0, label = 0;
      if (cmd.rfind("peer-", 0) == 0) in >> peer;
      in >> prefix >> label;
      Kiv::Ptr<Mpls::LabelBindingTable> table = local_;
      std::string who = "local";
      if (peer != 0) {
         Mpls::RouterId const id(Mpls::ldp_, 0x0a000000 + peer, 0);
         table = cmd == "peer-bind" ? peers_->bindingTableIs(id) : peers_->bindingTable(id);
         who = "peer " + text(id);
         if (!table) {
            say("no table of peer " + text(id));
            return true;
         }
      }
      if (cmd == "bind" || cmd == "peer-bind") {
         table->bindingIs(fec(prefix))->mplsLabelIs(Ulvix::MplsLabel(label), true);
         table->updateProducer(fec(prefix), Ulvix::MplsLabel(label));
         say(who + ": bound " + prefix + " to label " + std::to_string(label));
         return true;
      }
      if (cmd == "unbind" || cmd == "peer-unbind") {
         Kiv::Ptr<Mpls::FecLabelSet> const b = table->binding(fec(prefix));
         if (b) b->mplsLabelDel(Ulvix::MplsLabel(label));
         if (b && b->mplsLabels() == 0) table->bindingDel(fec(prefix));
         table->updateProducer(fec(prefix), Ulvix::MplsLabel(label));
         say(who + ": unbound label " + std::to_string(label) + " of " + prefix);
         if (peer != 0 && table->bindings() == 0 && table->filteredFecs() == 0) {
            peers_->bindingTableDel(table->routerId());
            say(who + ": the table is empty and goes");
         }
         return true;
      }
      if (cmd == "filter" || cmd == "unfilter") {
         if (cmd == "filter") local_->filteredFecIs(fec(prefix), true);
         else local_->filteredFecDel(fec(prefix));
         local_->updateProducer(fec(prefix), Ulvix::MplsLabel(Ulvix::MplsLabel::null));
         say(std::string(cmd == "filter" ? "filtered " : "stopped filtering ") + prefix);
         return true;
      }
      return false;
   }

private:
   Kiv::Ptr<Ldp::LdpGlima::LdpLabelBindingTable> glima_;
   Kiv::Ptr<Mpls::LabelBindingTable> local_;
   Kiv::Ptr<Mpls::LabelBindingTableColl> peers_;
   Kiv::Ptr<Ldp::LdpGlima::LdpLibProducerSm> producer_;
};

// A process that follows the LDP process's bindings: mounts the tables as shadow and, once they
// are attached, runs the label binding consumer, which rebuilds a local table and the peers'
// tables from the rows and drops bindings and peer tables that become empty.
class LdpConsumerRole : public Role {
public:
   LdpConsumerRole()
      : glima_(Ldp::LdpGlima::ldpLabelBindingTableFactory("ldp")),
        local_(Mpls::labelBindingTableFactory(Mpls::RouterId())),
        peers_(Mpls::labelBindingTableCollFactory("rebuilt")) {
      mountLdp(*glima_, Glima::shadow);
      if (!turnUntil([&] { return ldpAttached(*glima_); }, 20.0)) say("error: the LDP tables did not attach");
      consumer_ = Ldp::LdpGlima::ldpLibConsumerSmFactory(glima_, local_, peers_);
      Lines const v = view();
      say("mounted the LDP label binding tables as shadow; the consumer rebuilt " + std::to_string(v.size()) +
          " lines from the rows");
   }
   ~LdpConsumerRole() override { consumer_ = nullptr; }
   Lines view() override { return ldpView(*local_, *peers_); }

private:
   Kiv::Ptr<Ldp::LdpGlima::LdpLabelBindingTable> glima_;
   Kiv::Ptr<Mpls::LabelBindingTable> local_;
   Kiv::Ptr<Mpls::LabelBindingTableColl> peers_;
   Kiv::Ptr<Ldp::LdpGlima::LdpLibConsumerSm> consumer_;
};

// ---- configuration road -----------------------------------------------------------------------

char const vrfDir[] = "routing/mpls/vrfLabel/input/dynamic";

Lines vrfView(Mpls::VrfLabelConfig const& c) {
   Lines out;
   for (auto i = c.vrfLabelIteratorConst(); i; ++i) {
      out.push_back(std::to_string(i->key().value()) + " " + i->value().vrfName().str().str() +
                    (i->value().dynamic() ? " dynamic" : " static"));
   }
   std::sort(out.begin(), out.end());
   return out;
}

// A source of VRF-label configuration: publishes its input in the state database and changes it
// on command ("set <label> <vrf> dynamic|static", "del <label>").
class VrfSourceRole : public Role {
public:
   VrfSourceRole(std::string const& socketPath, std::string const& name)
      : em_(Orrery::EntityManager::connect(socketPath, loop())),
        input_(Mpls::vrfLabelConfigInputFactory(Kiv::Name(name.c_str()))) {
      em_->publish(std::string(vrfDir) + "/" + name, input_);
      say("published the VRF-label input " + std::string(vrfDir) + "/" + name);
   }
   Lines view() override {
      Lines out;
      for (auto i = input_->vrfLabelIteratorConst(); i; ++i) {
         out.push_back(std::to_string(i->key().value()) + " " + i->value().vrfName().str().str() +
                       (i->value().dynamic() ? " dynamic" : " static"));
      }
      std::sort(out.begin(), out.end());
      return out;
   }
   bool command(std::istringstream& in, std::string const& cmd) override {
      U32 label = 0;
      std::string vrf, kind;
      in >> label >> vrf >> kind;
      if (cmd == "set") {
         Mpls::VrfLabel v(Ulvix::MplsLabel(label), L3::VrfName(vrf.c_str()));
         v.dynamicIs(kind != "static");
         input_->vrfLabelIs(v);
         say("configured label " + std::to_string(label) + " in VRF " + vrf);
         return true;
      }
      if (cmd == "del") {
         input_->vrfLabelDel(Ulvix::MplsLabel(label));
         say("removed label " + std::to_string(label));
         return true;
      }
      return false;
   }

private:
   Kiv::Ptr<Orrery::EntityManager> em_;
   Kiv::Ptr<Mpls::VrfLabelConfigInput> input_;
};

// Prints the operator-visible messages as the agent sees them.
class SayLog : public Kiv::LogSink {
public:
   void logRecord(Kiv::LogRecord const& r) override { say("log " + r.key.str() + ": " + r.text.str()); }
};

// The merge agent: mounts the sources' inputs from the state database and runs the VRF-label
// merge over them.
class VrfMergeRole : public Role {
public:
   VrfMergeRole(std::string const& socketPath, unsigned sources)
      : em_(Orrery::EntityManager::connect(socketPath, loop())),
        merged_(Mpls::vrfLabelConfigFactory("merged")),
        cli_(Mpls::vrfLabelConfigInputFactory("cli")) {
      Kiv::logSinkIs(&log_);
      Kiv::Ptr<Kiv::Dir> entries = em_->directory(vrfDir);
      turnUntil([&] { return entries->entries() >= sources; }, 20.0);
      sm_ = Mpls::vrfLabelConfigMergeSmFactory(merged_, entries, cli_, em_);
      say("merging the VRF-label inputs of " + std::to_string(entries->entries()) + " sources");
   }
   ~VrfMergeRole() override { Kiv::logSinkIs(nullptr); }
   Lines view() override { return vrfView(*merged_); }

private:
   SayLog log_;
   Kiv::Ptr<Orrery::EntityManager> em_;
   Kiv::Ptr<Mpls::VrfLabelConfig> merged_;
   Kiv::Ptr<Mpls::VrfLabelConfigInput> cli_;
   Kiv::Ptr<Mpls::VrfLabelConfigMergeSm> sm_;
};

// ---- segment-routing road ---------------------------------------------------------------------

namespace Sr = Mpls::SegmentRouting;

Mpls::RouterId router(U32 n) { return Mpls::RouterId(Mpls::isis_, 0x0a000000 + n, 0); }
Ulvix::IpGenPrefix pfx(char const* p) { return Ulvix::IpGenPrefix(Kiv::String(p)); }
Ulvix::IpGenAddr addr(char const* a) { return Ulvix::IpGenAddr(Kiv::String(a)); }
Sr::AdjacencySegmentKey adjacency(U32 index, bool v6) {
   return Sr::AdjacencySegmentKey(Sr::SegmentIdentifier(index, false), v6);
}
Mpls::FibVia nextHop(char const* a, char const* intf) { return Mpls::FibVia(addr(a), Ulvix::IntfId(Kiv::String(intf))); }

std::string hexWord(U32 v) {
   char b[16];
   std::snprintf(b, sizeof b, "0x%x", v);
   return b;
}

// What a process holding a segment-routing status sees of its whole tree: one line per scalar
// group, owned table, member of every collection and nested table (sorted; flag sets as words).
Lines srView(Sr::Status const& s) {
   Lines out;
   out.push_back("status " + s.name().str() + " router " + text(s.routerId()) + " system " + text(s.systemId()) +
                 " labels " + text(s.labelRange().base()) + "+" + std::to_string(s.labelRange().size()) +
                 (s.v4FrrEnabled() ? " v4-frr" : "") + (s.v6FrrEnabled() ? " v6-frr" : ""));
   for (auto i = s.localReachabilityIteratorConst(); i; ++i) {
      out.push_back("local " + text(i->key()) + (i->value() ? "" : " (false)"));
   }
   if (auto const& t = s.peerReachabilityTable()) {
      out.push_back("peer reachability table " + t->name().str());
      for (auto i = t->ipReachabilityIteratorConst(); i; ++i) {
         for (auto p = i->value()->prefixIteratorConst(); p; ++p) {
            out.push_back("reachable from " + text(i->key()) + ": " + text(p->key()) + (p->value() ? "" : " (false)"));
         }
      }
   }
   if (auto const& t = s.nhIpTable()) {
      out.push_back("next-hop table " + t->name().str());
      for (auto i = t->intfIpToIdIteratorConst(); i; ++i) {
         out.push_back("next hop " + text(i->key()) + " is router " + text(i->value()));
      }
   }
   for (auto i = s.adjacencySegmentIteratorConst(); i; ++i) {
      Sr::AdjacencySegment const& a = *i->value();
      std::string const head = "adjacency " + std::to_string(a.sid().index()) + (a.sid().isValue() ? " value" : "") +
                               (a.key().isIpV6() ? " ipv6" : " ipv4");
      out.push_back(head + " flags " + hexWord(a.flags().value()) + " level " + std::to_string(a.level()) + " router " +
                    text(a.rtrid()) + " fec " + text(a.fecId()) + " protection " + text(a.protectionMode()) +
                    (a.staticSid() ? " static" : "") + (a.isLan() ? " lan" : "") + (a.initialized() ? " initialized" : ""));
      for (auto h = a.nexthopIteratorConst(); h; ++h) {
         out.push_back(head + " next hop " + text(h->key().hop()) + " on " + text(h->key().intfId()) +
                       (h->value() ? "" : " (false)"));
      }
      for (auto n = a.ngbRtridIteratorConst(); n; ++n) {
         out.push_back(head + " neighbour " + text(n->key()) + (n->value() ? "" : " (false)"));
      }
   }
   for (auto i = s.pfxSegmentFlagsTableIteratorConst(); i; ++i) {
      for (auto m = i->value()->pfxSegmentFlagDataIteratorConst(); m; ++m) {
         out.push_back("prefix segment of " + text(i->key()) + ": " + text(m->key()) + " flags " +
                       hexWord(m->value().pfxSegmentFlag().value()) + " level " + std::to_string(m->value().level()));
      }
   }
   return sorted(out);
}

// Counts what the replica's observers hear of the status itself.
class StatusCounter : public Sr::Status::NotifieeConst {
public:
   U32 heard = 0;
   void onRouterId() override { ++heard; }
   void onSystemId() override { ++heard; }
   void onLabelRange() override { ++heard; }
   void onLocalReachability(Ulvix::IpGenPrefix const&) override { ++heard; }
   void onPeerReachabilityTable() override { ++heard; }
   void onNhIpTable() override { ++heard; }
   void onAdjacencySegment(Sr::AdjacencySegmentKey) override { ++heard; }
   void onPfxSegmentFlagsTable(Mpls::RouterId const&) override { ++heard; }
   void onV4FrrEnabled() override { ++heard; }
   void onV6FrrEnabled() override { ++heard; }
};

// The segment-routing process: holds the status sr1 and publishes it through the attribute log to
// the process that connects to its Unix-domain socket (the adapter sends the full copy, then every
// change). Commands: "build" fills every part of the tree; "change" renames the reachability
// table, changes and removes members at every level; "resync" sends a full copy again, after
// which the replica drops what the copy no longer holds.
class SrPublisherRole : public Role {
public:
   explicit SrPublisherRole(std::string const& path) : path_(path), status_(Sr::statusFactory("sr1")) {
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      if (path.size() >= sizeof a.sun_path) throw std::runtime_error("cannot listen on " + path + ": the path is too long");
      std::copy(path.begin(), path.end(), a.sun_path);
      listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (listen_ < 0) throw std::runtime_error("cannot listen on " + path);
      if (::bind(listen_, reinterpret_cast<sockaddr const*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0) {
         ::close(listen_);
         throw std::runtime_error("cannot listen on " + path);
      }
      loop().fdIs(listen_, Tolo::Platform::EventLoop::readable, [this](int, unsigned) { accept(); });
      say("holds the segment-routing status sr1 and publishes it to the process that connects to " + path);
   }
   ~SrPublisherRole() override {
      adapter_ = nullptr;
      link_.reset();
      if (listen_ >= 0) {
         loop().fdDel(listen_);
         ::close(listen_);
      }
      ::unlink(path_.c_str());
   }
   Lines view() override { return srView(*status_); }
   bool command(std::istringstream&, std::string const& cmd) override {
      Sr::Status& s = *status_;
      if (cmd == "build") {
         s.routerIdIs(router(1));
         s.systemIdIs(router(1));
         s.labelRangeIs(Mpls::LabelRange(Ulvix::MplsLabel(16000), 8000));
         s.v4FrrEnabledIs(true);
         s.localReachabilityIs(pfx("10.1.0.0/16"), true);
         s.localReachabilityIs(pfx("2001:db8:1::/48"), false);
         Kiv::Ptr<Sr::IpReachabilityTable> const reach = s.peerReachabilityTable();
         reach->ipReachabilityIs(router(2))->prefixIs(pfx("10.2.0.0/16"), true);
         reach->ipReachabilityIs(router(2))->prefixIs(pfx("10.22.0.0/16"), true);
         reach->ipReachabilityIs(router(3))->prefixIs(pfx("10.3.0.0/16"), false);
         s.nhIpTable()->intfIpToIdIs(addr("10.0.12.2"), router(2));
         s.nhIpTable()->intfIpToIdIs(addr("10.0.13.3"), router(3));
         Kiv::Ptr<Sr::AdjacencySegment> a = s.adjacencySegmentIs(adjacency(100, false));
         a->nexthopIs(nextHop("10.0.12.2", "Ethernet1"), true);
         a->ngbRtridIs(router(2), true);
         a->flagsIs(Sr::AdjacencySegmentFlags(Sr::AdjacencySegmentFlags::isLocal_().value() |
                                              Sr::AdjacencySegmentFlags::isSet_().value()));
         a->levelIs(2);
         a->rtridIs(router(2));
         a->fecIdIs(Glima::Fib::FecId(7));
         a->protectionModeIs(Sr::link_);
         a->initializedIs(true);
         a = s.adjacencySegmentIs(adjacency(101, true));
         a->nexthopIs(nextHop("fe80::2", "Ethernet2"), true);
         a->nexthopIs(nextHop("fe80::3", "Ethernet2"), true);
         a->ngbRtridIs(router(2), true);
         a->ngbRtridIs(router(3), true);
         a->isLanIs(true);
         a->staticSidIs(true);
         Sr::PfxSegmentFlagsData d;
         d.pfxSegmentFlagIs(Sr::PfxSegmentFlags::node_());
         d.levelIs(2);
         s.pfxSegmentFlagsTableIs(router(2))->pfxSegmentFlagDataIs(pfx("10.2.0.0/16"), d);
         d.pfxSegmentFlagIs(Sr::PfxSegmentFlags::noPhp_());
         s.pfxSegmentFlagsTableIs(router(3))->pfxSegmentFlagDataIs(pfx("10.3.0.0/16"), d);
         say("built the tree: local reachability, the reachability table " + reach->name().str() +
             " of two routers, the next-hop table, two adjacency segments, two prefix-segment flags tables");
         return true;
      }
      if (cmd == "change") {
         Kiv::Ptr<Sr::IpReachabilityTable> const reach = s.peerReachabilityTableIs("sr1-peers");
         reach->ipReachabilityIs(router(3))->prefixIs(pfx("10.3.0.0/16"), true);
         s.nhIpTable()->intfIpToIdDel(addr("10.0.13.3"));
         s.nhIpTable()->intfIpToIdIs(addr("10.0.12.2"), router(4));
         s.adjacencySegmentDel(adjacency(101, true));
         Kiv::Ptr<Sr::AdjacencySegment> const a = s.adjacencySegmentIs(adjacency(100, false));
         a->nexthopIs(nextHop("10.0.14.4", "Ethernet3"), true);
         a->ngbRtridDel(router(2));
         a->protectionModeIs(Sr::node_);
         s.pfxSegmentFlagsTableDel(router(3));
         Sr::PfxSegmentFlagsData d;
         d.pfxSegmentFlagIs(Sr::PfxSegmentFlags(Sr::PfxSegmentFlags::node_().value() |
                                                Sr::PfxSegmentFlags::explicitNull_().value()));
         d.levelIs(1);
         s.pfxSegmentFlagsTableIs(router(2))->pfxSegmentFlagDataIs(pfx("10.2.0.0/16"), d);
         s.localReachabilityDel(pfx("2001:db8:1::/48"));
         s.v6FrrEnabledIs(true);
         say("renamed the reachability table to sr1-peers (the old one is orphaned), changed a next hop, removed an "
             "adjacency segment and a flags table, changed the others");
         return true;
      }
      if (cmd == "resync") {
         if (adapter_) adapter_->kivInstantiateSerialize();
         say(adapter_ ? "sent a full copy again" : "no replica connected");
         return true;
      }
      return false;
   }

private:
   void accept() {
      int const fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      if (link_) {
         ::close(fd);   // one replica at a time
         return;
      }
      link_ = std::make_unique<Kiv::NboAttrLog::SocketLink>(fd, loop());
      adapter_ = status_->kivNboAttrLogSaIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, link_->demuxer()->out());
      adapter_->kivInstantiateSerialize();
   }

   std::string path_;
   int listen_ = -1;
   Kiv::Ptr<Sr::Status> status_;
   std::unique_ptr<Kiv::NboAttrLog::SocketLink> link_;
   Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> adapter_;
};

// A process holding the replica: connects to the publisher's socket; the replica of the status
// (and of everything it owns) is built from the records as they arrive. "report" tells what
// arrived and what its observer heard.
class SrReplicaRole : public Role {
public:
   explicit SrReplicaRole(std::string const& path) {
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      if (path.size() >= sizeof a.sun_path) throw std::runtime_error("cannot connect to " + path + ": the path is too long");
      std::copy(path.begin(), path.end(), a.sun_path);
      int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr const*>(&a), sizeof a) != 0) {
         if (fd >= 0) ::close(fd);
         throw std::runtime_error("cannot connect to " + path);
      }
      link_ = std::make_unique<Kiv::NboAttrLog::SocketLink>(fd, loop());
      link_->errorHookIs([](std::string const& e) { say("error: a record was refused: " + e); });
      say("connected to " + path + "; the replica is built from the records that arrive");
   }
   ~SrReplicaRole() override {
      if (counter_) counter_->notifierIs(nullptr);
      replica_ = nullptr;
      link_.reset();
   }
   Lines view() override {
      Kiv::Ptr<Sr::Status> const s = replica();
      return s ? srView(*s) : Lines{};
   }
   bool command(std::istringstream&, std::string const& cmd) override {
      if (cmd != "report") return false;
      Kiv::Ptr<Sr::Status> const s = replica();
      if (!s) {
         say("no replica arrived");
         return true;
      }
      say("holds the replica of the segment-routing status " + s->name().str() + " (" +
          std::to_string(link_->bytesReceived()) + " bytes received, " + std::to_string(link_->errors()) +
          " records refused); its observer heard " + std::to_string(counter_->heard) + " changes of the status");
      for (std::string const& l : view()) say("  " + l);
      return true;
   }

private:
   Kiv::Ptr<Sr::Status> replica() {
      if (!replica_ && !link_->demuxer()->replicas().empty()) {
         replica_ = Kiv::ptrCast<Sr::Status>(link_->demuxer()->replicas().front());
         if (replica_) {
            counter_ = Kiv::allocate<StatusCounter>();
            counter_->notifierIs(replica_);
            counter_->isRegisteredNotifieeIs(true);
         }
      }
      return replica_;
   }

   std::unique_ptr<Kiv::NboAttrLog::SocketLink> link_;
   Kiv::Ptr<Sr::Status> replica_;
   Kiv::Ptr<StatusCounter> counter_;
};

// ---- the command loop -------------------------------------------------------------------------

std::unique_ptr<Role> makeRole(int argc, char** argv) {
   std::string const role = argc > 1 ? argv[1] : "";
   if (role == "lfib-writer" && argc == 3) {
      Glima::RootPath::baseDirectoryIs(argv[2]);
      return std::make_unique<LfibWriterRole>();
   }
   if (role == "lfib-follower" && argc == 4) {
      Glima::RootPath::baseDirectoryIs(argv[2]);
      return std::make_unique<LfibFollowerRole>(argv[3]);
   }
   if (role == "ldp-producer" && argc == 3) {
      Glima::RootPath::baseDirectoryIs(argv[2]);
      return std::make_unique<LdpProducerRole>();
   }
   if (role == "ldp-consumer" && argc == 3) {
      Glima::RootPath::baseDirectoryIs(argv[2]);
      return std::make_unique<LdpConsumerRole>();
   }
   if (role == "sr-publisher" && argc == 3) return std::make_unique<SrPublisherRole>(argv[2]);
   if (role == "sr-replica" && argc == 3) return std::make_unique<SrReplicaRole>(argv[2]);
   if (role == "vrf-source" && argc == 4) return std::make_unique<VrfSourceRole>(argv[2], argv[3]);
   if (role == "vrf-merge" && argc == 4) {
      return std::make_unique<VrfMergeRole>(argv[2], static_cast<unsigned>(std::atoi(argv[3])));
   }
   return nullptr;
}

} // namespace

int main(int argc, char** argv) {
   // The host may go away: then a write to it fails (EPIPE) rather than ending this process, and
   // the end of the standard input ends the command loop.
   std::signal(SIGPIPE, SIG_IGN);
   std::unique_ptr<Role> role;
   try {
      role = makeRole(argc, argv);
   } catch (std::exception const& e) {
      std::printf("say error: %s\n.\n", e.what());
      return 1;
   }
   if (!role) {
      std::fprintf(stderr, "usage: mpls_agent lfib-writer <dir> | lfib-follower <dir> reader|shadow | "
                           "ldp-producer <dir> | ldp-consumer <dir> | sr-publisher <socket> | sr-replica <socket> | vrf-source <socket> <name> | vrf-merge <socket> <sources>\n");
      return 2;
   }
   answer({});   // ready

   bool done = false;
   std::string pending;
   Lines expected;
   std::size_t awaiting = 0;
   auto run = [&](std::string const& line) {
      std::istringstream in(line);
      std::string cmd;
      in >> cmd;
      try {
         if (cmd == "quit") {
            done = true;
         } else if (cmd == "view") {
         } else if (cmd == "expect") {
            in >> awaiting;
            expected.clear();
            if (awaiting > 0) return;
            turnUntil([&] { return role->view() == expected; }, 20.0);
         } else if (!role->command(in, cmd)) {
            say("unknown command: " + line);
         }
      } catch (std::exception const& e) {
         say(std::string("error: ") + e.what());
      }
      answer(done ? Lines{} : role->view());
   };
   loop().fdIs(0, Tolo::Platform::EventLoop::readable, [&](int, unsigned) {
      char buf[4096];
      ssize_t const n = ::read(0, buf, sizeof buf);
      if (n <= 0) {
         done = true;
         return;
      }
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t eol;
      while (!done && (eol = pending.find('\n')) != std::string::npos) {
         std::string const line = pending.substr(0, eol);
         pending.erase(0, eol + 1);
         if (awaiting > 0) {
            expected.push_back(line);
            if (--awaiting == 0) {
               turnUntil([&] { return role->view() == expected; }, 20.0);
               answer(role->view());
            }
            continue;
         }
         run(line);
      }
   });
   while (!done) loop().runOnce(0.1);
   loop().fdDel(0);
   role.reset();
   // Let the loop deliver what the role's destruction sent (links close through it).
   for (int i = 0; i < 5; ++i) loop().runOnce(0.01);
   return 0;
}
