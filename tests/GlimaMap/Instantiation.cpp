// Both storage kinds of the table front compile in full.
#include "Glima/GlimaMap.h"
#include "support/GlimaFrontTest.h"

template class Glima::GlimaMap<FrontTest::Key, FrontTest::Entry, FrontTest::Ops>;
template class Glima::GlimaMap<EngineTest::ViaKey, EngineTest::ViaWrapper,
                               Glima::VariableSizeOps<EngineTest::ViaKey, EngineTest::ViaValue, EngineTest::ViaWrapper,
                                                      124, Glima::ConquerWriter>>;
