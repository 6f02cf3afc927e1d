/*
 * Checks how table names become directories under a base directory, and the file helpers that work
 * on those directories. The base directory is process-wide, so tests that write point it at a
 * temporary directory for their duration and restore it on leaving. The switches in the last test
 * are shared in the same way and are put back to off.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include "Glima/RootPath.h"
#include "Glima/Util.h"
#include "Mem/Local.h"
#include "Mem/RootPath.h"
#include "Tolo/Exception.h"
#include "support/TempDir.h"

namespace {

// A temporary directory made the table base directory while the test runs.
struct TempBase : TestSupport::TempDir {
   // TempDir is constructed first, so path is ready; the old base directory is saved before the
   // body replaces it.
   TempBase() : TestSupport::TempDir("mpls-glima"), saved(Glima::RootPath::baseDirectory()) {
      Glima::RootPath::baseDirectoryIs(path + "/");
   }
   ~TempBase() { Glima::RootPath::baseDirectoryIs(saved); }
   std::string saved;
};

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("glima-test", 0);
   return h;
}

TEST(GlimaRootPath, TableDirectoryUnderTheBaseDirectory) {
   // Has to come before TempBase, which replaces the default.
   EXPECT_EQ(Glima::RootPath::baseDirectory(), "/dev/shm/glima");
   TempBase base;
   Glima::RootPath r(handler(), "lfibRoute");
   EXPECT_EQ(r.path(), base.path + "/lfibRoute");
   EXPECT_EQ(r.glimaName(), "lfibRoute");
   EXPECT_EQ(r.file("gorva"), base.path + "/lfibRoute/gorva");
   Glima::RootPath nested(handler(), "Mpls/lfibStatus/lfibVia", true);
   EXPECT_EQ(nested.path(), base.path + "/Mpls/lfibStatus/lfibVia");
   EXPECT_TRUE(nested.create());
   EXPECT_TRUE(std::filesystem::is_directory(nested.path()));
   // With the last argument false the name goes under Local and the base directory plays no part.
   Glima::RootPath local(handler(), "lfibRoute", false);
   EXPECT_EQ(local.path(), "Local/lfibRoute");
   Glima::RootPath copy = r;
   EXPECT_EQ(copy.path(), r.path());
}

TEST(GlimaRootPath, NamesThatLeaveTheBaseDirectoryAreRefused) {
   TempBase base;
   // a/../../x climbs out on its second step up. a//b, ./a, a/ and a/. would stay inside but are
   // refused too, for an empty or dot component.
   for (char const* bad : {"", "/etc", "..", "a/../../x", "a//b", "./a", "a/", "a/."}) {
      EXPECT_THROW(Glima::RootPath(handler(), bad), Tolo::InvalidInitializeException) << bad;
   }
}

TEST(GlimaUtil, CorruptionMarkerAndFileValidation) {
   TempBase base;
   Glima::RootPath r(handler(), "route");
   // A reader leaves the marker in the table directory its writer made, never creating one.
   EXPECT_FALSE(Glima::Util::writeCorruptionFile(handler(), r, "SlotReader::Slots::operator[] out-of-range"));
   ASSERT_TRUE(Mem::makeDirectories(r.path()));
   EXPECT_TRUE(Glima::Util::writeCorruptionFile(handler(), r, "SlotReader::Slots::operator[] out-of-range"));
   std::string contents;
   ASSERT_TRUE(Mem::readFile(r.file("corruption-detected"), contents));
   EXPECT_EQ(contents, "SlotReader::Slots::operator[] out-of-range\n");

   std::string slots = r.file("slots");
   // A file that does not exist counts as corruption, like one that is too short: 100 bytes pass
   // for 100 and fail for 4096.
   EXPECT_THROW(Glima::Util::validateFile(handler(), slots, 1), Tolo::CorruptionDetectedException);
   ASSERT_TRUE(Mem::writeFileAtomic(slots, std::string(100, 'x')));
   EXPECT_NO_THROW(Glima::Util::validateFile(handler(), slots, 100));
   try {
      Glima::Util::validateFile(handler(), slots, 4096);
      FAIL();
   } catch (Tolo::CorruptionDetectedException const& e) {
      EXPECT_NE(std::string(e.what()).find(slots), std::string::npos);
      EXPECT_NE(std::string(e.what()).find("4096"), std::string::npos);
   }
   EXPECT_NO_THROW(Glima::Util::validateFile(handler(), Mem::Local::ANONYMOUS, 4096));
   EXPECT_EQ(Glima::Util::traceHandleName("lfibRoute"), "Glima-lfibRoute");
}

TEST(GlimaUtil, SwitchesAreOffUntilSet) {
   EXPECT_FALSE(Glima::Util::runningOnPhysicalDut());
   EXPECT_FALSE(Glima::Util::strictValidation());
   Glima::Util::runningOnPhysicalDutIs(true);
   Glima::Util::strictValidationIs(true);
   EXPECT_TRUE(Glima::Util::runningOnPhysicalDut());
   EXPECT_TRUE(Glima::Util::strictValidation());
   // EXPECT_ failures do not end the test, so this reset is reached even after one.
   Glima::Util::runningOnPhysicalDutIs(false);
   Glima::Util::strictValidationIs(false);
}

} // namespace
