// Test helpers of the attribute log: the records of an output, decoded; the bytes of values and
// of whole records written by hand; an input log opened at a payload given as bytes; the check of
// an orphan record.
#pragma once
#include "Kiv/AttrLogCodec.h"
#include "Kiv/NboAttrLog.h"

#include <gtest/gtest.h>

#include <concepts>
#include <string>
#include <vector>

namespace AttrLogTestSupport {

// One decoded record: its header and the bytes between token 0 and token 2.
struct Rec {
   Kiv::EntityId entity;
   Kiv::AttributeId attr;
   U8 kind;
   std::vector<U8> payload;

   bool isMarker(U32 type) const {
      return kind == Kiv::Connection::Out::recordKindTransaction && payload.size() == 8 &&
             payload[0] == 0 && payload[1] == 0 && payload[2] == 0 && payload[3] == type;
   }
   // The payload's string at `offset` (a 32-bit length, then the bytes).
   std::string stringAt(std::size_t offset = 0) const {
      U32 const n = U32(payload.at(offset)) << 24 | U32(payload.at(offset + 1)) << 16 |
                    U32(payload.at(offset + 2)) << 8 | payload.at(offset + 3);
      return std::string(payload.begin() + offset + 4, payload.begin() + offset + 4 + n);
   }
};

inline std::vector<Rec> decode(std::vector<U8> const& bytes) {
   Kiv::Ptr<Kiv::NboAttrLog::In> in = Kiv::allocate<Kiv::NboAttrLog::In>();
   in->feed(bytes.data(), bytes.size());
   std::vector<Rec> out;
   while (in->nextRecord()) {
      Rec r{in->entityId(), in->attrId(), in->kind(), {}};
      in->openPayload();
      while (in->payloadLeft()) r.payload.push_back(in->nextU8());
      out.push_back(std::move(r));
   }
   EXPECT_EQ(in->buffered(), 0u);
   return out;
}

inline std::vector<U8> be32(U32 v) { return {U8(v >> 24), U8(v >> 16), U8(v >> 8), U8(v)}; }

inline std::vector<U8> be64(U64 v) {
   std::vector<U8> out;
   for (int s = 56; s >= 0; s -= 8) out.push_back(U8(v >> s));
   return out;
}

inline std::vector<U8> concat(std::vector<std::vector<U8>> const& parts) {
   std::vector<U8> out;
   for (auto const& p : parts) out.insert(out.end(), p.begin(), p.end());
   return out;
}

// A string as the log writes it: a 32-bit length, then the bytes.
inline std::vector<U8> str(std::string const& s) {
   return concat({be32(U32(s.size())), std::vector<U8>(s.begin(), s.end())});
}

// The codec's bytes of one value.
template <typename T>
std::vector<U8> bytesOf(T const& v) {
   Kiv::Ptr<Kiv::NboAttrLog::Out> out = Kiv::allocate<Kiv::NboAttrLog::Out>();
   out->recordHeaderIs(2, 1);
   out->writeToken(Kiv::Connection::Out::transactBegin);
   using Kiv::NboAttrLog::write;   // and the value's own, found by argument-dependent lookup
   write(*out, v);
   out->writeToken(Kiv::Connection::Out::transactEnd);
   std::vector<Rec> const recs = decode(out->takeAll());
   EXPECT_EQ(recs.size(), 1u);
   return recs.at(0).payload;
}

// One whole record (framing included) written by hand, its payload written by `payload(out)`.
template <typename Payload>
   requires std::invocable<Payload&, Kiv::NboAttrLog::Out&>
std::vector<U8> record(Kiv::EntityId entity, Kiv::AttributeId attr, U8 kind, Payload payload) {
   Kiv::Ptr<Kiv::NboAttrLog::Out> out = Kiv::allocate<Kiv::NboAttrLog::Out>();
   out->recordHeaderIs(entity, attr, 0, kind);
   out->writeToken(Kiv::Connection::Out::transactBegin);
   payload(*out);
   out->writeToken(Kiv::Connection::Out::transactEnd);
   return out->takeAll();
}

// The same with the payload given as bytes.
inline std::vector<U8> record(Kiv::EntityId entity, Kiv::AttributeId attr, U8 kind, std::vector<U8> const& payload) {
   return record(entity, attr, kind, [&](Kiv::NboAttrLog::Out& o) {
      for (U8 b : payload) o.writeU8(b);
   });
}

// An input log with one record in hand whose payload is `bytes`, opened (a reader's view of them).
inline Kiv::Ptr<Kiv::NboAttrLog::In> inputOf(std::vector<U8> const& bytes) {
   Kiv::Ptr<Kiv::NboAttrLog::Out> out = Kiv::allocate<Kiv::NboAttrLog::Out>();
   out->recordHeaderIs(2, 258);
   out->writeToken(Kiv::Connection::Out::transactBegin);
   if (!bytes.empty()) out->writeBytes(bytes.data(), bytes.size());
   out->writeToken(Kiv::Connection::Out::transactEnd);
   std::vector<U8> const frame = out->takeAll();
   Kiv::Ptr<Kiv::NboAttrLog::In> in = Kiv::allocate<Kiv::NboAttrLog::In>();
   in->feed(frame.data(), frame.size());
   EXPECT_TRUE(in->nextRecord());
   in->openPayload();
   return in;
}

// Checks that `bytes` open with the orphan record of one entity (entity id orphanEntityId,
// attribute 0x88): its type's name, its one string constructor argument and its entity id.
inline void expectOrphanRecord(std::vector<U8> const& bytes, char const* type, char const* ctorArg, Kiv::EntityId id) {
   using Kiv::NboAttrLog::Out;
   Kiv::Ptr<Kiv::NboAttrLog::In> in = Kiv::allocate<Kiv::NboAttrLog::In>();
   in->feed(bytes.data(), bytes.size());
   ASSERT_TRUE(in->nextRecord());
   EXPECT_EQ(in->entityId(), Kiv::NboAttrLog::orphanEntityId);
   EXPECT_EQ(in->attrId(), 0x88);
   in->openPayload();
   in->expectSection(Out::sectionTypeId);
   EXPECT_EQ(in->nextTypeId(), Kiv::String(type));
   in->expectSection(Out::sectionCtorArgs);
   EXPECT_EQ(in->nextString(), Kiv::String(ctorArg));
   in->expectSection(Out::sectionEntityId);
   EXPECT_EQ(in->nextEntityId(), id);
   in->endOfPayload();
}

} // namespace AttrLogTestSupport
