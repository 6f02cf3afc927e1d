// Glima::GlimaMap: the front through which one process uses one shared-memory table (one front
// per table and process). It keeps the table's identity and settings, owns exactly one
// implementation (Glima::GlimaBase) at a time and forwards every operation to it:
//
//   writer               Glima::GlimaWriter, the one process that changes the table
//   reader               Glima::GlimaReader, the direct lock-free reader
//   shadow, keyshadow    a process-local copy kept from the writer's notification queue
//   before the mount     Glima::GlimaTemporary, a writer in process-local memory (table members)
//   reading, unattached  Glima::GlimaBaseDummy, the stand-by: an empty table
//
// Besides forwarding, the front holds the owner's change callbacks (Glima::Notify, twice: the
// owner's and the active set that implementations fire), tells the host whether the collection is
// ready (the ready callback given to init; without one the front runs in synchronous mode), and is
// the one place where corruption of a table is reported (corruptionDetected): a writer front
// raises it to the caller, a reading front detaches to its stand-by and leaves the table's
// "corruption-detected" marker for the writer, which validates its files and re-formats the
// table when they are bad (readers then remount on the new identity).
//
// A reading front is kept mounted by its Glima::GlimaMap::ReaderMounter: it watches the table's
// "gorva" file, detaches and attaches again when the writer's restart identity changes or when the
// files the front maps are no longer the table's (a writer that made its removed table directory
// again keeps its identity), and while the front is not fully attached retries every 60 seconds
// on the event loop's timer. A shared
// writer front holds the platform's writer sentry instead (the table's writer lock, and the
// watch for corruption reports).
//
// Everything runs on the process's event loop; the front takes no lock. Traces go to the table's
// debug handler: level 1 lifecycle, 2 attach progress and destruction, 5 every forwarded
// operation.
#pragma once
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include "Glima/ControlBase.h"
#include "Glima/GlimaBase.h"
#include "Glima/GlimaBaseDummy.h"
#include "Glima/GlimaReader.h"
#include "Glima/GlimaShadow.h"
#include "Glima/GlimaWriter.h"
#include "Glima/MapDescriptor.h"
#include "Glima/Util.h"
#include "Mem/WatchDescriptor.h"
#include "Mem/WriterLock.h"
#include "Mem/WriterSentry.h"
#include "SharedMem/GorvaFile.h"
#include "Tolo/DebugHandler.h"
#include "Tolo/EventLoop.h"
#include "Tolo/Exception.h"

namespace Glima {

// The "CANARY: " records of the system log (facility local5, priority debug, options LOG_PID and
// LOG_NDELAY, format "%s"). Tests replace the writer of the records to capture them.
struct CanaryLog {
   using Sink = std::function<void(std::string const&)>;
   static void write(std::string const& text);
   // An empty sink restores the system log.
   static void sinkIs(Sink sink);
};

// The parts of the front that do not depend on the key and value types.
struct GlimaMapBase {
   // The remount period of a reading front that is not fully attached.
   static constexpr float remountPeriod = 60.0f;
   // True when the environment variable "Q7_CHROOT" is set (any value).
   static bool chrooted();
};

// The five change callbacks of a table, in this order: the collection as a whole became available
// (only in asynchronous mode, from advertiseCollectionReady), a value was stored or changed, a key
// was stored or changed, a key was removed, the mount status changed. Each defaults to a callback
// that does nothing.
template <typename K, typename V>
struct Notify {
   using Collection = std::function<void()>;
   using ValueFn = std::function<void(V const&)>;
   using KeyFn = std::function<void(K const&)>;
   using MountStatus = std::function<void()>;

   Notify(Collection collection = [] {}, ValueFn value = [](V const&) {}, KeyFn key = [](K const&) {},
          KeyFn keyDel = [](K const&) {}, MountStatus mountStatus = [] {})
      : notifyCollection(std::move(collection)), notifyValue(std::move(value)), notifyKey(std::move(key)),
        notifyKeyDel(std::move(keyDel)), notifyMountStatus(std::move(mountStatus)) {}

