// The messages of a table's kick socket, between the table's writer (Mem::WriterKickSm) and the
// reading processes (Mem::ReaderKickSm).
//
// The socket is a Unix-domain SOCK_SEQPACKET socket named "kick" in the table's root path; the
// writer listens, every reader connects once. Each message is one packet: a KickMessage header of
// 16 bytes, then `length` bytes of text (hello only).
//
//   hello     reader -> writer  value: the reader's process id; text: the reader's name. First.
//   sequence  reader -> writer  value: the sequence of the last notification the reader applied.
//                               Sent after connecting and whenever the reader wants the writer
//                               to know how far it is; the writer answers each with an ack.
//   ack       writer -> reader  value: the sequence acknowledged. The reader then reads the
//                               queue's minimum sequence to learn whether it can go on.
//   kick      writer -> reader  value: the writer's latest sequence. New notifications are in the
//                               queue; sent at most once per turn of the writer's event loop.
//   bell      writer -> reader  value: 0. Carries, as SCM_RIGHTS, the read end of the writer's
//                               bell pipe; answers a hello that handed over a wake word.
//
// The hello may carry, as SCM_RIGHTS, a memory file of the reader's holding its wake word (a U32
// at offset 0, shared between the two processes): 1 while the reader waits for a kick, 0 while it
// is awake and will look at the queue again by itself. The writer kicks such a reader only when
// it finds the word at 1, and sets it to 0 as it does; the reader sets it to 1 when a pass has
// caught up and a short nap after it is over (Mem::ReaderKickSm), and then looks at the queue
// once more (so a change appended meanwhile is never left without a kick or a pass). A reader
// without a wake word is kicked every time.
//
// A reader that holds the bell is kicked by the bell instead of a kick message: in a turn in which
// the writer finds readers waiting, it sets each one's word to awake and then writes one byte into
// the pipe, which wakes every reader watching the read end (edge-triggered) in one system call,
// however many wait. A reader watches the bell only while it waits, and counts a ring as its kick
// when its word was set to awake by the writer; one that hears a ring while its word still says
// waiting lets it pass (it was for others). Nobody reads the pipe but the writer, through a read end of its own that it empties when a
// write finds the pipe full. The writer's write end and its read end are descriptions only the
// writer holds, opened non-blocking by it: no reader can make the writer's write or read block
// (a reader holds the shared read end only, which the writer never reads through).
#pragma once
#include <cstddef>
#include <sys/types.h>
#include "Kiv/Types.h"

namespace Mem {
namespace Kick {

constexpr char const* socketName = "kick";

enum Type : U32 { hello = 1, sequence = 2, ack = 3, kick = 4, bell = 5 };

struct Message {
   U32 type = 0;
   U32 length = 0; // bytes of text after the header
   U64 value = 0;
};
static_assert(sizeof(Message) == 16);

// The longest reader name a hello carries.
constexpr U32 maxName = 240;
constexpr U32 maxPacket = sizeof(Message) + maxName;

// The wake word's values.
constexpr U32 awake = 0;
constexpr U32 waiting = 1;

// Sends one packet without blocking, with `fd` beside it (SCM_RIGHTS) unless it is -1. True when
// the whole packet went.
bool sendPacket(int socket, void const* data, std::size_t size, int fd);
// Receives one packet without blocking (what recvmsg answers); `fd` is the first descriptor that
// came along, -1 without one (the caller owns it; any further ones are closed).
ssize_t receivePacket(int socket, void* buf, std::size_t size, int& fd);

} // namespace Kick
} // namespace Mem
