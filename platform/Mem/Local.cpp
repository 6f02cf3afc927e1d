/*
 * Provides zero-filled private memory in whole pages, from the C heap or from an anonymous
 * mapping. Attaching and resizing record base, size and kind together, and release() relies on
 * that kind to choose between free and munmap before it resets all three. A failed operation
 * reports through failure() and then returns null, so callers must test the result. Heap regions
 * can carry a guard word just past their end, which is compared on resize and detach to reveal
 * overruns.
 */
#include "Mem/Local.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include "Tolo/Exception.h"

namespace Mem {

namespace {
std::size_t hostPageSize() {
   // Set on the first call, so the value is ready whatever order the units initialise in.
   static std::size_t const size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
   return size;
}
} // namespace

std::size_t const pageSize_ = hostPageSize();

char const* const Local::HEAP = "heap";
char const* const Local::ANONYMOUS = "anonymous";

namespace {

constexpr U64 heapGuardWord = 0x6d656d4775617264ull; // "memGuard"
constexpr std::size_t heapGuardSize = sizeof(U64);

// Anonymous regions of at least this size ask for transparent huge pages: a shadow's slot array
// and bucket array are walked at random, and with small pages nearly every step misses the TLB.
constexpr std::size_t hugePageAdviceSize = std::size_t(2) << 20;

// Advice only: where the kernel has no huge pages for the region it keeps small ones.
void adviseHugePages(void* base, std::size_t bytes) {
   if (bytes >= hugePageAdviceSize) (void)::madvise(base, bytes, MADV_HUGEPAGE);
}

// The error number is a parameter because building the text could itself change errno.
std::string errnoText(char const* what, std::size_t size, int err) {
   return std::string(what) + " of " + std::to_string(size) + " bytes failed: " + std::strerror(err);
}

} // namespace

std::size_t pageRound(std::size_t size) {
   if (size == 0) return 0;
   // Not pageSize_ itself: this may run from another unit's static initialisation.
   std::size_t const page = hostPageSize();
   // Dividing first avoids the wrap that adding page - 1 could cause near the maximum. With
   // 4096-byte pages, 5000 gives 1 + 1 = 2 pages, so 8192 bytes.
   std::size_t pages = size / page + (size % page ? 1 : 0);
   return multiplyOverflowCheck(pages, page);
}

std::size_t multiplyOverflowCheck(std::size_t a, std::size_t b) {
   std::size_t r;
   if (__builtin_mul_overflow(a, b, &r)) {
      throw Tolo::MemoryResourceException("Mem::multiplyOverflowCheck() " + std::to_string(a) + " * " +
                                          std::to_string(b) + " overflows");
   }
   return r;
}

Local::Local(bool useHeap, U32 flags) : Tolo::Debuggable("Mem::Local"), flags_(flags), useHeap_(useHeap) {}

Local::Local(Tolo::Platform::DebugHandler& handler, bool useHeap, U32 flags)
   : Tolo::Debuggable(handler, "Mem::Local"), flags_(flags), useHeap_(useHeap) {}

// Any derived part is already destroyed here, so the call names this class's own detach.
Local::~Local() { Local::detach(); }

void* Local::attach(std::size_t size, Mode mode) { return localAttach(size, mode); }

void* Local::resize(std::size_t size) { return localResize(size); }

void Local::detach() { release(); }

std::string Local::getFilename() const { return useHeap_ ? HEAP : ANONYMOUS; }

// Turns the overflow exception into failure() and a result of 0. Callers deal with a requested
// size of 0 beforehand, so 0 from here can only mean failure.
std::size_t Local::roundedSize(std::size_t size) {
   try {
      return pageRound(size);
   } catch (Tolo::MemoryResourceException const& e) {
      failure(e.message());
      return 0;
   }
}

// Finds the guard through base_ and size_, so it must run before either changes or the block is
// freed. A mismatch is only logged; the operation goes on.
void Local::checkHeapGuard(char const* operation) const {
   if (heapCheck_ && std::memcmp(static_cast<char*>(base_) + size_, &heapGuardWord, heapGuardSize) != 0) {
      TOLO_DEBUG(debugHandler(), 0, "Mem::Local::" << operation << "() heap guard overwritten past " << size_
                                                   << " bytes");
   }
}

void* Local::localAttach(std::size_t size, Mode mode) {
   // The old region goes first, so a failed attach leaves nothing attached.
   release();
   lastError_.clear();
   mode_ = mode;
   if (size == 0) {
      failure("cannot attach a region of 0 bytes");
      return nullptr;
   }
   std::size_t const bytes = roundedSize(size);
   if (bytes == 0) return nullptr;
   if (useHeap_) {
      std::size_t total = bytes + (heapCheck_ ? heapGuardSize : 0);
      if (total < bytes) {
         failure("heap region too large");
         return nullptr;
      }
      // calloc clears the block, matching the zero pages of an anonymous mapping.
      void* p = std::calloc(1, total);
      if (!p) {
         failure(errnoText("calloc", total, ENOMEM));
         return nullptr;
      }
      base_ = p;
      // The guard is not counted: a request for 5000 bytes with 4096-byte pages records 8192,
      // allocates 8200 and puts the guard at offset 8192.
      size_ = bytes;
      kind_ = Kind::heap;
      if (heapCheck_) std::memcpy(static_cast<char*>(p) + bytes, &heapGuardWord, heapGuardSize);
      return base_;
   }
   int prot = mode == readOnly ? PROT_READ : PROT_READ | PROT_WRITE;
   int mflags = MAP_PRIVATE | MAP_ANONYMOUS | ((flags_ & FLAG_POPULATE) ? MAP_POPULATE : 0);
   void* p = ::mmap(nullptr, bytes, prot, mflags, -1, 0);
   if (p == MAP_FAILED) {
      failure(errnoText("mmap", bytes, errno));
      return nullptr;
   }
   adviseHugePages(p, bytes);
   base_ = p;
   size_ = bytes;
   kind_ = Kind::anonymous;
   return base_;
}

void* Local::localResize(std::size_t size) {
   lastError_.clear();
   // Resizing to 0 detaches and returns null without calling failure().
   if (size == 0) {
      release();
      return nullptr;
   }
   if (kind_ == Kind::none) return localAttach(size, mode_);
   std::size_t const bytes = roundedSize(size);
   if (bytes == 0) return nullptr;
   // Growth within the last page changes nothing: 5000 and 6000 bytes both round to 8192 with
   // 4096-byte pages.
   if (bytes == size_) return base_;
   if (kind_ == Kind::heap) {
      checkHeapGuard("resize");
      std::size_t total = bytes + (heapCheck_ ? heapGuardSize : 0);
      // When realloc fails the old block survives, so base_ and size_ are left describing it.
      void* p = std::realloc(base_, total);
      if (!p) {
         failure(errnoText("realloc", total, ENOMEM));
         return nullptr;
      }
      // realloc leaves the added bytes undefined. Clearing from the old size also wipes the old
      // guard word, which would otherwise show up as data.
      if (bytes > size_) std::memset(static_cast<char*>(p) + size_, 0, bytes - size_);
      if (heapCheck_) std::memcpy(static_cast<char*>(p) + bytes, &heapGuardWord, heapGuardSize);
      base_ = p;
      size_ = bytes;
      return base_;
   }
   if (kind_ == Kind::anonymous) {
      // The mapping may move, so pointers into the old region must not be used after a successful
      // resize.
      void* p = ::mremap(base_, size_, bytes, MREMAP_MAYMOVE);
      if (p == MAP_FAILED) {
         failure(errnoText("mremap", bytes, errno));
         return nullptr;
      }
      // Repeated because growth may have just taken the region past the 2 MB threshold.
      adviseHugePages(p, bytes);
      base_ = p;
      size_ = bytes;
      return base_;
   }
   failure("Mem::Local::resize() of a file mapping");
   return nullptr;
}

void Local::release() {
   switch (kind_) {
   case Kind::none:
      break;
   case Kind::heap:
      checkHeapGuard("detach");
      std::free(base_);
      break;
   case Kind::anonymous:
   case Kind::file:
      ::munmap(base_, size_);
      break;
   }
   // Unmapping does not close a descriptor, so it is closed separately.
   if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
   }
   // With everything reset, a second release, such as the destructor's after an explicit detach,
   // finds nothing to free.
   base_ = nullptr;
   size_ = 0;
   kind_ = Kind::none;
}

} // namespace Mem
