// Mem::ReaderKickSm: a reading process's end of a table's kick socket (messages and transport:
// Mem/KickProtocol.h; the writer's end is Mem::WriterKickSm).
//
// The reader connects once (doConnect), introduces itself with a hello, and from then on hears
// two things from the writer: the acknowledgement of a sequence it sent (sendSequence), after
// which the state machine marks itself ready and calls handleAck(), and kicks, each of which is
// counted (readerKicksCounterInc) and, while consumption is enabled, asks for a consumption pass
// (doConquer). A pass runs doProcessNotifications() on the next turn of the event loop; a pass
// that ended on its time budget (the yielded flag) is followed by another one.
//
// The stop flag ends a running pass at its next step: it is set while notifications are off
// (notifying(false)) and once the connection is closed, until the next connection. A lost connection (the writer went away)
// clears connected, ready and enabled and calls handleConnected(); a connection the reader closes
// itself (doCloseWriterConnection(true)) does not.
//
// A kick runs its pass at once, from the socket's event (one wait and one read per kick message;
// one wait and no read per ring of the bell, below). The
// reader hands the writer a wake word with its hello (Mem/KickProtocol.h). After a pass that did
// not yield it stays awake for a nap of `napSeconds` (a timer), then sets the word to waiting and
// looks at the queue once more (moreQueued()) before it sleeps: what the writer appends during
// the nap is taken by that look, without a kick, so a writer changing its table all the time
// wakes such a reader at most once per nap, and a reader that waits is kicked at once. The writer
// kicks only a reader that waits. When the writer hands over its bell (answering the hello), the
// kicks come as rings of the bell instead of messages: the reader watches the bell's read end
// edge-triggered and never reads it, so a kick costs it one wait and no read. It watches the bell
// only while it waits (a ring wakes no reader that naps, and costs the writer nothing for it): a
// ring that found its word awake (set so by the writer) is its kick, one heard while its word
// still says waiting was for others (it looked at the queue after it began to wait). On a loop with a clock of its own (a test's) time does not
// pass by itself: there the reader waits at once after each pass.
//
// Everything runs on the process's event loop. In local mode there is no socket: doConnect()
// never connects.
#pragma once
#include <memory>
#include <string>
#include <sys/types.h>
#include "Kiv/Types.h"
#include "Mem/RootPath.h"
#include "Tolo/DebugHandler.h"
#include "Tolo/EventLoop.h"

namespace Mem {

class ReaderKickSm : public Tolo::Debuggable {
public:
   // How long a reader stays awake after a pass, looking at the queue by itself.
   static constexpr double napSeconds = 100e-6;

   // `name` is what the hello tells the writer (the writer groups readers by it).
   ReaderKickSm(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, bool localMem,
                std::string name);
   ReaderKickSm(ReaderKickSm const&) = delete;
   ReaderKickSm& operator=(ReaderKickSm const&) = delete;
   ~ReaderKickSm() override;

   // Checks that the socket can be named; sets the initialised flag. False (written at level 0)
   // when the socket path does not fit a socket address.
   bool initializeKick();

   // Connects to the writer when not connected. True when connected afterwards.
   bool doConnect();
   // Closes the connection. `byReader`: the reader closes it on purpose (handleConnected() is not
   // called); otherwise it counts as lost.
   void doCloseWriterConnection(bool byReader);
   // Asks for a consumption pass on the next turn of the event loop.
   void doConquer();
   // Notifications on or off. Off sets the stop flag and drops a pending pass; on clears it and,
   // while consumption is enabled, asks for a pass.
   void notifying(bool on);
   // Tells the writer how far this reader is; the writer acknowledges it. False when it could not
   // be sent (not connected, or the socket refused it).
   bool sendSequence(U64 const& sequence);
   // Write-readiness of the socket: nothing to do.
   void writeFdEvent(int fd);
   // Reads and handles whatever the writer sent (the event loop calls it when the socket is
   // readable).
   void readFdEvent(int fd);

   bool kickInitialized() const { return initialized_; }
   bool connected() const { return fd_ >= 0; }
   bool ready() const { return ready_; }
   bool enabled() const { return enabled_; }
   void enabledIs(bool on) { enabled_ = on; }
   bool yielded() const { return yielded_; }
   void yieldedIs(bool on) { yielded_ = on; }
   bool stop() const { return stop_; }
   bool kickNotifying() const { return notifying_; }
   U64 previousSeqSent() const { return previousSeqSent_; }
   std::string socketPath() const { return root_.file(socketName()); }
   std::string const& readerName() const { return name_; }
   // Passes run so far.
   U64 passes() const { return passes_; }
   // The read end of the writer's bell this reader watches; -1 without one.
   int bellFd() const { return bellFd_; }

   static char const* socketName();

protected:
   // What the kick state machine calls.
   virtual void readerKicksCounterInc(U32 n) = 0;
   virtual void doProcessNotifications() = 0;
   virtual void handleConnected() = 0;
   virtual void handleAck() = 0;
   virtual void handleEnabled() = 0;
   // Whether the queue holds what the last pass did not reach (asked after the wake word was set
   // to waiting); false by default.
   virtual bool moreQueued() const { return false; }

   void readyIs(bool on) { ready_ = on; }

private:
   class Pass : public Tolo::Platform::CallbackHandler {
   public:
      explicit Pass(ReaderKickSm* owner) : owner_(owner) {}
      void callback() override { owner_->runPass(); }

   private:
      ReaderKickSm* owner_;
   };
   class Nap : public Tolo::Platform::TimeoutHandler {
   public:
      explicit Nap(ReaderKickSm* owner) : owner_(owner) {}
      void timeout() override { owner_->napOver(); }

   private:
      ReaderKickSm* owner_;
   };

   void runPass();
   void closeFd();
   void lost();
   // The pass caught up: a nap, then waiting for a kick.
   void caughtUp();
   void napOver();
   // Waiting for a kick from now on, unless the queue moved meanwhile.
   void awaitKick();
   bool sendHello(int fd);
   // The writer's bell rang (or was registered while it holds rings).
   void bellRang();
   void watchBell(bool on);
   // A message from the writer, read; false when the connection is lost.
   bool handleMessage(char const* buf, ssize_t n, int passed);

   Mem::RootPath root_;
   bool localMem_;
   std::string name_;
   int fd_ = -1;
   bool initialized_ = false;
   bool ready_ = false;
   bool enabled_ = false;
   bool yielded_ = false;
   bool stop_ = false;
   bool notifying_ = true;
   U64 previousSeqSent_ = 0;
   U64 passes_ = 0;
   // The wake word shared with the writer (null when it could not be made).
   U32* wake_ = nullptr;
   // This reader set its word to waiting and has not been kicked or taken it back since.
   bool waiting_ = false;
   // The read end of the writer's bell; -1 without one. Watched while waiting.
   int bellFd_ = -1;
   bool bellWatched_ = false;
   Pass pass_;
   std::shared_ptr<Tolo::Platform::CallbackControl> control_;
   Nap nap_;
   std::shared_ptr<Tolo::Platform::TimerControl> napTimer_;
   int napPid_ = 0;
};

} // namespace Mem
