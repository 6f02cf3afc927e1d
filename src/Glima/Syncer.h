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
// The shadow type provides: syncSlots(remaining, limit, resync, generation), up to `limit` steps
// of the walk, each taking `remaining` one lower and reading that slot (its store's doSlot with
// the all-ones sequence, after a hint to start loading what the next lower slots will touch),
// while `remaining` is not 0, stopping after a step in which `generation` changed, and answering
// the steps taken; syncYieldTime(), syncSample(), syncBudgeted() (whether the time budget
// applies), syncAsynchronous(), syncComplete() and syncCorruption(reason) (the front's
// corruptionDetected). The generation changes whenever the walk is restarted, suspended or reset,
// so a slot's callback that does so ends the shadow's steps at once; the slices, the yields and
// the order of the slots are those of one slot a step.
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
      generation_ += 1;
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
         bool const budgeted = shadow_->syncBudgeted() && yieldTime != 0;
         if (budgeted && sinceCheck >= sample) {
            if (loop.now() - start > yieldTime) {
               yielded_ = true;
               counters_->syncYields += 1;
               break;
            }
            sinceCheck = 0;
         }
         // The slots up to the next look at the clock in one go.
         U32 const limit = !budgeted ? ~U32(0) : sample > sinceCheck ? sample - sinceCheck : 1;
         U32 done = 0;
         try {
            done = shadow_->syncSlots(remaining_, limit, resync_, generation_);
         } catch (Tolo::CorruptionDetectedException const& e) {
            TOLO_DEBUG(debugHandler(), 0, "Syncer::doSync() corruption detected: " << e.message());
            control_->cancel();
            shadow_->syncCorruption(e.message());
            return;
         }
         synced += done;
         sinceCheck += done;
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
      generation_ += 1;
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
      generation_ += 1;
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
   // Changes whenever the walk is restarted, suspended or reset (see syncSlots above).
   U32 generation_ = 0;
};

} // namespace Glima
