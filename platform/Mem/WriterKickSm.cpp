/*
 * Keeps the writer's connections to the readers of one table and decides, reader by reader, how
 * each is woken after a change. createKickSocket() binds the socket, doEnableListen() hands it to
 * the event loop, and from then on accept() adds a ReaderConn for each connection while readFrom()
 * fills it from the hello and sequence messages. A kick only sets kickPending_ and schedules
 * deferred_, whose callback runs flush(); that sends held-back acknowledgements and picks skip,
 * bell or message for each reader. Connections are looked up by descriptor in readers_, so drop()
 * may remove one between two steps.
 */
#include "Mem/WriterKickSm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include "Mem/KickProtocol.h"
#include "Mem/WriterLock.h"
#include "Tolo/Exception.h"

namespace Mem {

WriterKickSm::WriterKickSm(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, bool localMem)
   : Tolo::Debuggable(handler, "WriterKickSm"), root_(root), localMem_(localMem), deferred_(this) {}

WriterKickSm::~WriterKickSm() { deleteKickSocket(); }

std::string WriterKickSm::socketPath() const { return root_.file(Kick::socketName); }

int WriterKickSm::lockFd() const { return Mem::WriterLock::unlocked; }

void WriterKickSm::createKickSocket() {
   // A second call leaves the bound socket as it is; fd_ has to be -1 for a new one to be made.
   if (localMem_ || fd_ >= 0) return;
   std::string path = socketPath();
   sockaddr_un addr{};
   addr.sun_family = AF_UNIX;
   // The terminating null must fit too: with the 108 bytes sun_path has on Linux, a path of 107
   // characters passes and one of 108 is refused.
   if (path.size() >= sizeof(addr.sun_path)) {
      std::string text = "WriterKickSm::createKickSocket() socket path too long: " + path;
      TOLO_DEBUG(debugHandler(), 0, text);
      throw Tolo::InvalidInitializeException(text);
   }
   // The directory is made and checked as for every file of the writer's (Mem/RootPath.h).
   std::string error;
   int dirFd = Mem::openDirectory(root_.path(), root_.base(), Mem::DirAccess::writer, true, error);
   if (dirFd < 0) {
      std::string text = "WriterKickSm::createKickSocket() refused " + error;
      TOLO_DEBUG(debugHandler(), 0, text);
      throw Tolo::InvalidInitializeException(text);
   }
   ::close(dirFd);
   std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
   // SOCK_SEQPACKET keeps message boundaries, so one receive yields one whole message and
   // readFrom() needs no reassembly.
   int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
   if (fd < 0) {
      std::string text = std::string("WriterKickSm::createKickSocket() socket failed: ") + std::strerror(errno);
      TOLO_DEBUG(debugHandler(), 0, text);
      throw Tolo::InvalidInitializeException(text);
   }
   // A socket file left by an earlier writer (only one writer holds the table) is replaced.
   struct stat st;
   // bind() fails on a path that exists. Only a socket is unlinked; any other kind of file stays,
   // and bind() then raises below.
   if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
   if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      // The text is built before close(), which could overwrite errno.
      std::string text = "WriterKickSm::createKickSocket() bind " + path + " failed: " + std::strerror(errno);
      ::close(fd);
      TOLO_DEBUG(debugHandler(), 0, text);
      throw Tolo::InvalidInitializeException(text);
   }
   // Stored only after bind() succeeded, so created() stays false when any step above raises.
   fd_ = fd;
   TOLO_DEBUG(debugHandler(), 2, "WriterKickSm::createKickSocket() " << path);
}

void WriterKickSm::doEnableListen() {
   if (fd_ < 0 || listening_) return;
   if (::listen(fd_, 64) != 0) {
      std::string text = std::string("WriterKickSm::doEnableListen() listen failed: ") + std::strerror(errno);
      TOLO_DEBUG(debugHandler(), 0, text);
      throw Tolo::InvalidInitializeException(text);
   }
   // Set only after listen() succeeded; deleteKickSocket() and restoreKickSocket() rely on it to
   // know whether fd_ is registered with the event loop.
   listening_ = true;
   Tolo::Platform::EventLoop::instance().fdIs(fd_, Tolo::Platform::EventLoop::readable,
                                              [this](int, unsigned) { accept(); });
}

