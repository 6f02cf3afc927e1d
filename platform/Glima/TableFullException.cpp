/*
 * Chooses the exception for a failed growth, so callers can tell a full file system apart.
 */
#include "Glima/TableFullException.h"

namespace Glima {

TableFullException::~TableFullException() = default;

void raiseGrowthFailure(bool noSpace, std::string const& text) {
   if (noSpace) throw TableFullException(text);
   throw Tolo::MemoryResourceException(text);
}

} // namespace Glima
