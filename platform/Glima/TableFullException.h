// Glima::TableFullException: a table that cannot take another entry (no free slot, and the
// slots region may not grow).
#pragma once
#include "Tolo/Exception.h"

namespace Glima {

class TableFullException : public Tolo::Exception {
public:
   using Tolo::Exception::Exception;
   ~TableFullException() override;
};

} // namespace Glima
