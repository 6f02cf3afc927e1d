// The writer's end of the kick socket: readers connect, send sequences and are acknowledged;
// kicks go out once per event-loop turn; quiescence follows the acknowledged sequences.
#include <gtest/gtest.h>
#include <cstring>
#include <poll.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include "Glima/RootPath.h"
#include "Mem/KickProtocol.h"
#include "Mem/WriterKickSm.h"
#include "Tolo/EventLoop.h"
#include "WriterFixture.h"

using namespace WriterTest;

namespace {

// Writer and test share this thread, so the writer accepts connections and answers packets only
// while a test turns the loop. A check made straight after a send, without turns between, would
// see the old state.
void turnLoop(int turns = 3) {
   for (int i = 0; i < turns; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
}

// A reader's end, speaking the protocol by hand.
struct Client {
   int fd = -1;
   explicit Client(std::string const& path) {
      // SOCK_SEQPACKET keeps packet boundaries: each send arrives as one message, so the receiving
      // helpers need no reassembly.
      fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      // The address starts zeroed and the copy stops one byte short of the array, so sun_path
      // stays null-terminated for any path length.
      std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
         ::close(fd);
         // Minus one marks a failed connect: tests assert on it, and the destructor then closes
         // nothing.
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
      // The length counts the text alone, not the header: "shadow-1" gives 8.
      m.length = static_cast<U32>(text.size());
      m.value = value;
      std::memcpy(buf, &m, sizeof(m));
      std::memcpy(buf + sizeof(m), text.data(), text.size());
      ::send(fd, buf, sizeof(m) + text.size(), MSG_NOSIGNAL);
   }
   // A hello handing over a wake word (as the library's readers do); the word, mapped here.
   U32* helloWithWakeWord(std::string const& name) {
      int const mem = ::memfd_create("test-wake", MFD_CLOEXEC | MFD_ALLOW_SEALING);
      // The shrink seal, which needs MFD_ALLOW_SEALING above, stops the file being truncated
      // later; touching a mapped page past a file's end would raise SIGBUS.
      if (mem < 0 || ::ftruncate(mem, sizeof(U64)) != 0 || ::fcntl(mem, F_ADD_SEALS, F_SEAL_SHRINK) != 0) return nullptr;
      void* word = ::mmap(nullptr, sizeof(U64), PROT_READ | PROT_WRITE, MAP_SHARED, mem, 0);
      if (word == MAP_FAILED) return nullptr;
      // Stored before the hello goes out, so the writer finds a waiting reader from the start.
      __atomic_store_n(static_cast<U32*>(word), Mem::Kick::waiting, __ATOMIC_SEQ_CST);
      char buf[Mem::Kick::maxPacket];
      Mem::Kick::Message m;
      m.type = Mem::Kick::hello;
      m.length = static_cast<U32>(name.size());
      std::memcpy(buf, &m, sizeof(m));
      std::memcpy(buf + sizeof(m), name.data(), name.size());
      // The mapping outlives its descriptor, so mem can be closed once the packet is sent. The
      // caller unmaps the returned word, sizeof(U64) bytes long.
      bool const sent = Mem::Kick::sendPacket(fd, buf, sizeof(m) + name.size(), mem);
      ::close(mem);
      return sent ? static_cast<U32*>(word) : nullptr;
   }
   // The descriptor a bell message carries; -1 when none comes within `timeoutMs`.
   int receiveBell(int timeoutMs) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return -1;
      Mem::Kick::Message m;
      int got = -1;
      if (Mem::Kick::receivePacket(fd, &m, sizeof(m), got) != sizeof(m) || m.type != Mem::Kick::bell) {
         // A descriptor may have come with a message of another type; the caller sees only -1, so
         // it has to be closed here.
         if (got >= 0) ::close(got);
         return -1;
      }
      // The caller owns this descriptor and closes it.
      return got;
   }
   // The messages waiting now.
   std::vector<Mem::Kick::Message> receive(int timeoutMs = 0) {
      std::vector<Mem::Kick::Message> out;
      pollfd p{fd, POLLIN, 0};
      // Only the wait for the first message uses timeoutMs. Once one has arrived the timeout drops
      // to 0, so the loop drains what is queued and returns.
      while (::poll(&p, 1, out.empty() ? timeoutMs : 0) > 0) {
         Mem::Kick::Message m;
         // A hung-up peer keeps poll reporting readiness while recv returns 0; the break keeps
         // that from looping for ever.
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
   // An empty name asks about all readers, a given name only about readers that said hello with
   // it. With no match the answer is the largest U64.
   EXPECT_EQ(q.lowestSequence(""), ~U64(0));
   EXPECT_TRUE(w.quiesced()); // no reader
   // Asking about a named client differs from asking about everybody: with no such reader
   // connected the answer is false, not true.
   EXPECT_FALSE(w.clientQuiesced(""));

   Client c(q.socketPath());
   ASSERT_GE(c.fd, 0);
   c.send(Mem::Kick::hello, 42, "shadow-1");
   c.send(Mem::Kick::sequence, 0);
   turnLoop();
   auto acks = c.receive(1000);
   // Two packets went out but one message comes back, carrying the sequence sent.
   ASSERT_EQ(acks.size(), 1u);
   EXPECT_EQ(acks[0].type, Mem::Kick::ack);
   EXPECT_EQ(acks[0].value, 0u);
   EXPECT_EQ(q.lowestSequence(""), 0u);
   EXPECT_EQ(q.lowestSequence("shadow-1"), 0u);
   EXPECT_EQ(q.lowestSequence("other"), ~U64(0));
   EXPECT_TRUE(w.quiesced());
   EXPECT_TRUE(w.clientQuiesced("shadow-1"));

   // Five writes without a loop turn between them share one kick, whose value 5 is the latest
   // sequence.
   for (U32 i = 0; i < 5; ++i) w.write(via(i), true);
   EXPECT_FALSE(w.quiesced());
   turnLoop();
   auto kicks = c.receive(1000);
   ASSERT_EQ(kicks.size(), 1u);
   EXPECT_EQ(kicks[0].type, Mem::Kick::kick);
   EXPECT_EQ(kicks[0].value, 5u);
   turnLoop();
   EXPECT_TRUE(c.receive().empty()); // nothing new, no kick

   // Receiving the kick was not enough for quiescence; the reader has to report sequence 5 itself.
   c.send(Mem::Kick::sequence, 5);
   turnLoop();
   EXPECT_EQ(c.receive(1000).size(), 1u);
   EXPECT_TRUE(w.quiesced());
   EXPECT_TRUE(w.clientQuiesced("shadow-1"));
   Glima::Writer::Counters counters = w.writerCounters();
   EXPECT_EQ(counters.kickReaders, 1u);
   // Two acknowledgements, for sequences 0 and 5, against a single kick for the five writes.
   EXPECT_EQ(counters.kickAcks, 2u);
   EXPECT_EQ(counters.kicksSent, 1u);

   ::close(c.fd);
   // Keeps the destructor from closing the same number again, which could by then belong to
   // another file.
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
   // Empties the stdio buffers first, so the child does not inherit pending output that could be
   // printed twice.
   std::fflush(nullptr);
   pid_t pid = ::fork();
   if (pid == 0) {
      Client c(path);
      // The child leaves by _exit, so its copies of the writer and the directory run no
      // destructors on files the parent still uses.
      if (c.fd < 0) ::_exit(1);
      c.send(Mem::Kick::hello, ::getpid(), "far-reader");
      c.send(Mem::Kick::sequence, 1);
      auto m = c.receive(5000);
      ::_exit(m.size() == 1 && m[0].type == Mem::Kick::ack && m[0].value == 1 ? 0 : 2);
   }
   int status = -1;
   // The parent is the writer, so it must keep turning the loop while the child waits for its
   // acknowledgement; a blocking waitpid would starve it. If the turns run out, status is still
   // -1, which WIFEXITED rejects.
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
   // The sends must not block: the writer that would make room runs in this same thread. When the
   // socket is full, a loop turn lets it read.
   for (U64 seq = 1; seq <= 20000; ++seq) {
      Mem::Kick::Message m;
      m.type = Mem::Kick::sequence;
      m.value = seq;
      while (::send(c.fd, &m, sizeof(m), MSG_DONTWAIT | MSG_NOSIGNAL) != sizeof(m)) turnLoop(1);
      last = seq;
      if (seq % 64 == 0) turnLoop(1);
   }
   turnLoop();
   // The writer went on reading sequences up to 20000 even though its acknowledgements had nowhere
   // to go.
   EXPECT_EQ(w.conquer().lowestSequence(""), last);
   // Nothing is scheduled over and over while the acknowledgement waits for room.
   EXPECT_EQ(Tolo::Platform::EventLoop::instance().callbacksScheduled(), 0u);
   U64 lastAck = 0;
   // Each round reads to make room, then turns the loop so a held-back acknowledgement can go out.
   // Intermediate values may be missing; only the last one counts.
   for (int i = 0; i < 1000; ++i) {
      auto got = c.receive(10);
      for (auto const& m : got) lastAck = m.value;
      turnLoop(1);
      if (lastAck == last) break;
   }
   EXPECT_EQ(lastAck, last);
   w.detach();
}

// Readers with a wake word get the writer's bell: one write kicks every reader that waits, none
// that is awake. A reader holds only the shared read end: made blocking by a reader, and filled by
// the writer's rings past the pipe's size, it never blocks the writer (which empties the pipe
// through a read end of its own).
TEST(WriterKick, OneRingKicksTheWaitingReadersAndNoReaderCanBlockIt) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("bell");
   Glima::RootPath root(h, "bell/t");
   Mem::WriterKickSm writer(h, root, false);
   writer.createKickSocket();
   writer.doEnableListen();
   std::vector<std::unique_ptr<Client>> clients;
   std::vector<U32*> words;
   std::vector<int> bells;
   for (int i = 0; i < 3; ++i) {
      clients.push_back(std::make_unique<Client>(writer.socketPath()));
      ASSERT_GE(clients.back()->fd, 0);
      words.push_back(clients.back()->helloWithWakeWord("reader-" + std::to_string(i)));
      ASSERT_NE(words.back(), nullptr);
      // The writer handles the hello and sends the bell descriptor during these turns, so they
      // come before receiveBell.
      turnLoop();
      bells.push_back(clients.back()->receiveBell(1000));
      ASSERT_GE(bells.back(), 0);
   }
   // Clears O_NONBLOCK. Status flags belong to the open file description, so this changes the read
   // end for everyone it is shared with.
   ASSERT_EQ(::fcntl(bells[0], F_SETFL, 0), 0);
   // Polls without reading: the pipe is shared, so a byte consumed here would be gone for the
   // other readers too.
   auto readable = [](int fd) {
      pollfd p{fd, POLLIN, 0};
      return ::poll(&p, 1, 0) == 1;
   };

   // With reader 2 awake, the flush rings once for readers 0 and 1 and counts reader 2 as skipped.
   __atomic_store_n(words[2], Mem::Kick::awake, __ATOMIC_SEQ_CST);
   writer.kick();
   writer.flush();
   EXPECT_EQ(writer.bellsRung(), 1u);
   EXPECT_EQ(writer.kicksSent(), 2u);
   EXPECT_EQ(writer.kicksSkipped(), 1u);
   for (int i = 0; i < 3; ++i) {
      // The ring itself turns waiting words to awake. All bells become readable, reader 2's
      // included, since they are one pipe.
      EXPECT_EQ(__atomic_load_n(words[i], __ATOMIC_SEQ_CST), Mem::Kick::awake) << i;
      EXPECT_TRUE(readable(bells[i])) << i;
      EXPECT_TRUE(clients[i]->receive().empty()) << i; // no kick message besides
   }
   // Nobody waits: no ring.
   writer.kick();
   writer.flush();
   EXPECT_EQ(writer.bellsRung(), 1u);
   // All three are awake now, so the count goes from 1 to 1 + 3 = 4.
   EXPECT_EQ(writer.kicksSkipped(), 4u);

   constexpr U32 rings = 70000; // more bytes than the pipe holds
   for (U32 i = 0; i < rings; ++i) {
      // The previous ring left the word awake; without resetting it, the later kicks would be
      // skipped.
      __atomic_store_n(words[0], Mem::Kick::waiting, __ATOMIC_SEQ_CST);
      writer.kick();
      writer.flush();
   }
   EXPECT_EQ(writer.bellsRung(), 1u + rings);
   // Only reader 0 waits in each round, so kicks and rings both grow by 70000.
   EXPECT_EQ(writer.kicksSent(), 2u + rings);
   int queued = -1;
   ASSERT_EQ(::ioctl(bells[0], FIONREAD, &queued), 0);
   // Some bytes must remain, or the bell would not be readable; fewer than one per ring shows that
   // the writer emptied the pipe on the way.
   EXPECT_GT(queued, 0);
   EXPECT_LT(queued, int(rings));
   for (int fd : bells) ::close(fd);
   for (U32* w : words) ::munmap(w, sizeof(U64));
   writer.deleteKickSocket();
}
