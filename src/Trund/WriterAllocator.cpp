#include "Trund/WriterAllocator.h"

#include "Tolo/Exception.h"

namespace Trund {

WriterAllocator::WriterAllocator(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root,
                                 SizeClasses classes, bool localMem, SlabWriter::EntryMoved moved)
   : Tolo::Debuggable(handler, "WriterAllocator"), classes_(classes) {
   for (U32 i = 0; i < numSizeClasses; ++i) {
      slabs_[i] = std::make_unique<SlabWriter>(handler, root, i, classes_.maxPayload(i), localMem,
                                               moved);
   }
}

WriterAllocator::~WriterAllocator() = default;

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
   SlabWriter& s = *slabs_[cls];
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

unsigned char* WriterAllocator::lookup(Offset offset) {
   SlabWriter& s = *slabs_[offset.slab()];
   maybeAttach(s);
   return s.lookup(offset.index());
}

void WriterAllocator::dealloc(Offset offset) {
   SlabWriter& s = *slabs_[offset.slab()];
   maybeAttach(s);
   s.checkHeader("dealloc");
   s.dealloc(offset.index());
}

void WriterAllocator::detach() {
   for (auto& s : slabs_) s->detach();
}

void WriterAllocator::cleanup() {
   for (auto& s : slabs_) s->cleanup();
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
