// The counter registry: stable addresses, duplicate names as separate counters, registration
// order, release and reuse.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Thrum/Writer.h"

namespace {

std::vector<std::string> names(Thrum::Writer const& w) {
   std::vector<std::string> out;
   for (auto const& r : w.registrations()) out.push_back(r.name + "=" + std::to_string(r.value));
   return out;
}

TEST(ThrumWriter, CountersKeepTheirAddressesAndOrderAndDuplicatesAreSeparate) {
   Thrum::Writer w;
   U64* a = w.counterIs("xIs");
   U64* b = w.counterIs("xDel");
   U64* c = w.counterIs("xIs");
   EXPECT_NE(a, c);
   // Many later registrations never move the earlier counters.
   std::vector<U64*> more;
   for (int i = 0; i < 5000; ++i) more.push_back(w.counterIs("n" + std::to_string(i)));
   ++*a;
   *b += 2;
   *c += 3;
   EXPECT_EQ(w.values("xIs"), (std::vector<U64>{1, 3}));
   EXPECT_EQ(w.values("xDel"), (std::vector<U64>{2}));
   EXPECT_EQ(w.registrations().front().name, "xIs");
   for (U64* p : more) w.counterDel(p);
   EXPECT_EQ(names(w), (std::vector<std::string>{"xIs=1", "xDel=2", "xIs=3"}));
}

TEST(ThrumWriter, AReleasedCounterLeavesTheListAndItsStorageIsReusedFromZero) {
   Thrum::Writer w;
   U64* a = w.counterIs("a");
   U64* b = w.counterIs("b");
   *a = 7;
   w.counterDel(a);
   w.counterDel(a);        // released twice: nothing
   w.counterDel(nullptr);
   EXPECT_EQ(names(w), (std::vector<std::string>{"b=0"}));
   U64* c = w.counterIs("c");
   EXPECT_EQ(*c, 0u);
   EXPECT_EQ(names(w), (std::vector<std::string>{"b=0", "c=0"}));   // the newer registration last
   (void)b;
   EXPECT_EQ(w.counters(), 2u);
   EXPECT_EQ(&Thrum::writer(), &Thrum::writer());
}

} // namespace
