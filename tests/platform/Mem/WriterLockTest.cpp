/*
 * Checks that only one process at a time can hold a writer lock for a root and prefix, and that a
 * writer sentry refuses a second writer, answers corruption reports and restores its identity
 * file. Forked children play the other process and hand their verdict back as an exit code, where
 * 0 means the expected outcome. The sentry reacts from the process's event loop, so the tests turn
 * that loop by hand until a counter in Front or in the sentry moves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include "Glima/Util.h"
#include "Mem/RootPath.h"
#include "Mem/WriterLock.h"
#include "Mem/WriterSentry.h"
#include "Tolo/EventLoop.h"
#include "SharedMem/GorvaFile.h"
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
   // _exit() ends the child here, so it neither runs on into the rest of the parent's test nor
   // runs the exit handlers it inherited.
   if (pid == 0) _exit(body());
   int status = 0;
   ::waitpid(pid, &status, 0);
   // Exit codes are 0 to 255, so a negative result cannot be mistaken for one: a child killed by
   // signal 9 gives -9.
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
                // The fork copied the parent's lock state, yet the owner read here must still be
                // the parent, not this child.
                if (Mem::WriterLock::readOwnerPid(handler(), root, "glima", name) != ::getppid()) return 2;
                return 0;
             }),
             0);
   // Different prefixes are different locks.
   EXPECT_EQ(inChild([&] { return Mem::WriterLock(handler(), root, "other").tryLock() ? 0 : 1; }), 0);

   // Three holds are open at this point, two through `a` and one through `b`; these two calls
   // leave one.
   b.unlock();
   a.unlock();
   EXPECT_TRUE(a.locked()); // one lock() of `a` is still open
   // The codes are inverted here: the child returns 0 when it fails to get the lock.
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
      // The byte is sent only once the lock is held, so the parent's read() cannot return earlier
      // and let the parent take the lock first. The sleep then keeps the lock held while the
      // parent reaches its AutoLock.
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
      // The process already holds the lock through `guard`, so this second guard must not block on
      // it.
      Mem::WriterLock::AutoLock inner(handler(), root, "glima", 1234);
      EXPECT_TRUE(inner.locked());
   }
   int status;
   ::waitpid(pid, &status, 0);
   std::string owner;
   // Both guards have gone out of scope, and an owner of 0 means that nobody holds the lock.
   EXPECT_EQ(Mem::WriterLock::readOwnerPid(handler(), root, "glima", owner), 0);
}

// Plays the table behind the sentry: it gives a fixed identity, accepts every validation and
// counts the calls so that tests can wait on them.
struct Front : Mem::WriterSentry::Notifiee {
   SharedMem::GorvaId gorvaId() const override { return SharedMem::GorvaId(0x10005); }
   bool validate() override {
      ++validations;
      return true;
   }
   bool validateFiles(std::string const& name, unsigned) override {
      ++fileChecks;
      // `name` is used as the path of the table's root. Removing the marker here is what lets the
      // tests find no report left afterwards.
      Glima::Util::removeCorruptionFile(Mem::RootPath(handler(), name));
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
                   // The message is checked too, so that the same exception type raised for
                   // another reason gives 2 instead of passing.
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

// Runs the event loop until `done` or about five seconds.
template <typename F>
bool pumpUntil(F done) {
   auto& loop = Tolo::Platform::EventLoop::instance();
   for (int i = 0; i < 50 && !done(); ++i) loop.runOnce(0.1);
   // Asked once more after the loop, so that a condition met during the last turn still counts.
   return done();
}

TEST(WriterSentry, AReaderOfAnotherUserReportsCorruption) {
   if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a reader as another user";
   TempDir dir;
   // The other user needs search permission on the temporary directory to reach the table below
   // it.
   ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
   Mem::RootPath root(handler(), dir.path + "/t");
   Front front;
   Mem::WriterSentry sentry(handler(), &front, root);
   sentry.notify("GlimaMap::init()", 0);
   struct stat st;
   ASSERT_EQ(::lstat(root.file("reports").c_str(), &st), 0);
   // Mode 01733 lets other users create entries but not list them, and the sticky bit keeps them
   // from removing files that belong to someone else.
   EXPECT_EQ(st.st_mode & 07777, 01733u);
   EXPECT_EQ(st.st_uid, 0u);
   // The reader can write neither the table directory nor a marker in it, only in the reports.
   auto asNobody = [&](auto body) {
      return inChild([&] {
         // The group has to change first, since a process that has given up root may no longer
         // change it. The 10 stays distinct from the codes the bodies return.
         if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
         return body();
      });
   };
   EXPECT_EQ(asNobody([&] {
                if (Mem::writeFileAtomic(root.file("corruption-detected"), "x\n")) return 1;
                return Glima::Util::writeCorruptionFile(handler(), root, "SlotReader bad slot") ? 0 : 2;
             }),
             0);
   // A second report while the first is pending counts as made.
   EXPECT_EQ(asNobody([&] { return Glima::Util::writeCorruptionFile(handler(), root, "again") ? 0 : 1; }), 0);
   ASSERT_TRUE(pumpUntil([&] { return front.validations == 1; }));
   EXPECT_EQ(front.fileChecks, 1);
   // Two reports were made before the loop turned, but they are answered as one.
   EXPECT_EQ(sentry.corruptionReports(), 1u);
   std::string reason;
   EXPECT_FALSE(Glima::Util::readCorruptionFile(root, reason));
}

TEST(WriterSentry, RestoresAGarbledOrRemovedIdentityFile) {
   TempDir dir;
   Mem::RootPath root(handler(), dir.path + "/t");
   Front front;
   Mem::WriterSentry sentry(handler(), &front, root);
   SharedMem::GorvaFile gorva(handler(), root);
   sentry.notify("GlimaMap::init()", 0);
   EXPECT_EQ(gorva.read(), front.gorvaId());
   // Later counts are relative to this one, so restores made during start-up do not matter.
   U32 const restores = sentry.identityRestores();
   // The file is overwritten with other text, removed, and rewritten with a different identity. A
   // failing ASSERT_TRUE leaves only its lambda, not the test.
   std::function<void()> const damages[] = {
      [&] { ASSERT_TRUE(Mem::writeFileAtomic(gorva.path(), "GORVA1 7 7\n")); },
      [&] { ASSERT_TRUE(gorva.remove()); },
      [&] { gorva.write(SharedMem::GorvaId(0x20001)); },
   };
   for (std::size_t i = 0; i < std::size(damages); ++i) {
      SCOPED_TRACE(i);
      damages[i]();
      // Each damage must add exactly one restore: the third, with i = 2, waits for the starting
      // count plus 3.
      EXPECT_TRUE(pumpUntil([&] { return sentry.identityRestores() == restores + i + 1; }));
      EXPECT_EQ(gorva.read(), front.gorvaId());
   }
}

} // namespace
