#include "Glima/WriterHashMap.h"
