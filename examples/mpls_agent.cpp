// An agent process of the host demonstration (mpls_host). It is linked against libmpls.so, so the
// loader maps the library and runs its initializers before main, as in every agent; it then plays
// one role and serves the host's commands on its standard input while its event loop turns.
//
//   mpls_agent lfib-writer <table directory>
//   mpls_agent lfib-follower <table directory> reader|shadow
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
#include "Kiv/LogHandle.h"
#include "Orrery/EntityManager.h"
#include "Tolo/EventLoop.h"
#include "config/VrfLabelConfigMergeSm.h"
#include "lfib/MplsLfib.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// What a process holding the LFIB status sees of it: routes, via sets and MPLS vias.
Lines lfibView(Mpls::LfibStatus const& s) {
   Lines out;
   addTable(out, "route", s.kivLfibRouteTable());
   addTable(out, "viaSet", s.kivViaSetTable());
   addTable(out, "mplsVia", s.kivMplsViaTable());
   std::sort(out.begin(), out.end());
   return out;
}

Mpls::LFib::Source const source = Mpls::LFib::lfibSourceStaticMpls_;

Mpls::RouteKey routeKey(U32 i) { return Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(1000 + i)); }
Mpls::LfibViaSetKey viaSetKey(U32 i) { return Mpls::LfibViaSetKey(source, i + 1, Mpls::viaTypeMplsIp_); }
Mpls::LfibViaKey viaKey(U32 i, U32 j) { return Mpls::LfibViaKey(source, Mpls::viaTypeMplsIp_, i * 8 + j + 1); }

Mpls::LfibMplsVia mplsVia(U32 i, U32 j) {
   Ulvix::MplsLabelOperation op(Ulvix::MplsLabelAction::push,
                                Ulvix::BoundedMplsLabelStack{Ulvix::MplsLabel(2000 + i)});
   std::string const hop = "10.0." + std::to_string(j) + "." + std::to_string(i % 250 + 1);
   Mpls::LfibMplsVia v(viaKey(i, j), Ulvix::IpGenAddr(Kiv::String(hop.c_str())), Ulvix::MplsLabelAction::push, op,
                       false);
   v.weightIs(1);
   return v;
}

// The LFIB writer: mounts the status as writer and publishes route i with `vias` MPLS vias, each
// route with its own via set, writing the vias, then the via set, then the route; a withdrawal
// removes them in the reverse order.
class LfibWriterRole : public Role {
public:
   LfibWriterRole() : status_(Mpls::lfibStatusFactory("lfib")) {
      mountLfib(*status_, Glima::writer);
      say("mounted the LFIB status as writer");
   }
   Lines view() override { return lfibView(*status_); }
   bool command(std::istringstream& in, std::string const& cmd) override {
      U32 first = 0, count = 0, vias = 1;
      in >> first >> count >> vias;
      if (cmd == "publish") {
         for (U32 i = first; i < first + count; ++i) {
            Mpls::LfibViaSet set(viaSetKey(i));
            for (U32 j = 0; j < vias; ++j) {
               status_->mplsViaIs(mplsVia(i, j));
               set.viaKeyIs(Mpls::LfibViaIndexRange(static_cast<U8>(j)), viaKey(i, j));
            }
            status_->viaSetIs(set);
            status_->lfibRouteIs(Mpls::LfibRoute(routeKey(i), viaSetKey(i), source, Mpls::FwdEqvClass(),
                                                 Mpls::RouteMetric(0)));
         }
         say("published " + std::to_string(count) + " routes from label " + std::to_string(1000 + first) +
             " with " + std::to_string(vias) + " vias each");
         return true;
      }
      if (cmd == "withdraw") {
         for (U32 i = first; i < first + count; ++i) {
            Mpls::LfibRoute const old = status_->lfibRouteDel(routeKey(i));
            Mpls::LfibViaSet const set = status_->viaSetDel(old.viaSetKey());
            for (U32 j = 0; j < 128; ++j) {
               Mpls::LfibViaKey const k = set.viaKey(Mpls::LfibViaIndexRange(static_cast<U8>(j)));
               if (!(k == Mpls::LfibViaKey())) status_->mplsViaDel(k);
            }
         }
         say("withdrew " + std::to_string(count) + " routes from label " + std::to_string(1000 + first));
         return true;
      }
      return false;
   }

private:
   Kiv::Ptr<Mpls::LfibStatus> status_;
};

// Counts what a shadow hears of the writer's routes.
class RouteCounter : public Mpls::LfibStatus::NotifieeConst {
public:
   U32 heard = 0;
   void onLfibRoute(Mpls::RouteKey const&) override { ++heard; }
};

// A follower of the LFIB: mounts the same status as a direct reader or as a shadow, and waits
// until every table is attached (the writer may come later).
class LfibFollowerRole : public Role {
public:
   explicit LfibFollowerRole(std::string const& mode)
      : mode_(mode), status_(Mpls::lfibStatusFactory("lfib")) {
      if (mode_ == "shadow") {
         counter_ = Kiv::allocate<RouteCounter>();
         counter_->notifierIs(status_);
         counter_->isRegisteredNotifieeIs(true);
      }
      mountLfib(*status_, mode_ == "shadow" ? Glima::shadow : Glima::reader);
      say("mounted the LFIB status as " + mode_ + (lfibAttached(*status_) ? ", attached" : ", waiting for the writer"));
   }
   ~LfibFollowerRole() override {
      if (counter_) counter_->notifierIs(nullptr);
   }
   Lines view() override { return lfibView(*status_); }
   bool command(std::istringstream&, std::string const& cmd) override {
      if (cmd != "heard") return false;
      if (counter_) say("heard " + std::to_string(counter_->heard) + " route notifications");
      else say("a direct reader hears no per-route notifications; it reads the tables in place");
      return true;
   }

private:
   std::string mode_;
   Kiv::Ptr<Mpls::LfibStatus> status_;
   Kiv::Ptr<RouteCounter> counter_;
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
   if (role == "vrf-source" && argc == 4) return std::make_unique<VrfSourceRole>(argv[2], argv[3]);
   if (role == "vrf-merge" && argc == 4) {
      return std::make_unique<VrfMergeRole>(argv[2], static_cast<unsigned>(std::atoi(argv[3])));
   }
   return nullptr;
}

} // namespace

int main(int argc, char** argv) {
   std::unique_ptr<Role> role;
   try {
      role = makeRole(argc, argv);
   } catch (std::exception const& e) {
      std::printf("say error: %s\n.\n", e.what());
      return 1;
   }
   if (!role) {
      std::fprintf(stderr, "usage: mpls_agent lfib-writer <dir> | lfib-follower <dir> reader|shadow | "
                           "vrf-source <socket> <name> | vrf-merge <socket> <sources>\n");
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
