// The Orrery server with real agents: a publisher in a forked process, a mounting agent beside the
// server. Publication, directory entries, mounts and their answers, every later change, bad
// records and a broken frame, a publisher that goes away, and a link lost under pending mounts.
#include "Orrery/EntityManager.h"
#include "Orrery/Server.h"

#include "Kiv/TraceHandle.h"
#include "Tolo/EventLoop.h"
#include "core/Mpls.h"
#include "support/ConfigChurn.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Kiv::Ptr;
using Orrery::EntityManager;
using Orrery::MountStatus;

namespace {

constexpr char const* inputDir = "t/in/dynamic";
constexpr char const* inputPath = "t/in/dynamic/a";
constexpr int churnSteps = 400;
// Both processes start a generator from this seed, so the test can work out the state the
// publisher reaches without being told.
constexpr unsigned seed = 2207;

void initial(Mpls::Config& c) {
   c.mplsRoutingIs(false);
   c.mplsLookupLabelCountIs(2);
   c.labelRangeIs(Kiv::Name("static"), Mpls::LabelRange(Ulvix::MplsLabel(16), 1000));
}

// The generator is made anew on each call: a config in the same starting state takes the same 400
// steps in either process.
void churn(Mpls::Config& c) {
   std::mt19937 rng(seed);
   for (int i = 0; i < churnSteps; ++i) ConfigChurn::randomStep(c, rng);
}

std::string initialState() {
   Ptr<Mpls::Config> c = Mpls::configFactory("a");
   initial(*c);
   return ConfigChurn::state(*c);
}

std::string churnedState() {
   Ptr<Mpls::Config> c = Mpls::configFactory("a");
   initial(*c);
   churn(*c);
   return ConfigChurn::state(*c);
}

// The publishing agent: publishes its configuration, then obeys one-byte commands: 'c' churns it,
// 'b' sends two bad records and then sets mplsRouting, 'f' sends a broken frame, 'x' exits.
int publisher(std::string const& socketPath, int control) {
   Tolo::Platform::EventLoop loop;
   Ptr<EntityManager> em = EntityManager::connect(socketPath, loop);
   Ptr<Mpls::Config> c = Mpls::configFactory("a");
   initial(*c);
   em->publish(inputPath, c);
   bool done = false;
   loop.fdIs(control, Tolo::Platform::EventLoop::readable, [&](int, unsigned) {
      char cmd = 0;
      // End of file or an error counts as an exit command, so the publisher also ends when the
      // test closes its side.
      if (::read(control, &cmd, 1) != 1) cmd = 'x';
      Kiv::NboAttrLog::SocketLink& link = *em->link();
      Kiv::NboAttrLog::Out& out = *link.demuxer()->out();
      // The id under which this link's log knows the config. The raw records below carry it so
      // that they are taken for changes of this entity.
      Kiv::EntityId const id = c->kivNboAttrLogSa(link.demuxer()->out())->entityId();
      switch (cmd) {
      case 'c': churn(*c); break;
      case 'b':
         // Framed like a good record, so that only the attribute id is wrong; 0x7777 is the 30583
         // in the expected error text.
         out.recordHeaderIs(id, 0x7777);   // no attribute of Mpls::Config
         out.writeToken(Kiv::Connection::Out::transactBegin);
         out.writeU32(1);
         out.writeToken(Kiv::Connection::Out::transactEnd);
         out.recordHeaderIs(id, 0x102);    // mplsRouting without its value
         out.writeToken(Kiv::Connection::Out::transactBegin);
         out.writeToken(Kiv::Connection::Out::transactEnd);
         // A real change behind the two bad records. Its arrival at the replica shows the test
         // that the server has gone past them.
         c->mplsRoutingIs(true);
         break;
      case 'f': {
         // Sends out what the link has buffered first, since the frame below is written straight
         // to the descriptor and would overtake it.
         link.flush();
         U8 const frame[8] = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};   // a length beyond any record
         if (::send(link.fd(), frame, sizeof frame, MSG_NOSIGNAL) != sizeof frame) done = true;
         break;
      }
      default: done = true; break;
      }
   });
   // Bounds the life of the process if no command comes. After a broken frame the loop ends
   // through connected() instead, once the server has closed the link.
   auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
   while (!done && em->connected() && std::chrono::steady_clock::now() < deadline) loop.runOnce(0.1);
   loop.fdDel(control);
   return 0;
}

