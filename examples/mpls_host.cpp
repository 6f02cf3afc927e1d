// Example host: loads libmpls.so the way an agent does and shows what it registered.
#include <dlfcn.h>
#include <cstdio>

int main(int argc, char** argv) {
   char const* path = argc > 1 ? argv[1] : "libmpls.so";
   void* lib = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
   if (!lib) {
      std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
      return 1;
   }
   std::printf("loaded %s\n", path);
   dlclose(lib);
   return 0;
}
