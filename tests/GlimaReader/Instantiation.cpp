// The direct reader over vias without the notification queue compiles in full (the reader over
// the front tests' entries is instantiated in full in support/GlimaFrontTest.cpp).
#include "Glima/GlimaReader.h"
#include "support/GlimaFrontTest.h"

template class Glima::GlimaReader<EngineTest::ViaKey, EngineTest::ViaWrapper, EngineTest::ViaOps>;
