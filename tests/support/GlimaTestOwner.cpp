// The owner adapter over the test owner, compiled once for every test that uses it (declared in
// GlimaTestOwner.h). Instantiating it in full also checks that every member compiles.
#include "support/GlimaTestOwner.h"

template class KivGlima::KivGlimaMap<FrontTest::TestOwner, FrontTest::Entry, FrontTest::Key, FrontTest::Ops>;
