// Trund::SlabReader: a reading process's read-only view of one slab file, and
// Trund::ReaderAllocator, the slab readers of a table, one per size class, each built on first use.
//
// A slab reader maps the file lazily, follows the writer's resizes by the versioned entry count,
// and copies one entry's payload out within the bounds of the entry and of the mapping. It
// trusts nothing it reads: the entry size must be the one this build uses for the class, the
// count must be covered by the file, and the entry must be occupied with a payload that fits.
// A copied payload is only a value once the owning slot's version confirms it (the slot reader
// table does that).
#pragma once
#include <array>
#include <memory>
#include "Trund/Slab.h"

namespace Trund {

class SlabReader : public Slab {
public:
   SlabReader(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root, U32 classNo,
              U32 maxPayload);
   ~SlabReader() override;

   // Maps the slab header; false when the file does not exist and `mustExist` is false.
   bool attach(bool mustExist);
   // Checks the header against `gorva`; raises Tolo::CorruptionDetectedException on failure (and
   // unmaps, so that the next use attaches afresh).
   void validate(SharedMem::GorvaId gorva);
   // Remaps when the writer changed the entry count; true when it remapped.
   bool doResize();
   // Copies the payload of entry `index` into `buffer` (room for maxPayload() bytes) and answers
   // its size.
   U32 getValue(U32 index, void* buffer);
   void detach() override;

   // Attached and validated: ready to read.
   bool ready() const { return attached() && validated_; }
   U32 maxPayload() const { return maxPayload_; }
   // The entry size learnt from the file (0 until validated).
   U32 entrySize() const { return entrySize_; }
   Mem::VerU32 mapped() const { return mapped_; }
   U64 reads() const { return reads_; }

   static std::string nameOf(U32 cls) { return "SlabReader-" + std::to_string(cls) + "-?"; }

private:
   U32 maxPayload_;
   U32 entrySize_ = 0;
   bool validated_ = false;
   Mem::VerU32 mapped_{~0u, 0};
   U64 reads_ = 0;
};

class ReaderAllocator : public Tolo::Debuggable {
public:
   // Nothing is built or mapped, unless the handler traces at level 5: then the 32 slab readers
   // are built here, so that the traces of their making and detaching are those of readers built
   // all up front.
   ReaderAllocator(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root,
                   SizeClasses classes);
   ~ReaderAllocator() override;

   // The slab reader of `cls`, built when it was not yet.
   SlabReader& slab(U32 cls) const;
   // The slab reader of `cls` if it was built, else null.
   SlabReader* built(U32 cls) const { return slabs_.at(cls).get(); }
   SizeClasses classes() const { return classes_; }

   // The identity the slab readers are validated with (the writer's, from its "gorva" file).
   SharedMem::GorvaId gorva() const { return gorva_; }
   void gorvaIs(SharedMem::GorvaId gorva) { gorva_ = gorva; }

   // The slab reader of `cls`, attached and validated when it was not yet.
   SlabReader& ready(U32 cls);
   // Detaches every slab reader built.
   void detach();

private:
   SizeClasses classes_;
   Glima::RootPath root_;
   SharedMem::GorvaId gorva_;
   mutable std::array<std::unique_ptr<SlabReader>, numSizeClasses> slabs_;
};

} // namespace Trund
