// Unit LfibIndexAllocator (lfibdb): the algorithms of the index allocators (see the header).
#include "lfibdb/LfibIndexAllocator.h"

#include "Kiv/TraceHandle.h"
#include "Scribo/Scribo.h"

#include <cstdio>
#include <string>

namespace MplsHelper {

namespace {

// Built on first use, so a trace from another unit's static initialisation still finds a
// constructed handle.
Kiv::TraceHandle& traceHandle() {
   static Kiv::TraceHandle h("LfibIndexAllocator");
   return h;
}

char const* const unit = "LfibIndexAllocator";

// Lower-case hexadecimal without leading zeros.
std::string hex(U64 v) {
   // Sixteen hex digits hold the largest 64-bit value; the seventeenth byte is the terminator.
   char text[17];
   std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
   return text;
}

} // namespace

// The source is widened to 64 bits before the shift, since a 32-bit value would lose it. What lies
// above the low four bits falls off the top: source 17 (0x11) gives 0x1000000000000000, the same
// as source 1.
U64 LfibGenAdjIdxAllocator::sourceBits(Mpls::LFib::Source lfibSource) const {
   return static_cast<U64>(static_cast<U32>(lfibSource)) << sourceShift();
}

U64 LfibGenAdjIdxAllocator::getAdjacencyIndex(Mpls::LFib::Source lfibSource) {
   static char const signature[] =
      "U64 MplsHelper::LfibGenAdjIdxAllocator::getAdjacencyIndex(Mpls::LFib::Source)";
   static Scribo::MsgDesc const blockMsg(unit, __LINE__, 8, {signature}, "");
   Scribo::BlockTimerMsg const block(blockMsg);
   KIV_TRACE(traceHandle(), 8, signature);
   KIV_TRACE(traceHandle(), 7, "getAdjacencyIndex" << " source: " << lfibSource);
   static Scribo::MsgDesc const entryMsg(unit, __LINE__, 7,
                                         {"getAdjacencyIndex", " source: ", Scribo::argHere}, "i");
   Scribo::record(entryMsg, static_cast<U32>(lfibSource));

   Mpls::LfibBase const& lfib = *lfib_;
   bool const pseudowire = lfibSource == Mpls::LFib::lfibSourcePseudowire_;
   // A pseudowire index is probed in its own table alone, so the same number may be held there and
   // in one of the other three. Those three are probed together, which keeps an index unique
   // across them.
   auto const inUse = [&](U64 index) {
      if (pseudowire) return lfib.lfibPwAdjacencyContains(index);
      return lfib.lfibAdjacencyContains(index) || lfib.lfibExtFecAdjacencyContains(index) ||
             lfib.lfibMulticastAdjacencyContains(index);
   };
   U64 const bits = sourceBits(lfibSource);
   U64 counter = adjIndex(lfibSource);
   U64 candidate = bits | (counter & indexMask());
   while (inUse(candidate)) {
      static Scribo::MsgDesc const usedMsg(
         unit, __LINE__, 0, {"getAdjacencyIndex", " index already used ", Scribo::argHere}, "q");
      Scribo::BlockTimerMsg const used(usedMsg, candidate);
      // The candidate carries the source bits into the counter, and the mask on the next step
      // strips them again. For source 1, 0x1000000000000005 in use gives counter
      // 0x1000000000000006, masked to 6, then candidate 0x1000000000000006. With the low 60 bits
      // all ones, the carry into the source bits is masked off and the search goes on at 0.
      counter = candidate + 1;
      candidate = bits | (counter & indexMask());
   }
   // The counter moves on before the caller has created the adjacency, so a second call made in
   // between does not return the same index.
   useAdjacencyIndex(lfibSource, candidate);

   KIV_TRACE(traceHandle(), 1, "getAdjacencyIndex" << " allocate adj index 0x" << hex(candidate));
   // The leading byte (1) goes with the index; both follow the pieces.
   static Scribo::MsgDesc const allocMsg(
      unit, __LINE__, 1,
      {"getAdjacencyIndex", " allocate adj index 0x", Scribo::argHere, Scribo::argHere}, "bq");
   Scribo::record(allocMsg, true, candidate);
   return candidate;
}

void LfibGenAdjIdxAllocator::releaseAdjacencyIndex(Mpls::LFib::Source, U64 const&) {}

void LfibGenAdjIdxAllocator::useAdjacencyIndex(Mpls::LFib::Source lfibSource, U64 const& idx) {
   static char const signature[] = "void MplsHelper::LfibGenAdjIdxAllocator::useAdjacencyIndex("
                                   "Mpls::LFib::Source, const U64&)";
   static Scribo::MsgDesc const blockMsg(unit, __LINE__, 8, {signature}, "");
   Scribo::BlockTimerMsg const block(blockMsg);
   KIV_TRACE(traceHandle(), 8, signature);
   KIV_TRACE(traceHandle(), 7,
             "useAdjacencyIndex" << " source: " << lfibSource << ", use idx: " << idx);
   static Scribo::MsgDesc const entryMsg(
      unit, __LINE__, 7,
      {"useAdjacencyIndex", " source: ", Scribo::argHere, ", use idx: ", Scribo::argHere}, "iq");
   Scribo::record(entryMsg, static_cast<U32>(lfibSource), idx);
   // Only the counter part is stored: 0x1000000000000005 leaves 6, and an index whose low 60 bits
   // are all ones leaves 0.
   adjIndexIs(lfibSource, (idx + 1) & indexMask());
}

void LfibGenAdjIdxAllocator::resetAdjacencyIndex(Mpls::LFib::Source lfibSource) {
   // Indices still held by the LFIB stay protected after a reset, because the next search starts
   // at 1 and probes the tables as usual.
   adjIndexIs(lfibSource, 1);
}

// The counter holds the last index handed out, not the next one: after setIdx(41) this returns 42.
U64 SrTunnelIdxAllocator::getIdx() { return tunnelIdxInc(1); }

void SrTunnelIdxAllocator::setIdx(U64 const& idx) { tunnelIdxIs(idx); }

} // namespace MplsHelper
