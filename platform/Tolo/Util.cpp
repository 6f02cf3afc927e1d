/*
 * Stateless helpers over raw bytes, type names and the process's core-dump filter; none relies on
 * another or on an order of calls.
 */
#include "Tolo/Util.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include "Kiv/Hash.h"
#include "Kiv/Text.h"

namespace Tolo {
namespace Util {

U32 hash(void const* data, std::size_t length) {
   Kiv::Hash h;
   h.mix(data, length);
   return h.result();
}

bool includeShmemInCore() {
   // Bits of coredump_filter: 0 anonymous private, 1 anonymous shared, 2 file-backed private,
   // 3 file-backed shared, 4 ELF headers. Keep what is set and add the two shared kinds.
   int fd = ::open("/proc/self/coredump_filter", O_RDWR | O_CLOEXEC);
   if (fd < 0) return false;
   char buf[32] = {};
   ssize_t n = ::read(fd, buf, sizeof(buf) - 1);
   // Base 16 reads the kernel's unprefixed text; a failed or empty read starts from 0x33, which
   // the next line turns into 0x3b.
   unsigned long filter = n > 0 ? std::strtoul(buf, nullptr, 16) : 0x33ul;
   filter |= 0x2ul | 0x8ul;
   // The kernel picks the number base from the prefix, so the 0x is needed.
   int len = std::snprintf(buf, sizeof(buf), "0x%lx", filter);
   bool ok = ::lseek(fd, 0, SEEK_SET) == 0 && ::write(fd, buf, static_cast<std::size_t>(len)) == len;
   ::close(fd);
   return ok;
}

} // namespace Util

std::string dumpHex(void const* data, std::size_t length) {
   static char const digits[] = "0123456789abcdef";
   auto const* p = static_cast<unsigned char const*>(data);
   std::string out;
   out.reserve(length * 3);
   for (std::size_t i = 0; i < length; ++i) {
      // The separator goes before each byte but the first, so none trails: 17 bytes give one line
      // break, before the last.
      if (i > 0) out += (i % 16 == 0) ? '\n' : ' ';
      out += digits[p[i] >> 4];
      out += digits[p[i] & 0xF];
   }
   return out;
}

std::string demangledName(std::type_info const& type) {
   Kiv::String s = Kiv::demangle(type.name());
   return std::string(s.begin(), s.end());
}

} // namespace Tolo
