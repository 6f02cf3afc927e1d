// lfib_writer_demo: a routing process and a follower of the shared-memory LFIB. The writer process
// publishes consolidated routes through an LFIB writer, updates some in place (weights, an added
// via) and withdraws some; the reader process follows with one LFIB status mounted as direct
// reader and one as shadow, rebuilds every route from its via set and vias, and prints a few of
// them, whether both views agree with what the writer published, the counts and the timings.
// The writer process also runs the dot1q-tag-to-VLAN producer over two maps, the reader the
// consumer on its shadow, which prints the maps it rebuilt.
#include "lfib/MplsLfib.h"
#include "lfib/MplsLfibWriter.h"
#include "lfibsm/LfibStatusSm.h"

#include "DemoDir.h"
#include "DemoProcess.h"
#include "KivGlima/MountInfo.h"
#include "Tolo/EventLoop.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr U32 routes = 200;

Mpls::RouteKey routeKey(U32 i) { return Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(1000 + i)); }

Mpls::ConsolidatedLfibRoute route(U32 i, U32 weight) {
   Mpls::ConsolidatedLfibRoute r(routeKey(i), Mpls::LFib::lfibSourceLdp_, Mpls::FwdEqvClass(), Mpls::RouteMetric(1),
                                 Mpls::viaTypeMplsIp_);
   for (U32 v = 0; v <= i % 4; ++v) {
      Ulvix::MplsLabelOperation op(Ulvix::MplsLabelAction::swap, Ulvix::BoundedMplsLabelStack{Ulvix::MplsLabel(2000 + i)});
      Mpls::LfibMplsVia via(Mpls::LfibViaKey(), Ulvix::IpGenAddr(Kiv::String(("10.1.0." + std::to_string(v + 1)).c_str())),
                            Ulvix::MplsLabelAction::swap, op, false);
      via.weightIs(v == 0 ? weight : 1);
      r.mplsViaIs(via);
   }
   return r;
}

// The final published state: routes 0 .. 199 but every tenth withdrawn, the even ones of the first
// hundred with weight 5 on their first via.
bool published(U32 i) { return i % 10 != 9; }
U32 finalWeight(U32 i) { return i < 100 && i % 2 == 0 ? 5 : 1; }

// One route as a view holds it: the via-set key and the vias' text (keys cleared), or "" while
// the route, its via set or one of its vias is not there.
std::string rebuilt(Mpls::LfibStatus const& s, U32 i) {
   Mpls::LfibRoute const r = s.lfibRoute(routeKey(i));
   if (!r) return "";
   Mpls::LfibViaSet const vs = s.viaSet(r.viaSetKey());
   if (vs == Mpls::LfibViaSet()) return "";
   std::string out = valueToStrep(r.key()).str() + " ->";
   for (U32 p = 0; p < vs.viaKeySize(); ++p) {
      Mpls::LfibMplsVia v = s.mplsVia(vs.viaKey(Mpls::LfibViaIndexRange(U8(p))));
      if (!v) return "";
      out += " " + v.nextHop().stringValue().str() + " wt " + std::to_string(v.weight());
   }
   return out;
}

std::string expected(U32 i) {
   std::string out = valueToStrep(routeKey(i)).str() + " ->";
   for (U32 v = 0; v <= i % 4; ++v)
      out += " 10.1.0." + std::to_string(v + 1) + " wt " + std::to_string(v == 0 ? finalWeight(i) : 1);
   return out;
}

bool agrees(Mpls::LfibStatus const& s) {
   U32 n = 0;
   for (U32 i = 0; i < routes; ++i) {
      if (!published(i)) continue;
      ++n;
      if (rebuilt(s, i) != expected(i)) return false;
   }
   return s.lfibRouteMembers() == n && s.viaSetMembers() == n;
}

