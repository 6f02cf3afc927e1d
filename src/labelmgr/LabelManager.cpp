// Unit LabelManager: the hand-written part of the label-block types. The rest is generated
// (labelmgr/LabelManagerGen.cpp).
#include "labelmgr/LabelManager.h"

#include <string>

namespace Mpls {

Kiv::String LabelBlock::stringValue() const {
   // The last label is the stored start plus blockSize - 1 in 32 bits, with no range check.
   return "[" + Ulvix::valueToStrep(blockStart_).str() + ", " +
          std::to_string(U32(blockStart_.value() + blockSize() - 1)) + "]";
}

} // namespace Mpls
