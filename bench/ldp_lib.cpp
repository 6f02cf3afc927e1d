// The LDP label bindings in shared memory:
//   HintEndToEnd      one change hint from updateProducer in this (the LDP) process to the
//                     binding's change in a consumer process that follows the tables as a shadow
//                     (median and 99th percentile, microseconds, pipe wake-up included);
//   HintInProcess     one change hint through the producer (filter, label and last-update rows),
//   ThreeBareWrites   beside three writes through the owner's accessors;
//   Reconcile         the producer's full reconciliation of 10^5 label rows against its tables;
//   Replay            the consumer's replay of 10^5 label rows into empty tables.
#include "ldp/LdpLibSm.h"

#include "Glima/RootPath.h"
#include "KivGlima/MountInfo.h"
#include "Tolo/EventLoop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Ldp::LdpGlima;

namespace {

// The initializer runs once, on the first call, and also sets the base directory for the whole
// process. It must therefore run before a shared table is mounted and before a fork, so that
// parent and child resolve table names under the same directory.
std::string const& baseDir() {
   static std::string dir = [] {
      char tmpl[] = "/dev/shm/mpls-bench-ldp-XXXXXX";
      char* p = ::mkdtemp(tmpl);
      std::string d = p ? p : "/tmp";
      Glima::RootPath::baseDirectoryIs(d);
      return d;
   }();
   return dir;
}

// Shifting by 8 steps the third octet, so each index gets its own /24: fec(1) is 0x0a000100/24 and
// fec(99999) is 0x0b869f00/24. Neither i << 8 nor the sum overflows 32 bits for the row counts
// used here.
Mpls::FwdEqvClass fec(U32 i) {
   Ulvix::IpGenAddr const a(Ulvix::IpAddr(0x0a000000 + (i << 8)));
   return Mpls::FwdEqvClass(Ulvix::IpGenPrefix(a, 24));
}

// The list here must match the one in attached(), which waits for the same seven collections.
// HintEndToEnd passes local as false because another process follows its tables; the in-process
// benchmarks pass true.
void mountAll(LdpLabelBindingTable& g, KivGlima::KivGlimaType mode, U32 capacity, bool local) {
   for (auto* c : {&g.localLbtLabelControl(), &g.localLbtAdvertisedToControl(), &g.localLbtFilteredFecControl(),
                   &g.localLbtLastUpdateControl(), &g.peerLbtLabelControl(), &g.peerLbtFilteredFecControl(),
                   &g.peerLbtLastUpdateControl()}) {
      c->mount(Glima::MapDescriptor(static_cast<Glima::GlimaType>(mode), capacity, local), nullptr);
   }
}

// One collection with status 0 is enough to answer false. This only looks and does not run the
// event loop, so a caller that waits on it has to run the loop between calls.
bool attached(LdpLabelBindingTable& g) {
   for (auto* c : {&g.localLbtLabelControl(), &g.localLbtAdvertisedToControl(), &g.localLbtFilteredFecControl(),
                   &g.localLbtLastUpdateControl(), &g.peerLbtLabelControl(), &g.peerLbtFilteredFecControl(),
                   &g.peerLbtLastUpdateControl()}) {
      if (c->collectionMountStatus() == 0) return false;
   }
   return true;
}

// The zero timeout makes this a look rather than a wait. A poll error (-1) counts as not readable,
// just like no data (0).
bool readable(int fd) {
   pollfd p{fd, POLLIN, 0};
   return ::poll(&p, 1, 0) == 1;
}

// Tells the parent (one byte) every time a label of the rebuilt local table changes.
class LabelWatch : public Mpls::FecLabelSet::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   explicit LabelWatch(int fd) : fd_(fd) {}
   ~LabelWatch() override = default;
   // Only the arrival of the byte matters, not its value. The (void)! discards the result of write
   // without an unused-result warning.
   void onMplsLabel(Ulvix::MplsLabel) override { (void)!::write(fd_, "x", 1); }

private:
   int fd_;
};

