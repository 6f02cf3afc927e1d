/*
 * Hashes, prints and parses the key as three words in their stored order, so printing a key and
 * parsing the text gives the same key.
 */
#include "Routing/Rib/ViaSetKey.h"

#include "Kiv/Exception.h"
#include "Kiv/Hash.h"

#include <string>

namespace Routing::Rib {

U32 ViaSetKey::word(unsigned i) const {
   if (i > 2) throw Kiv::RangeException("ViaSetKey::word index > 2 not allowed");
   return words_[i];
}

U32 ViaSetKey::hash() const {
   Kiv::Hash h;
   for (U32 w : words_) h.mix(w);
   return h.result();
}

Kiv::String valueToStrep(ViaSetKey const& key) {
   return std::to_string(key.word(0)) + ":" + std::to_string(key.word(1)) + ":" + std::to_string(key.word(2));
}

ViaSetKey sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, ViaSetKey*) {
   Kiv::Cursor p = cursor;
   U32 w[3];
   for (int i = 0; i < 3; ++i) {
      // The separator is needed before the second and third word only; the caller's cursor moves
      // once all three are read, so "1:2" leaves it at the 1.
      if (i) Kiv::needString(p, end, ":");
      w[i] = static_cast<U32>(Kiv::dectol(p, end, 0xFFFFFFFFu));
   }
   cursor = p;
   return ViaSetKey(w[0], w[1], w[2]);
}

std::ostream& operator<<(std::ostream& os, ViaSetKey const& key) { return os << valueToStrep(key).str(); }

} // namespace Routing::Rib
