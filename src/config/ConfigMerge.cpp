// The shared merge steps are templates (config/ConfigMerge.h); this source keeps the header
// compiled on its own.
#include "config/ConfigMerge.h"
