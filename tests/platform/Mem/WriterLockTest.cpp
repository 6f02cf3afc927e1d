#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include "Mem/RootPath.h"
#include "Mem/WriterLock.h"
#include "Mem/WriterSentry.h"
#include "Tolo/EventLoop.h"
#include "Tolo/Exception.h"
#include "support/TempDir.h"

namespace {

struct TempDir : TestSupport::TempDir {
   TempDir() : TestSupport::TempDir("mpls-lock") {}
};

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("lock-test", 0);
   return h;
}

// Runs `body` in a child process and returns its exit code (-signal when killed).
template <typename F>
int inChild(F body) {
   pid_t pid = ::fork();
   if (pid == 0) _exit(body());
   int status = 0;
   ::waitpid(pid, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(WriterLock, ExclusiveAcrossProcessesReentrantWithinOne) {
   TempDir dir;
   Mem::RootPath root(handler(), dir.path + "/route");
   Mem::WriterLock a(handler(), root, "glima");
   ASSERT_TRUE(a.lock());
   EXPECT_TRUE(a.tryLock()); // re-entrant through the same object
   Mem::WriterLock b(handler(), root, "glima");
   EXPECT_TRUE(b.tryLock()); // and through another object of the same process
   EXPECT_EQ(a.fd(), b.fd());
   EXPECT_NE(a.fd(), Mem::WriterLock::unlocked);

   std::string owner;
   EXPECT_EQ(Mem::WriterLock::readOwnerPid(handler(), root, "glima", owner), ::getpid());
   EXPECT_FALSE(owner.empty());

   // Another process can neither take it nor mistake the inherited descriptor for ownership.
   EXPECT_EQ(inChild([&] {
                Mem::WriterLock c(handler(), root, "glima");
                if (c.tryLock()) return 1;
                std::string name;
                if (Mem::WriterLock::readOwnerPid(handler(), root, "glima", name) != ::getppid()) return 2;
                return 0;
             }),
             0);
   // Different prefixes are different locks.
   EXPECT_EQ(inChild([&] { return Mem::WriterLock(handler(), root, "other").tryLock() ? 0 : 1; }), 0);

   b.unlock();
   a.unlock();
   EXPECT_TRUE(a.locked()); // one lock() of `a` is still open
   EXPECT_EQ(inChild([&] { return Mem::WriterLock(handler(), root, "glima").tryLock() ? 1 : 0; }), 0);
   a.unlock();
   EXPECT_FALSE(a.locked());
   EXPECT_EQ(a.fd(), Mem::WriterLock::unlocked);
   EXPECT_EQ(Mem::WriterLock::readOwnerPid(handler(), root, "glima", owner), 0);
   EXPECT_EQ(inChild([&] {
                Mem::WriterLock c(handler(), root, "glima");
                if (!c.tryLock()) return 1;
                std::string name;
                return Mem::WriterLock::readOwnerPid(handler(), root, "glima", name) == ::getpid() ? 0 : 2;
             }),
             0);
}

TEST(WriterLock, AutoLockWaitsForTheHolderAndTrustsAHeldDescriptor) {
   TempDir dir;
   Mem::RootPath root(handler(), dir.path);
   int p[2];
   ASSERT_EQ(::pipe(p), 0);
   pid_t pid = ::fork();
   if (pid == 0) {
      Mem::WriterLock c(handler(), root, "glima");
      c.lock();
      char x = 'l';
      if (::write(p[1], &x, 1) != 1) _exit(3);
      ::usleep(100 * 1000);
      c.unlock();
      _exit(0);
   }
   char x;
   ASSERT_EQ(::read(p[0], &x, 1), 1);
   {
      Mem::WriterLock::AutoLock guard(handler(), root, "glima"); // waits for the child
      EXPECT_TRUE(guard.locked());
      std::string owner;
      EXPECT_EQ(Mem::WriterLock::readOwnerPid(handler(), root, "glima", owner), ::getpid());
      Mem::WriterLock::AutoLock inner(handler(), root, "glima", 1234);
      EXPECT_TRUE(inner.locked());
   }
   int status;
   ::waitpid(pid, &status, 0);
   std::string owner;
   EXPECT_EQ(Mem::WriterLock::readOwnerPid(handler(), root, "glima", owner), 0);
}

struct Front : Mem::WriterSentry::Notifiee {
   SharedMem::GorvaId gorvaId() const override { return SharedMem::GorvaId(0x10005); }
   bool validate() override {
      ++validations;
      return true;
   }
   bool validateFiles(std::string const& name, unsigned) override {
      ++fileChecks;
      std::filesystem::remove(name + "/corruption-detected");
      return true;
   }
   int validations = 0;
   int fileChecks = 0;
};

TEST(WriterSentry, RefusesASecondWriterAndAnswersCorruptionReports) {
   TempDir dir;
   Mem::RootPath root(handler(), dir.path + "/t");
   Front front;
   Mem::WriterSentry sentry(handler(), &front, root);
   sentry.notify("GlimaMap::init()", 0);
   EXPECT_EQ(front.validations, 0); // no report yet
   EXPECT_EQ(inChild([&] {
                try {
                   Front other;
                   Mem::WriterSentry second(handler(), &other, root);
                   return 1;
                } catch (Tolo::InvalidInitializeException const& e) {
                   return std::string(e.what()).find("already has a writer") != std::string::npos ? 0 : 2;
                }
             }),
             0);
   // A reader process leaves the marker; the sentry hears of it on the event loop.
   EXPECT_EQ(inChild([&] {
                return Mem::writeFileAtomic(root.file("corruption-detected"), "SlotReader bad slot\n") ? 0 : 1;
             }),
             0);
   auto& loop = Tolo::Platform::EventLoop::instance();
   for (int i = 0; i < 50 && front.validations == 0; ++i) loop.runOnce(0.1);
   EXPECT_EQ(front.validations, 1);
   EXPECT_EQ(front.fileChecks, 1);
   EXPECT_EQ(sentry.corruptionReports(), 1u);
   EXPECT_FALSE(std::filesystem::exists(root.file("corruption-detected")));
}

} // namespace