// The dot1q-tag-to-VLAN maps: two maps of the LDP source, the second tag of the first mapped to
// none (it has no row), the first tag's VLAN changed after publication.
Mpls::LfibDot1qTagToVlanKey mapKey(U32 i) { return Mpls::LfibDot1qTagToVlanKey(Mpls::LFib::lfibSourceLdp_, i); }

void fillMaps(Mpls::LfibStatus& s) {
   Kiv::Ptr<Mpls::LfibDot1qTagToVlan> const a = s.dot1qTagToVlanCollIs(mapKey(1));
   a->dot1qTagToVlanIdIs(Bridging::VlanId(100), Bridging::VlanIdOrNone(10));
   a->dot1qTagToVlanIdIs(Bridging::VlanId(200), Bridging::VlanIdOrNone());
   a->dot1qTagToVlanIdIs(Bridging::VlanId(300), Bridging::VlanIdOrNone(30));
   s.dot1qTagToVlanCollIs(mapKey(2))->dot1qTagToVlanIdIs(Bridging::VlanId(100), Bridging::VlanIdOrNone(40));
   a->dot1qTagToVlanIdIs(Bridging::VlanId(100), Bridging::VlanIdOrNone(11));
}

// One line per map in key order: "map 1: tag 100 -> VLAN 11, tag 300 -> VLAN 30"; tags mapped to
// none are left out.
std::string mapsText(Mpls::LfibStatus const& s) {
   std::map<U32, std::map<U16, U16>> sorted;
   for (auto m = s.dot1qTagToVlanCollIteratorConst(); m; ++m) {
      for (auto t = m->value()->dot1qTagToVlanIdIteratorConst(); t; ++t) {
         if (!t->value().isNone()) sorted[m->key().index()][t->key().value()] = t->value().value();
      }
   }
   std::string out;
   for (auto const& [map, tags] : sorted) {
      out += "  map " + std::to_string(map) + ":";
      char const* sep = " ";
      for (auto const& [tag, vlan] : tags) {
         out += sep + std::string("tag ") + std::to_string(tag) + " -> VLAN " + std::to_string(vlan);
         sep = ", ";
      }
      out += "\n";
   }
   return out;
}

std::string const expectedMaps = "  map 1: tag 100 -> VLAN 11, tag 300 -> VLAN 30\n  map 2: tag 100 -> VLAN 40\n";

bool runUntil(std::function<bool()> const& done, double seconds) {
   auto const end = Clock::now() + std::chrono::duration<double>(seconds);
   while (!done()) {
      if (Clock::now() > end) return false;
      Tolo::Platform::EventLoop::instance().runOnce(0.005);
   }
   return true;
}

void mountAll(Mpls::LfibStatus& s, bool shadow) {
   for (KivGlima::CollectionControl* c : {&s.lfibRouteControl(), &s.viaSetControl(), &s.mplsViaControl(),
                                          &s.dot1qTagToVlanCompositeControl()}) {
      bool const variable = c == &s.viaSetControl();
      Glima::GlimaType const t = !shadow ? Glima::reader : variable ? Glima::keyshadow : Glima::shadow;
      c->mount(Glima::MapDescriptor(t, 4096), nullptr);
   }
}

