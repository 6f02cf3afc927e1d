/*
 * Defines the exception's virtual destructor out of line, in one place.
 */
#include "Glima/TableFullException.h"

namespace Glima {

TableFullException::~TableFullException() = default;

} // namespace Glima
