// The via set and the IP-lookup via: the array rules (set, delete, trim, delete-all), the VRF
// name, equality, text and dump forms, and the serialized form (lengths, the deserializeLen
// table with short entries, round trips, zeroed undefined bytes, refused counts).
#include "lfib/LfibTestValues.h"

#include "core/ValueTypeCheck.h"
#include "Tolo/Exception.h"

#include <gtest/gtest.h>

using namespace ValueTypeCheck;
using namespace LfibTest;
using Mpls::LfibIpLookupVia;
using Mpls::LfibViaIndexRange;
using Mpls::LfibViaSet;
using Mpls::LfibVrfNameIndexRange;

namespace {

// The via keys carry indexes 100 to 100 + n - 1 in position order, so position 1 of viaSetOf(3)
// holds index 101. The result depends on the arguments alone, so two calls with the same n and
// index give equal sets. n stays within the 128 positions a set has.
LfibViaSet viaSetOf(U32 n, U32 index = 3) {
   LfibViaSet s(viaSetKey(7, index, 1));
   for (U32 i = 0; i < n; ++i) s.viaKeyIs(LfibViaIndexRange(static_cast<U8>(i)), viaKey(7, 1, 100 + i));
   return s;
}

// The key and payload type are fixed, so two of these vias differ in the VRF name alone, and a
// renamed one can be compared with a fresh one.
LfibIpLookupVia ipVia(char const* vrf) {
   return LfibIpLookupVia(viaKey(7, 3, 1), L3::VrfName(vrf), Mpls::ipv4_);
}

// The serialized bytes of a value, written over a buffer full of 0xee.
template <typename T>
std::vector<U8> serialized(T const& v) {
   // The 0xee fill exposes any byte that serialize() skips: the checks for zero bytes below would
   // read 0xee there instead of 0.
   std::vector<U8> b(v.serializeLen(), 0xee);
   v.serialize(b.data());
   return b;
}

template <typename T>
T deserialized(std::vector<U8> const& b) {
   T v;
   v.deserialize(b.data(), static_cast<U32>(b.size()));
   return v;
}

// Overwrites the element count in place, leaving the keys or name bytes as they were. The count
// sits at offset 36 for a via set and at 16 for an IP-lookup via; the buffer must hold at + 4
// bytes.
void countIs(std::vector<U8>& b, std::size_t at, U32 n) { std::memcpy(b.data() + at, &n, 4); }

} // namespace

TEST(LfibViaSet, ArrayRules) {
   LfibViaSet s = viaSetOf(3);
   EXPECT_EQ(s.viaKeySize(), 3u);
   EXPECT_TRUE(s.isUsableAsPrimaryVia());
   EXPECT_EQ(s.backupViaSetKey(), Mpls::LfibViaSetKey());
   EXPECT_EQ(s.viaType(), Mpls::viaTypeMplsIp_);
   EXPECT_EQ(s.viaSetType(), Mpls::unicast_);
   // Deleting inside leaves the null key; deleting the last trims the emptied positions.
   EXPECT_EQ(s.viaKeyDel(LfibViaIndexRange(1)), viaKey(7, 1, 101));
   // Position 2 is still filled, so the emptied position 1 stays inside the count.
   EXPECT_EQ(s.viaKeySize(), 3u);
   EXPECT_EQ(s.viaKey(LfibViaIndexRange(1)), Mpls::LfibViaKey());
   EXPECT_EQ(s.viaKeyDel(LfibViaIndexRange(2)), viaKey(7, 1, 102));
   // Position 1 was emptied earlier, so the trim runs back past it to position 0, taking the count
   // from 3 to 1 rather than to 2.
   EXPECT_EQ(s.viaKeySize(), 1u);
   // Beyond the count: the default, nothing changes.
   EXPECT_EQ(s.viaKeyDel(LfibViaIndexRange(5)), Mpls::LfibViaKey());
   EXPECT_EQ(s.viaKey(LfibViaIndexRange(5)), Mpls::LfibViaKey());
   EXPECT_EQ(s.viaKeySize(), 1u);
   // A setter beyond the count grows it; the skipped positions hold the null key.
   LfibViaSet e(viaSetKey(7, 4, 1));
   e.viaKeyIs(LfibViaIndexRange(5), viaKey(7, 1, 5));
   EXPECT_EQ(e.viaKeySize(), 6u);
   for (U8 i = 0; i < 5; ++i) EXPECT_EQ(e.viaKey(LfibViaIndexRange(i)), Mpls::LfibViaKey());
   // Iteration walks the used positions, emptied ones included; delete by iterator.
   U32 seen = 0;
   for (auto i = e.viaKeyIterator(); i; ++i) ++seen;
   EXPECT_EQ(seen, 6u);
   auto last = e.viaKeyIterator();
   for (int n = 0; n < 5; ++n) ++last;
   // Five steps bring the iterator to position 5, the one filled position; with it gone the trim
   // reaches the front.
   EXPECT_EQ(e.viaKeyDel(last), viaKey(7, 1, 5));
   EXPECT_EQ(e.viaKeySize(), 0u) << "every position before it was empty";
   LfibViaSet all = viaSetOf(128);
   all.viaKeyDelAll();
   EXPECT_EQ(all.viaKeySize(), 0u);
   // Deleting the keys keeps the set's own key: index 3 is the default of viaSetOf.
   EXPECT_EQ(all, LfibViaSet(viaSetKey(7, 3, 1)));
}

