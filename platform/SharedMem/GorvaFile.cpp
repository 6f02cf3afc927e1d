/*
 * Keeps one 32-bit identity as a line of text with a checksum, and reads it back. write() formats
 * the line that parse() takes apart, so the two must change together. read() turns both an
 * unreadable file and a malformed line into the zero identity, and validate() builds on read(), so
 * either case ends there as a mismatch.
 */
#include "SharedMem/GorvaFile.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <unistd.h>
#include "Tolo/Exception.h"
#include "Tolo/Util.h"

namespace SharedMem {

namespace {

constexpr char const* magic = "GORVA1";

// The bytes are taken by shifts, lowest first, so the hash input does not depend on the host's
// byte order: 0x01020304 is hashed as 04 03 02 01.
U32 checksumOf(U32 id) {
   unsigned char bytes[4] = {static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                             static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
   return Tolo::Util::hash(bytes, sizeof(bytes));
}

// Parses "GORVA1 <id> <checksum>\n"; false for anything else.
bool parse(std::string const& text, U32& id) {
   std::istringstream is(text);
   std::string m;
   unsigned long long value = 0, sum = 0;
   // Both numbers are read into 64 bits so that an oversized one is refused here; 4294967296 would
   // otherwise become 0 in the casts below.
   if (!(is >> m >> value >> sum) || m != magic || value > 0xFFFFFFFFull || sum > 0xFFFFFFFFull) {
      return false;
   }
   // Extraction skips the closing newline and other blanks, so it succeeds, and the text is
   // refused, only when a further word follows.
   std::string rest;
   if (is >> rest) return false;
   if (checksumOf(static_cast<U32>(value)) != static_cast<U32>(sum)) return false;
   id = static_cast<U32>(value);
   return true;
}

} // namespace

GorvaFile::GorvaFile(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root)
   : Tolo::Debuggable(handler, "SharedMem::GorvaFile"), directory_(root.path()), base_(root.base()) {}

GorvaFile::GorvaFile(Tolo::Platform::DebugHandler& handler, std::string directory)
   : Tolo::Debuggable(handler, "SharedMem::GorvaFile"), directory_(std::move(directory)) {}

GorvaFile::~GorvaFile() = default;

GorvaId GorvaFile::read() const {
   std::string text;
   if (!Mem::readFile(path(), text)) return GorvaId();
   U32 id = 0;
   if (!parse(text, id)) {
      TOLO_DEBUG(debugHandler(), 0, "GorvaFile::read() " << path() << " does not hold an identity");
      return GorvaId();
   }
   return GorvaId(id);
}

void GorvaFile::write(GorvaId id) const {
   std::ostringstream os;
   os << magic << ' ' << id.value() << ' ' << checksumOf(id.value()) << '\n';
   std::string error;
   bool written = false;
   {
      Mem::OpenDirectory const dir(directory_, base_, Mem::DirAccess::writer, true, error);
      // A negative descriptor short-circuits the write and leaves written false, so both failures
      // share the throw below.
      written = dir.fd() >= 0 && Mem::writeFileAtomicAt(dir.fd(), directory_, fileName, os.str(), &error);
   }
   if (!written) {
      std::string text = "GorvaFile::write() " + error;
      TOLO_DEBUG(debugHandler(), 0, text);
      throw Tolo::InvalidInitializeException(text);
   }
   TOLO_DEBUG(debugHandler(), 3, "GorvaFile::write() " << path() << " gorvaId:" << id);
}

bool GorvaFile::validate(GorvaId id, std::string* reason) const {
   GorvaId stored = read();
   // Two zero identities compare equal, so without valid() a missing file would pass against an
   // expected 0.
   if (stored == id && id.valid()) return true;
   std::ostringstream os;
   os << "GorvaFile::validate() " << path() << " holds gorvaId:" << stored << " expected:" << id;
   TOLO_DEBUG(debugHandler(), 0, os.str());
   if (reason) *reason = os.str();
   return false;
}

bool GorvaFile::remove() const { return Mem::removeFileAt(directory_, fileName); }

} // namespace SharedMem
