#include "Glima/Validator.h"
