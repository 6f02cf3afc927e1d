// Test types and helpers for the table front, the direct reader and the owner adapter.
//
// FrontTest::Key / FrontTest::Entry: a 16-byte key (two 32-bit words and a 64-bit tag) and a
// 64-byte fixed-size value whose payload words all derive from the key and a generation, so that a
// reader can tell a whole value from a torn one (wellFormed). FrontTest::Ops bundles them with
// the table's notification queue writer.
#pragma once
#include <cstring>
#include <ostream>
#include <string>
#include "Glima/ConquerWriter.h"
#include "Glima/Operations.h"
#include "Kiv/Hash.h"
#include "Kiv/Types.h"
#include "support/EngineTestSupport.h"

namespace FrontTest {

struct Key {
   U32 id = 0;
   U32 group = 0;

   Key() = default;
   explicit Key(U32 i, U32 g = 7) : id(i), group(g) {}

   U32 hash() const {
      Kiv::Hash h;
      h.mix(id);
      h.mix(group);
      return h.result();
   }
   bool operator==(Key const& o) const { return id == o.id && group == o.group; }
   bool operator<(Key const& o) const { return group != o.group ? group < o.group : id < o.id; }
};

inline std::ostream& operator<<(std::ostream& os, Key const& k) {
   return os << "Key(" << k.id << "," << k.group << ")";
}

class Entry {
public:
   static constexpr unsigned words = 13;

   Entry() = default;
   explicit Entry(Key const& k) : key_(k) {}
   Entry(Key const& k, U32 gen) : key_(k), gen_(gen) {
      for (unsigned i = 0; i < words; ++i) payload_[i] = pattern(k, gen, i);
   }

   Key key() const { return key_; }
   Key fwkKey() const { return key_; }
   U32 gen() const { return gen_; }
   // Every payload word agrees with the key and the generation.
   bool wellFormed() const {
      for (unsigned i = 0; i < words; ++i) {
         if (payload_[i] != pattern(key_, gen_, i)) return false;
      }
      return true;
   }
   bool operator==(Entry const& o) const {
      return key_ == o.key_ && gen_ == o.gen_ && std::memcmp(payload_, o.payload_, sizeof(payload_)) == 0;
   }

private:
   static U32 pattern(Key const& k, U32 gen, unsigned i) {
      return gen == 0 ? 0 : (k.id * 2654435761u) ^ (gen * 40503u) ^ (i * 0x9E3779B9u);
   }

   Key key_;
   U32 gen_ = 0;
   U32 payload_[words] = {};
};
static_assert(sizeof(Entry) == 64);

inline std::ostream& operator<<(std::ostream& os, Entry const& e) {
   return os << "Entry(" << e.key() << "," << e.gen() << ")";
}

using Ops = Glima::FixedSizeOps<Key, Entry, Glima::ConquerWriter>;

} // namespace FrontTest