   Collection notifyCollection;
   ValueFn notifyValue;
   KeyFn notifyKey;
   KeyFn notifyKeyDel;
   MountStatus notifyMountStatus;
};

template <typename K, typename V, typename OpsT>
class GlimaMap : public ControlBase, public Mem::WriterSentry::Notifiee, protected GlimaMapBase {
public:
   using Impl = GlimaBase<K, V, OpsT>;
   using NotifyT = Notify<K, V>;
   using Dummy = GlimaBaseDummy<K, V, OpsT>;
   using ReaderT = GlimaReader<K, V, OpsT>;
   using WriterT = GlimaWriter<K, V, OpsT>;
   using TemporaryT = GlimaTemporary<K, V, OpsT>;
   using ShadowT = GlimaShadow<K, V, GlimaMap, OpsT>;
   class ReaderMounter;

   GlimaMap() = default;
   GlimaMap(GlimaMap const&) = delete;
   GlimaMap& operator=(GlimaMap const&) = delete;

   // ---- virtual operations, in slot order

   void validateVersionAnchor() const override { impl_->validateVersionAnchor(); }
   Mem::CacheVersionAnchor getCacheVersionAnchor() const override { return impl_->getCacheVersionAnchor(); }
   bool compareVersionAnchor(Mem::CacheVersionAnchor const& anchor) const override {
      Mem::CacheVersionAnchor mine = getCacheVersionAnchor();
      return anchor.version == mine.version && anchor.offset == mine.offset;
   }

   void init(Mem::CollectionDescriptor const& descriptor, ReadyCallback readyCallback) override {
      MapDescriptor const& md = dynamic_cast<MapDescriptor const&>(descriptor);
      if (md.cleanupFirstFlag() && impl_) impl_->cleanup();
      TOLO_DEBUG(debugHandler(), 1, "GlimaMap::init() name:" << name_ << " " << md);
      if (initialized_) {
         std::ostringstream os;
         os << "GlimaMap::init() name:" << name_ << " already initialized with " << md_;
         if (md == md_) {
            TOLO_DEBUG(debugHandler(), 1, os.str());
            return;
         }
         throw Tolo::InvalidInitializeException(os.str());
      }
      if (md.useHeap() && !md.local()) {
         throw Tolo::InvalidInitializeException("GlimaMap::init() cannot initialize collection " + name_ +
                                                " heap allocation in non-local mode not allowed");
      }
      if (md.mode() == writer && md.size() == 0) {
         throw Tolo::InvalidInitializeException(std::string("GlimaMap::init() 0 is not a valid initialization size ") +
                                                "for collection " + name_ + " in writer mode");
      }
      bool const synchronous = !readyCallback;
      if (!synchronous && !notifying_) {
         TOLO_ASSERT_FAIL(&debugHandler(), "GlimaMap::init() notifications unexpectedly disabled prior "
                                              << " to initialization with asynchronous mode");
      }
      if constexpr (OpsT::variableSize) {
         if (md.mode() == shadow) {
            throw Tolo::InvalidInitializeException(
               "GlimaMap::init() cannot initialize collection " + name_ + " with " + ValueTypeName<V>::get() +
               " mounted in 'shadow' mode not supported: only 'keyshadow' and 'reader' are currently supported "
               "for dynamic values");
         }
      }
      // Checked before anything is released, so that a refused init leaves the front as it was.
      if (mounter_) TOLO_ASSERT_FAIL(&debugHandler(), "Glima mounter should not exist");
      bool const readingSide = !md.local() && md.mode() != writer;
      if (readingSide && md.mode() != shadow && md.mode() != reader && md.mode() != keyshadow) {
         TOLO_ASSERT_FAIL(&debugHandler(), "GlimaMap::init() not a valid reader type:" << md.mode());
      }

      advertised_ = synchronous;
      if (synchronous) {
         activeNotify_ = ownerNotify_;
      } else {
         activeNotify_ = NotifyT();
         activeNotify_.notifyMountStatus = ownerNotify_.notifyMountStatus;
      }
      impl_.reset();
      md_ = md;
      readyCallback_ = std::move(readyCallback);
      debugHandler_ = &Tolo::Platform::getDebugHandler(Util::traceHandleName(name_));

      if (readingSide) {
         impl_ = std::make_unique<Dummy>(debugHandler(), name_, ops_, nullptr, false);
         try {
            mounter_ = std::make_unique<ReaderMounter>(*this);
            mounter_->notify("GlimaMap::init()", 0);
         } catch (Tolo::InvalidInitializeException const& e) {
            if (!chrooted()) {
               // A front whose mount failed can be initialised again.
               mounter_.reset();
               throw;
            }
            TOLO_DEBUG(debugHandler(), 1, "GlimaMap::init() " << name_ << " ignoring in chroot: " << e.what());
         }
      } else {
         installWriter();
      }
      impl_->sampleIs(sample_);
      initialized_ = true;
      if (md_.mode() == writer) {
         collectionReadyIs(true);
         activeNotify_.notifyMountStatus();
      }
   }

