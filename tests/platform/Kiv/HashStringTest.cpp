/*
 * Pins the hash to exact figures and compares it with a plain byte-at-a-time model, next to small
 * checks of strings, bit reversal and exception text. Input is fed piece by piece through mix into
 * a running state, and result derives the finished figure from it. The fixed tables catch a change
 * of the figures themselves, while the random rounds cover chains of widths, lengths and
 * alignments that the tables do not list.
 */
#include "Kiv/Exception.h"
#include "Kiv/Hash.h"
#include "Kiv/String.h"

#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <vector>

TEST(KivHash, IsFixedAndSpreadsLowBits) {
   // The hash is stored in shared memory, so its figures must never change.
   Kiv::Hash a, b;
   a.mix(U32{42});
   b.mix(U32{42});
   EXPECT_EQ(a.result(), b.result());
   Kiv::Hash empty;
   // Nothing was mixed in, so the state is zero, and the finishing shifts, adds and xors keep zero
   // at zero.
   EXPECT_EQ(empty.result(), 0u);

   // Consecutive numbers must scatter over the low byte: it has 256 possible values, and 1024
   // inputs have to reach more than 200 of them.
   std::set<U32> low;
   for (U32 i = 0; i < 1024; ++i) {
      Kiv::Hash h;
      h.mix(i);
      low.insert(h.result() & 0xff);
   }
   EXPECT_GT(low.size(), 200u);
}

TEST(KivString, HashOrderAndEmpty) {
   EXPECT_EQ(Kiv::String("").hash(), 0u);
   EXPECT_NE(Kiv::String("a").hash(), 0u);
   EXPECT_LT(Kiv::String("abc"), Kiv::String("abd"));
   EXPECT_EQ(Kiv::Name("x"), Kiv::Name("x"));
   EXPECT_EQ(Kiv::bitReverse(1u), 0x80000000u);
   // F00F reads the same in both directions in binary, so reversing the word just moves it from
   // the low half to the high half.
   EXPECT_EQ(Kiv::bitReverse(0x0000F00Fu), 0xF00F0000u);
}

// Thrown as RangeException and caught through its base class, the exception must still return its
// message unaltered.
TEST(KivException, CarriesText) {
   try {
      throw Kiv::RangeException("LabelRange::base > Ulvix::MplsLabel::max not allowed");
   } catch (Kiv::Exception const& e) {
      EXPECT_STREQ(e.what(), "LabelRange::base > Ulvix::MplsLabel::max not allowed");
   }
}

// The figures themselves: a hash stored in shared memory by one process is looked up by another
// process, possibly of another build, so these values must hold everywhere.
TEST(KivHash, KnownFigures) {
   std::string const fox = "The quick brown fox jumps over the lazy dog";
   EXPECT_EQ(Kiv::stringHash("a", 1), 0xca2e9442u);
   EXPECT_EQ(Kiv::stringHash(fox.data(), fox.size()), 0x519e91f5u);
   // A String's own hash equals stringHash over the same characters, so a figure from one can be
   // looked up with the other.
   EXPECT_EQ(Kiv::String(fox).hash(), 0x519e91f5u);
   EXPECT_EQ(Kiv::String("Mpls::Config").hash(), 0x46a6c7b1u);

   // Numbers are fed as their little-endian bytes, whatever the host.
   Kiv::Hash h32;
   h32.mix(U32{42});
   EXPECT_EQ(h32.result(), 0xe62a1834u);
   Kiv::Hash h64;
   h64.mix(U64{0x0102030405060708ull});
   EXPECT_EQ(h64.result(), 0x9659eff4u);
   // The lowest byte of 0x0102030405060708 is 08, so it is fed first and 01 last.
   unsigned char const le[8] = {8, 7, 6, 5, 4, 3, 2, 1};
   Kiv::Hash bytes;
   bytes.mix(le, sizeof le);
   EXPECT_EQ(bytes.result(), h64.result());
}

namespace {

// The hash as first written, one byte a loop turn: what every faster form must equal.
struct ByteLoopHash {
   // Carried from one mix call to the next, so feeding two bytes in one call or in two gives the
   // same state.
   U32 state = 0;
   // Adds the byte, spreads it upwards with the shift by 10 and folds high bits back down with the
   // shift by 6, wrapping modulo 2^32. From state 0, the byte 1 gives 1, then 1 + 1024 = 1025,
   // then 1025 ^ 16 = 1041. A zero byte leaves a zero state at zero.
   void mix(unsigned char const* p, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) {
         state += p[i];
         state += state << 10;
         state ^= state >> 6;
      }
   }
   // Takes the bytes by shifting, least significant first, so the host's byte order has no
   // influence: 0x0102 with two bytes feeds 02, then 01. The count must not exceed 8, since a
   // shift by 64 or more is undefined for a 64-bit value.
   void mixLe(U64 v, unsigned bytes) {
      for (unsigned i = 0; i < bytes; ++i) {
         unsigned char const b = static_cast<unsigned char>(v >> (8 * i));
         mix(&b, 1);
      }
   }
   // Finishes a copy, so the state stays fit for more mixing. State 1041 becomes 1041 * 9 = 9369,
   // then 9369 ^ 4 = 9373, then 9373 * 32769 = 307143837.
   U32 result() const {
      U32 h = state;
      h += h << 3;
      h ^= h >> 11;
      h += h << 15;
      return h;
   }
};

} // namespace

