/*
 * Moves attribute-log bytes between Demuxers, either directly in memory or over a non-blocking
 * stream socket. On the socket side, a scheduled pass lets the demuxer queue records, flush()
 * sends what the kernel takes, and leftover bytes turn on writable interest so that the loop calls
 * back. Incoming bytes are fed to the demuxer and applied chunk by chunk.
 */
#include "Kiv/AttrLogTransport.h"

#include "Kiv/Exception.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Kiv::NboAttrLog {

// ---- Loopback

Loopback::Loopback() : a_(allocate<Demuxer>()), b_(allocate<Demuxer>()) {}

Loopback::~Loopback() = default;

// The total is taken before the queues are consumed, and anything processInput() queues waits for
// the next call: with 100 bytes queued at a and 40 at b, this returns 140.
std::size_t Loopback::deliver() {
   // Each side's queue goes straight into the other side's input (feeding applies nothing).
   Out& ab = *a_->out();
   Out& ba = *b_->out();
   std::size_t const moved = ab.queued() + ba.queued();
   b_->in()->feed(ab.queuedBytes(), ab.queued());
   ab.consume(ab.queued());
   a_->in()->feed(ba.queuedBytes(), ba.queued());
   ba.consume(ba.queued());
   b_->processInput();
   a_->processInput();
   return moved;
}

void Loopback::pump() {
   // Each round runs the passes and moves what they wrote; a round that moves nothing leaves
   // nothing that could change.
   do {
      a_->runFlowOuts();
      b_->runFlowOuts();
   } while (deliver() != 0);
}

// ---- SocketLink

std::pair<int, int> SocketLink::socketPair() {
   int fds[2];
   if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      throw InternalException(std::string("socketpair: ") + std::strerror(errno));
   }
   return {fds[0], fds[1]};
}

SocketLink::SocketLink(int fd, Tolo::Platform::EventLoop& loop, std::size_t room)
   : loop_(loop), fd_(fd), demuxer_(allocate<Demuxer>()), pass_(loop, this) {
   // The send and recv loops run until EAGAIN, so a blocking descriptor would stall the whole
   // event loop.
   int const fl = ::fcntl(fd_, F_GETFL);
   if (fl < 0 || ::fcntl(fd_, F_SETFL, fl | O_NONBLOCK) < 0) {
      throw InternalException(std::string("fcntl: ") + std::strerror(errno));
   }
   demuxer_->out()->roomIs(room);
   demuxer_->out()->queuedHookIs([this] { updateInterest(); });
   demuxer_->scheduleHookIs([this] { pass_.schedule(); });
   loop_.fdIs(fd_, Tolo::Platform::EventLoop::readable, [this](int, unsigned ev) { onEvents(ev); });
}

SocketLink::~SocketLink() {
   // These hooks capture this, and the demuxer is reference-counted and may outlive the link. The
   // link's own hooks are cleared before close(), so destruction calls neither.
   demuxer_->out()->queuedHookIs(nullptr);
   demuxer_->scheduleHookIs(nullptr);
   closedHook_ = nullptr;
   errorHook_ = nullptr;
   close();
}

void SocketLink::close() {
   if (fd_ < 0) return;
   // Deregister while the descriptor is still open, since the kernel may reuse its number as soon
   // as it is closed.
   loop_.fdDel(fd_);
   ::close(fd_);
   fd_ = -1;
   pass_.cancel();
   if (std::function<void()> hook = std::move(closedHook_)) hook();
}

void SocketLink::error(std::string text) {
   ++errors_;
   lastError_ = std::move(text);
   if (errorHook_) errorHook_(lastError_);
}

void SocketLink::updateInterest() {
   if (fd_ < 0) return;
   bool const want = demuxer_->out()->queued() > 0;
   if (want == wantWrite_) return;
   wantWrite_ = want;
   loop_.fdEventsIs(fd_, Tolo::Platform::EventLoop::readable |
                            (want ? Tolo::Platform::EventLoop::writable : 0u));
}

// A send may be partial: with 70000 bytes queued and 50000 taken, 20000 stay queued and are tried
// again until EAGAIN, when updateInterest() asks for a writable event.
void SocketLink::flush() {
   Out& out = *demuxer_->out();
   while (fd_ >= 0 && out.queued()) {
      ssize_t const n = ::send(fd_, out.queuedBytes(), out.queued(), MSG_NOSIGNAL);
      if (n > 0) {
         out.consume(static_cast<std::size_t>(n));
         continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      error(std::string("send: ") + std::strerror(errno));
      close();
      return;
   }
   updateInterest();
}

void SocketLink::callback() {
   if (fd_ < 0) return;
   demuxer_->runFlowOuts();
   flush();
   // The socket took everything: the next pass need not wait for a writable event.
   if (demuxer_->flowOutsPending() && demuxer_->out()->hasSufficientBuffer()) pass_.schedule();
}

void SocketLink::onEvents(unsigned events) {
   if (events & (Tolo::Platform::EventLoop::readable | Tolo::Platform::EventLoop::failed)) readable();
   // readable() may have closed the link, so fd_ is tested again.
   if (fd_ >= 0 && (events & Tolo::Platform::EventLoop::writable)) {
      flush();
      if (demuxer_->flowOutsPending() && demuxer_->out()->hasSufficientBuffer()) pass_.schedule();
   }
}

void SocketLink::readable() {
   U8 buf[16384];
   for (;;) {
      ssize_t const n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
         received_ += static_cast<U64>(n);
         demuxer_->in()->feed(buf, static_cast<std::size_t>(n));
         applyInput();
         if (fd_ < 0) return;
         continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // Zero bytes is an orderly end of stream and closes the link without counting an error.
      if (n < 0) error(std::string("recv: ") + std::strerror(errno));
      close();   // the peer closed the stream
      return;
   }
}

// An exception ends one processInput() call; the loop calls it again for the records behind the
// refused one, which relies on the refused record having been consumed.
void SocketLink::applyInput() {
   for (;;) {
      try {
         demuxer_->processInput();
         return;
      } catch (Exception const& e) {
         error(e.what());
         if (demuxer_->in()->broken()) {
            close();
            return;
         }
      }
   }
}

} // namespace Kiv::NboAttrLog
