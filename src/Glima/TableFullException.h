// Glima::TableFullException: a table that has no free slot and may not grow.
#pragma once
#include "Tolo/Exception.h"

namespace Glima {

class TableFullException : public Tolo::Exception {
public:
   using Tolo::Exception::Exception;
   ~TableFullException() override;
};

} // namespace Glima
