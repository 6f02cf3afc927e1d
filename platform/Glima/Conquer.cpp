/*
 * Judges and traces the header of a queue file and holds the pair of regions, conquer0 and
 * conquer1, that make up one queue. Nothing is mapped here: the constructor only sets the regions
 * up, ConquerWriter maps and fills them, and detach() releases both. The header checks work on
 * fields alone and do not look at the queue entries.
 */
#include "Glima/Conquer.h"

#include <sstream>
#include "Tolo/Util.h"

namespace Glima {

U64 Conquer::Header::magicWord() const { return Tolo::Util::magicWord(magic); }

// The tests run in order and the first that fails decides `reason`, which stays untouched on
// success. The size comes first because the caller's mapping must cover the fields the later tests
// judge.
bool Conquer::Header::validate(std::size_t fileSize, SharedMem::GorvaId const& wanted, std::string& reason) const {
   std::ostringstream os;
   if (fileSize < minMapping) {
      os << "Conquer::Header::validate() bad file size: " << fileSize << " wanted: " << minMapping;
   } else if (magicWord() != Tolo::Util::magicWord(magicText)) {
      os << "Conquer::Header::validate() bad magic: 0x" << std::hex << magicWord() << " wanted: 0x"
         << Tolo::Util::magicWord(magicText);
   } else if (version != formatVersion) {
      os << "Conquer::Header::validate() bad version: " << version << " wanted: " << formatVersion;
   } else if (wanted.value() != 0 && gorva != wanted.value()) {
      os << "Conquer::Header::validate() bad gorva:" << std::hex << gorva << " wanted:" << wanted.value();
   } else if (activeTable > 1) {
      os << "Conquer::Header::validate() bad active table id: " << activeTable;
   } else if (corralEnd != 0 && (corralStart == 0 || corralEnd < corralStart)) {
      os << "Conquer::Header::validate() bad corral corralStart:" << corralStart << " corralEnd:" << corralEnd;
   } else if (corralStart > sequence + 1 || corralEnd > sequence) {
      // A corral that has just opened starts one past the latest sequence, hence the + 1: with
      // sequence 40, a start of 41 and an end of 0 pass, while a start of 42 or an end of 41
      // fails.
      os << "Conquer::Header::validate() corral corralStart:" << corralStart << " corralEnd:" << corralEnd
         << " beyond sequence:" << sequence;
   } else {
      return true;
   }
   reason = os.str();
   return false;
}

void Conquer::Header::trace(Tolo::Platform::DebugHandler& handler, std::string const& fileName) const {
   TOLO_DEBUG(handler, 3, "Conquer::Header() " << fileName << " magic:0x" << std::hex << magicWord() << std::dec
                             << " version:" << version << " gorva:0x" << std::hex << gorva << std::dec
                             << " minSeq:" << minSeq << " sequence:" << sequence << " generation:" << generation
                             << " activeTable:" << activeTable << " corralStart:" << corralStart
                             << " corralEnd:" << corralEnd);
}

std::string Conquer::fileNameOf(U32 id) { return "conquer" + std::to_string(id); }

Conquer::Conquer(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, bool localMem)
   : Tolo::Debuggable(handler, "Conquer"), root_(root), primary_(handler, root, fileNameOf(0), localMem),
     secondary_(handler, root, fileNameOf(1), localMem) {}

Conquer::~Conquer() = default;

void Conquer::detach() {
   primary_.detach();
   secondary_.detach();
}

} // namespace Glima
