/*
 * Formats a mount description on one line, with the flags in hexadecimal and decimal restored for
 * the bucket count.
 */
#include "Glima/MapDescriptor.h"

namespace Glima {

MapDescriptor::~MapDescriptor() = default;

void MapDescriptor::print(std::ostream& os) const {
   os << "MapDescriptor{ local: " << (local_ ? 1 : 0) << " type: " << type_ << " size: " << size_
      << " flags: 0x" << std::hex << flags_ << std::dec << " buckets: " << initialBuckets_ << " }";
}

} // namespace Glima