TEST(LfibViaSet, EqualityTextAndDump) {
   EXPECT_TRUE(!LfibViaSet());
   // A set with a key but no via keys does not count as null; only the default value above does.
   EXPECT_FALSE(!viaSetOf(0));
   EXPECT_EQ(viaSetOf(2), viaSetOf(2));
   EXPECT_NE(viaSetOf(2), viaSetOf(3));
   LfibViaSet b = viaSetOf(2);
   b.isUsableAsPrimaryViaIs(false);
   EXPECT_NE(b, viaSetOf(2));
   // Positions beyond the count play no part.
   LfibViaSet trimmed = viaSetOf(3);
   trimmed.viaKeyDel(LfibViaIndexRange(2));
   EXPECT_EQ(trimmed, viaSetOf(2));
   EXPECT_EQ(strep(LfibViaSet(viaSetKey(7, 3, 1))),
             "Value('Mpls::LfibViaSet', ** {'key': " + strep(viaSetKey(7, 3, 1)) + ", 'backupViaSetKey': " +
                strep(Mpls::LfibViaSetKey()) + ", 'isUsableAsPrimaryVia': True, 'viaKey': []})");
   EXPECT_EQ(strep(viaSetOf(2)), "Value('Mpls::LfibViaSet', ** {'key': " + strep(viaSetKey(7, 3, 1)) +
                                    ", 'backupViaSetKey': " + strep(Mpls::LfibViaSetKey()) +
                                    ", 'isUsableAsPrimaryVia': True, 'viaKey': [" + strep(viaKey(7, 1, 100)) + ", " +
                                    strep(viaKey(7, 1, 101)) + "]})");
   EXPECT_EQ(viaSetOf(1).glimaString().str(), "[" + strep(viaSetKey(7, 3, 1)) + "] viaTypeMplsIp");
   EXPECT_EQ(errorOf([] { parse<LfibViaSet>("Value('Mpls::LfibViaSet', ** {})"); }),
             "No String constructor for LfibViaSet - has collection");
}

TEST(LfibViaSet, SerializedForm) {
   // 40 bytes are the fixed part: two 16-byte set keys, the flag, three zero bytes and the 4-byte
   // count. Each via key adds 12, so a full set takes 40 + 128 * 12 = 1576.
   EXPECT_EQ(LfibViaSet(viaSetKey(7, 3, 1)).serializeLen(), 40u);
   EXPECT_EQ(viaSetOf(128).serializeLen(), 1576u);
   for (U32 n : {0u, 1u, 5u, 128u}) {
      LfibViaSet s = viaSetOf(n);
      s.backupViaSetKeyIs(viaSetKey(7, 8, 1));
      // The flag is true for 0 and 128 keys and false for 1 and 5, so both values make the round
      // trip.
      s.isUsableAsPrimaryViaIs(n % 2 == 0);
      std::vector<U8> b = serialized(s);
      ASSERT_EQ(b.size(), 40 + 12 * n);
      // The layout: keys, flag, three zero bytes, count, the keys in position order.
      EXPECT_EQ(std::vector<U8>(b.begin(), b.begin() + 16), image(s.key()));
      EXPECT_EQ(std::vector<U8>(b.begin() + 16, b.begin() + 32), image(s.backupViaSetKey()));
      EXPECT_EQ(b[32], n % 2 == 0 ? 1 : 0);
      EXPECT_EQ((std::vector<U8>(b.begin() + 33, b.begin() + 36)), (std::vector<U8>{0, 0, 0}));
      U32 count;
      std::memcpy(&count, b.data() + 36, 4);
      EXPECT_EQ(count, n);
      if (n) {
         // The last key sits in the last 12 bytes; for n = 5 it has index 104.
         EXPECT_EQ(std::vector<U8>(b.end() - 12, b.end()), image(viaKey(7, 1, 100 + n - 1)));
      }
      // The answer is the length of a full set, whatever the count: 1576 even for the 40 bytes of
      // an empty one.
      EXPECT_EQ(s.deserializeLen(b.data(), static_cast<U32>(b.size())), 1576u);
      EXPECT_EQ(deserialized<LfibViaSet>(b), s) << n;
      // Bytes 33 to 35 play no part.
      b[33] = 0x5a;
      EXPECT_EQ(deserialized<LfibViaSet>(b), s) << n;
   }
}