class TestMounter : public Orrery::Mounter {
   KIV_ALLOC_TRACKED()
public:
   struct Seen {
      MountStatus status;
      std::string state;   // of the entity at completion, "" when none
   };
   TestMounter(std::vector<Seen>* seen) : Orrery::Mounter(Kiv::Name("m")), seen(seen) {}
   void doMountsComplete(MountStatus s, Ptr<EntityManager> const& em) override {
      // The state is copied as text because the replica keeps changing after the mount.
      Ptr<Mpls::Config> c = Kiv::ptrCast<Mpls::Config>(em->getEntity(inputPath));
      seen->push_back({s, c ? ConfigChurn::state(*c) : ""});
   }
   std::vector<Seen>* seen;
};

// Starts one mount of the input; the completions land in `seen`.
void mount(Ptr<EntityManager> const& em, std::vector<TestMounter::Seen>* seen,
           char const* type = "Mpls::Config") {
   Ptr<Orrery::MountGroup> g = em->getMountGroup(Kiv::allocate<TestMounter>(seen));
   g->doMount({inputPath, type, "r", Orrery::MountFilter(false)});
   g->doClose(false, "", 0.0);
}

class OrreryServer : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_FALSE(dir.path.empty());
      // Server and test agent share one loop, so an answer from the server can arrive only while
      // runUntil turns it. The checks made right after mount() rely on that.
      server = std::make_unique<Orrery::Server>(dir.path, loop);
      em = EntityManager::connect(server->socketPath(), loop);
   }
   void TearDown() override {
      // The publisher is stopped and reaped first, then the agent goes, then the server; the loop
      // they use is a member and outlives them.
      stopPublisher();
      em = nullptr;
      server.reset();
   }

   // The condition is tested before the loop turns, so one that already holds returns without
   // handling an event. The short wait per turn lets the deadline be noticed even when nothing
   // arrives.
   bool runUntil(std::function<bool()> const& done) {
      auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!done()) {
         if (std::chrono::steady_clock::now() > deadline) return false;
         loop.runOnce(0.05);
      }
      return true;
   }

   void startPublisher() {
      int fds[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      pid = ::fork();
      ASSERT_GE(pid, 0);
      // Each process closes the end it doesn't use; if the child kept the parent's end, it would
      // never see end of file on its own. _exit ends the child here, without running the test
      // framework or the fixture's destructors a second time.
      if (pid == 0) {
         ::close(fds[0]);
         ::_exit(publisher(server->socketPath(), fds[1]));
      }
      ::close(fds[1]);
      control = fds[0];
   }
   void command(char c) { ASSERT_EQ(::send(control, &c, 1, MSG_NOSIGNAL), 1); }
   void stopPublisher() {
      // A test may call this before TearDown does; the pid reset below makes the second call do
      // nothing.
      if (pid <= 0) return;
      char const x = 'x';
      (void)!::send(control, &x, 1, MSG_NOSIGNAL);   // it may have gone already
      ::close(control);
      int status = 0;
      EXPECT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      pid = -1;
   }
   Ptr<Mpls::Config> replica() const { return Kiv::ptrCast<Mpls::Config>(em->getEntity(inputPath)); }

   TestSupport::TempDir dir{"orrery"};
   Tolo::Platform::EventLoop loop;
   std::unique_ptr<Orrery::Server> server;
   Ptr<EntityManager> em;
   pid_t pid = -1;
   int control = -1;
};