// Body of the forked process. It returns 1 if the tables are not all attached within 30 seconds;
// otherwise it never returns and runs until the parent kills it.
int consumerChild(int up) {
   auto g = ldpLabelBindingTableFactory("ldp");
   mountAll(*g, KivGlima::kivGlimaShadow, 1024, false);
   auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
   while (!attached(*g)) {
      if (std::chrono::steady_clock::now() > end) return 1;
      Tolo::Platform::EventLoop::instance().runOnce(0.005);
   }
   auto local = Mpls::labelBindingTableFactory(Mpls::RouterId());
   auto peers = Mpls::labelBindingTableCollFactory("rebuilt");
   // Built only once every table is attached, and kept in a local so that it lives as long as the
   // loop below.
   auto c = ldpLibConsumerSmFactory(g, local, peers);
   auto watch = Kiv::allocate<LabelWatch>(up);
   // The watch is registered before the "a" byte goes out, because the parent starts changing
   // labels as soon as it reads that byte and would wait for a notification that nobody sends.
   watch->notifierIs(local->bindingIs(fec(1)));
   watch->isRegisteredNotifieeIs(true);
   (void)!::write(up, "a", 1);
   for (;;) Tolo::Platform::EventLoop::instance().runOnce(0.0005);
}

void HintEndToEnd(benchmark::State& state) {
   baseDir();
   auto g = ldpLabelBindingTableFactory("ldp");
   // The writer side is mounted and its producer built before the fork, so the child's shadow
   // mounts have tables to follow.
   mountAll(*g, KivGlima::kivGlimaWriter, 1024, false);
   auto local = Mpls::labelBindingTableFactory(Mpls::RouterId(Mpls::ldp_, 0x01010101, 0));
   auto peers = Mpls::labelBindingTableCollFactory("peers");
   auto producer = ldpLibProducerSmFactory(local, peers, g);
   local->bindingIs(fec(1))->lastUpdateIs(1.0);   // keeps the binding when its label goes
   local->updateProducer(fec(1), Ulvix::MplsLabel(Ulvix::MplsLabel::null));
   int fds[2];
   if (::pipe(fds) != 0) return;
   pid_t const pid = ::fork();
   // _exit keeps the child from returning into the benchmark's own code and from running exit
   // handlers and static destructors copied from the parent.
   if (pid == 0) _exit(consumerChild(fds[1]));
   // Looks at the pipe without blocking and turns the event loop in between, so this process's own
   // loop work continues while it waits. Each call consumes one byte.
   auto wait = [&] {
      char c;
      while (!readable(fds[0])) Tolo::Platform::EventLoop::instance().runOnce(0);
      return ::read(fds[0], &c, 1) == 1;
   };
   wait();   // attached
   std::vector<double> us;
   bool on = false;
   // The label is added on odd iterations and removed on even ones, so every hint carries a real
   // change. That matters because wait() returns only on a byte, and the child sends one only when
   // the label changes. One byte per iteration keeps both processes in step.
   for (auto _ : state) {
      auto const t0 = std::chrono::steady_clock::now();
      on = !on;
      Ulvix::MplsLabel const l(100);
      if (on) local->binding(fec(1))->mplsLabelIs(l, true);
      else local->binding(fec(1))->mplsLabelDel(l);
      // The hint follows the table change, since it only names what to look at; a removal is
      // hinted with the same label.
      local->updateProducer(fec(1), l);
      wait();
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
   }
   ::kill(pid, SIGKILL);
   ::waitpid(pid, nullptr, 0);
   std::sort(us.begin(), us.end());
   // With 2000 samples the sorted median is element 1000 and the 99th percentile element 1980.
   if (!us.empty()) {
      state.counters["median_us"] = us[us.size() / 2];
      state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
   }
}
// The fixed count avoids calibration runs, each of which would fork another consumer. Real time is
// needed because much of the latency is spent in the other process.
BENCHMARK(HintEndToEnd)->Iterations(2000)->UseRealTime();