TEST(LfibViaSet, DeserializeLenRefusesCountsAndShortEntries) {
   struct Row {
      // A row is accepted when the count is at most 128 and the length at least 40 + 12 * count:
      // one key needs 52 bytes, so 51 is refused. The count needs its own limit: 129 keys would
      // fit in 2000 bytes, and for ~0u the needed length wraps to 28 in 32-bit arithmetic.
      U32 count, length, expected;
   } const rows[] = {
      {0, 40, 1576},    {1, 52, 1576},   {128, 1576, 1576}, {128, 2000, 1576}, {129, 1576, 0},
      {129, 2000, 0},   {~0u, 2000, 0},  {0, 39, 0},        {1, 51, 0},        {128, 1575, 0},
      {0, 0, 0},        {3, 40, 0},
   };
   std::vector<U8> b(2000, 0);
   for (Row const& r : rows) {
      countIs(b, 36, r.count);
      EXPECT_EQ(LfibViaSet().deserializeLen(b.data(), r.length), r.expected) << r.count << " " << r.length;
   }
   // deserialize refuses what deserializeLen refuses, reading no byte beyond the stored length.
   std::vector<U8> shortEntry = serialized(viaSetOf(2));
   // Two keys make 64 bytes, while a count of 3 needs 76.
   countIs(shortEntry, 36, 3);
   LfibViaSet s;
   EXPECT_THROW(s.deserialize(shortEntry.data(), static_cast<U32>(shortEntry.size())), Tolo::InvalidSizeException);
   EXPECT_THROW(s.deserialize(shortEntry.data(), 39), Tolo::InvalidSizeException);
   // 1588 bytes are enough for 129 keys, so the refusal comes from the count and not from the
   // length.
   std::vector<U8> big(1576 + 12, 0);
   countIs(big, 36, 129);
   std::string text = errorOf<Tolo::InvalidSizeException>([&] { s.deserialize(big.data(), static_cast<U32>(big.size())); });
   EXPECT_EQ(text.rfind("PodArray::set expected size <= 128, instead got 129. Buffer is at address: ", 0), 0u) << text;
}

// The copy constructor checks the count too. The setters take positions below 128, so the bad
// count is written through the raw image, where it lies at offset 36 as in the serialized form.
TEST(LfibViaSet, ACopyOfADamagedCountIsRefused) {
   LfibViaSet damaged = viaSetOf(2);
   std::vector<U8> img = image(damaged);
   countIs(img, 36, 129);
   imageIs(damaged, img);
   std::string text = errorOf<Tolo::InvalidSizeException>([&] { LfibViaSet copy(damaged); });
   // Only the start of the message is compared, because the address that follows changes from run
   // to run.
   EXPECT_EQ(text.rfind("PodArray::set expected size <= 128, instead got 129. Buffer is at address: 0x", 0), 0u) << text;
   EXPECT_NE(text.find(" with contents: "), std::string::npos);
}