TEST_F(OrreryServer, APublishedEntityIsServedCompleteThenChangeByChangeUntilItsPublisherGoes) {
   Ptr<Kiv::Dir> entries = em->directory(inputDir);
   std::vector<TestMounter::Seen> seen;
   mount(em, &seen);
   EXPECT_TRUE(seen.empty());   // the server answers later, from the loop
   ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
   EXPECT_EQ(seen[0].status, Orrery::mountPathNotPublished());
   EXPECT_EQ(seen[0].state, "");

   startPublisher();
   ASSERT_TRUE(runUntil([&] { return entries->entry(Kiv::Name("a")) != nullptr; }));
   EXPECT_EQ(server->paths(), std::vector<std::string>{inputPath});
   seen.clear();
   // The two answers come back in the order of the requests, so seen[0] belongs to this mistyped
   // one.
   mount(em, &seen, "Mpls::RoutingInfo");
   mount(em, &seen);
   EXPECT_TRUE(seen.empty());
   ASSERT_TRUE(runUntil([&] { return seen.size() == 2; }));
   EXPECT_EQ(seen[0].status, Orrery::mountTypeMismatch());
   // The complete copy came before the answer.
   EXPECT_EQ(seen[1].status, Orrery::mountSuccess());
   EXPECT_EQ(seen[1].state, initialState());
   ASSERT_TRUE(replica());
   mount(em, &seen);   // mounted here already: complete inside doClose
   ASSERT_EQ(seen.size(), 3u);
   EXPECT_EQ(seen[2].status, Orrery::mountSuccess());

   command('c');
   std::string const expected = churnedState();
   // The replica passes through other states on the way; the wait ends at the one that equals the
   // locally computed result.
   ASSERT_TRUE(runUntil([&] { return ConfigChurn::state(*replica()) == expected; }));

   // This pointer keeps the replica alive after the manager has let go of it.
   Ptr<Mpls::Config> kept = replica();
   stopPublisher();   // its link closes: everything it published is withdrawn
   ASSERT_TRUE(runUntil([&] { return !entries->entry(Kiv::Name("a")) && !em->getEntity(inputPath); }));
   EXPECT_TRUE(server->paths().empty());
   EXPECT_EQ(ConfigChurn::state(*kept), expected);   // the replica keeps what it had
   seen.clear();
   mount(em, &seen);
   ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
   EXPECT_EQ(seen[0].status, Orrery::mountPathNotPublished());
   EXPECT_TRUE(em->connected());
   EXPECT_EQ(em->errors(), 0u);
}

TEST_F(OrreryServer, RefusedRecordsAreReportedAndSkippedABrokenFrameClosesThatLinkOnly) {
   Kiv::TraceCapture traces;
   // The trace handle is shared by the whole process, so the level is switched back off at the
   // end.
   Orrery::traceHandle().levelIs(0, true);
   Ptr<Kiv::Dir> entries = em->directory(inputDir);
   startPublisher();
   ASSERT_TRUE(runUntil([&] { return entries->entry(Kiv::Name("a")) != nullptr; }));
   std::vector<TestMounter::Seen> seen;
   mount(em, &seen);
   ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
   ASSERT_EQ(seen[0].status, Orrery::mountSuccess());

   command('b');
   ASSERT_TRUE(runUntil([&] { return replica()->mplsRouting(); }));   // the good change applied
   EXPECT_EQ(server->errors(), 2u);
   std::vector<std::string> lines;
   for (Kiv::TraceRecord const& r : traces.records()) {
      if (r.handle == Kiv::String("Orrery") && r.level == 0) lines.push_back(r.text.str());
   }
   ASSERT_EQ(lines.size(), 2u);
   EXPECT_EQ(lines[0].rfind("attribute log: attribute id 30583 is not an attribute of Mpls::Config", 0), 0u)
      << lines[0];
   EXPECT_EQ(lines[1], server->lastError());
   // The initial state plus the one good change: the refused records must have left no trace in
   // the replica.
   Ptr<Mpls::Config> expected = Mpls::configFactory("a");
   initial(*expected);
   expected->mplsRoutingIs(true);
   EXPECT_EQ(ConfigChurn::state(*replica()), ConfigChurn::state(*expected));

   command('f');
   // One agent remains, the test's own. The publisher's entry goes with its link.
   ASSERT_TRUE(runUntil([&] { return server->agents() == 1 && !entries->entry(Kiv::Name("a")); }));
   EXPECT_EQ(server->errors(), 3u);
   EXPECT_TRUE(em->connected());   // only the publisher's link closed
   EXPECT_EQ(em->errors(), 0u);
   Orrery::traceHandle().levelIs(0, false);
}

TEST_F(OrreryServer, MountsPendingWhenTheLinkGoesCompleteWithLinkLost) {
   std::vector<TestMounter::Seen> seen;
   mount(em, &seen);
   // The request is still pending, since the loop hasn't run since mount(). The failure is also
   // delivered from the loop, not inside close().
   em->close();   // before the answer can arrive
   EXPECT_TRUE(seen.empty());
   ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
   EXPECT_EQ(seen[0].status, Orrery::mountLinkLost());
   mount(em, &seen);   // on a closed link: failed, and still from the loop
   EXPECT_EQ(seen.size(), 1u);
   ASSERT_TRUE(runUntil([&] { return seen.size() == 2; }));
   EXPECT_EQ(seen[1].status, Orrery::mountLinkLost());
   EXPECT_FALSE(em->connected());
}

} // namespace