struct Local {
   Kiv::Ptr<LdpLabelBindingTable> g = ldpLabelBindingTableFactory("ldp");
   Kiv::Ptr<Mpls::LabelBindingTable> local = Mpls::labelBindingTableFactory(Mpls::RouterId(Mpls::ldp_, 0x01010101, 0));
   Kiv::Ptr<Mpls::LabelBindingTableColl> peers = Mpls::labelBindingTableCollFactory("peers");
   // The member initializers have already made g when this body mounts its tables.
   explicit Local(U32 capacity) { mountAll(*g, KivGlima::kivGlimaWriter, capacity, true); }
};

void HintInProcess(benchmark::State& state) {
   Local l(1024);
   auto producer = ldpLibProducerSmFactory(l.local, l.peers, l.g);
   auto b = l.local->bindingIs(fec(1));
   b->lastUpdateIs(2.0);
   l.local->filteredFecIs(fec(1), true);
   Ulvix::MplsLabel const label(100);
   b->mplsLabelIs(label, true);
   // Nothing changes between iterations, so this times a hint whose rows are already in place.
   for (auto _ : state) l.local->updateProducer(fec(1), label);
}
BENCHMARK(HintInProcess);

void ThreeBareWrites(benchmark::State& state) {
   Local l(1024);
   // The entries match the rows of HintInProcess and are built outside the loop, so only the
   // writes are timed.
   LdpLocalLbtLabelEntry const label(LdpLocalLbtLabelKey(fec(1), Ulvix::MplsLabel(100)));
   LdpFecEntry const filter(fec(1));
   LdpLocalLbtLastUpdateEntry const time(fec(1), 2.0);
   for (auto _ : state) {
      l.g->localLbtFilteredFecIs(filter);
      l.g->localLbtLabelIs(label);
      l.g->localLbtLastUpdateIs(time);
   }
}
BENCHMARK(ThreeBareWrites);

constexpr U32 rowCount = 100000;

void Reconcile(benchmark::State& state) {
   // A quarter of headroom: 125000 slots for 100000 rows.
   Local l(rowCount + rowCount / 4);
   // Labels run from 16 to 1015 and repeat; the FEC makes each row distinct.
   for (U32 i = 0; i < rowCount; ++i) l.local->bindingIs(fec(i))->mplsLabelIs(Ulvix::MplsLabel(16 + i % 1000), true);
   auto producer = ldpLibProducerSmFactory(l.local, l.peers, l.g);   // writes every row
   for (auto _ : state) producer->handleInitialized();                // every row found right
   state.SetItemsProcessed(state.iterations() * rowCount);
}
BENCHMARK(Reconcile)->Unit(benchmark::kMillisecond)->Iterations(3);

void Replay(benchmark::State& state) {
   Local l(rowCount + rowCount / 4);
   // Rows go straight into the tables without a producer, so only the consumer's work is measured.
   for (U32 i = 0; i < rowCount; ++i) l.g->localLbtLabelIs(LdpLocalLbtLabelEntry(LdpLocalLbtLabelKey(fec(i), Ulvix::MplsLabel(16))));
   auto out = Mpls::labelBindingTableFactory(Mpls::RouterId());
   auto outPeers = Mpls::labelBindingTableCollFactory("rebuilt");
   auto consumer = ldpLibConsumerSmFactory(l.g, out, outPeers);
   for (auto _ : state) consumer->handleInitialized();   // empties the outputs, replays every row
   state.SetItemsProcessed(state.iterations() * rowCount);
}
BENCHMARK(Replay)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
   // Takes the library's own flags out of argv, so it has to come before the run that obeys them.
   benchmark::Initialize(&argc, argv);
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   std::error_code ec;
   std::filesystem::remove_all(baseDir(), ec);
   return 0;
}
