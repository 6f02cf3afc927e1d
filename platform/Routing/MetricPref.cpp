/*
 * Hashes, prints and parses a metric with its preference, taking the two fields by value so that
 * the padding takes no part.
 */
#include "Routing/MetricPref.h"

#include "Kiv/Hash.h"

#include <string>

namespace Routing {

U32 MetricPref::hash() const {
   Kiv::Hash h;
   h.mix(metric_);
   h.mix(U32(pref_));
   return h.result();
}

Kiv::String valueToStrep(MetricPref const& mp) {
   return std::to_string(mp.metric()) + "/" + std::to_string(unsigned(mp.pref()));
}

MetricPref sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, MetricPref*) {
   // Works on a copy so that "10/300", refused at the preference, leaves the caller's cursor
   // before the 10.
   Kiv::Cursor p = cursor;
   U32 const metric = static_cast<U32>(Kiv::dectol(p, end, 0xFFFFFFFFu));
   Kiv::needString(p, end, "/");
   U8 const pref = static_cast<U8>(Kiv::dectol(p, end, 0xFF));
   cursor = p;
   return MetricPref(metric, pref);
}

std::ostream& operator<<(std::ostream& os, MetricPref const& mp) { return os << valueToStrep(mp).str(); }

} // namespace Routing