int follow(int done) {
   auto reader = Mpls::lfibStatusFactory("lfib");
   auto shadow = Mpls::lfibStatusFactory("lfib");
   mountAll(*reader, false);
   mountAll(*shadow, true);
   auto const consumer = Mpls::lfibStatusConsumerSmFactory(shadow);
   char c;
   if (::read(done, &c, 1) != 1) return 2;
   auto const start = Clock::now();
   bool const readerOk = runUntil([&] { return agrees(*reader); }, 30);
   auto const readerAt = Clock::now();
   bool const shadowOk = runUntil([&] { return agrees(*shadow); }, 30);
   auto const shadowAt = Clock::now();
   bool const mapsOk = runUntil([&] { return mapsText(*shadow) == expectedMaps; }, 30);
   std::printf("reader process: a few rebuilt routes\n");
   for (U32 i : {0u, 1u, 3u, 9u, 100u}) {
      std::string const r = rebuilt(*shadow, i);
      std::printf("  %s\n", r.empty() ? (valueToStrep(routeKey(i)).str() + " withdrawn").c_str() : r.c_str());
   }
   auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
   std::printf("direct reader agrees with the writer: %s (%.1f ms), %u routes, %u via sets, %u vias\n",
               readerOk ? "yes" : "no", ms(readerAt), reader->lfibRouteMembers(), reader->viaSetMembers(),
               reader->mplsViaMembers());
   std::printf("shadow agrees with the writer: %s (%.1f ms), %u routes, %u via sets, %u vias\n",
               shadowOk ? "yes" : "no", ms(shadowAt), shadow->lfibRouteMembers(), shadow->viaSetMembers(),
               shadow->mplsViaMembers());
   std::printf("reader process: the VLAN maps it rebuilt from %u rows\n%s", shadow->dot1qTagToVlanCompositeMembers(),
               mapsText(*shadow).c_str());
   std::printf("VLAN maps agree with the writer: %s\n", mapsOk ? "yes" : "no");
   std::fflush(stdout);   // the process ends with _exit
   return readerOk && shadowOk && mapsOk ? 0 : 1;
}

int demo() {
   DemoDir const dir("lfib-writer-demo", std::filesystem::temp_directory_path().string());
   if (!dir) return 1;
   int pipe[2];
   if (::pipe(pipe) != 0) return 1;
   pid_t const pid = Demo::spawn([&] { return follow(pipe[0]); });

   auto status = Mpls::lfibStatusFactory("lfib");
   for (KivGlima::CollectionControl* c : {&status->lfibRouteControl(), &status->viaSetControl(), &status->mplsViaControl(),
                                          &status->dot1qTagToVlanCompositeControl()})
      c->mount(Glima::MapDescriptor(Glima::writer, 4096), nullptr);
   auto writer = Mpls::lfibWriterFactory(status);
   auto producer = Mpls::lfibStatusProducerSmFactory(status);
   fillMaps(*status);
   auto const start = Clock::now();
   writer->inPlaceAdjacencyUpdateSupportedIs(false);
   for (U32 i = 0; i < routes; ++i) writer->lfibRouteIs(route(i, 1));
   auto const publishedAt = Clock::now();
   writer->inPlaceAdjacencyUpdateSupportedIs(true);
   for (U32 i = 0; i < 100; i += 2) writer->lfibRouteIs(route(i, 5));
   auto const updatedAt = Clock::now();
   for (U32 i = 9; i < routes; i += 10) writer->lfibRouteDel(routeKey(i));
   auto const withdrawnAt = Clock::now();
   auto us = [](Clock::time_point a, Clock::time_point b, U32 n) {
      return std::chrono::duration<double, std::micro>(b - a).count() / n;
   };
   std::printf("writer process: %u routes published (%.1f us each), 50 updated in place (%.1f us each), "
               "20 withdrawn (%.1f us each); %u routes, %u via sets, %u vias\n",
               routes, us(start, publishedAt, routes), us(publishedAt, updatedAt, 50), us(updatedAt, withdrawnAt, 20),
               status->lfibRouteMembers(), status->viaSetMembers(), status->mplsViaMembers());
   std::printf("writer process: %u VLAN maps published as %u rows\n", status->dot1qTagToVlanColls(),
               status->dot1qTagToVlanCompositeMembers());
   std::fflush(stdout);
   Demo::send(pipe[1], 'd');   // the reader process may have gone already: its code tells
   // Serve the tables while the reader process compares and leaves.
   int const rc = Demo::wait(pid, "the reader process", 120, [] { Tolo::Platform::EventLoop::instance().runOnce(0.01); });
   return rc == 0 ? 0 : 1;
}

} // namespace

int main() { return Demo::run(demo); }
