// The two transports of the attribute log, behind one connection interface (a Demuxer per side):
//
//  - Kiv::NboAttrLog::Loopback joins two demuxers in one process. Nothing moves until deliver()
//    (or pump()) is called, so a test controls when the output room frees up: with
//    a().out()->roomIs(n) the writer's output reports no room once n bytes are queued, which
//    forces deferral, bookmarks and resumption.
//  - Kiv::NboAttrLog::SocketLink carries the byte stream over a connected stream socket (a
//    Unix-domain socket pair between two processes), driven by the event loop: readable data is
//    applied as it arrives, queued records are written when the socket takes them, and flow-out
//    passes run whenever the output has room again.
//
// A record refused on input raises inside the link; the link counts it (errors(), lastError())
// and goes on with the next record. A frame that breaks the stream closes the link.
#pragma once
#include "Kiv/NboAttrLog.h"
#include "Tolo/EventLoop.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace Kiv::NboAttrLog {

class Loopback {
public:
   Loopback();
   ~Loopback();
   Loopback(Loopback const&) = delete;
   Loopback& operator=(Loopback const&) = delete;

   Ptr<Demuxer> const& a() const noexcept { return a_; }
   Ptr<Demuxer> const& b() const noexcept { return b_; }

   // Hands every queued byte of each side to the other side's input and applies the complete
   // records there. Returns the number of bytes moved.
   std::size_t deliver();
   // Runs flow-out passes and delivers until nothing moves any more.
   void pump();

private:
   Ptr<Demuxer> a_;
   Ptr<Demuxer> b_;
};

class SocketLink : private Tolo::Platform::CallbackHandler {
public:
   static constexpr std::size_t defaultRoom = 64 * 1024;

   // Takes the connected stream socket `fd` (made non-blocking) and serves it on `loop`.
   SocketLink(int fd, Tolo::Platform::EventLoop& loop, std::size_t room = defaultRoom);
   ~SocketLink() override;
   SocketLink(SocketLink const&) = delete;
   SocketLink& operator=(SocketLink const&) = delete;

   // A connected pair of Unix-domain stream sockets.
   static std::pair<int, int> socketPair();

   Ptr<Demuxer> const& demuxer() const noexcept { return demuxer_; }
   bool closed() const noexcept { return fd_ < 0; }
   // The socket (-1 once closed); tests write raw bytes on it.
   int fd() const noexcept { return fd_; }
   U64 errors() const noexcept { return errors_; }
   std::string const& lastError() const noexcept { return lastError_; }
   U64 bytesReceived() const noexcept { return received_; }
   // Writes what the socket takes now.
   void flush();
   void close();
   // Called once when the link closes (the peer closed the stream, a socket error, a broken
   // frame, or close()). It runs inside the link's own event handling: it must not destroy the
   // link (defer that to the loop).
   void closedHookIs(std::function<void()> hook) { closedHook_ = std::move(hook); }
   // Called with the text of every error the link counts (a refused record's exception text).
   void errorHookIs(std::function<void(std::string const&)> hook) { errorHook_ = std::move(hook); }

private:
   void callback() override;
   void onEvents(unsigned events);
   void readable();
   void applyInput();
   void updateInterest();
   void error(std::string text);

   Tolo::Platform::EventLoop& loop_;
   int fd_;
   Ptr<Demuxer> demuxer_;
   Tolo::Platform::CallbackControl pass_;
   U64 errors_ = 0;
   U64 received_ = 0;
   std::string lastError_;
   std::function<void()> closedHook_;
   std::function<void(std::string const&)> errorHook_;
   bool wantWrite_ = false;
};

} // namespace Kiv::NboAttrLog