void WriterKickSm::deleteKickSocket() {
   auto& loop = Tolo::Platform::EventLoop::instance();
   for (auto& r : readers_) {
      // Out of the loop before the close: the number can be given to another file as soon as it is
      // closed.
      loop.fdDel(r->fd);
      ::close(r->fd);
      release(*r);
   }
   readers_.clear();
   closeBell();
   // kickReaders() fetches a new control when a kick is asked for after this.
   control_.reset();
   kickPending_ = false;
   if (fd_ >= 0) {
      if (listening_) loop.fdDel(fd_);
      ::close(fd_);
      ::unlink(socketPath().c_str());
      TOLO_DEBUG(debugHandler(), 2, "WriterKickSm::deleteKickSocket() " << socketPath());
   }
   fd_ = -1;
   listening_ = false;
}

void WriterKickSm::restoreKickSocket() {
   if (localMem_ || fd_ < 0 || validateSocket()) return;
   // Remembered because the flag is cleared below, and a socket that was only bound must not start
   // listening here.
   bool const listened = listening_;
   if (listening_) Tolo::Platform::EventLoop::instance().fdDel(fd_);
   ::close(fd_);
   // createKickSocket() returns at once while fd_ is set. Should it raise, the object is left as
   // if no socket had been made, with readers_ untouched.
   fd_ = -1;
   listening_ = false;
   createKickSocket();
   if (listened) doEnableListen();
   TOLO_DEBUG(debugHandler(), 1, "WriterKickSm::restoreKickSocket() " << socketPath());
}

