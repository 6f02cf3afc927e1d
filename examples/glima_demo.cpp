// Three processes sharing one table: a writer process publishes routes of an example key and value
// type into a shared-memory table; a direct-reader process reads the writer's memory in place, and
// a shadow process keeps its own copy current from the writer's notification queue. Each prints one
// line saying what it saw and how fast; the last line says whether all three succeeded.
//
// Usage: glima_demo [entries]   (default 200000)
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include "Glima/ConquerWriter.h"
#include "Glima/GlimaReader.h"
#include "Glima/GlimaShadow.h"
#include "Glima/GlimaWriter.h"
#include "Glima/MapDescriptor.h"
#include "DemoDir.h"
#include "DemoProcess.h"
#include "Glima/RootPath.h"
#include "Kiv/Hash.h"
#include "Tolo/EventLoop.h"

namespace {

// An IPv4 prefix and the route to it.
struct RouteKey {
   U32 prefix = 0;
   U32 length = 0;

   RouteKey() = default;
   RouteKey(U32 p, U32 l) : prefix(p), length(l) {}
   // Mixes the same two fields that operator== compares, so equal keys hash alike; a field added
   // to one must be added to the other.
   U32 hash() const {
      Kiv::Hash h;
      h.mix(prefix);
      h.mix(length);
      return h.result();
   }
   bool operator==(RouteKey const& o) const { return prefix == o.prefix && length == o.length; }
   bool operator<(RouteKey const& o) const { return prefix != o.prefix ? prefix < o.prefix : length < o.length; }
};

std::ostream& operator<<(std::ostream& os, RouteKey const& k) {
   return os << (k.prefix >> 24) << "." << ((k.prefix >> 16) & 255) << "." << ((k.prefix >> 8) & 255) << "."
             << (k.prefix & 255) << "/" << k.length;
}

// The value carries its own key, which is how a walk of the table can tell where it stands from
// the last route it read.
struct Route {
   RouteKey key;
   U32 nexthop = 0;
   U32 label = 0x100000; // no label
   U32 metric = 0;
   U32 version = 0;