TEST(LfibIpLookupVia, VrfNameAndBuffer) {
   LfibIpLookupVia d;
   EXPECT_EQ(d, LfibIpLookupVia(Mpls::LfibViaKey(), L3::VrfName(), Mpls::undefinedPayload_));
   // The buffer size includes the closing NUL, so the empty name has size 1 and "red" has 4.
   EXPECT_EQ(d.vrfNameBufferSize(), 1u);
   EXPECT_EQ(d.vrfNameBuffer(LfibVrfNameIndexRange(0)), 0);
   EXPECT_TRUE(!d);
   EXPECT_EQ(LfibIpLookupVia::viaType(), Mpls::viaTypeIpLookup_);
   LfibIpLookupVia red = ipVia("red");
   EXPECT_EQ(red.vrfName(), L3::VrfName("red"));
   EXPECT_EQ(red.vrfNameBufferSize(), 4u);
   EXPECT_EQ(red.payloadType(), Mpls::ipv4_);
   // Renaming leaves no tail of the older, longer name: the value equals a fresh via.
   LfibIpLookupVia renamed = ipVia("blue");
   EXPECT_EQ(renamed.vrfNameBufferSize(), 5u);
   renamed.vrfNameIs(L3::VrfName("red"));
   EXPECT_EQ(renamed.vrfNameBufferSize(), 4u);
   EXPECT_EQ(renamed.vrfName(), L3::VrfName("red"));
   EXPECT_EQ(renamed, red);
   renamed.vrfNameIs(L3::VrfName(""));
   EXPECT_EQ(renamed.vrfNameBufferSize(), 1u);
   std::string const longest(100, 'v');
   LfibIpLookupVia full = ipVia(longest.c_str());
   EXPECT_EQ(full.vrfNameBufferSize(), 101u);
   EXPECT_EQ(full.vrfName().str().str(), longest);
   // A buffer without a NUL in its 101 bytes holds no VRF name.
   for (U8 i = 0; i <= 100; ++i) full.vrfNameBufferIs(LfibVrfNameIndexRange(i), 'x');
   // The setters accept such bytes; the error appears when vrfName() builds the name from them.
   EXPECT_EQ(errorOf([&] { full.vrfName(); }), "VrfName::bytes > VrfName::maxLength not allowed");
   // A count of 0 is the empty name.
   LfibIpLookupVia none = ipVia("x");
   none.vrfNameBufferDelAll();
   EXPECT_EQ(none.vrfNameBufferSize(), 0u);
   EXPECT_EQ(none.vrfName(), L3::VrfName());
   none.vrfNameIs(L3::VrfName("ab"));
   // Setting a name after a delete-all writes the NUL again, so the via equals a fresh one.
   EXPECT_EQ(none, ipVia("ab"));
}

TEST(LfibIpLookupVia, TextDumpAndSerializedForm) {
   LfibIpLookupVia red = ipVia("red");
   EXPECT_EQ(strep(red), "Value('Mpls::LfibIpLookupVia', ** {'key': " + strep(viaKey(7, 3, 1)) +
                            ", 'payloadType': ipv4, 'vrfNameBuffer': [114, 101, 100, 0]})");
   EXPECT_EQ(red.glimaString().str(), "[" + strep(viaKey(7, 3, 1)) + "]  red viaTypeIpLookup");
   EXPECT_EQ(errorOf([] { parse<LfibIpLookupVia>("x"); }), "No String constructor for LfibIpLookupVia - has collection");
   // The length is 20 bytes before the name, the name with its NUL, and three zero bytes: 20 + 1 +
   // 3 = 24 for the empty name and 20 + 101 + 3 = 124 for the longest.
   EXPECT_EQ(ipVia("").serializeLen(), 24u);
   std::string const longest(100, 'v');
   EXPECT_EQ(ipVia(longest.c_str()).serializeLen(), 124u);
   for (char const* name : {"", "red", longest.c_str()}) {
      LfibIpLookupVia v = ipVia(name);
      std::vector<U8> b = serialized(v);
      // n counts the NUL, so "red" gives n = 4 and 27 bytes.
      std::size_t const n = std::strlen(name) + 1;
      ASSERT_EQ(b.size(), 23 + n);
      EXPECT_EQ(std::vector<U8>(b.begin(), b.begin() + 12), image(v.key()));
      EXPECT_EQ(b[12], Mpls::ipv4_);
      EXPECT_EQ(std::memcmp(b.data() + 20, name, n), 0);
      EXPECT_EQ((std::vector<U8>(b.end() - 3, b.end())), (std::vector<U8>{0, 0, 0})) << "never stale bytes";
      EXPECT_EQ(v.deserializeLen(b.data(), static_cast<U32>(b.size())), 124u);
      EXPECT_EQ(deserialized<LfibIpLookupVia>(b), v) << name;
   }
   struct Row {
      // The length must reach 20 + count, and the count may not pass 101. The three closing zero
      // bytes are not required: a count of 1 is accepted at 21 bytes, though serialize() writes
      // 24.
      U32 count, length, expected;
   } const rows[] = {
      {1, 21, 124}, {101, 121, 124}, {101, 124, 124}, {102, 124, 0}, {102, 200, 0},
      {1, 20, 0},   {101, 120, 0},   {0, 19, 0},      {0, 20, 124},
   };
   std::vector<U8> b(200, 0);
   for (Row const& r : rows) {
      countIs(b, 16, r.count);
      EXPECT_EQ(LfibIpLookupVia().deserializeLen(b.data(), r.length), r.expected) << r.count << " " << r.length;
   }
   countIs(b, 16, 102);
   LfibIpLookupVia v;
   EXPECT_THROW(v.deserialize(b.data(), 200), Tolo::InvalidSizeException);
   // A count of 50 is within the limit but needs 70 bytes, so here the length of 60 is what gets
   // refused.
   countIs(b, 16, 50);
   EXPECT_THROW(v.deserialize(b.data(), 60), Tolo::InvalidSizeException);
}
