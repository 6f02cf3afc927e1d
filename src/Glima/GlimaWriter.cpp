#include "Glima/GlimaWriter.h"

namespace Glima {

void (*writerStepHook)(char const* step) = nullptr;

} // namespace Glima
