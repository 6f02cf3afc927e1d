// The engine over the test vias (variable-size values) and the writer over the test labels, both
// with the notification queue, compiled once for every test that uses them (declared in
// GlimaFrontTest.h). Instantiating them in full also checks that every member compiles.
#include "support/GlimaFrontTest.h"

GLIMA_TABLE_INSTANCES(, EngineTest::ViaKey, EngineTest::ViaWrapper, FrontTest::ViaOps);
GLIMA_WRITER_INSTANCES(, EngineTest::LabelKey, EngineTest::LabelWrapper, FrontTest::LabelOps);
