// The shadows over the tests' fake front, compiled once for every shadow test (declared in
// ShadowFixture.h). Instantiating them in full also checks that every member compiles.
#include "ShadowFixture.h"

GLIMA_SHADOW_INSTANCES(, FrontTest::Key, FrontTest::Entry, ShadowTest::ValueFront, FrontTest::Ops);
GLIMA_SHADOW_INSTANCES(, EngineTest::ViaKey, EngineTest::ViaWrapper, ShadowTest::ViaFront, FrontTest::ViaOps);
