// The writer's end of the kick socket: readers connect, send sequences and are acknowledged;
// kicks go out once per event-loop turn; quiescence follows the acknowledged sequences.
#include <gtest/gtest.h>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include "Mem/KickProtocol.h"
#include "Tolo/EventLoop.h"
#include "WriterFixture.h"

using namespace WriterTest;

namespace {

void turnLoop(int turns = 3) {
   for (int i = 0; i < turns; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
}

// A reader's end, speaking the protocol by hand.
struct Client {
   int fd = -1;
   explicit Client(std::string const& path) {
      fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
         ::close(fd);
         fd = -1;
      }
   }
   ~Client() {
      if (fd >= 0) ::close(fd);
   }
   void send(U32 type, U64 value, std::string const& text = "") {
      char buf[Mem::Kick::maxPacket];
      Mem::Kick::Message m;
      m.type = type;
      m.length = static_cast<U32>(text.size());
      m.value = value;
      std::memcpy(buf, &m, sizeof(m));
      std::memcpy(buf + sizeof(m), text.data(), text.size());
      ::send(fd, buf, sizeof(m) + text.size(), MSG_NOSIGNAL);
   }
   // The messages waiting now.
   std::vector<Mem::Kick::Message> receive(int timeoutMs = 0) {
      std::vector<Mem::Kick::Message> out;
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, out.empty() ? timeoutMs : 0) > 0) {
         Mem::Kick::Message m;
         if (::recv(fd, &m, sizeof(m), MSG_DONTWAIT) != sizeof(m)) break;
         out.push_back(m);
      }
      return out;
   }
};

} // namespace

TEST(WriterKick, AcknowledgesSequencesAndKicksOncePerTurn) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("kick");
   ViaWriter w(h, "kick", writerDescriptor(), ViaOps(), "Test::Kick");
   w.initialize();
   Glima::ConquerWriter& q = w.conquer();
   EXPECT_EQ(q.lowestSequence(""), ~U64(0));
   EXPECT_TRUE(w.quiesced()); // no reader
   EXPECT_FALSE(w.clientQuiesced(""));

   Client c(q.socketPath());
   ASSERT_GE(c.fd, 0);
   c.send(Mem::Kick::hello, 42, "shadow-1");
   c.send(Mem::Kick::sequence, 0);
   turnLoop();
   auto acks = c.receive(1000);
   ASSERT_EQ(acks.size(), 1u);
   EXPECT_EQ(acks[0].type, Mem::Kick::ack);
   EXPECT_EQ(acks[0].value, 0u);
   EXPECT_EQ(q.lowestSequence(""), 0u);
   EXPECT_EQ(q.lowestSequence("shadow-1"), 0u);
   EXPECT_EQ(q.lowestSequence("other"), ~U64(0));
   EXPECT_TRUE(w.quiesced());
   EXPECT_TRUE(w.clientQuiesced("shadow-1"));

   for (U32 i = 0; i < 5; ++i) w.write(via(i), true);
   EXPECT_FALSE(w.quiesced());
   turnLoop();
   auto kicks = c.receive(1000);
   ASSERT_EQ(kicks.size(), 1u);
   EXPECT_EQ(kicks[0].type, Mem::Kick::kick);
   EXPECT_EQ(kicks[0].value, 5u);
   turnLoop();
   EXPECT_TRUE(c.receive().empty()); // nothing new, no kick

   c.send(Mem::Kick::sequence, 5);
   turnLoop();
   EXPECT_EQ(c.receive(1000).size(), 1u);
   EXPECT_TRUE(w.quiesced());
   EXPECT_TRUE(w.clientQuiesced("shadow-1"));
   Glima::Writer::Counters counters = w.writerCounters();
   EXPECT_EQ(counters.kickReaders, 1u);
   EXPECT_EQ(counters.kickAcks, 2u);
   EXPECT_EQ(counters.kicksSent, 1u);

   ::close(c.fd);
   c.fd = -1;
   turnLoop();
   EXPECT_EQ(w.writerCounters().kickReaders, 0u);
   EXPECT_EQ(q.lowestSequence(""), ~U64(0));
   w.detach();
   EXPECT_EQ(filesIn(dir.path() + "/kick").count("kick"), 0u);
}

TEST(WriterKick, ReaderInAnotherProcess) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("kick2");
   ViaWriter w(h, "kick2", writerDescriptor(), ViaOps(), "Test::Kick");
   w.initialize();
   w.write(via(1), true);
   std::string path = w.conquer().socketPath();
   std::fflush(nullptr);
   pid_t pid = ::fork();
   if (pid == 0) {
      Client c(path);
      if (c.fd < 0) ::_exit(1);
      c.send(Mem::Kick::hello, ::getpid(), "far-reader");
      c.send(Mem::Kick::sequence, 1);
      auto m = c.receive(5000);
      ::_exit(m.size() == 1 && m[0].type == Mem::Kick::ack && m[0].value == 1 ? 0 : 2);
   }
   int status = -1;
   for (int i = 0; i < 5000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
      Tolo::Platform::EventLoop::instance().runOnce(0.001);
   }
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   w.detach();
}

TEST(WriterKick, SlowReaderGetsItsLatestAcknowledgementWithoutSpinning) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("slow");
   ViaWriter w(h, "slow", writerDescriptor(), ViaOps(), "Test::Kick");
   w.initialize();
   Client c(w.conquer().socketPath());
   ASSERT_GE(c.fd, 0);
   c.send(Mem::Kick::hello, 1, "slow-reader");
   // Sequences sent, the acknowledgements never read: the reader's socket fills up.
   U64 last = 0;
   for (U64 seq = 1; seq <= 20000; ++seq) {
      Mem::Kick::Message m;
      m.type = Mem::Kick::sequence;
      m.value = seq;
      while (::send(c.fd, &m, sizeof(m), MSG_DONTWAIT | MSG_NOSIGNAL) != sizeof(m)) turnLoop(1);
      last = seq;
      if (seq % 64 == 0) turnLoop(1);
   }
   turnLoop();
   EXPECT_EQ(w.conquer().lowestSequence(""), last);
   // Nothing is scheduled over and over while the acknowledgement waits for room.
   EXPECT_EQ(Tolo::Platform::EventLoop::instance().callbacksScheduled(), 0u);
   U64 lastAck = 0;
   for (int i = 0; i < 1000; ++i) {
      auto got = c.receive(10);
      for (auto const& m : got) lastAck = m.value;
      turnLoop(1);
      if (lastAck == last) break;
   }
   EXPECT_EQ(lastAck, last);
   w.detach();
}
