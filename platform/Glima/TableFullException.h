// Glima::TableFullException: a table that cannot take another entry (no free slot, and the
// slots region may not grow, or the file system holding its files is full).
#pragma once
#include <string>
#include "Tolo/Exception.h"

namespace Glima {

class TableFullException : public Tolo::Exception {
public:
   using Tolo::Exception::Exception;
   ~TableFullException() override;
};

// A region of a table that could not be mapped larger: Glima::TableFullException with `text`
// (which names the file) when the file system is full (`noSpace`), Tolo::MemoryResourceException
// otherwise.
[[noreturn]] void raiseGrowthFailure(bool noSpace, std::string const& text);

} // namespace Glima
