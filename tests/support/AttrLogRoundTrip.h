// Test helper of the attribute log: a value written into one record and read back from it.
#pragma once
#include "Kiv/AttrLogCodec.h"
#include "Kiv/NboAttrLog.h"
#include "support/AttrLogRecords.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace AttrLogTestSupport {

// Writes `v` as the payload of one record inside a transaction, decodes the bytes and reads a T
// from that payload, which it must use whole. A type with a reader constructor T(in, bogon) also
// reads the same record through it, to the same value.
template <typename T>
T roundTrip(T const& v) {
   using namespace Kiv;
   using namespace Kiv::NboAttrLog;
   std::vector<U8> const payload = bytesOf(v);
   Ptr<In> in = inputOf(payload);
   T back = read<T>(*in);
   in->endOfPayload();
   if constexpr (std::is_constructible_v<T, In*, StreamBogon>) {
      Ptr<In> again = inputOf(payload);
      T const byCtor(again.ptr(), StreamBogon());
      again->endOfPayload();
      EXPECT_TRUE(byCtor == back) << "the reader constructor reads another value";
   }
   return back;
}

} // namespace AttrLogTestSupport