// Byte strings of every length up to 40 at odd alignments, and numbers of every width, chained:
// the figures the byte loop gave, written down once.
TEST(KivHash, PinnedFigures) {
   unsigned char buf[64];
   // The bytes run 7, 138, 13 and so on modulo 256. As 131 is odd, all 64 differ, which helps to
   // expose a byte skipped or read twice.
   for (unsigned i = 0; i < sizeof buf; ++i) buf[i] = static_cast<unsigned char>(i * 131u + 7u);
   // One starting offset in buf with its expected results, indexed by length. The furthest read
   // ends at 6 + 40 = 46, inside the 64-byte buffer.
   struct Row {
      unsigned offset;
      U32 byLength[41];
   };
   static Row const rows[] = {
       {0, {
            0x00000000u, 0x8008800fu, 0x00a6f902u, 0xa510dd76u, 0x1ee3a26eu, 0x4adcc0fbu,
            0xc1f63cc5u, 0x58417fc2u, 0x8d5f5373u, 0xff50c14fu, 0x1cfb5af2u, 0x9828ef19u,
            0x9da648e9u, 0x7bed93d3u, 0xa18864edu, 0x4cdaf0d8u, 0xfbd58faau, 0xad5de4e1u,
            0xeb66c10du, 0x5f836b60u, 0x1c86b944u, 0x576c1691u, 0xd111668du, 0xf20582a9u,
            0x9fd0979cu, 0x8b064f3cu, 0x4e0404ffu, 0xe69b1e3bu, 0xad70af7bu, 0xb884656du,
            0x09abd94cu, 0xe4f5f991u, 0x1e10415fu, 0x8a7534abu, 0x525282d7u, 0xc97a59c5u,
            0xe6aad17eu, 0xf3ffa23fu, 0xbacda9a0u, 0x43624971u, 0x31377cdeu,}},
       {1, {
            0x00000000u, 0x9199230cu, 0xf2aa4a12u, 0xa02aba2fu, 0x89b93802u, 0xb9a76b2du,
            0x7009a51cu, 0x7cd27000u, 0x08e1c142u, 0xcf0da47cu, 0xc0c27a67u, 0xfe9a1b42u,
            0x319ddfbcu, 0x4bb63484u, 0xe1e55417u, 0x1c2a87cdu, 0xf0f36060u, 0xd3af8879u,
            0xeef54ed0u, 0x79c1cbafu, 0xa1b5c3e0u, 0x181e1998u, 0xc2d22d1bu, 0xdbf33cb1u,
            0xb4162e29u, 0x9cd6a4ccu, 0x52e1c2a3u, 0xbb626430u, 0x79f70d64u, 0xcabfe606u,
            0x85c7f8e7u, 0xddb60918u, 0x5a4ec08fu, 0x5e5bf92au, 0x5dc9c86fu, 0x5e5aa09au,
            0xda954167u, 0x3f6c9558u, 0x72bdcc2bu, 0x93e3f0edu, 0x736bda45u,}},
       {3, {
            0x00000000u, 0x4a6c94b0u, 0x7f2cdb65u, 0x9ff989c9u, 0xf488464fu, 0x371dab8cu,
            0x475ed5c8u, 0xb53885d4u, 0x4e86abc6u, 0x997efabcu, 0xb869aaa3u, 0x254b875au,
            0x3b5ce6e9u, 0x427d8f71u, 0x4bcdf043u, 0xee44d3edu, 0xa2f38e69u, 0x709c43ffu,
            0xc7f09bd0u, 0x88c5d9c0u, 0x4edea702u, 0x11303a9fu, 0x32d36684u, 0xe3f5c884u,
            0x9b38b9ceu, 0xe0fe0ad8u, 0xc647b3a4u, 0x4db2e417u, 0xf44eb84fu, 0xd0862e1du,
            0x270c3c06u, 0x8fe5f3b5u, 0x22d61afcu, 0x3c736428u, 0xc9a65835u, 0x4ddded3bu,
            0x8f413cadu, 0x1764ed49u, 0x0366b0afu, 0xba12b524u, 0x098b88e1u,}},
       {6, {
            0x00000000u, 0xc8d511a3u, 0x6bbeba58u, 0x1ec1e239u, 0xcf7f8c2cu, 0x93265db9u,
            0xe47b011fu, 0x8fb983bcu, 0x99a2b9eau, 0x2fe818fau, 0xa296e1e2u, 0x2c8bf2b1u,
            0xe5be2736u, 0x7e9df56eu, 0xdd307990u, 0x10561782u, 0xb6ce6210u, 0x821c0ec2u,
            0xbdefc07fu, 0x365039f0u, 0x7a47c790u, 0xed10570eu, 0xff009ef2u, 0xb2a7ea1au,
            0xaf2873b1u, 0xb53d0c34u, 0xefdce611u, 0xb1b2b01eu, 0x6fc37648u, 0x5d0e0876u,
            0x3eb70fc9u, 0xee866eeau, 0xfe154d0du, 0x7b3157f9u, 0x5efadfe8u, 0x0f0dee75u,
            0x55347f23u, 0xc4ae28bcu, 0xadaa5e81u, 0x44503f62u, 0x1f9faa2eu,}},
   };
   for (Row const& row : rows) {
      for (unsigned len = 0; len <= 40; ++len) {
         Kiv::Hash h;
         h.mix(buf + row.offset, len);
         EXPECT_EQ(h.result(), row.byLength[len]) << "offset " << row.offset << " length " << len;
      }
   }

   struct Numbers {
      char const* what;
      U32 figure;
      Kiv::Hash h;
   };
   // The entries are fed by index below, so their order here must match those calls.
   Numbers numbers[6] = {{"U8", 0xca46145du, {}},  {"bool", 0x20e9c0b3u, {}}, {"U16", 0x4dce8e92u, {}},
                         {"S32", 0xed853aabu, {}}, {"U64", 0x34f1d0aau, {}},  {"chain", 0xdbf4a113u, {}}};
   numbers[0].h.mix(U8{0xa5});
   numbers[1].h.mix(true);
   // A false mixed into an empty hash would leave it at zero; after the true it moves the state,
   // so the figure depends on both calls.
   numbers[1].h.mix(false);
   numbers[2].h.mix(U16{0xbeef});
   // A negative number is fed as its two's complement bytes, here f9 ff ff ff.
   numbers[3].h.mix(S32{-7});
   numbers[4].h.mix(U64{0xfedcba9876543210ull});
   // The chain feeds 13 + 4 + 9 + 2 + 1 = 29 bytes into one state, with no padding between the
   // pieces.
   numbers[5].h.mix(buf, 13);
   numbers[5].h.mix(U32{0x01020304});
   numbers[5].h.mix(buf + 5, 9);
   numbers[5].h.mix(U16{7});
   numbers[5].h.mix(U8{9});
   for (Numbers const& n : numbers) EXPECT_EQ(n.h.result(), n.figure) << n.what;

   // A 12-byte key of three 32-bit members, as the table keys hash.
   Kiv::Hash via;
   via.mix(S32{3});
   via.mix(S32{1});
   via.mix(U32{2654435761u});
   EXPECT_EQ(via.state(), 0x596c5425u);
   EXPECT_EQ(via.result(), 0x5b13ec93u);
}