   bool initialized() const override { return initialized_; }

   void cleanup() override {
      trace("cleanup");
      impl_->cleanup();
   }

   std::string name() const override { return name_; }

   void advertiseCollectionReady() override {
      TOLO_DEBUG(debugHandler(), 1, "GlimaMap::advertiseCollectionReady()");
      if (!readyCallback_) TOLO_ASSERT_FAIL(&debugHandler(), "GlimaMap::advertiseCollectionReady() in synchronous mode");
      if (advertised_) {
         TOLO_ASSERT_FAIL(&debugHandler(), "GlimaMap::advertiseCollectionReady() collection already advertised");
      }
      if (!notifying_) {
         TOLO_ASSERT_FAIL(&debugHandler(), "GlimaMap::advertiseCollectionReady() notifications unexpectedly disabled");
      }
      advertised_ = true;
      activeNotify_ = ownerNotify_;
      activeNotify_.notifyCollection();
      activeNotify_.notifyMountStatus();
   }

   Reader::Counters readerCounters() const override {
      Reader::Counters c = impl_->readerCounters();
      if (mounter_) {
         c.remountTimeouts = mounter_->remountTimeouts();
         c.mounterEvents = mounterEvents();
      }
      return c;
   }

   Writer::Counters writerCounters() const override {
      Writer::Counters c = impl_->writerCounters();
      if (mounter_) c.mounterEvents = mounterEvents();
      return c;
   }

   virtual void cleanupAndDetach() {
      TOLO_DEBUG(debugHandler(), 5, "GlimaMap::cleanupAndDetach() " << rootPath());
      if (!initialized_) {
         TOLO_ASSERT_FAIL(&debugHandler(),
                          "GlimaMap::cleanupAndDetach() " << rootPath() << " trying to cleanup uninitialized glima.");
      }
      cleanup();
      controlDetach();
   }

   // The path of the implementation's root directory (empty before there is one).
   virtual std::string rootPath() const { return impl_ ? impl_->rootPath().path() : std::string(); }

   bool validate() override {
      trace("validate");
      return impl_->validate();
   }

   // Both arguments are ignored.
   bool validateFiles(std::string const&, unsigned) override {
      trace("validateFiles");
      return impl_->validateFiles();
   }

   virtual int mountStatus() const {
      trace("mountStatus");
      return impl_->mountStatus();
   }

   virtual U64 sequence() const {
      trace("sequence");
      return impl_->sequence();
   }

   SharedMem::GorvaId gorvaId() const override { return impl_ ? impl_->gorvaId() : SharedMem::GorvaId(); }

   // The writer lock owner's name, ":" and its process id.
   virtual std::string owner() const {
      trace("owner");
      std::string ownerName;
      pid_t pid = Mem::WriterLock::readOwnerPid(debugHandler(), impl_->rootPath(), Mem::WriterSentry::lockPrefix,
                                                ownerName);
      return ownerName + ":" + std::to_string(pid);
   }

   virtual void controlDetach() {
      detach();
      mounter_.reset();
      initialized_ = false;
   }

   virtual U32 maxSize() const { return impl_->maxSize(); }
   virtual U32 capacity() const { return impl_->capacity(); }

   virtual void notifying(bool enable) const {
      TOLO_DEBUG(debugHandler(), 5, "GlimaMap::notifying() " << rootPath() << " notifying:" << enable);
      if (initialized_ && !advertised_) {
         TOLO_ASSERT_FAIL(&debugHandler(), "GlimaMap::notifying() not allowed at this time, initialized:"
                                              << initialized_ << " advertised:" << advertised_);
      }
      notifying_ = enable;
      impl_->notifying(enable);
      if (enable && mounter_) mounter_->notify("Notifications enabled", 0);
   }

   virtual void yieldTimeIs(double const& yieldTime) const {
      TOLO_DEBUG(debugHandler(), 5, "GlimaMap::yieldTimeIs() " << rootPath() << " yieldTime:" << yieldTime);
      yieldTime_ = yieldTime;
      impl_->yieldTimeIs(yieldTime);
   }

