// Small helpers of the base library used by the shared-memory engine.
#pragma once
#include <cstring>
#include <string>
#include <typeinfo>
#include "Kiv/Types.h"

namespace Tolo {
namespace Util {

// Checksum of a byte range. Fixed (it does not depend on the process, the build or the run):
// headers written by one process are checked by others with it.
U32 hash(void const* data, std::size_t length);

// The 32 bits of `value` in reverse order: bit 0 becomes bit 31.
constexpr U32 reverse(U32 value) {
   value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
   value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
   value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
   value = ((value >> 8) & 0x00FF00FFu) | ((value & 0x00FF00FFu) << 8);
   return (value >> 16) | (value << 16);
}

// The first eight bytes of `text` as one word: a file header's magic field as a number.
inline U64 magicWord(char const* text) {
   U64 w;
   std::memcpy(&w, text, sizeof(w));
   return w;
}

// Asks the kernel to include shared mappings (file-backed and anonymous) in this process's core
// dumps. Returns false when the setting cannot be changed.
bool includeShmemInCore();

} // namespace Util

// Hexadecimal dump of a byte range: two lower-case digits per byte, a blank between bytes, and
// a line break after every 16 bytes. An empty range gives an empty text.
std::string dumpHex(void const* data, std::size_t length);

// Readable name of a type: "bool", "unsigned int", "Mpls::LfibRoute".
std::string demangledName(std::type_info const& type);

template <typename T>
std::string typeName() {
   return demangledName(typeid(T));
}

} // namespace Tolo