// Random strings at random alignments after random prefixes, and random numbers of every width,
// against the byte loop.
TEST(KivHash, EqualsTheByteLoop) {
   // The fixed seed repeats the same rounds on each run, so a reported round number can be
   // reproduced.
   std::mt19937_64 rng(42);
   std::vector<unsigned char> buf(512);
   for (auto& b : buf) b = static_cast<unsigned char>(rng());
   for (int round = 0; round < 20000; ++round) {
      Kiv::Hash h;
      ByteLoopHash ref;
      unsigned const parts = 1 + static_cast<unsigned>(rng() % 4);
      for (unsigned part = 0; part < parts; ++part) {
         U64 const v = rng();
         switch (rng() % 7) {
         case 0: h.mix(static_cast<U8>(v)), ref.mixLe(static_cast<U8>(v), 1); break;
         case 1: h.mix((v & 1) != 0), ref.mixLe(v & 1, 1); break;
         case 2: h.mix(static_cast<U16>(v)), ref.mixLe(static_cast<U16>(v), 2); break;
         case 3: h.mix(static_cast<U32>(v)), ref.mixLe(static_cast<U32>(v), 4); break;
         // Going through U32 keeps the same four bytes and avoids sign extension into the 64-bit
         // parameter.
         case 4: h.mix(static_cast<S32>(v)), ref.mixLe(static_cast<U32>(static_cast<S32>(v)), 4); break;
         case 5: h.mix(v), ref.mixLe(v, 8); break;
         default: {
            std::size_t const offset = rng() % 16;
            // Half of the draws stay below 48 bytes to favour short strings. The others may be
            // long but end inside buf: at offset 15 the length is at most 496, which reaches 511
            // of 512.
            std::size_t const len = rng() % 2 ? rng() % 48 : rng() % (buf.size() - offset);
            h.mix(buf.data() + offset, len);
            ref.mix(buf.data() + offset, len);
         }
         }
      }
      // Comparing the state before the result separates a difference in mixing from one in
      // finishing.
      ASSERT_EQ(h.state(), ref.state) << "round " << round;
      ASSERT_EQ(h.result(), ref.result()) << "round " << round;
   }
}