   virtual void sampleIs(unsigned sample) const {
      TOLO_DEBUG(debugHandler(), 5, "GlimaMap::sampleIs() " << rootPath() << " sample:" << sample);
      sample_ = sample;
      impl_->sampleIs(sample);
   }

   virtual void tryAttach() const {
      TOLO_DEBUG(debugHandler(), 5, "GlimaMap::tryAttach() " << rootPath());
      if (!mounter_ || md_.mode() == writer) return;
      int status = mountStatus();
      if (status != 0) {
         TOLO_DEBUG(debugHandler(), 5,
                    "GlimaMap::tryAttach() " << rootPath() << " is already mounted, mountStatus:" << status);
         return;
      }
      mounter_->notify("tryAttach", 0);
      status = mountStatus();
      if (status == 0) return;
      std::string text = "CANARY: mounted " + rootPath() + " mountStatus:" + std::to_string(status);
      CanaryLog::write(text);
      TOLO_DEBUG(debugHandler(), 1, "GlimaMap::tryAttach() " << text);
   }

   virtual bool clientQuiesced(std::string const& readerName) const {
      TOLO_DEBUG(debugHandler(), 5, "GlimaMap::clientQuiesced() " << rootPath() << " readerName:" << readerName);
      return impl_->clientQuiesced(readerName);
   }

   virtual bool quiesced() const {
      TOLO_DEBUG(debugHandler(), 5, "GlimaMap::quiesced() " << rootPath() << " type:" << impl_->type());
      return impl_->quiesced();
   }

   virtual bool connected() const { return impl_->connected(); }

   // The class type a writer records in its slots header; the owner adapter answers its owner's.
   virtual std::string classType() const { return std::string(); }

   ~GlimaMap() override {
      TOLO_DEBUG(debugHandler(), 2, "GlimaMap::~GlimaMap() deleting state");
      impl_.reset();
   }

   // ---- operations that are not virtual

   // Detaches the implementation and keeps it inside a fresh stand-by; the collection is no
   // longer ready and the owner hears of the mount status.
   void detach() {
      TOLO_DEBUG(debugHandler(), 1, "GlimaMap::detach() " << rootPath());
      if (impl_) impl_->detach();
      Impl* detached = impl_.release();
      impl_ = std::make_unique<Dummy>(debugHandler(), name_, ops_, detached, false);
      collectionReadyIs(false);
      activeNotify_.notifyMountStatus();
   }

   // Replaces the stand-by of a reading front by a fresh reader and initialises it. On success the
   // previous implementation is destroyed, a direct reader reports the collection ready, and the
   // owner hears of the mount status; on failure (or an exception from the candidate) the front
   // stays on its previous implementation.
   void attach() {
      if (md_.mode() == writer) TOLO_ASSERT_FAIL(&debugHandler(), "GlimaMap::attach() invoked for a writer");
      GlimaType const type = md_.mode();
      std::unique_ptr<Impl> previous;
      std::unique_ptr<Impl> candidate;
      if (type == reader) {
         candidate = std::make_unique<ReaderT>(debugHandler(), name_.c_str(), ops_);
      } else if (dynamic_cast<ShadowT*>(impl_.get())) {
         // The shadow is initialised again in place; a fresh stand-by is the fallback.
         previous = std::make_unique<Dummy>(debugHandler(), name_, ops_, nullptr, false);
         candidate = std::move(impl_);
      } else {
         U32 flags = (type == keyshadow ? 1u : 0u) | (readyCallback_ ? 2u : 0u) | (md_.shadowOption() ? 4u : 0u);
         candidate = std::make_unique<ShadowT>(debugHandler(), name_.c_str(), ops_, *this, flags);
      }
      TOLO_DEBUG(debugHandler(), 2,
                 "GlimaMap::attach() attempting to attach " << candidate->rootPath().path() << " as " << type);
      Impl* const c = candidate.get();
      if (!previous) previous = std::move(impl_);
      impl_ = std::move(candidate);
      bool ok = false;
      try {
         c->yieldTimeIs(yieldTime_);
         c->sampleIs(sample_);
         c->notifying(notifying_);
         ok = c->initialize();
      } catch (...) {
         // The candidate may have reported corruption meanwhile, which left a stand-by that owns
         // it in its place: keep that one. Otherwise the previous implementation comes back.
         if (impl_.get() == c) impl_ = std::move(previous);
         throw;
      }
      if (impl_.get() != c) {
         TOLO_DEBUG(debugHandler(), 1, "GlimaMap::attach() initialize failed for " << c->rootPath().path());
         return;
      }
      if (!ok) {
         TOLO_DEBUG(debugHandler(), 1, "GlimaMap::attach() initialize failed for " << c->rootPath().path());
         impl_ = std::move(previous);
         return;
      }
      TOLO_DEBUG(debugHandler(), 2, "GlimaMap::attach() successful");
      previous.reset();
      if (type == reader) collectionReadyIs(true);
      activeNotify_.notifyMountStatus();
   }

