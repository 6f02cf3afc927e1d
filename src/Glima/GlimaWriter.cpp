#include "Glima/GlimaWriter.h"
