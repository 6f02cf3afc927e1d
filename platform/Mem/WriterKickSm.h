// Mem::WriterKickSm: the writer's end of a table's kick socket (messages: Mem/KickProtocol.h).
//
// The writer creates the socket before it attaches its regions and listens once they are ready;
// readers connect, introduce themselves by name, and send the sequences they have applied, each
// of which the writer acknowledges. After a change the writer asks for a kick (kick(), O(1));
// the kick goes to every connected reader once, on the next turn of the event loop, however many
// changes came before it, except to a reader whose wake word (handed over with its hello,
// Mem/KickProtocol.h) says it is awake: that reader looks at the queue again by itself, so the
// kick would only cost both sides a system call and a wake-up. Readers that waited are kicked
// together by one ring of the bell (Mem/KickProtocol.h), those without a wake word or the bell by
// a kick message each. In local mode there is no socket and no file: every operation does nothing
// and lowestSequence() answers all ones.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "Kiv/Types.h"
#include "Mem/RootPath.h"
#include "Tolo/DebugHandler.h"
#include "Tolo/EventLoop.h"

namespace Mem {

class WriterKickSm : public Tolo::Debuggable {
public:
   static constexpr U64 noReaders = ~U64(0);

   WriterKickSm(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, bool localMem);
   WriterKickSm(WriterKickSm const&) = delete;
   WriterKickSm& operator=(WriterKickSm const&) = delete;
   ~WriterKickSm() override;

   // Creates and binds the socket (a stale socket file of an earlier writer is replaced).
   // Raises Tolo::InvalidInitializeException when it cannot.
   void createKickSocket();
   // Listens and watches the socket on the process's event loop.
   void doEnableListen();
   // Closes every connection and the socket, and removes its file.
   void deleteKickSocket();
   // The socket file was removed (its directory too, perhaps): listens on a new socket at the
   // path; readers already connected stay connected. Raises as createKickSocket().
   void restoreKickSocket();
   // True when the socket is not needed (local mode, not created) or its file is in place.
   bool validateSocket() const;

   // The lowest sequence acknowledged by the connected readers named `readerName` (every
   // connected reader when empty) that have sent one; all ones when there is none.
   U64 lowestSequence(std::string const& readerName) const;
   // Asks for a kick of every reader on the next turn of the event loop (nothing to do while no
   // reader is connected).
   void kick() {
      if (!readers_.empty()) kickReaders();
   }
   // Sends what is pending now (kicks, and acknowledgements a full socket held back); the event
   // loop calls it. A kick that does not fit a reader's socket is dropped: that reader has kicks
   // waiting already.
   void flush();
   // Accepts and reads what is waiting on the socket now; the event loop calls it.
   void poll();

   // The latest sequence the kicks carry.
   void latestSequenceFn(std::function<U64()> fn) { latest_ = std::move(fn); }
   // Called after a reader sent a sequence (and was acknowledged) or went away.
   void readerChangeFn(std::function<void()> fn) { readerChange_ = std::move(fn); }

   bool created() const { return fd_ >= 0; }
   bool listening() const { return listening_; }
   std::string socketPath() const;
   // The writer-lock descriptor the socket holds: none (Mem::WriterLock::unlocked).
   int lockFd() const;

   U32 readers() const { return static_cast<U32>(readers_.size()); }
   U32 connections() const { return connections_; }
   U64 acksSent() const { return acks_; }
   U64 kicksSent() const { return kicks_; }
   // Kicks not sent because the reader was awake.
   U64 kicksSkipped() const { return kicksSkipped_; }
   // Writes into the bell pipe (each one kicks every reader that waited in that turn).
   U64 bellsRung() const { return bellsRung_; }

private:
   struct ReaderConn {
      int fd = -1;
      std::string name;
      U32 pid = 0;
      bool haveSeq = false;
      U64 seq = 0;
      bool ackPending = false;
      U64 ackValue = 0;
      // The reader's wake word, mapped from the memory file its hello carried; null without one.
      U32* wake = nullptr;
      // The reader holds the bell's read end: it is kicked by the bell.
      bool bell = false;
      // Kicked by the bell in this turn (for the kick message should the ring fail).
      bool rung = false;
   };
   class Deferred : public Tolo::Platform::CallbackHandler {
   public:
      explicit Deferred(WriterKickSm* owner) : owner_(owner) {}
      void callback() override { owner_->flush(); }

   private:
      WriterKickSm* owner_;
   };

   void kickReaders();
   void accept();
   void readFrom(int fd);
   // The reader's socket can take data again: sends its pending acknowledgement.
   void writable(int fd);
   void drop(int fd);
   static void release(ReaderConn& r);
   bool sendTo(ReaderConn& r, U32 type, U64 value);
   // Hands the bell's read end to a reader with a wake word (the pipe made on first use). False
   // when there is no bell: the reader is then kicked by messages.
   bool sendBell(ReaderConn& r);
   // One byte into the bell, the pipe emptied first when it is full. False when it cannot be.
   bool ringBell();
   void closeBell();
   ReaderConn* find(int fd);

   Mem::RootPath root_;
   bool localMem_;
   int fd_ = -1;
   bool listening_ = false;
   bool kickPending_ = false;
   std::vector<std::unique_ptr<ReaderConn>> readers_;
   Deferred deferred_;
   std::shared_ptr<Tolo::Platform::CallbackControl> control_;
   std::function<U64()> latest_;
   std::function<void()> readerChange_;
   U32 connections_ = 0;
   U64 acks_ = 0;
   U64 kicks_ = 0;
   U64 kicksSkipped_ = 0;
   U64 bellsRung_ = 0;
   // The bell pipe: the read end readers get, the writer's own read end (another open of the same
   // pipe) and the write end; -1 when not made.
   int bellRead_ = -1;
   int bellDrain_ = -1;
   int bellWrite_ = -1;
};

} // namespace Mem
