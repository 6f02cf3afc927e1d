#include "Mem/ReaderKickSm.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include "Mem/KickProtocol.h"
#include "Tolo/Exception.h"

namespace Mem {

namespace {

// This process's id, renewed in a forked child (without a system call each time it is asked).
int processId() {
   static int pid = [] {
      ::pthread_atfork(nullptr, nullptr, [] { pid = ::getpid(); });
      return static_cast<int>(::getpid());
   }();
   return pid;
}

} // namespace

char const* ReaderKickSm::socketName() { return Kick::socketName; }

ReaderKickSm::ReaderKickSm(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, bool localMem,
                           std::string name)
   : Tolo::Debuggable(handler, "ReaderKickSm"), root_(root), localMem_(localMem), name_(std::move(name)),
     pass_(this), nap_(this) {
   if (name_.size() > Kick::maxName) name_.resize(Kick::maxName);
}

ReaderKickSm::~ReaderKickSm() {
   control_.reset();
   napTimer_.reset();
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
   if (!sendHello(fd)) {
      int err = errno;
      ::close(fd);
      TOLO_DEBUG(debugHandler(), 1, "ReaderKickSm::doConnect() " << path << " hello failed: " << std::strerror(err));
      return false;
   }
   fd_ = fd;
   napPid_ = processId();
   ready_ = false;
   enabled_ = false;
   stop_ = !notifying_;
   Tolo::Platform::EventLoop::instance().fdIs(fd_, Tolo::Platform::EventLoop::readable,
                                              [this](int f, unsigned) { readFdEvent(f); });
   TOLO_DEBUG(debugHandler(), 5, "ReaderKickSm::doConnect() connected to " << path);
   handleConnected();
   return connected();
}

// The hello: the reader's process id and name, and a new wake word (without one when no memory
// file can be made: the writer then kicks this reader every time).
bool ReaderKickSm::sendHello(int fd) {
   char packet[Kick::maxPacket];
   Kick::Message m;
   m.type = Kick::hello;
   m.length = static_cast<U32>(name_.size());
   m.value = static_cast<U64>(::getpid());
   std::memcpy(packet, &m, sizeof(m));
   std::memcpy(packet + sizeof(m), name_.data(), name_.size());
   // Sealed against shrinking, so that the writer's mapping can never fault.
   int wakeFd = ::memfd_create("kick-wake", MFD_CLOEXEC | MFD_ALLOW_SEALING);
   void* word = MAP_FAILED;
   if (wakeFd >= 0 && ::ftruncate(wakeFd, static_cast<off_t>(sizeof(U64))) == 0 &&
       ::fcntl(wakeFd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) == 0) {
      word = ::mmap(nullptr, sizeof(U64), PROT_READ | PROT_WRITE, MAP_SHARED, wakeFd, 0);
   }
   if (word != MAP_FAILED) __atomic_store_n(static_cast<U32*>(word), Kick::waiting, __ATOMIC_SEQ_CST);
   bool const sent = Kick::sendPacket(fd, packet, sizeof(m) + name_.size(), word != MAP_FAILED ? wakeFd : -1);
   int const err = errno;
   if (wakeFd >= 0) ::close(wakeFd);
   if (word != MAP_FAILED) {
      if (sent) {
         // Waiting from the start: the writer's first kick is this reader's.
         wake_ = static_cast<U32*>(word);
         waiting_ = true;
      } else {
         ::munmap(word, sizeof(U64));
      }
   }
   errno = err;
   return sent;
}

void ReaderKickSm::closeFd() {
   waiting_ = false;
   if (bellFd_ >= 0) {
      watchBell(false);
      ::close(bellFd_);
      bellFd_ = -1;
   }
   if (wake_ != nullptr) {
      ::munmap(wake_, sizeof(U64));
      wake_ = nullptr;
   }
   if (fd_ < 0) return;
   Tolo::Platform::EventLoop::instance().fdDel(fd_);
   ::close(fd_);
   fd_ = -1;
}

void ReaderKickSm::caughtUp() {
   if (wake_ == nullptr) return;
   if (Tolo::Platform::EventLoop::instance().ownClock()) {
      awaitKick();
      return;
   }
   if (!napTimer_) napTimer_ = Tolo::Platform::getTimerControl(&nap_);
   if (!napTimer_->armed()) napTimer_->timeoutIs(napSeconds);
}

void ReaderKickSm::napOver() {
   // A forked child's copy of an armed nap (of a connection its parent made): the wake word and
   // the queue are the parent's.
   if (processId() != napPid_) return;
   if (!enabled_ || !notifying_ || fd_ < 0) return;
   awaitKick();
}

void ReaderKickSm::awaitKick() {
   if (wake_ == nullptr) return;
   __atomic_store_n(wake_, Kick::waiting, __ATOMIC_SEQ_CST);
   waiting_ = true;
   // What the writer appended before it could see the word: it may not kick for it.
   if (moreQueued()) {
      // Taken back. Had the writer kicked meanwhile, that kick is this reader's: a kick message
      // is counted when it comes, a ring is not listened for.
      if (__atomic_exchange_n(wake_, Kick::awake, __ATOMIC_SEQ_CST) != Kick::waiting && bellFd_ >= 0) {
         readerKicksCounterInc(1);
      }
      waiting_ = false;
      watchBell(false);
      doConquer();
      return;
   }
   watchBell(true);
}

void ReaderKickSm::watchBell(bool on) {
   if (bellFd_ < 0 || on == bellWatched_) return;
   auto& loop = Tolo::Platform::EventLoop::instance();
   if (on) {
      // Registered while it holds rings already: reported once, as a ring for others.
      loop.fdIs(bellFd_, Tolo::Platform::EventLoop::readable | Tolo::Platform::EventLoop::edge,
                [this](int, unsigned) { bellRang(); });
   } else {
      loop.fdDel(bellFd_);
   }
   bellWatched_ = on;
}

void ReaderKickSm::bellRang() {
   // A forked child's copy of the registration: the bell rings for its parent.
   if (processId() != napPid_ || fd_ < 0) return;
   if (waiting_) {
      // Still waiting: the ring was for others, and this reader saw what came before it.
      if (wake_ == nullptr || __atomic_load_n(wake_, __ATOMIC_SEQ_CST) != Kick::awake) return;
      waiting_ = false;
      readerKicksCounterInc(1);
   }
   if (enabled_ && notifying_) {
      if (control_) control_->cancel();
      runPass();
   }
   if (!waiting_) watchBell(false);
}

void ReaderKickSm::doCloseWriterConnection(bool byReader) {
   bool was = fd_ >= 0;
   closeFd();
   ready_ = false;
   enabled_ = false;
   stop_ = true;
   if (control_) control_->cancel();
   if (napTimer_) napTimer_->stop();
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
   if (!enabled_ || !notifying_ || fd_ < 0) return;
   if (yielded_) {
      doConquer();
   } else {
      caughtUp();
   }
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
   // One message per event: the loop reports the socket again while more is waiting.
   if (fd_ < 0 || fd != fd_) return;
   char buf[Kick::maxPacket];
   // A descriptor that came along: the bell of a bell message, nothing else is kept.
   int passed = -1;
   ssize_t n = Kick::receivePacket(fd_, buf, sizeof(buf), passed);
   if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
   if (!handleMessage(buf, n, passed)) lost();
}

bool ReaderKickSm::handleMessage(char const* buf, ssize_t n, int passed) {
   struct Close {
      int& fd;
      ~Close() {
         if (fd >= 0) ::close(fd);
      }
   } closePassed{passed};
   if (n <= 0) return false;
   if (static_cast<std::size_t>(n) < sizeof(Kick::Message)) {
      TOLO_DEBUG(debugHandler(), 0, "ReaderKickSm::readFdEvent() short message of " << n << " bytes");
      return false;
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
      waiting_ = false;
      readerKicksCounterInc(1);
      if (enabled_ && notifying_) {
         if (control_) control_->cancel();
         runPass();
      }
      break;
   case Kick::bell: {
      struct stat st;
      // Only a pipe, and only the first: the writer's rings kick this reader from now on.
      if (bellFd_ >= 0 || passed < 0 || ::fstat(passed, &st) != 0 || !S_ISFIFO(st.st_mode)) break;
      bellFd_ = passed;
      passed = -1;
      watchBell(waiting_);
      TOLO_DEBUG(debugHandler(), 5, "ReaderKickSm::readFdEvent() bell");
      break;
   }
   default:
      TOLO_DEBUG(debugHandler(), 0, "ReaderKickSm::readFdEvent() unexpected message type " << m.type);
      return false;
   }
   return true;
}

} // namespace Mem
