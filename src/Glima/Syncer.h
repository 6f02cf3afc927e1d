// Glima::Syncer: fills or refills a shadow's local copy by reading every slot of the writer's
// table, from the highest slot index down to 0, in slices on the event loop.
//
// sync(numSlots, resync) starts (or restarts) a synchronisation over slots numSlots - 1 .. 0: at
// once, or on the next turn of the event loop for an asynchronous shadow. A slice reads the clock
// every `sample` slots and gives the loop back once it ran longer than `yieldTime` seconds (0: no
// budget; the first synchronisation of a synchronous shadow, run from its initialisation, has no
// budget either); the next slice continues at the next lower slot. While notifications are off
// (notifying(false)) slices return at once and none is pending; notifying(true) schedules the
// rest. When the last slot is read the shadow's syncComplete() runs.
//
// The shadow type provides: syncSlot(slotIndex, resync) (its store's doSlot with the all-ones
// sequence), syncYieldTime(), syncSample(), syncBudgeted() (whether the time budget applies),
// syncAsynchronous(), syncComplete(), syncCorruption(reason) (the front's corruptionDetected) and
// syncPrefetch(slotIndex), a hint that slot slotIndex is read next and the walk goes on downwards,
// so that the shadow can start loading what reading the next lower slots will touch; it changes
// nothing.
#pragma once
#include <memory>
#include <sstream>
#include <string>
#include "Glima/Counters.h"
#include "Kiv/Types.h"
#include "Tolo/DebugHandler.h"
#include "Tolo/EventLoop.h"
#include "Tolo/Exception.h"

namespace Glima {

template <typename ShadowT>
class Syncer : public Tolo::Debuggable, public Tolo::Platform::CallbackHandler {
public:
   static constexpr U64 noSequence = ~U64(0);

   Syncer(Tolo::Platform::DebugHandler& handler, ShadowT& shadow, Reader::Counters& counters)
      : Tolo::Debuggable(handler, "Syncer"), shadow_(&shadow), counters_(&counters),
        control_(Tolo::Platform::getCallbackControl(this)) {}
   Syncer(Syncer const&) = delete;
   Syncer& operator=(Syncer const&) = delete;
   ~Syncer() override { control_.reset(); }

   void callback() override { doSync(); }

   void sync(U32 numSlots, bool resync) {
      std::ostringstream text;
      text << " resync:" << resync << " asynchronous:" << shadow_->syncAsynchronous() << " numSlots:" << numSlots;
      U32 const previous = remaining_;
      remaining_ = numSlots;
      resync_ = resync;
      if (previous != 0) {
         TOLO_DEBUG(debugHandler(), 1, "Syncer::sync() Interrupting and restarting synchronization" << text.str());
         control_->cancel();
         doSync();
      } else if (shadow_->syncAsynchronous()) {
         TOLO_DEBUG(debugHandler(), 1, "Syncer::sync() Scheduling synchronization," << text.str());
         control_->schedule();
      } else {
         TOLO_DEBUG(debugHandler(), 1, "Syncer::sync() Synchronizing," << text.str());
         doSync();
      }
   }

   // One slice.
   void doSync() {
      if (suspended_) {
         TOLO_DEBUG(debugHandler(), 1, "Syncer::doSync() notifications temporarily disabled");
         return;
      }
      auto& loop = Tolo::Platform::EventLoop::instance();
      double const start = loop.now();
      double const yieldTime = shadow_->syncYieldTime();
      U32 const sample = shadow_->syncSample();
      yielded_ = false;
      TOLO_DEBUG(debugHandler(), 5, "Syncer::doSync() Syncing, resync:" << resync_ << " asynchronous:"
                                      << shadow_->syncAsynchronous() << " sample:" << sample << " yieldTime:"
                                      << yieldTime << " currentSlot:" << remaining_ << " start:" << start);
      U32 synced = 0;
      U32 sinceCheck = 0;
      while (remaining_ != 0) {
         if (shadow_->syncBudgeted() && yieldTime != 0 && sinceCheck >= sample) {
            if (loop.now() - start > yieldTime) {
               yielded_ = true;
               counters_->syncYields += 1;
               break;
            }
            sinceCheck = 0;
         }
         remaining_ -= 1;
         shadow_->syncPrefetch(remaining_);
         try {
            if (!shadow_->syncSlot(remaining_, resync_)) counters_->doSlotFailures += 1;
         } catch (Tolo::CorruptionDetectedException const& e) {
            TOLO_DEBUG(debugHandler(), 0, "Syncer::doSync() corruption detected: " << e.message());
            control_->cancel();
            shadow_->syncCorruption(e.message());
            return;
         }
         synced += 1;
         sinceCheck += 1;
         if (suspended_) break;
      }
      TOLO_DEBUG(debugHandler(), 5, "Syncer::doSync() Synced " << synced << " slots in " << (loop.now() - start)
                                      << " seconds, currentSlot:" << remaining_ << " yield:" << yielded_
                                      << " stop:" << suspended_);
      if (remaining_ == 0) {
         control_->cancel();
         shadow_->syncComplete();
         return;
      }
      if (!yielded_ && !suspended_) {
         TOLO_ASSERT_FAIL(&debugHandler(), "Syncer unexpectedly stopped syncing");
      }
      if (suspended_) {
         if (!shadow_->syncBudgeted()) {
            TOLO_DEBUG(debugHandler(), 1, "Syncer::doSync() Interrupted shadow synchronization, synced "
                                            << synced << " slots (" << remaining_ << " slots remaining)");
         }
         // notifying(true) schedules the rest.
         return;
      }
      control_->schedule();
   }

   void notifying(bool on) {
      TOLO_DEBUG(debugHandler(), 5, "Syncer::notifying() notifying: " << on);
      if (on) {
         suspended_ = false;
         if (remaining_ != 0) control_->schedule();
      } else {
         suspended_ = true;
         control_->cancel();
      }
   }

   // Forgets a synchronisation that was running (the shadow detached) and sets the suspension.
   void reset(bool suspended) {
      control_->cancel();
      remaining_ = 0;
      yielded_ = false;
      suspended_ = suspended;
   }

   U32 remaining() const { return remaining_; }
   bool yielded() const { return yielded_; }
   bool suspended() const { return suspended_; }
   bool resync() const { return resync_; }
   bool scheduled() const { return control_->scheduled(); }

private:
   ShadowT* shadow_;
   Reader::Counters* counters_;
   std::shared_ptr<Tolo::Platform::CallbackControl> control_;
   bool yielded_ = false;
   bool suspended_ = false;
   bool resync_ = false;
   U32 remaining_ = 0;
};

} // namespace Glima
