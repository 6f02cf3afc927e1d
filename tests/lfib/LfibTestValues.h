// Values and helpers shared by the LFIB value tests: sample keys and vias, a byte builder for
// recomputing the fixed hash recipes independently of Kiv::Hash, and the raw image of a value.
#pragma once
#include "lfib/MplsLfib.h"
#include "lfib/MplsLfibWriter.h"
#include "platform/Ulvix/ValueTestUtil.h"

#include <cstring>
#include <string>
#include <vector>

namespace LfibTest {

// The bytes a hash recipe mixes, in order; hashed with the test's own one-at-a-time hash.
struct Mix {
   std::vector<U8> bytes;
   Mix& word(U32 v) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<U8>(v >> (8 * i)));
      return *this;
   }
   Mix& byte(U8 v) {
      bytes.push_back(v);
      return *this;
   }
   Mix& raw(void const* p, std::size_t n) {
      auto const* b = static_cast<U8 const*>(p);
      bytes.insert(bytes.end(), b, b + n);
      return *this;
   }
   U32 hash() const { return ValueTestUtil::oneAtATime(bytes.data(), bytes.size()); }
};

// The in-memory image of a value (what a table slot holds).
template <typename T>
std::vector<U8> image(T const& v) {
   std::vector<U8> b(sizeof(T));
   std::memcpy(b.data(), static_cast<void const*>(&v), sizeof(T));
   return b;
}
// A value with the given image, as another process would read it from shared memory.
template <typename T>
void imageIs(T& v, std::vector<U8> const& b) {
   std::memcpy(static_cast<void*>(&v), b.data(), sizeof(T));
}

inline Mpls::LfibViaKey viaKey(U32 source, U32 viaType, U32 index) {
   return Mpls::LfibViaKey(static_cast<Mpls::LFib::Source>(source), static_cast<Mpls::LfibViaType>(viaType), index);
}
inline Mpls::LfibViaSetKey viaSetKey(U32 source, U32 index, U32 viaType) {
   return Mpls::LfibViaSetKey(static_cast<Mpls::LFib::Source>(source), index, static_cast<Mpls::LfibViaType>(viaType));
}

inline Ulvix::IpGenAddr addr(char const* text) { return Ulvix::IpGenAddr(Kiv::String(text)); }
inline Ulvix::IntfId intf(char const* name) { return Ulvix::IntfId(Kiv::String(name)); }

// An MPLS via pushing 100 (bottom) and 200 (top) towards 10.0.0.1.
inline Mpls::LfibMplsVia mplsVia(Mpls::LfibViaKey const& key = Mpls::LfibViaKey(), U32 weight = 1) {
   Ulvix::MplsLabelOperation op(Ulvix::MplsLabelAction::push,
                                Ulvix::BoundedMplsLabelStack{Ulvix::MplsLabel(100), Ulvix::MplsLabel(200)});
   Mpls::LfibMplsVia v(key, addr("10.0.0.1"), Ulvix::MplsLabelAction::push, op, false);
   v.weightIs(weight);
   return v;
}

// An MPLS via to next hop <net>.<n> with weight w, and a pseudowire via on Ethernet<n>, both without
// a key (what a routing process hands the LFIB writer).
inline Mpls::LfibMplsVia mplsViaTo(char const* net, U32 n, U32 w = 1) {
   Mpls::LfibMplsVia const v = mplsVia();
   Mpls::LfibMplsVia out(Mpls::LfibViaKey(), addr((std::string(net) + "." + std::to_string(n)).c_str()),
                         v.labelAction(), v.labelStack(), false);
   out.weightIs(w);
   return out;
}
inline Mpls::LfibPwVia pwViaOn(U32 n) {
   return Mpls::LfibPwVia(Mpls::LfibViaKey(), intf(("Ethernet" + std::to_string(n)).c_str()));
}

} // namespace LfibTest