   Route() = default;
   explicit Route(RouteKey const& k) : key(k) {}
   Route(RouteKey const& k, U32 nh, U32 lbl, U32 m, U32 v) : key(k), nexthop(nh), label(lbl), metric(m), version(v) {}
   RouteKey fwkKey() const { return key; }
   bool operator==(Route const& o) const {
      return key == o.key && nexthop == o.nexthop && label == o.label && metric == o.metric && version == o.version;
   }
};

// The version is left out, so two routes that operator== tells apart by version alone print the
// same.
std::ostream& operator<<(std::ostream& os, Route const& r) {
   return os << r.key << " via " << r.nexthop << " label " << r.label << " metric " << r.metric;
}

using Ops = Glima::FixedSizeOps<RouteKey, Route, Glima::ConquerWriter>;
using Writer = Glima::GlimaWriter<RouteKey, Route, Ops>;
using Reader = Glima::GlimaReader<RouteKey, Route, Ops>;

// What a shadow tells its table front; here it counts and remembers the last marker it saw.
struct Front {
   struct Callbacks {
      // Each callback starts as a function that does nothing, because calling an empty
      // std::function would throw; a user sets just the ones it needs.
      std::function<void()> notifyCollection = [] {};
      std::function<void(Route const&)> notifyValue = [](Route const&) {};
      std::function<void(RouteKey const&)> notifyKey = [](RouteKey const&) {};
      std::function<void(RouteKey const&)> notifyKeyDel = [](RouteKey const&) {};
      std::function<void()> notifyMountStatus = [] {};
   };
   Callbacks callbacks;
   Callbacks const& activeNotify() const { return callbacks; }
   void corruptionDetected(std::string const& reason) { std::printf("shadow: corruption: %s\n", reason.c_str()); }
   void handleDisconnect() { std::printf("shadow: writer connection lost\n"); }
   void collectionReadyIs(bool) {}
};

using Shadow = Glima::GlimaShadow<RouteKey, Route, Front, Ops>;

constexpr char const* tableName = "demo/routes";
// Cannot clash with a published route, since keyOf gives length 24 and this key has length 32.
RouteKey const doneKey(0xFFFFFFFFu, 32); // the writer's last word

// Waits until the writer has published the table's identity file (the last step of its start).
bool writerUp(double seconds);

// Taken from the steady clock, so only the difference of two readings has a meaning and a change
// of the wall clock does not disturb it.
double seconds() {
   return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Tests before it checks the limit, so a table already published returns true at once; otherwise
// it looks again about every 2 ms.
bool writerUp(double limit) {
   Tolo::Platform::DebugHandler quiet("Glima-demo-wait", 0);
   Glima::RootPath root(quiet, tableName);
   double const begin = seconds();
   while (!std::filesystem::exists(root.file("gorva"))) {
      if (seconds() - begin > limit) return false;
      ::usleep(2000);
   }
   return true;
}

RouteKey keyOf(U32 i) { return RouteKey(0x0A000000u + (i << 8), 24); }

// Fills the table, changes part of it, writes the marker and then serves until quitFd becomes
// readable. Returns 1 when the table cannot be set up.
int runWriter(U32 entries, int quitFd) {
   Tolo::Platform::DebugHandler handler("Glima-demo-writer");
   Writer writer(handler, tableName, Glima::MapDescriptor(Glima::writer, entries + entries / 2), Ops(), "Route");
   if (!writer.initialize()) return 1;
   auto& loop = Tolo::Platform::EventLoop::instance();
   // Give the readers a moment to attach, so that they see the table fill.
   for (int i = 0; i < 30; ++i) loop.runOnce(0.01);
   // Started after the pause for attaching, so that wait is not counted in the publishing rate.
   double start = seconds();
   for (U32 i = 0; i < entries; ++i) {
      writer.write(Route(keyOf(i), 0xC0A80001u + i % 16, 16 + i, 10, 1), true);
      // Gives the event loop a turn after every 5000 writes, first at i = 4999, so that a long
      // fill does not keep it from its other work.
      if (i % 5000 == 4999) loop.runOnce(0);
   }
   double published = seconds() - start;
   // With 200000 entries this makes 40000 updates and 20000 removals, leaving 180000 routes.
   U32 updates = entries / 5;
   U32 removes = entries / 10;
   start = seconds();
   // As i stays below a fifth of entries, i * 3 stays below three fifths: each update hits a
   // different key, and none of them is among the last tenth, which is removed next.
   for (U32 i = 0; i < updates; ++i) writer.write(Route(keyOf(i * 3 % entries), 0xC0A800FEu, 16 + i, 20, 2), true);
   Route removed;
   for (U32 i = 0; i < removes; ++i) writer.remove(keyOf(entries - 1 - i), removed);
   double churned = seconds() - start;
   // Must remain the last write: both readers take this key as the sign that the changes before it
   // have been made.
   writer.write(Route(doneKey), true);
   // One is taken off members() because the marker is in the table but is not a route.
   std::printf("writer: published %u routes in %.1f ms (%.2f M/s), then made %u updates and %u removals in "
               "%.1f ms; the table now holds %u routes, last notification sequence %llu\n",
               entries, published * 1e3, entries / published / 1e6, updates, removes, churned * 1e3,
               writer.members() - 1, static_cast<unsigned long long>(writer.conquer().sequence()));
   std::fflush(stdout);
   // Keep serving the shadows (acknowledgements, kicks) until told to stop.
   bool quit = false;
   // The handler leaves the byte unread; that the descriptor became readable is enough to end the
   // loop below.
   loop.fdIs(quitFd, Tolo::Platform::EventLoop::readable, [&](int, unsigned) { quit = true; });
   while (!quit) loop.runOnce(0.05);
   return 0;
}

// Returns 1 when it could not attach in time and 2 when the marker did not appear; in the second
// case the walk and the lookups still run and are reported.
int runReader() {
   Tolo::Platform::DebugHandler handler("Glima-demo-reader");
   Reader reader(handler, tableName, Ops());
   if (!writerUp(30)) return 1;
   double const begin = seconds();
   while (!reader.initialize()) {
      if (seconds() - begin > 30) return 1;
      ::usleep(10000);
   }
   U32 polls = 0;
   U32 largest = 0;
   bool found = false;
   // The 60 seconds count from begin, so time spent on attaching is part of them.
   while (!found && seconds() - begin < 60) {
      reader.lookup(doneKey, found, nullptr);
      // The peak can exceed the final size, because the writer removes routes after the fill and
      // before the marker.
      largest = std::max(largest, reader.members());
      ++polls;
      if (!found) ::usleep(5000);
   }
   // Walk the table, then look every route up.
   double start = seconds();
   U32 walked = 0;
   Route r;
   Glima::IterHint hint;
   // Each step passes back the key of the route just read together with the same hint. The count
   // includes the marker, hence walked - 1 in the report.
   for (bool more = reader.first(r, hint); more; more = reader.next(r.fwkKey(), r, hint)) ++walked;
   double walk = seconds() - start;
   start = seconds();
   U32 hits = 0;
   U32 const lookups = 1000000;
   // Cycles through 400000 indexes, so present and absent keys are both timed. With the default
   // 200000 entries, 180000 are present in each full pass and in the last half pass, which gives
   // 540000 hits.
   for (U32 i = 0; i < lookups; ++i) {
      bool f;
      reader.lookup(keyOf(i % 400000), f, nullptr);
      hits += f;
   }
   double look = seconds() - start;
   std::printf("reader (direct, reads the writer's memory in place): polled %u times until the writer's last "
               "route appeared (up to %u routes seen while the table filled); walked all %u routes in %.1f ms; "
               "%u lookups in %.1f ms (%.1f ns each, %u found)\n",
               polls, largest, walked - 1, walk * 1e3, lookups, look * 1e3, look / lookups * 1e9, hits);
   std::fflush(stdout);
   return found ? 0 : 2;
}

int runShadow() {
   Tolo::Platform::DebugHandler handler("Glima-demo-shadow");
   Front front;
   U64 values = 0;
   U64 removals = 0;
   bool done = false;
   double firstChange = 0;
   // Set before the shadow is built, so no early report is missed. The lambdas refer to the locals
   // above, which are declared before the shadow and so outlive it.
   front.callbacks.notifyValue = [&](Route const& r) {
      // The old count is tested, so only the first value sets the time from which following is
      // measured.
      if (values++ == 0) firstChange = seconds();
      if (r.key == doneKey) done = true;
   };
   front.callbacks.notifyKeyDel = [&](RouteKey const&) { ++removals; };
   Shadow shadow(handler, tableName, Ops(), front, 0);
   auto& loop = Tolo::Platform::EventLoop::instance();
   if (!writerUp(30)) return 1;
   double const begin = seconds();
   double start = seconds();
   while (!shadow.initialize()) {
      if (seconds() - begin > 30) return 1;
      ::usleep(10000);
      // Restarted after each failed try, so synced measures the successful initialize alone and
      // not the wait for it.
      start = seconds();
   }
   double const synced = seconds() - start;
   // Read before the event loop runs, so it shows what the first synchronisation brought, without
   // the later notifications.
   U32 const atSync = shadow.members();
   while (!done && seconds() - begin < 60) loop.runOnce(0.01);
   // From the first change seen to the writer's last word.
   double const followed = values == 0 ? 0 : seconds() - std::max(firstChange, start);
   // Every route again, from the local copy.
   start = seconds();
   U32 hits = 0;
   U32 const lookups = 1000000;
   for (U32 i = 0; i < lookups; ++i) {
      bool f;
      shadow.lookup(keyOf(i % 400000), f, nullptr);
      hits += f;
   }
   double look = seconds() - start;
   Glima::Reader::Counters c = shadow.readerCounters();
   std::printf("shadow (a local copy kept current from the notification queue): its first synchronisation "
               "copied %u routes in %.1f ms (0 when it attached before the writer published anything); then it "
               "applied %u notifications in %.1f ms, reporting %llu route changes and %llu removals (notifications "
               "of one key merge while the shadow is behind, so these counts vary from run to run), woken by %u "
               "kicks, %u work slices yielded to the event loop; it holds %u routes at sequence %llu, as the "
               "writer does; %u lookups in its copy in %.1f ms (%.1f ns each, %u found)\n",
               atSync, synced * 1e3, c.conquerNotifications, followed * 1e3, static_cast<unsigned long long>(values),
               static_cast<unsigned long long>(removals), c.readerKicks, c.conquerYields,
               shadow.members() - 1, static_cast<unsigned long long>(shadow.sequence()), lookups, look * 1e3,
               look / lookups * 1e9, hits);
   std::fflush(stdout);
   return done ? 0 : 2;
}

int demo(int argc, char** argv) {
   // Text that does not start with a number becomes 0, which the next test turns into the usage
   // message.
   U32 entries = argc > 1 ? static_cast<U32>(std::strtoul(argv[1], nullptr, 10)) : 200000;
   if (entries == 0 || entries > 10000000) {
      std::fprintf(stderr, "usage: glima_demo [entries]   (1 .. 10000000)\n");
      return 2;
   }
   DemoDir const dir("glima-demo");
   if (!dir) return 1;
   std::printf("glima_demo: three processes share table %s under %s: a writer publishing %u routes, a direct "
               "reader and a shadow\n",
               tableName, dir.path().c_str(), entries);
   // Flushed before the processes are spawned, as a forked child would inherit buffered text and
   // could print it a second time.
   std::fflush(stdout);
   int quit[2];
   if (::pipe(quit) != 0) return 1;
   // The three may start in any order, since both readers wait for the writer's identity file.
   pid_t const writer = Demo::spawn([&] { return runWriter(entries, quit[0]); });
   pid_t const reader = Demo::spawn(runReader);
   pid_t const shadow = Demo::spawn(runShadow);
   // One deadline serves both waits. A reader may use 30 seconds waiting for the writer and 60
   // more until the marker, which leaves time for its lookups.
   auto const deadline = Demo::in(150);   // beyond the readers' own time limits
   int const rcReader = Demo::wait(reader, "the reader", deadline);
   int const rcShadow = Demo::wait(shadow, "the shadow", deadline);
   // Sent only after both readers have ended, because the shadow needs the writer to keep serving
   // it until then.
   Demo::send(quit[1], char(1));   // the writer may have gone already: its code tells
   int const rcWriter = Demo::wait(writer, "the writer", 30);
   bool ok = rcReader == 0 && rcShadow == 0 && rcWriter == 0;
   std::printf("glima_demo: %s (exit codes: writer %d, reader %d, shadow %d; 0 is success)\n",
               ok ? "all three processes succeeded" : "FAILED", rcWriter, rcReader, rcShadow);
   return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) { return Demo::run([&] { return demo(argc, argv); }); }