   // Whether the mounted reader or shadow maps a slots file that is no longer the one at the
   // table's path (removed, and made again by the writer): it reads nothing the writer writes.
   bool mapsRemovedFiles() const {
      if (auto const* r = dynamic_cast<ReaderT const*>(impl_.get())) {
         return r->mountStatus() != 0 && !r->slotTable().region().fileIsMapped();
      }
      if (auto const* s = dynamic_cast<ShadowT const*>(impl_.get())) {
         return s->mountStatus() != 0 && !s->directReader().slotTable().region().fileIsMapped();
      }
      return false;
   }

   void collectionReadyIs(bool ready) {
      TOLO_DEBUG(debugHandler(), 5, "GlimaMap::collectionReadyIs() ready:" << ready << " notifying:" << notifying_);
      if (readyCallback_) readyCallback_(this, ready);
   }

   // A shadow's connection to the writer dropped: the owner hears of the mount status and the
   // mounter re-examines the writer's identity.
   void handleDisconnect() {
      std::string const reason = "GlimaMap::handleDisconnect()";
      TOLO_DEBUG(debugHandler(), 1, reason);
      if (md_.mode() != shadow && md_.mode() != keyshadow) {
         TOLO_ASSERT_FAIL(&debugHandler(), "ReaderMounter::handleDisconnect() wrong type:" << md_.mode());
      }
      activeNotify_.notifyMountStatus();
      if (mounter_) mounter_->notify(reason, 0);
   }

   // Corruption met in the table. A writer front (and a process-local table, which is always
   // written here) raises Tolo::CorruptionDetectedException with the message; a reading front
   // detaches to its stand-by and writes the table's "corruption-detected" marker with `reason`.
   void corruptionDetected(std::string const& reason) {
      std::string const root = rootPath();
      std::string const message = "GlimaMap::corruptionDetected() " + root + " " + reason;
      TOLO_DEBUG(debugHandler(), 1, message);
      if (md_.mode() == writer || md_.local()) throw Tolo::CorruptionDetectedException(message);
      RootPath const path = impl_->rootPath();
      detach();
      Util::writeCorruptionFile(debugHandler(), path, reason);
   }

   // The value of `key` (the default value, `found` false, when absent). Corruption is reported
   // through corruptionDetected (which raises again on a writer front) and answers the front's
   // default value.
   V const* safeLookup(K const& key, bool& found, void* buffer) const {
      try {
         return impl_->lookup(key, found, buffer);
      } catch (Tolo::CorruptionDetectedException const& e) {
         std::string const text = e.what();
         const_cast<GlimaMap*>(this)->corruptionDetected(text);
         return &ops_.valueOps.defaultValue();
      }
   }

   // Writes `value` (an existing key is overwritten).
   V const* safeWrite(V const& value) {
      try {
         return impl_->write(value, true);
      } catch (Tolo::CorruptionDetectedException const& e) {
         std::string const text = e.what();
         corruptionDetected(text);
         TOLO_ASSERT_FAIL(&debugHandler(), "GlimaMap::safeWrite() in no man's land");
      }
   }

   // Removes `key`; true when it was present, with the removed value in `value`.
   bool safeRemove(K const& key, V& value) {
      try {
         return impl_->remove(key, value);
      } catch (Tolo::CorruptionDetectedException const& e) {
         std::string const text = e.what();
         corruptionDetected(text);
         TOLO_ASSERT_FAIL(&debugHandler(), "GlimaMap::safeRemove() in no man's land");
      }
      return false;
   }

