// Reading and poking bytes of table files, for format and corruption tests.
#pragma once
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>
#include "Kiv/Types.h"

namespace EngineTest {

// A file that can't be opened gives an empty vector, just as an empty file does. A read error ends
// the loop and keeps the bytes read so far.
inline std::vector<unsigned char> fileBytes(std::string const& path) {
   std::vector<unsigned char> out;
   int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
   if (fd < 0) return out;
   unsigned char buf[4096];
   ssize_t n;
   while ((n = ::read(fd, buf, sizeof(buf))) > 0) out.insert(out.end(), buf, buf + n);
   ::close(fd);
   return out;
}

// Host byte order; a word that doesn't fit gives 0. With 10 bytes, offset 6 is the last that
// reads.
inline U32 wordAt(std::vector<unsigned char> const& bytes, std::size_t offset) {
   U32 w = 0;
   if (offset + 4 <= bytes.size()) std::memcpy(&w, bytes.data() + offset, 4);
   return w;
}

// The file must exist, and its other bytes stay. A short write answers false.
inline bool pokeBytes(std::string const& path, std::size_t offset, void const* data, std::size_t n) {
   int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
   if (fd < 0) return false;
   bool ok = ::pwrite(fd, data, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
   ::close(fd);
   return ok;
}

inline bool pokeWord(std::string const& path, std::size_t offset, U32 value) {
   return pokeBytes(path, offset, &value, sizeof(value));
}

// A size above the present one extends the file with zero bytes.
inline bool truncateFile(std::string const& path, std::size_t size) {
   return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

} // namespace EngineTest
