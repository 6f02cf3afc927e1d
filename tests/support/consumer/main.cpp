// Builds a settings entity through its factory and reads it back.
#include "Kiv/Ptr.h"
#include "core/Mpls.h"

#include <cstdio>

int main() {
   Kiv::Ptr<Mpls::Config> config = Mpls::configFactory(Kiv::Name("config"));
   config->mplsRoutingIs(true);
   std::printf("mplsRouting %s\n", config->mplsRouting() ? "True" : "False");
   return config->mplsRouting() ? 0 : 1;
}