   // safeLookup, safeWrite and safeRemove for a caller that has the key's hash() already (`hash`
   // must be it): the same results, checks and reports (the assertions name safeWrite and
   // safeRemove), without hashing the key again.
   V const* safeLookupHashed(K const& key, U32 hash, bool& found, void* buffer) const {
      try {
         return impl_->lookupHashed(key, hash, found, buffer);
      } catch (Tolo::CorruptionDetectedException const& e) {
         std::string const text = e.what();
         const_cast<GlimaMap*>(this)->corruptionDetected(text);
         return &ops_.valueOps.defaultValue();
      }
   }
   // The implementation's mark of `key`'s entry and the check of one (GlimaBase::markOf,
   // unchanged): false without an implementation, or from one that keeps no marks. Corruption
   // met on the way is reported as safeLookup reports it, and answers false.
   bool markOf(K const& key, U32 hash, EntryMark& mark) {
      if (!impl_) return false;
      try {
         return impl_->markOf(key, hash, mark);
      } catch (Tolo::CorruptionDetectedException const& e) {
         std::string const text = e.what();
         corruptionDetected(text);
         return false;
      }
   }
   bool unchanged(K const& key, EntryMark mark) {
      if (!impl_) return false;
      try {
         return impl_->unchanged(key, mark);
      } catch (Tolo::CorruptionDetectedException const& e) {
         std::string const text = e.what();
         corruptionDetected(text);
         return false;
      }
   }
   V const* safeWriteHashed(V const& value, U32 hash) {
      try {
         return impl_->writeHashed(value, hash, true);
      } catch (Tolo::CorruptionDetectedException const& e) {
         std::string const text = e.what();
         corruptionDetected(text);
         Tolo::debugAndThrowAssertException(&debugHandler(), "GlimaMap::safeWrite() in no man's land",
                                            TOLO_DEBUG_SOURCE_NAME, "safeWrite", __LINE__);
      }
   }
   bool safeRemoveHashed(K const& key, U32 hash, V& value) {
      return removing([&] { return impl_->removeHashed(key, hash, value); });
   }
   // safeRemoveHashed without the removed value (GlimaBase::discardHashed): the same removal,
   // checks and reports.
   bool safeDiscardHashed(K const& key, U32 hash) {
      return removing([&] { return impl_->discardHashed(key, hash); });
   }
   // The mark of the entry the implementation's last write stored (GlimaBase::lastWrite).
   EntryMark lastWrite() const { return impl_ ? impl_->lastWrite() : EntryMark(); }

   void directCommit() {
      try {
         impl_->directCommit();
      } catch (Tolo::CorruptionDetectedException const& e) {
         std::string const text = e.what();
         corruptionDetected(text);
         TOLO_ASSERT_FAIL(&debugHandler(), "GlimaMap::directCommit() in no man's land");
      }
   }

   V* directWrite(K const& key) {
      trace("directWrite");
      return impl_->directWrite(key);
   }
   V* directUpdate(K const& key) {
      trace("directUpdate");
      return impl_->directUpdate(key);
   }
   U32 members() const {
      trace("members");
      return impl_->members();
   }
   GlimaType type() const { return impl_->type(); }

   // Installs a process-local temporary writer (table members before their table is mounted).
   Impl* createDefaultLocalWriter(Tolo::Platform::DebugHandler& handler) {
      auto temporary = std::make_unique<TemporaryT>(handler, name_.c_str(), ops_, std::string());
      if (!temporary->initialize()) {
         TOLO_ASSERT_FAIL(&handler, "GlimaMap::createDefaultLocalWriter(): unable to initialize local GlimaTemporary");
      }
      impl_ = std::move(temporary);
      return impl_.get();
   }

   // ---- what implementations, owners and tests reach

   Impl* impl() const { return impl_.get(); }
   NotifyT const& activeNotify() const { return activeNotify_; }
   NotifyT const& ownerNotify() const { return ownerNotify_; }
   OpsT const& ops() const { return ops_; }
   V const& defaultValue() const { return ops_.valueOps.defaultValue(); }
   bool advertised() const { return advertised_; }
   bool notifying() const { return notifying_; }
   double yieldTime() const { return yieldTime_; }
   unsigned sample() const { return sample_; }
   ReaderMounter* readerMounter() const { return dynamic_cast<ReaderMounter*>(mounter_.get()); }

protected:
   // A removal given the key's hash: corruption is reported as safeRemove reports it.
   template <typename Remove>
   bool removing(Remove&& remove) {
      try {
         return remove();
      } catch (Tolo::CorruptionDetectedException const& e) {
         std::string const text = e.what();
         corruptionDetected(text);
         Tolo::debugAndThrowAssertException(&debugHandler(), "GlimaMap::safeRemove() in no man's land",
                                            TOLO_DEBUG_SOURCE_NAME, "safeRemove", __LINE__);
      }
      return false;
   }

