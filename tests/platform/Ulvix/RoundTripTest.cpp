// Every value prints to text that parses back to an equal value, also inside a wrapped text form
// where the next attribute follows; checked over many pseudo-random values (fixed seed).
#include "Ulvix/BoundedMplsLabelStack.h"
#include "Ulvix/EthAddr.h"
#include "Ulvix/IntfId.h"
#include "Ulvix/IpAddr.h"
#include "Ulvix/MplsLabelOperation.h"
#include "Ulvix/NetInt.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

// Shared by all tests here, so the values a test sees depend on which tests ran before it.
std::mt19937_64 rng(20261226);

// The test for 64 is needed because shifting a 64-bit number by 64 is undefined. bits(12) gives 0
// to 4095.
U64 bits(unsigned n) { return n >= 64 ? rng() : rng() & ((1ull << n) - 1); }

// valueToStrep is found through the namespace of T, so T must come from a namespace that declares
// it.
template <typename T>
void checkRoundTrip(T const& v) {
   Kiv::String text = valueToStrep(v);
   EXPECT_EQ(Kiv::strepToValue<T>(text), v) << text;
   // Bounded to its own extent inside a wrapped form, as generated parsers read it.
   Kiv::String wrapped(text.str() + ", 'next': 1})");
   Kiv::Cursor cursor = wrapped.begin();
   EXPECT_EQ(Kiv::deserializeAttr<T>(cursor, wrapped.end(), "attr"), v) << text;
   EXPECT_EQ(std::string(cursor, wrapped.end()), ", 'next': 1})") << text;
}

Ulvix::IpGenAddr randomAddr() {
   switch (rng() % 3) {
   case 0: return Ulvix::IpGenAddr();
   case 1: return Ulvix::IpGenAddr(Ulvix::IpAddr(U32(rng())));
   default: {
      U8 b[16];
      // One byte in four is forced to zero, so about one two-byte group in sixteen is zero and
      // shortened text gets exercised.
      for (auto& x : b) x = (rng() % 4 == 0) ? 0 : U8(rng()); // runs of zero groups
      return Ulvix::IpGenAddr(Ulvix::Ip6Addr(b));
   }
   }
}

} // namespace

TEST(RoundTrip, AddressesAndPrefixes) {
   for (int i = 0; i < 2000; ++i) {
      Ulvix::IpGenAddr a = randomAddr();
      checkRoundTrip(a);
      // The + 1 below makes the full length possible, such as /32. Without a family only length 0
      // is valid.
      unsigned width = a.isV4() ? 32 : a.isV6() ? 128 : 0;
      checkRoundTrip(Ulvix::IpGenPrefix(a, U8(width ? rng() % (width + 1) : 0)));
   }
}

TEST(RoundTrip, InterfaceIds) {
   char const* const prefixes[] = {"Ethernet", "Port-Channel", "Vlan", "Loopback", "tunnelTap", "Pw"};
   for (int i = 0; i < 2000; ++i) {
      unsigned parts = 1 + unsigned(rng() % 4);
      // Indexed by the number of parts, so row 0 is never used. The widths in each other row add
      // up to 32 bits.
      static unsigned const widths[5][4] = {{}, {32}, {16, 16}, {12, 10, 10}, {8, 8, 8, 8}};
      std::string name = prefixes[rng() % std::size(prefixes)];
      for (unsigned p = 0; p < parts; ++p) {
         if (p) name += '/';
         name += std::to_string(bits(widths[parts][p]));
      }
      if (rng() % 3 == 0) name += '.' + std::to_string(bits(12));
      Ulvix::IntfId id{Kiv::String(name)};
      checkRoundTrip(id);
      checkRoundTrip(Ulvix::IntfId::fromIntfId(rng())); // raw ids too
   }
}

TEST(RoundTrip, LabelsStacksAndOthers) {
   for (int i = 0; i < 2000; ++i) {
      Ulvix::BoundedMplsLabelStack stack;
      // 0 to 7, so both the empty and the full stack occur.
      unsigned depth = unsigned(rng() % 8);
      // Goes up to luWithdraw inclusive, so values that are no real labels are tried as well.
      for (unsigned d = 0; d < depth; ++d) stack.push(Ulvix::MplsLabel(U32(rng() % (Ulvix::MplsLabel::luWithdraw + 1))));
      checkRoundTrip(stack);
      // For an empty stack this is the no-label value.
      checkRoundTrip(stack.top());
      checkRoundTrip(Ulvix::MplsLabelOperation(static_cast<Ulvix::MplsLabelAction>(rng() % 6), stack));
      checkRoundTrip(Ulvix::NetU32(U32(rng())));
      checkRoundTrip(Ulvix::NetU16(U16(rng())));
      checkRoundTrip(Ulvix::EthAddr(U8(rng()), U8(rng()), U8(rng()), U8(rng()), U8(rng()), U8(rng())));
   }
}
