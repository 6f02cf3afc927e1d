// Glima::GlimaBase: the interface of every implementation a table front can own (the writer, the
// process-local temporary writer, the direct reader, the shadow and the stand-by).
//
// The default bodies make an implementation that does not override them read-only: writes,
// removes, direct writes, validation and clean-up are refused with Tolo::NoPermissionException,
// and counters it does not keep are refused with Tolo::UnimplementedException. Nothing changes
// before a refusal is raised. Implementations derive from Tolo::Debuggable first and from this
// interface second.
//
// lookup() answers the address of the found value, or of the implementation's default value with
// `found` false; first() and next() fill the output value and the hint and answer whether an
// entry was found. mountStatus() is 0 when not mounted, 1 when mounted (a shadow: 1 while it
// synchronises, 2 once its first synchronisation has completed).
#pragma once
#include <string>
#include "Glima/Counters.h"
#include "Glima/GlimaType.h"
#include "Glima/IterHint.h"
#include "Glima/RootPath.h"
#include "Kiv/Types.h"
#include "SharedMem/GorvaId.h"
#include "SharedMem/VersionAnchor.h"

namespace Glima {

// A writer's mark of one entry: the slot holding it and that slot's version word when the mark
// was taken. Every change of a slot's entry and every release of the slot changes the word, so a
// slot that still holds the same key under the same word holds the entry unchanged.
struct EntryMark {
   U32 slot = ~0u;
   U32 version = 0;
};

// The refusals of the default bodies, shared by every instantiation.
struct GlimaBaseRefusal {
   [[noreturn]] static void noPermission(char const* text);
   [[noreturn]] static void unimplemented(char const* text);
};

template <typename K, typename V, typename OpsT>
class GlimaBase {
public:
   using Key = K;
   using Value = V;
   using Ops = OpsT;

   GlimaBase() = default;
   GlimaBase(GlimaBase const&) = delete;
   GlimaBase& operator=(GlimaBase const&) = delete;
   virtual ~GlimaBase() = default;

   virtual bool initialize() = 0;
   virtual void detach() = 0;
   virtual bool validate() { GlimaBaseRefusal::noPermission("validate to read-only Glima table"); }
   virtual bool validateFiles() { GlimaBaseRefusal::noPermission("validateFiles to read-only Glima table"); }
   virtual void cleanup() { GlimaBaseRefusal::noPermission("cleanup to read-only Glima table"); }
   // The stored value (an existing key is overwritten when `overwrite` is set).
   virtual V const* write(V const&, bool) { GlimaBaseRefusal::noPermission("write to read-only Glima table"); }
   // True when the key was present; the removed value is copied into the second argument.
   virtual bool remove(K const&, V&) { GlimaBaseRefusal::noPermission("remove to read-only Glima table"); }
   virtual V const* lookup(K const& key, bool& found, void* buffer) const = 0;
   // The same three operations for a caller that has the key's hash() already (`hash` must be
   // it): the same results and checks, without hashing the key again. An implementation that
   // does not index by the hash forwards to the operation above.
   virtual V const* lookupHashed(K const& key, U32 hash, bool& found, void* buffer) const {
      (void)hash;
      return lookup(key, found, buffer);
   }
   virtual V const* writeHashed(V const& value, U32 hash, bool overwrite) {
      (void)hash;
      return write(value, overwrite);
   }
   virtual bool removeHashed(K const& key, U32 hash, V& value) {
      (void)hash;
      return remove(key, value);
   }
   // removeHashed() for a caller that wants no copy of the removed value: the same removal,
   // checks and reports (a stored form that does not read back is corruption, as there), the
   // value not copied out. True when the key was present.
   virtual bool discardHashed(K const& key, U32 hash) {
      V removed{};
      return removeHashed(key, hash, removed);
   }
   // The mark of the entry of `key` (`hash` its hash()), for a caller that remembers what it
   // wrote and asks later whether it is still there unchanged (unchanged()): false when the key
   // is absent or the implementation keeps no marks (every one but the writer's).
   virtual bool markOf(K const& key, U32 hash, EntryMark& mark) {
      (void)key, (void)hash, (void)mark;
      return false;
   }
   // Whether the entry `mark` was taken of is the entry of `key` still, unchanged: its slot is
   // in range and occupied, holds `key`, and carries the marked version word. False for an
   // implementation that keeps no marks. Marks of a table attached again (a mount, a re-format)
   // mean nothing: the caller takes new ones.
   virtual bool unchanged(K const& key, EntryMark mark) {
      (void)key, (void)mark;
      return false;
   }
   // The mark of the entry the implementation's last write()/writeHashed() stored, taken as that
   // write finished: slot ~0 from an implementation that keeps no marks, or before any write.
   // Anything done since may have changed the entry: a caller checks it with unchanged().
   virtual EntryMark lastWrite() const { return EntryMark(); }
   virtual bool first(V& value, IterHint& hint) const = 0;
   virtual bool next(K const& key, V& value, IterHint& hint) const = 0;
   virtual U32 members() const = 0;
   virtual U32 minSize() const = 0;
   virtual U32 maxSize() const = 0;
   virtual U32 capacity() const = 0;
   virtual GlimaType type() const = 0;
   virtual V* directWrite(K const&) { GlimaBaseRefusal::noPermission("write to read-only Glima table"); }
   virtual V* directUpdate(K const&) { GlimaBaseRefusal::noPermission("write to read-only Glima table"); }
   virtual void directCommit() { GlimaBaseRefusal::noPermission("write to read-only Glima table"); }
   virtual V const* directLookup(K const& key, bool& found, void* buffer) const {
      return lookup(key, found, buffer);
   }
   virtual Writer::Counters writerCounters() const {
      GlimaBaseRefusal::unimplemented("writerCounters() not implemented");
   }
   virtual Reader::Counters readerCounters() const {
      GlimaBaseRefusal::unimplemented("readerCounters() not implemented");
   }
   virtual void notifying(bool) {}
   virtual void yieldTimeIs(double const&) {}
   virtual void sampleIs(unsigned) {}
   virtual U64 sequence() const { return 0; }
   virtual bool clientQuiesced(std::string const&) const {
      GlimaBaseRefusal::unimplemented("clientQuiesced() not implemented");
   }
   virtual bool quiesced() const { return false; }
   virtual bool connected() const { return false; }
   virtual RootPath rootPath() const = 0;
   virtual std::string glimaName() const = 0;
   virtual int mountStatus() const = 0;
   virtual SharedMem::GorvaId gorvaId() const { return SharedMem::GorvaId(); }
   virtual void validateVersionAnchor() const = 0;
   virtual Mem::CacheVersionAnchor getCacheVersionAnchor() const {
      GlimaBaseRefusal::unimplemented("getCacheVersionAnchor() not implemented");
   }
};

} // namespace Glima
