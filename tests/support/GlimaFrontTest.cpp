// The engine over the front tests' fixed-size entries, compiled once for every test that uses it
// (declared in GlimaFrontTest.h). Instantiating it in full also checks that every member compiles
// for this storage kind.
#include "support/GlimaFrontTest.h"

GLIMA_TABLE_INSTANCES(, FrontTest::Key, FrontTest::Entry, FrontTest::Ops);
