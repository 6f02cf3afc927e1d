// The check every attribute-log codec fuzz target makes: whatever a value's reader accepts from
// arbitrary payload bytes, its writer writes back to bytes that read back to an equal value; a
// refusal is a framework exception; nothing reads outside the input.
#pragma once
#include "Kiv/AttrLogCodec.h"
#include "Kiv/Exception.h"
#include "Kiv/NboAttrLog.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace CodecFuzz {

// One record whose payload is `fill`'s output.
template <typename Fill>
std::vector<U8> record(Fill&& fill) {
   using namespace Kiv;
   using namespace Kiv::NboAttrLog;
   Ptr<Out> out = allocate<Out>();
   out->recordHeaderIs(2, 258);
   out->writeToken(Connection::Out::transactBegin);
   fill(*out);
   out->writeToken(Connection::Out::transactEnd);
   return out->takeAll();
}

// Reads a T from the payload of the one record in `bytes`; false when the reader refuses.
template <typename T>
bool readFrom(std::vector<U8> const& bytes, T& v) {
   using namespace Kiv::NboAttrLog;
   Kiv::Ptr<In> in = Kiv::allocate<In>();
   in->feed(bytes.data(), bytes.size());
   try {
      if (!in->nextRecord()) return false;
      in->openPayload();
      v = read<T>(*in);
   } catch (Kiv::Exception const&) {
      return false;
   }
   return true;
}

template <typename T>
void roundTrip(std::uint8_t const* data, std::size_t size) {
   std::vector<U8> const bytes = record([&](Kiv::NboAttrLog::Out& o) { o.writeBytes(data, size); });
   T v;
   if (!readFrom(bytes, v)) return;
   std::vector<U8> again;
   try {
      again = record([&](Kiv::NboAttrLog::Out& o) { Kiv::NboAttrLog::write(o, v); });
   } catch (Kiv::RangeException const&) {
      return;   // a value its writer refuses (a default member of a collection)
   }
   T back;
   if (!readFrom(again, back) || !(back == v)) {
      std::fprintf(stderr, "a value read from the fuzzer's bytes does not read back equal\n");
      std::abort();
   }
}

} // namespace CodecFuzz
