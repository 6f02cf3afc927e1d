/*
 * Holds the single definitions of globals shared by every writer instantiation.
 */
#include "Glima/GlimaWriter.h"

namespace Glima {

void (*writerStepHook)(char const* step) = nullptr;
// Failed attaches count too: attach() increments first.
U64 writerAttaches = 0;

} // namespace Glima
