// Example host: loads libmpls.so the way an agent does and shows what it registered.
//
//   mpls_host <path to libmpls.so>
//
// The host links only the platform layer. Loading the library runs its load-time initializers,
// which register every type of the library with the platform's type registry; the host then finds
// types by name and works with them through their descriptors alone.
#include "Kiv/EnumType.h"
#include "Kiv/Exception.h"
#include "Kiv/KivType.h"

#include <dlfcn.h>

#include <cstdio>
#include <exception>
#include <vector>

namespace {

void printEnumeration(char const* typeName) {
   Kiv::KivType const* type = Kiv::typeNode(typeName);
   if (!type) {
      std::printf("  %s: not registered\n", typeName);
      return;
   }
   std::printf("  %s:", typeName);
   for (U32 i = 0; i < type->attrCount; ++i) {
      unsigned number = type->attrs[i].id;
      std::printf(" %u=%s", number, Kiv::EnumType<unsigned>::stringValue(number, type).c_str());
   }
   std::printf("\n");
}

void printByName(char const* typeName, char const* enumerator) {
   Kiv::KivType const* type = Kiv::typeNode(typeName);
   if (!type) return;
   std::printf("  %s '%s' is %u\n", typeName, enumerator,
               Kiv::EnumType<unsigned>::instance(Kiv::String(enumerator), type));
}

} // namespace

int main(int argc, char** argv) {
   char const* path = argc > 1 ? argv[1] : "libmpls.so";
   std::printf("types registered before loading: %zu\n", Kiv::typeNodes().size());

   void* lib = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
   if (!lib) {
      std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
      return 1;
   }
   std::printf("loaded %s\n", path);

   try {
      std::vector<Kiv::KivType const*> types = Kiv::typeNodes();
      std::printf("\nregistered types, in registration order (%zu):\n", types.size());
      for (Kiv::KivType const* t : types) {
         std::printf("  %-40s kind 0x%07x size/alignment 0x%08x attributes %u\n", t->name,
                     t->kind, t->sizeAndAlignment, t->attrCount);
      }

      std::printf("\nenumerations by number:\n");
      printEnumeration("Mpls::TtlMode");
      printEnumeration("Mpls::PayloadType");
      printEnumeration("Mpls::LabelSource");
      printEnumeration("Mpls::LFib::Source");

      std::printf("\nenumerations by name:\n");
      printByName("Mpls::TtlMode", "pipe");
      printByName("Mpls::LFib::Source", "lfibSourceSrTePolicy");
      printByName("Mpls::Protocol", "isis");
      try {
         printByName("Mpls::TtlMode", "pipes");
      } catch (Kiv::RangeException const& e) {
         std::printf("  refused: %s\n", e.what());
      }

      std::vector<Kiv::String> names = Kiv::typeSectionNames(path);
      std::printf("\n.kiv.type section of %s (%zu names, in file order):\n", path, names.size());
      for (Kiv::String const& n : names) std::printf("  %s\n", n.c_str());
   } catch (std::exception const& e) {
      std::fprintf(stderr, "error: %s\n", e.what());
      return 1;
   }
   // The library stays loaded: a host never unloads it while it may hold the library's objects.
   return 0;
}
