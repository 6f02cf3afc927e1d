// The owner adapter over a test owner compiles in full.
#include "support/GlimaTestOwner.h"

template class KivGlima::KivGlimaMap<FrontTest::TestOwner, FrontTest::Entry, FrontTest::Key, FrontTest::Ops>;
