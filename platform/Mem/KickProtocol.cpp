// One packet of the kick socket with at most one descriptor beside it (Mem/KickProtocol.h).
#include "Mem/KickProtocol.h"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace Mem {
namespace Kick {

bool sendPacket(int socket, void const* data, std::size_t size, int fd) {
   iovec iov{const_cast<void*>(data), size};
   msghdr msg{};
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
   // Without a descriptor msg_control stays null and the packet goes out with no ancillary data.
   if (fd >= 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
   }
   // A full socket buffer gives false instead of blocking, and a vanished peer gives an error
   // instead of SIGPIPE.
   return ::sendmsg(socket, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

ssize_t receivePacket(int socket, void* buf, std::size_t size, int& fd) {
   fd = -1;
   iovec iov{buf, size};
   alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
   msghdr msg{};
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control;
   msg.msg_controllen = sizeof(control);
   // The close-on-exec flag is set as the descriptor arrives, leaving no gap in which another
   // thread's fork and exec could inherit it.
   ssize_t const n = ::recvmsg(socket, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
   for (cmsghdr* c = n > 0 ? CMSG_FIRSTHDR(&msg) : nullptr; c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(sizeof(int))) continue;
      // The padding in CMSG_SPACE can leave room for a second descriptor: with 4-byte ints, 8
      // bytes of data give a count of 2.
      std::size_t const count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
         int got;
         std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
         // The kernel has already installed every descriptor received, so one that is not handed
         // to the caller would leak unless closed.
         if (fd < 0) {
            fd = got;
         } else {
            ::close(got);
         }
      }
   }
   return n;
}

} // namespace Kick
} // namespace Mem
