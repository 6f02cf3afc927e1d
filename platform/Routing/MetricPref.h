// Routing::MetricPref: a route's metric and preference, 8 bytes: the 32-bit metric at +0 (host
// order), the 8-bit preference at +4, three bytes of padding that are always zero and never
// compared. The default is metric 0, preference 1. Equality compares both; the order is by
// preference, then metric. Text form "<metric>/<preference>" ("0/1"); the parser reads the same
// and refuses a preference above 255.
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <ostream>
#include <type_traits>

namespace Routing {

class MetricPref {
public:
   constexpr MetricPref() = default;
   constexpr MetricPref(U32 metric, U8 pref) : metric_(metric), pref_(pref) {}

   constexpr U32 metric() const { return metric_; }
   constexpr U8 pref() const { return pref_; }
   void metricIs(U32 metric) { metric_ = metric; }
   void prefIs(U8 pref) { pref_ = pref; }
   U32 hash() const;

   friend bool operator==(MetricPref const& a, MetricPref const& b) {
      return a.metric_ == b.metric_ && a.pref_ == b.pref_;
   }
   friend bool operator<(MetricPref const& a, MetricPref const& b) {
      return a.pref_ != b.pref_ ? a.pref_ < b.pref_ : a.metric_ < b.metric_;
   }

private:
   U32 metric_ = 0;
   U8 pref_ = 1;
   [[maybe_unused]] U8 pad_[3] = {}; // zero padding: the value is copied into tables as bytes
};

static_assert(sizeof(MetricPref) == 8 && alignof(MetricPref) == 4 && std::is_trivially_copyable_v<MetricPref>);

Kiv::String valueToStrep(MetricPref const& mp);
MetricPref sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, MetricPref*);
std::ostream& operator<<(std::ostream& os, MetricPref const& mp);

} // namespace Routing
