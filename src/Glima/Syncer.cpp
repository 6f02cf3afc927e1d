// Glima::Syncer is a class template over the shadow type; its body is in the header.
#include "Glima/Syncer.h"
