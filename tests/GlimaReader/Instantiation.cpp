// Both storage kinds of the direct reader compile in full.
#include "Glima/GlimaReader.h"
#include "support/GlimaFrontTest.h"

template class Glima::GlimaReader<FrontTest::Key, FrontTest::Entry, FrontTest::Ops>;
template class Glima::GlimaReader<EngineTest::ViaKey, EngineTest::ViaWrapper, EngineTest::ViaOps>;
