// The segment-routing tables between two processes: a writer process mounts the shared-memory
// segment-routing status from its mount description (asked of srStatusInfo through reflection,
// as a host that knows the status only by name does) and publishes the global blocks of three
// routers and a prefix segment per prefix; a reader process mounts the same tables as a direct
// reader, and prints, for each prefix, the label its segment identifier has in its router's
// global block (GlobalBlock::mplsLabel).
//
// Usage: sr_demo
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include "DemoDir.h"
#include "Kiv/GenericIf.h"
#include "Kiv/GenericIfPlatform.h"
#include "Tolo/EventLoop.h"
#include "sr/SegmentRouting.h"
#include "sr/SegmentRoutingTableInfo.h"

namespace {

using namespace Glima::SegmentRouting;
using Mpls::SegmentRouting::SegmentIdentifier;

KivGlima::CollectionControl& control(Status& s, std::string const& t) {
   if (t == "prefixSegment") return s.prefixSegmentControl();
   if (t == "globalBlock") return s.globalBlockControl();
   if (t == "srRoute") return s.srRouteControl();
   if (t == "v4AdjSegment") return s.v4AdjSegmentControl();
   return s.v6AdjSegmentControl();
}

// Mounts the tables from the mount description, asked for as a host does: srStatusInfo called by
// name through reflection with the wrapped mode; every collection the wrapped answer describes
// is mounted with its capacity.
void mount(Status& s, KivGlima::KivGlimaType mode) {
   TableInfo const info;
   Kiv::GenericIfArgs const args{Kiv::genericIfOf(&Kiv::PlatformType<KivGlima::KivGlimaType>::_kivType, &mode)};
   Kiv::Ptr<Kiv::GenericIf> const answer =
      Kiv::genericCall(*Kiv::genericIfOf(&TableInfo::_kivType, &info), "srStatusInfo", args);
   std::string mounted;
   for (Kiv::GenericIfIterator i(answer, "collectionInfo"); i; ++i) {
      mounted += " " + i.key()->value<Kiv::String>(&Kiv::Builtin<Kiv::String>::_kivType).str() + ":" +
                 Kiv::genericGet(*i.value(), "capacity")->strRep().str();
   }
   auto const& m = answer->value<KivGlima::MountInfo>(&Kiv::PlatformType<KivGlima::MountInfo>::_kivType);
   for (KivGlima::CollectionInfo const& c : m.collections()) control(s, c.name).mount(m.descriptor(c.name), nullptr);
   std::printf("%s: mounted as %s from srStatusInfo through reflection:%s\n",
               mode == KivGlima::kivGlimaWriter ? "writer" : "reader",
               Kiv::genericGet(*answer, "mode")->strRep().c_str(), mounted.c_str());
}

Mpls::RouterId router(U32 n) { return Mpls::RouterId(Mpls::isis_, 0x0a000000 + n, 0); }

struct Prefix {
   char const* text;
   U32 router;
   U32 index;
   bool isValue;
};
Prefix const prefixes[] = {
   {"10.0.1.0/24", 1, 1, false},   {"10.0.2.0/24", 1, 7999, false}, {"10.0.3.0/24", 2, 5, false},
   {"10.0.4.0/24", 2, 9000, false}, {"10.0.5.0/24", 3, 24005, true}, {"10.0.6.0/24", 9, 3, false},
};

bool turnUntil(std::function<bool()> const& done, double seconds) {
   auto const end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
   while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Tolo::Platform::EventLoop::instance().runOnce(0.01);
   }
   return true;
}

int runWriter(int ready, int quit) {
   auto s = statusFactory("sr");
   mount(*s, KivGlima::kivGlimaWriter);
   for (U32 r = 1; r <= 3; ++r) {
      GlobalBlock g(router(r));
      g.labelRangeIs(Mpls::LabelRange(Ulvix::MplsLabel(16000 * r), 8000));
      s->globalBlockIs(g);
   }
   for (auto const& p : prefixes) {
      PrefixSegment seg(Ulvix::IpGenPrefix(Kiv::String(p.text)));
      seg.sidIs(SegmentIdentifier(p.index, p.isValue));
      seg.rtridIs(router(p.router));
      s->prefixSegmentIs(seg);
   }
   std::printf("writer: published %u global blocks and %u prefix segments\n", s->globalBlockMembers(),
               s->prefixSegmentMembers());
   std::fflush(stdout);
   char c = 1;
   if (::write(ready, &c, 1) != 1) return 1;
   // Serve the reader until told to stop.
   turnUntil([&] { return ::read(quit, &c, 1) == 1; }, 60);
   return 0;
}

int runReader() {
   auto s = statusFactory("sr");
   mount(*s, KivGlima::kivGlimaReader);
   if (!turnUntil([&] { return s->prefixSegmentMembers() == std::size(prefixes) && s->globalBlockMembers() == 3; }, 30)) {
      std::printf("reader: the tables did not fill\n");
      return 1;
   }
   for (auto i = s->kivPrefixSegmentTable().iterator(); i; ++i) {
      PrefixSegment const& seg = *i;
      GlobalBlock const block = s->globalBlock(seg.rtrid());
      Ulvix::MplsLabel const label = block.mplsLabel(seg.sid());
      std::printf("reader: %-12s sid %s%-5u router %-8s block %s: label %s\n", Ulvix::valueToStrep(seg.key()).c_str(),
                  seg.sid().isValue() ? "value " : "index ", seg.sid().index(), Mpls::valueToStrep(seg.rtrid()).c_str(),
                  Mpls::valueToStrep(block.labelRange()).c_str(),
                  label.value() == Ulvix::MplsLabel::null ? "none" : std::to_string(label.value()).c_str());
   }
   return 0;
}

pid_t spawn(std::function<int()> const& body) {
   pid_t pid = ::fork();
   if (pid == 0) {
      int const rc = body();
      std::fflush(stdout);
      _exit(rc);
   }
   return pid;
}

int wait(pid_t pid) {
   int status = 0;
   ::waitpid(pid, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

} // namespace

int main() {
   DemoDir const dir("sr-demo");
   if (!dir) return 1;
   std::fflush(stdout);
   std::printf("sr_demo: a segment-routing writer and a reader under %s\n", dir.path().c_str());
   std::fflush(stdout);
   int ready[2], quit[2];
   if (::pipe(ready) != 0 || ::pipe(quit) != 0) return 1;
   pid_t writer = spawn([&] { return runWriter(ready[1], quit[0]); });
   char c;
   if (::read(ready[0], &c, 1) != 1) return 1;
   int const rcReader = wait(spawn(runReader));
   c = 1;
   if (::write(quit[1], &c, 1) != 1) return 1;
   int const rcWriter = wait(writer);
   bool const ok = rcReader == 0 && rcWriter == 0;
   std::printf("sr_demo: %s (writer %d, reader %d)\n", ok ? "done" : "FAILED", rcWriter, rcReader);
   return ok ? 0 : 1;
}
