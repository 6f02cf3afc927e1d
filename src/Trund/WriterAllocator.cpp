#include "Trund/WriterAllocator.h"

#include "Mem/RootPath.h"
#include "Tolo/Exception.h"

namespace Trund {

WriterAllocator::WriterAllocator(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root,
                                 SizeClasses classes, bool localMem, SlabWriter::EntryMoved moved)
   : Tolo::Debuggable(handler, "WriterAllocator"),
     classes_(classes),
     root_(root),
     directory_(root.path()),
     localMem_(localMem),
     moved_(std::move(moved)) {
   if (handler.enabled(5)) {
      for (U32 i = 0; i < numSizeClasses; ++i) slab(i);
   }
}

WriterAllocator::~WriterAllocator() = default;

SlabWriter& WriterAllocator::build(U32 cls) const {
   std::unique_ptr<SlabWriter>& s = slabs_.at(cls);
   if (!s) s = std::make_unique<SlabWriter>(debugHandler(), root_, cls, classes_.maxPayload(cls), localMem_, moved_);
   return *s;
}

void WriterAllocator::maybeAttach(SlabWriter& slab) {
   if (slab.attached()) return;
   if (slab.attach(gorva_)) {
      throw Tolo::CorruptionDetectedException("SlabWriter::maybeAttach() corrupted slab: " +
                                              slab.name() + " was detected when lazily attaching");
   }
}

unsigned char* WriterAllocator::alloc(U32 size, Offset& out) {
   if (size == 0) {
      TOLO_ASSERT_FAIL(&debugHandler(),
                       "WriterAllocator::alloc() doing an allocation of size 0 is forbidden");
   }
   if (size > classes_.maxSize) {
      TOLO_ASSERT_FAIL(&debugHandler(), "Unhandled allocation size: " << size);
   }
   U32 cls = classes_.classOf(size);
   SlabWriter& s = slab(cls);
   maybeAttach(s);
   if (size > s.maxPayload()) {
      TOLO_ASSERT_FAIL(&debugHandler(), s.name() << "::alloc() requested payloadSize:" << size
                                                 << ", but max payloadSize:" << s.maxPayload());
   }
   s.checkHeader("alloc");
   U32 index = 0;
   unsigned char* entry = s.allocEntry(size, index);
   out = Offset(cls, index);
   return entry;
}

void WriterAllocator::dealloc(Offset offset) {
   SlabWriter& s = slab(offset.slab());
   maybeAttach(s);
   s.checkHeader("dealloc");
   s.dealloc(offset.index());
}

namespace {

// The size classes that have a slab file among `names` (bit i: slab i).
U32 classesNamed(std::vector<std::string> const& names) {
   static_assert(numSizeClasses <= 32);
   U32 present = 0;
   for (std::string const& name : names) {
      // "slab<class>", the class written as fileNameOf() writes it (no leading zero).
      if (name.size() < 5 || name.size() > 6 || name.compare(0, 4, "slab") != 0) continue;
      U32 cls = 0;
      bool digits = name[4] != '0' || name.size() == 5;
      for (std::size_t k = 4; digits && k < name.size(); ++k) {
         digits = name[k] >= '0' && name[k] <= '9';
         cls = cls * 10 + U32(name[k] - '0');
      }
      if (digits && cls < numSizeClasses && name == Slab::fileNameOf(cls)) present |= 1u << cls;
   }
   return present;
}

} // namespace

U32 WriterAllocator::filesPresent() const {
   U32 present = 0;
   if (localMem_) return present;
   std::vector<std::string> names;
   if (!Mem::listDirectory(directory_, names)) {
      for (U32 i = 0; i < numSizeClasses; ++i) {
         if (slab(i).region().fileExists()) present |= 1u << i;
      }
      return present;
   }
   return classesNamed(names);
}

void WriterAllocator::detach() {
   for (auto& s : slabs_) {
      if (s) s->detach();
   }
}

void WriterAllocator::cleanup() {
   // Only the slab files the directory lists are removed (a re-format cleans up every time, and
   // most of the 32 classes never had a file): one listing instead of a removal of each name,
   // each name when the directory cannot be listed. A class without a file only traces, and its
   // slab writer is built for that only when the trace is on.
   U32 present = ~0u;
   std::vector<std::string> names;
   if (!localMem_ && Mem::listDirectory(directory_, names)) present = classesNamed(names);
   bool const traced = debugHandler().enabled(3);
   for (U32 i = 0; i < numSizeClasses; ++i) {
      bool const there = (present & (1u << i)) != 0;
      if (there || traced) slab(i).cleanup(there);
   }
}

bool WriterAllocator::rehomeFiles(std::string& error) {
   for (auto& slab : slabs_) {
      if (slab && !slab->rehome(error)) return false;
   }
   return true;
}

bool WriterAllocator::filesInPlace() const {
   for (auto const& slab : slabs_) {
      if (slab && slab->attached() && !slab->region().fileIsMapped()) return false;
   }
   return true;
}

} // namespace Trund
