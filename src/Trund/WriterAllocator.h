// Trund::WriterAllocator: the table writer's slab storage: one slab writer per size class, built
// and attached lazily on first use, and the restart identity the slabs are formatted under. A
// class never used has no slab writer: it has nothing mapped, and the allocator answers for it
// what its slab writer would (not attached, no file to check, nothing to detach).
#pragma once
#include <array>
#include <memory>
#include "Trund/SlabWriter.h"

namespace Trund {

class WriterAllocator : public Tolo::Debuggable {
public:
   // The slab storage of a table whose serialised values hold at most `classes.maxSize` bytes;
   // `moved` is handed to every slab writer. Nothing is built or mapped, unless the handler traces
   // at level 5: then the 32 slab writers are built here, so that the traces of their making and
   // detaching are those of a storage that builds them all up front.
   WriterAllocator(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root,
                   SizeClasses classes, bool localMem, SlabWriter::EntryMoved moved);
   ~WriterAllocator() override;

   // An entry for a payload of `size` bytes (1 to the largest size); `out` names it. The caller
   // writes the owner record and the payload (at entry + 8).
   unsigned char* alloc(U32 size, Offset& out);
   // Attaches the slab on first use; a slab file that had to be re-formatted is corruption, since
   // slots may refer into it.
   void maybeAttach(SlabWriter& slab);
   // The occupied entry `offset` names, attaching its slab when needed.
   unsigned char* lookup(Offset offset) {
      SlabWriter& s = slab(offset.slab());
      if (!s.attached()) [[unlikely]]
         maybeAttach(s);
      return s.lookup(offset.index());
   }
   // Frees the entry `offset` names.
   void dealloc(Offset offset);

   // The slab writer of `cls`, built when it was not yet (a class out of range raises
   // std::out_of_range).
   SlabWriter& slab(U32 cls) const {
      if (cls < numSizeClasses) [[likely]] {
         if (SlabWriter* s = slabs_[cls].get()) [[likely]]
            return *s;
      }
      return build(cls);
   }
   // The slab writer of `cls` if it was built, else null.
   SlabWriter* built(U32 cls) const { return slabs_.at(cls).get(); }
   SizeClasses classes() const { return classes_; }

   SharedMem::GorvaId gorva() const { return gorva_; }
   void gorvaIs(SharedMem::GorvaId gorva) { gorva_ = gorva; }

   // Makes every attached slab's file again when it was removed (Slab::rehome). False with the
   // reason of the first that cannot be made.
   bool rehomeFiles(std::string& error);
   // Whether every attached slab's file is the one mapped.
   bool filesInPlace() const;
   // Which size classes have a file in the table's directory (bit i: slab i), from one listing of
   // the directory instead of a look-up of each of the 32 names (each slab's own look-up when the
   // directory cannot be listed). Nothing when the slabs live in local memory.
   U32 filesPresent() const;
   // Detaches every slab built.
   void detach();
   // Removes every slab file (each class traces its clean-up).
   void cleanup();

private:
   // slab() of a class not yet built (or out of range).
   SlabWriter& build(U32 cls) const;

   SizeClasses classes_;
   Glima::RootPath root_;
   std::string directory_;
   bool localMem_;
   SlabWriter::EntryMoved moved_;
   SharedMem::GorvaId gorva_;
   mutable std::array<std::unique_ptr<SlabWriter>, numSizeClasses> slabs_;
};

} // namespace Trund