   void trace(char const* op) const {
      TOLO_DEBUG(debugHandler(), 5, "GlimaMap::" << op << "() " << rootPath());
   }
   void implIs(std::unique_ptr<Impl> impl) { impl_ = std::move(impl); }
   void ownerNotifyIs(NotifyT notify) { ownerNotify_ = std::move(notify); }
   void nameIs(std::string name) { name_ = std::move(name); }
   void debugHandlerIs(Tolo::Platform::DebugHandler& handler) { debugHandler_ = &handler; }

private:
   U32 mounterEvents() const {
      if (auto* m = readerMounter()) return m->events();
      if (auto* s = dynamic_cast<Mem::WriterSentry const*>(mounter_.get())) return s->events();
      return 0;
   }

   // Writer mode, or a process-local table: a writer (with the writer sentry when shared). The
   // writer lock is taken before the writer attaches: a second writer process must not attach
   // (and perhaps re-format) the table another one is writing. Until the writer is ready the
   // front holds a stand-by, so that a corruption report the sentry finds meanwhile meets no
   // half-built writer. A failure leaves the stand-by and no sentry.
   void installWriter() {
      impl_ = std::make_unique<Dummy>(debugHandler(), name_, ops_, nullptr, md_.local());
      auto writerImpl = std::make_unique<WriterT>(debugHandler(), name_.c_str(), md_, ops_, classType());
      std::unique_ptr<Mem::WriterSentry> sentry;
      if (!md_.local()) sentry = std::make_unique<Mem::WriterSentry>(debugHandler(), &sentryClient_, writerImpl->rootPath());
      if (!writerImpl->initialize()) {
         throw Tolo::InvalidInitializeException("GlimaMap::init() failed to initialize collection" + name_);
      }
      impl_ = std::move(writerImpl);
      if (sentry) {
         mounter_ = std::move(sentry);
         mounter_->notify("GlimaMap::init()", 0);
      }
   }

   // A reader reported corruption: validate, and let a writer whose table does not validate
   // attach again, which re-formats the table under a new identity that readers remount on.
   bool validateReported() {
      bool const valid = validate();
      if (!valid && md_.mode() == writer && impl_->type() == writer && impl_->mountStatus() == 1) {
         TOLO_DEBUG(debugHandler(), 0, "GlimaMap::validate() " << rootPath() << " failed validation, re-formatting");
         impl_->detach();
         impl_->initialize();
      }
      return valid;
   }

   // What the writer sentry asks of the front.
   struct SentryClient : Mem::WriterSentry::Notifiee {
      GlimaMap& front;
      explicit SentryClient(GlimaMap& f) : front(f) {}
      SharedMem::GorvaId gorvaId() const override { return front.gorvaId(); }
      bool validate() override { return front.validateReported(); }
      bool validateFiles(std::string const& name, unsigned flags) override { return front.validateFiles(name, flags); }
      bool mounted() const override { return front.impl_ && front.impl_->type() == writer && front.impl_->mountStatus() == 1; }
      bool restoreFiles(std::string& error) override {
         auto* w = mounted() ? dynamic_cast<WriterT*>(front.impl_.get()) : nullptr;
         return w == nullptr || w->restoreFiles(error);
      }
      bool filesInPlace() const override {
         auto const* w = mounted() ? dynamic_cast<WriterT const*>(front.impl_.get()) : nullptr;
         return w == nullptr || w->filesInPlace();
      }
   };

