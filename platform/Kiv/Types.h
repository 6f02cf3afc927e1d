// Fixed-width integer names used throughout the framework and the library, and the two names
// that every value type's attribute-log reader constructor T(Kiv::NboAttrLog::In*,
// Kiv::StreamBogon) declares (defined in Kiv/NboAttrLog.h).
#pragma once
#include <cstdint>
#include <cstddef>

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using S8 = std::int8_t;
using S16 = std::int16_t;
using S32 = std::int32_t;
using S64 = std::int64_t;

namespace Kiv {
// A time or a duration in seconds (a double: any value, infinity and NaN included).
using Seconds = double;
enum class StreamBogon : bool;
namespace NboAttrLog {
class In;
}
} // namespace Kiv
