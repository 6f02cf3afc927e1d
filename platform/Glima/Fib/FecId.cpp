/*
 * Hashes, prints and parses forwarding class ids, with printing and parsing both in plain decimal.
 */
#include "Glima/Fib/FecId.h"

#include "Kiv/Hash.h"
#include "Ulvix/TextUtil.h"

#include <string>

namespace Glima::Fib {

U32 FecId::hash() const {
   Kiv::Hash h;
   h.mix(words_, sizeof words_);
   return h.result();
}

Kiv::String FecId::toStrep() const { return std::to_string(value()); }

Kiv::String valueToStrep(FecId v) { return v.toStrep(); }

FecId sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, FecId*) {
   Kiv::Cursor p = cursor;
   // A leading digit is demanded first, so an empty range, a sign or a space is refused before any
   // conversion.
   if (p == end || *p < '0' || *p > '9') Ulvix::TextUtil::invalid("FecId", p, end);
   U64 v;
   try {
      v = Kiv::dectol(p, end);
   } catch (Kiv::RangeException const&) {
      Ulvix::TextUtil::invalid("FecId", cursor, end);
   }
   FecId id(v);
   cursor = p;
   return id;
}

std::ostream& operator<<(std::ostream& os, FecId v) { return os << v.value(); }

} // namespace Glima::Fib
