/*
 * Hashes a fact over the same three fields that equality compares, so equal facts hash alike.
 */
#include "lfibsm/LfibIpLookup.h"

#include "Kiv/Hash.h"

namespace Mpls {

U32 LfibIpLookupStatusLabelVrfAf::hash() const {
   Kiv::Hash h;
   h.mix(label_.value());
   h.mix(vrfName_.hash());
   h.mix(static_cast<U32>(payloadType_));
   return h.result();
}

} // namespace Mpls
