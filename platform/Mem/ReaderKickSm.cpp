#include "Mem/ReaderKickSm.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include "Mem/KickProtocol.h"
#include "Tolo/Exception.h"

namespace Mem {

char const* ReaderKickSm::socketName() { return Kick::socketName; }

ReaderKickSm::ReaderKickSm(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, bool localMem,
                           std::string name)
   : Tolo::Debuggable(handler, "ReaderKickSm"), root_(root), localMem_(localMem), name_(std::move(name)),
     pass_(this) {
   if (name_.size() > Kick::maxName) name_.resize(Kick::maxName);
}

ReaderKickSm::~ReaderKickSm() {
   control_.reset();
   closeFd();
}

bool ReaderKickSm::initializeKick() {
   if (!localMem_ && socketPath().size() >= sizeof(sockaddr_un::sun_path)) {
      TOLO_DEBUG(debugHandler(), 0, "ReaderKickSm::initializeKick() socket path too long: " << socketPath());
      return false;
   }
   initialized_ = true;
   return true;
}

bool ReaderKickSm::doConnect() {
   if (fd_ >= 0) return true;
   if (localMem_ || !initialized_) return false;
   std::string path = socketPath();
   sockaddr_un addr{};
   addr.sun_family = AF_UNIX;
   std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
   int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
   if (fd < 0) {
      TOLO_DEBUG(debugHandler(), 0, "ReaderKickSm::doConnect() socket failed: " << std::strerror(errno));
      return false;
   }
   if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      int err = errno;
      ::close(fd);
      TOLO_DEBUG(debugHandler(), 5, "ReaderKickSm::doConnect() " << path << " not connected: " << std::strerror(err));
      return false;
   }
   // The hello goes first: the reader's process id and name.
   char packet[Kick::maxPacket];
   Kick::Message m;
   m.type = Kick::hello;
   m.length = static_cast<U32>(name_.size());
   m.value = static_cast<U64>(::getpid());
   std::memcpy(packet, &m, sizeof(m));
   std::memcpy(packet + sizeof(m), name_.data(), name_.size());
   if (::send(fd, packet, sizeof(m) + name_.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
       static_cast<ssize_t>(sizeof(m) + name_.size())) {
      int err = errno;
      ::close(fd);
      TOLO_DEBUG(debugHandler(), 1, "ReaderKickSm::doConnect() " << path << " hello failed: " << std::strerror(err));
      return false;
   }
   fd_ = fd;
   ready_ = false;
   enabled_ = false;
   stop_ = !notifying_;
   Tolo::Platform::EventLoop::instance().fdIs(fd_, Tolo::Platform::EventLoop::readable,
                                              [this](int f, unsigned) { readFdEvent(f); });
   TOLO_DEBUG(debugHandler(), 5, "ReaderKickSm::doConnect() connected to " << path);
   handleConnected();
   return connected();
}

void ReaderKickSm::closeFd() {
   if (fd_ < 0) return;
   Tolo::Platform::EventLoop::instance().fdDel(fd_);
   ::close(fd_);
   fd_ = -1;
}

void ReaderKickSm::doCloseWriterConnection(bool byReader) {
   bool was = fd_ >= 0;
   closeFd();
   ready_ = false;
   enabled_ = false;
   stop_ = true;
   if (control_) control_->cancel();
   if (!was) return;
   TOLO_DEBUG(debugHandler(), 5, "ReaderKickSm::doCloseWriterConnection() byReader:" << byReader);
   if (!byReader) handleConnected();
}

void ReaderKickSm::lost() {
   TOLO_DEBUG(debugHandler(), 1, "ReaderKickSm::readFdEvent() writer connection lost: " << socketPath());
   doCloseWriterConnection(false);
}

void ReaderKickSm::doConquer() {
   if (!control_) control_ = Tolo::Platform::getCallbackControl(&pass_);
   control_->schedule();
}

void ReaderKickSm::runPass() {
   if (!enabled_ || !notifying_ || fd_ < 0) return;
   ++passes_;
   try {
      doProcessNotifications();
   } catch (Tolo::CorruptionDetectedException const& e) {
      // Already reported to the table's front, which has detached the table.
      TOLO_DEBUG(debugHandler(), 0, "ReaderKickSm::runPass() pass ended by corruption: " << e.message());
      return;
   }
   if (yielded_ && enabled_ && notifying_ && fd_ >= 0) doConquer();
}

void ReaderKickSm::notifying(bool on) {
   notifying_ = on;
   TOLO_DEBUG(debugHandler(), 5, "ReaderKickSm::notifying() notifying: " << on);
   if (!on) {
      stop_ = true;
      if (control_) control_->cancel();
      return;
   }
   stop_ = false;
   if (enabled_ && fd_ >= 0) doConquer();
}

bool ReaderKickSm::sendSequence(U64 const& sequence) {
   if (fd_ < 0) return false;
   Kick::Message m;
   m.type = Kick::sequence;
   m.value = sequence;
   if (::send(fd_, &m, sizeof(m), MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(m))) {
      TOLO_DEBUG(debugHandler(), 1, "ReaderKickSm::sendSequence() failed to send sequence:" << sequence << ": "
                                       << std::strerror(errno));
      return false;
   }
   previousSeqSent_ = sequence;
   TOLO_DEBUG(debugHandler(), 5, "ReaderKickSm::sendSequence() sequence:" << sequence);
   return true;
}

void ReaderKickSm::writeFdEvent(int) {}

void ReaderKickSm::readFdEvent(int fd) {
   while (fd_ >= 0 && fd == fd_) {
      char buf[Kick::maxPacket];
      ssize_t n = ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      if (n <= 0) {
         lost();
         return;
      }
      if (static_cast<std::size_t>(n) < sizeof(Kick::Message)) {
         TOLO_DEBUG(debugHandler(), 0, "ReaderKickSm::readFdEvent() short message of " << n << " bytes");
         lost();
         return;
      }
      Kick::Message m;
      std::memcpy(&m, buf, sizeof(m));
      switch (m.type) {
      case Kick::ack:
         TOLO_DEBUG(debugHandler(), 5, "ReaderKickSm::readFdEvent() ack sequence:" << m.value << " conquer ready");
         ready_ = true;
         handleAck();
         break;
      case Kick::kick:
         readerKicksCounterInc(1);
         if (enabled_ && notifying_) doConquer();
         break;
      default:
         TOLO_DEBUG(debugHandler(), 0, "ReaderKickSm::readFdEvent() unexpected message type " << m.type);
         lost();
         return;
      }
   }
}

} // namespace Mem