   mutable OpsT ops_;
   std::unique_ptr<Impl> impl_;
   NotifyT activeNotify_;
   NotifyT ownerNotify_;
   bool advertised_ = false;
   SentryClient sentryClient_{*this};
   mutable bool notifying_ = true;
   mutable double yieldTime_ = 0.05;
   mutable unsigned sample_ = 8;
};

// Keeps a reading front mounted across writer starts, restarts and re-formats.
template <typename K, typename V, typename OpsT>
class GlimaMap<K, V, OpsT>::ReaderMounter : public Mem::InotifyMgr::Watcher,
                                             public Tolo::Platform::TimeoutHandler {
public:
   explicit ReaderMounter(GlimaMap& front)
      : Mem::InotifyMgr::Watcher(front.debugHandler(), "Glima::GlimaMap::ReaderMounter"), front_(front) {
      watch_ = std::make_unique<Mem::WatchDescriptor::Reader>(debugHandler(), front.rootPath() + "/gorva", this);
      if (!watch_->initialized()) {
         TOLO_DEBUG(debugHandler(), 1, "ReaderMounter::ReaderMounter() failed to initialize watch, try to recompute path");
         watch_->recomputePath();
      }
   }
   // The timer goes first, then the watch, then the watcher base.
   ~ReaderMounter() override {
      timer_.reset();
      watch_.reset();
   }

   void notify(std::string const& eventName, unsigned) override {
      TOLO_DEBUG(debugHandler(), 5, "ReaderMounter::notify() " << front_.rootPath() << " eventName: " << eventName);
      ++events_;
      if (eventName == Util::corruptionFileName) return;
      if (!front_.notifying() && front_.advertised()) {
         TOLO_DEBUG(debugHandler(), 5, "ReaderMounter::notify() ignoring notify, advertised:"
                                          << front_.advertised() << " notifying:" << front_.notifying());
         return;
      }
      GlimaType const type = front_.md().mode();
      SharedMem::GorvaId const fileId = SharedMem::GorvaFile(debugHandler(), front_.rootPath()).read();
      SharedMem::GorvaId const frontId = front_.gorvaId();
      TOLO_DEBUG(debugHandler(), 2, "GlimaMap::ReaderMounter::notify() eventName: " << eventName << " gorvaId: " << fileId
                                      << " glimaMap.gorvaId: " << frontId << " mode: " << type);
      if (fileId != frontId) {
         if (frontId.valid()) front_.detach();
         front_.attach();
      } else if (frontId.valid() && front_.mapsRemovedFiles()) {
         TOLO_DEBUG(debugHandler(), 1, "GlimaMap::ReaderMounter::notify() " << front_.rootPath()
                                          << " maps removed files, mounting again");
         front_.detach();
         front_.attach();
      } else if (frontId.valid() && (type == shadow || type == keyshadow) && !front_.connected()) {
         front_.attach();
      }
      if (fullyAttached()) {
         if (timer_) {
            remountTimeouts_ = 0;
            timer_->stop();
         }
         return;
      }
      if (!timer_) timer_ = Tolo::Platform::getTimerControl(this);
      TOLO_DEBUG(debugHandler(), 5, "GlimaMap::ReaderMounter::notify() arming remount timer");
      timer_->timeoutIs(double(remountPeriod));
   }

   U32 remountTimeouts() const override { return remountTimeouts_; }

   void timeout() override {
      U32 const n = ++remountTimeouts_;
      if (n == 1) {
         TOLO_DEBUG(debugHandler(), 1, "ReaderMounter::timeout() start retrying to mount "
                                          << front_.name() << ". This message can be safely ignored if the writer is not running.");
      }
      notify("remount timeout", 0);
      if (!fullyAttached()) return;
      std::string const text = "CANARY: " + debugHandler().name() + " ReaderMounter::timeout() remounted after " +
                               std::to_string(n) + " timeouts";
      TOLO_DEBUG(debugHandler(), 1, text);
      CanaryLog::write(text);
   }

   bool fullyAttached() const {
      GlimaType const type = front_.md().mode();
      if (type == shadow || type == keyshadow) return front_.mountStatus() > 0 && front_.connected();
      return front_.mountStatus() == 1;
   }

   U32 events() const { return events_; }
   Tolo::Platform::TimerControl const* timer() const { return timer_.get(); }
   Mem::WatchDescriptor::Reader const& watch() const { return *watch_; }

private:
   static constexpr float remountPeriod = GlimaMapBase::remountPeriod;

   U32 events_ = 0;
   GlimaMap& front_;
   U32 remountTimeouts_ = 0;
   std::shared_ptr<Tolo::Platform::TimerControl> timer_;
   std::unique_ptr<Mem::WatchDescriptor::Reader> watch_;
};

} // namespace Glima