bool WriterKickSm::validateSocket() const {
   if (localMem_ || fd_ < 0) return true;
   struct stat st;
   // lstat() does not follow links, so a symbolic link at the path counts as missing even if it
   // leads to a socket.
   if (::lstat(socketPath().c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
   TOLO_DEBUG(debugHandler(), 0, "WriterKickSm::validateSocket() socket file missing: " << socketPath());
   return false;
}

// The search starts from noReaders, the largest U64, so any sequence replaces it. With two readers
// of one name at 7 and 5, and a third that has sent nothing, the answer is 5.
U64 WriterKickSm::lowestSequence(std::string const& readerName) const {
   U64 lowest = noReaders;
   for (auto const& r : readers_) {
      // A reader that has connected but not yet reported does not hold the minimum down.
      if (!r->haveSeq) continue;
      if (!readerName.empty() && r->name != readerName) continue;
      lowest = std::min(lowest, r->seq);
   }
   return lowest;
}

void WriterKickSm::kickReaders() {
   // A flag, not a count: ten changes before the callback runs still make one pass over the
   // readers.
   kickPending_ = true;
   if (!control_) control_ = Tolo::Platform::getCallbackControl(&deferred_);
   control_->schedule();
}

// Acknowledgements go out whether or not a kick is pending. Say a kick finds one reader awake, one
// waiting with the bell and one without a wake word: the first adds 1 to kicksSkipped_, the second
// is marked rung, the third gets a message. One ring then follows, leaving kicks_ up by 2 and
// bellsRung_ up by 1.
void WriterKickSm::flush() {
   U64 latest = latest_ ? latest_() : 0;
   bool kickNow = kickPending_;
   kickPending_ = false;
   // The queue's entries are stored before any wake word is read (the reader stores its word
   // before it reads the queue): one of the two sides sees the other's store.
   if (kickNow) __atomic_thread_fence(__ATOMIC_SEQ_CST);
   // The ring waits until all words have been looked at, so that one write serves every reader
   // marked in the loop.
   bool ring = false;
   for (auto& r : readers_) {
      if (r->ackPending) {
         if (sendTo(*r, Kick::ack, r->ackValue)) {
            r->ackPending = false;
            ++acks_;
         }
      }
      if (!kickNow) continue;
      if (r->wake != nullptr) {
         // Awake: it reads the queue again by itself. Waiting: it is kicked, and awake from now on.
         if (__atomic_load_n(r->wake, __ATOMIC_RELAXED) == Kick::awake ||
             __atomic_exchange_n(r->wake, Kick::awake, __ATOMIC_SEQ_CST) == Kick::awake) {
            // The plain load spares a write to the shared word when the reader is awake. The
            // exchange decides the rest atomically: if the reader woke by itself after the load,
            // the old value is awake and no kick is sent.
            ++kicksSkipped_;
            continue;
         }
         if (r->bell) {
            // Its word is awake before the bell rings: the ring counts as its kick.
            r->rung = true;
            ring = true;
            continue;
         }
      }
      if (sendTo(*r, Kick::kick, latest)) {
         ++kicks_;
      } else if (r->wake != nullptr) {
         // Not delivered: the reader still waits, and the next kick tries again.
         __atomic_store_n(r->wake, Kick::waiting, __ATOMIC_SEQ_CST);
      }
   }
   if (!ring) return;
   // If the ring fails, each marked reader gets a message instead. If that fails as well, its word
   // goes back to waiting, since otherwise later kicks would skip a reader that was never woken.
   bool const rang = ringBell();
   for (auto& r : readers_) {
      if (!r->rung) continue;
      r->rung = false;
      if (rang || sendTo(*r, Kick::kick, latest)) {
         ++kicks_;
      } else {
         __atomic_store_n(r->wake, Kick::waiting, __ATOMIC_SEQ_CST);
      }
   }
}

bool WriterKickSm::sendBell(ReaderConn& r) {
   if (bellWrite_ < 0) {
      int p[2];
      if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) return false;
      // The writer's own read end: a description no reader holds, so none can make it blocking.
      int const drain = ::open(("/proc/self/fd/" + std::to_string(p[0])).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      // Without a drain the pipe could not be emptied once full, so the two ends are given up and
      // the reader is kicked by messages.
      if (drain < 0) {
         ::close(p[0]);
         ::close(p[1]);
         TOLO_DEBUG(debugHandler(), 1, "WriterKickSm::sendBell() no bell: " << std::strerror(errno));
         return false;
      }
      // The three members are set together, after every open succeeded, so bellWrite_ >= 0 means
      // the whole bell exists.
      bellRead_ = p[0];
      bellWrite_ = p[1];
      bellDrain_ = drain;
   }
   Kick::Message m;
   m.type = Kick::bell;
   return Kick::sendPacket(r.fd, &m, sizeof(m), bellRead_);
}

bool WriterKickSm::ringBell() {
   char const one = 1;
   // The second attempt is for the write after the pipe was emptied. With the usual Linux capacity
   // of 65536 bytes, that many rings fit; the next write reports EAGAIN, the loop below drains the
   // pipe and the second write goes through. An interrupted write uses up an attempt too.
   for (int attempt = 0; attempt < 2; ++attempt) {
      ssize_t n = ::write(bellWrite_, &one, 1);
      if (n == 1) {
         ++bellsRung_;
         return true;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) break;
      // Full: empty it (the readers never read it; the ring wakes them all the same).
      char buf[4096];
      // The drain end is non-blocking, so the read fails once the pipe is empty and ends the loop.
      while (::read(bellDrain_, buf, sizeof(buf)) > 0) {
      }
   }
   TOLO_DEBUG(debugHandler(), 1, "WriterKickSm::ringBell() failed: " << std::strerror(errno));
   return false;
}

// Resetting to -1 makes a repeated call harmless and lets sendBell() build a new pipe later.
void WriterKickSm::closeBell() {
   for (int* fd : {&bellRead_, &bellDrain_, &bellWrite_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
   }
}

void WriterKickSm::writable(int fd) {
   ReaderConn* r = find(fd);
   // The connection may have been dropped before this event was handled.
   if (r == nullptr) return;
   if (r->ackPending && sendTo(*r, Kick::ack, r->ackValue)) {
      r->ackPending = false;
      ++acks_;
   }
   // Also reached when flush() has already sent the acknowledgement: then only the interest in
   // writability is taken back.
   if (!r->ackPending) Tolo::Platform::EventLoop::instance().fdEventsIs(fd, Tolo::Platform::EventLoop::readable);
}

// Never blocks, and a reader that has gone gives an error instead of SIGPIPE. Full socket and
// broken connection both answer false; the connection itself is ended by readFrom(), not here.
bool WriterKickSm::sendTo(ReaderConn& r, U32 type, U64 value) {
   Kick::Message m;
   m.type = type;
   m.value = value;
   ssize_t n = ::send(r.fd, &m, sizeof(m), MSG_DONTWAIT | MSG_NOSIGNAL);
   return n == static_cast<ssize_t>(sizeof(m));
}

void WriterKickSm::poll() {
   if (fd_ < 0) return;
   accept();
   // The descriptors are copied first because readFrom() can drop a reader, which erases from
   // readers_ and would invalidate an iteration over it.
   std::vector<int> fds;
   for (auto& r : readers_) fds.push_back(r->fd);
   for (int fd : fds) readFrom(fd);
}

void WriterKickSm::accept() {
   for (;;) {
      // The listening socket is non-blocking, so the loop takes every waiting connection and ends
      // when accept4() has none left.
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) return;
      // Held by pointer, so the ReaderConn keeps its address when the vector grows or shrinks.
      auto r = std::make_unique<ReaderConn>();
      r->fd = c;
      readers_.push_back(std::move(r));
      ++connections_;
      TOLO_DEBUG(debugHandler(), 5, "WriterKickSm::accept() reader connected, readers:" << readers_.size());
      Tolo::Platform::EventLoop::instance().fdIs(c, Tolo::Platform::EventLoop::readable,
                                                 [this](int fd, unsigned events) {
                                                    if (events & Tolo::Platform::EventLoop::writable) writable(fd);
                                                    // Everything but writability goes to readFrom(),
                                                    // errors and hang-ups included: the receive there
                                                    // finds the end of the connection and drops it. If
                                                    // writable() and readFrom() both run, each looks the
                                                    // reader up again.
                                                    if (events & ~unsigned(Tolo::Platform::EventLoop::writable)) readFrom(fd);
                                                 });
   }
}

WriterKickSm::ReaderConn* WriterKickSm::find(int fd) {
   for (auto& r : readers_) {
      if (r->fd == fd) return r.get();
   }
   return nullptr;
}

void WriterKickSm::release(ReaderConn& r) {
   // The length must match the mapping made in readFrom(), which covers a U64 although the word is
   // used as a U32.
   if (r.wake != nullptr) ::munmap(r.wake, sizeof(U64));
   r.wake = nullptr;
}

void WriterKickSm::readFrom(int fd) {
   for (;;) {
      // Looked up anew for each message, because readerChange_() runs between two of them and no
      // pointer is kept across it.
      ReaderConn* r = find(fd);
      if (r == nullptr) return;
      char buf[Kick::maxPacket];
      // A descriptor that came along: the wake word of a hello, nothing else is taken.
      int passed = -1;
      ssize_t n = Kick::receivePacket(fd, buf, sizeof(buf), passed);
      // Closes the passed descriptor at the end of every round, whichever way it is left. A
      // mapping made from it stays valid after the close.
      struct Close {
         int& fd;
         ~Close() {
            if (fd >= 0) ::close(fd);
         }
      } closePassed{passed};
      // Nothing more to read for now; the connection stays. Zero bytes or any other error ends it
      // below.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      if (n <= 0) {
         drop(fd);
         return;
      }
      if (static_cast<std::size_t>(n) < sizeof(Kick::Message)) {
         TOLO_DEBUG(debugHandler(), 0, "WriterKickSm::readFrom() short message of " << n << " bytes, dropping reader");
         drop(fd);
         return;
      }
      Kick::Message m;
      // Copied out because buf is a plain char array without the alignment of a Message.
      std::memcpy(&m, buf, sizeof(m));
      if (m.type == Kick::hello) {
         // The claimed length is cut to the bytes that arrived: a hello claiming 100 bytes of name
         // with 8 behind the header gives a name of 8.
         std::size_t len = std::min<std::size_t>(m.length, static_cast<std::size_t>(n) - sizeof(m));
         r->name.assign(buf + sizeof(m), len);
         r->pid = static_cast<U32>(m.value);
         struct stat st;
         // Only a memory file sealed against shrinking: the reader can never make the mapping fault.
         int const seals = passed >= 0 ? ::fcntl(passed, F_GET_SEALS) : -1;
         // A second hello does not replace a mapping already in place. F_GET_SEALS fails on files
         // that do not support seals, and the size must cover the mapped U64. When a check or the
         // mmap() fails, the reader stays connected without a wake word and gets kick messages.
         if (passed >= 0 && r->wake == nullptr && seals >= 0 && (seals & F_SEAL_SHRINK) != 0 &&
             ::fstat(passed, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(sizeof(U64))) {
            void* word = ::mmap(nullptr, sizeof(U64), PROT_READ | PROT_WRITE, MAP_SHARED, passed, 0);
            if (word != MAP_FAILED) r->wake = static_cast<U32*>(word);
         }
         // Offered only to readers with a wake word: flush() has to know who is waiting before it
         // rings.
         if (r->wake != nullptr && !r->bell) r->bell = sendBell(*r);
         TOLO_DEBUG(debugHandler(), 5, "WriterKickSm::readFrom() hello from " << r->name << " pid:" << r->pid);
      } else if (m.type == Kick::sequence) {
         r->haveSeq = true;
         // The last value sent counts, even when it is lower than the one before.
         r->seq = m.value;
         // Marked pending before the send, so a failure leaves it for writable() or flush(). A
         // newer sequence overwrites one held back: if 5 and then 6 arrive while the socket is
         // full, a single acknowledgement of 6 goes out.
         r->ackPending = true;
         r->ackValue = m.value;
         if (sendTo(*r, Kick::ack, m.value)) {
            r->ackPending = false;
            ++acks_;
         } else {
            // The reader's socket is full: the acknowledgement goes when it can take it.
            Tolo::Platform::EventLoop::instance().fdEventsIs(
               fd, Tolo::Platform::EventLoop::readable | Tolo::Platform::EventLoop::writable);
         }
         // Called after the sequence is stored, so lowestSequence() already reflects it inside the
         // callback.
         if (readerChange_) readerChange_();
      } else {
         TOLO_DEBUG(debugHandler(), 0, "WriterKickSm::readFrom() unexpected message type " << m.type
                                          << ", dropping reader");
         drop(fd);
         return;
      }
   }
}

void WriterKickSm::drop(int fd) {
   Tolo::Platform::EventLoop::instance().fdDel(fd);
   ::close(fd);
   // The mapping is released before the entry is erased, since ReaderConn does not unmap its word
   // by itself.
   if (ReaderConn* r = find(fd)) release(*r);
   readers_.erase(std::remove_if(readers_.begin(), readers_.end(),
                                 [fd](std::unique_ptr<ReaderConn> const& r) { return r->fd == fd; }),
                  readers_.end());
   TOLO_DEBUG(debugHandler(), 5, "WriterKickSm::drop() reader gone, readers:" << readers_.size());
   // Comes last, so that the callback sees the list without this reader; the lowest sequence may
   // have risen through its leaving.
   if (readerChange_) readerChange_();
}

} // namespace Mem
