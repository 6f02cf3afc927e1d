// Scribo: the ring-buffer trace. Fixed-format records, cheap to write, kept in memory in one ring
// buffer per level (0 to 31) of the process's default trace file.
//
// A call site describes its record once, with a function-local static message descriptor:
//    static Scribo::MsgDesc const msg("MplsRouteConfigMergeSm", __LINE__, 0,
//                                     {"invalid mountStatus ", " for "}, "ip");
//    Scribo::record(msg, status.value(), name);
// The descriptor holds the source unit, the line, the level, the literal text pieces and the
// argument kinds, one character per argument:
//    'i' 32-bit integer, 'q' 64-bit integer, 'c' one byte, 'b' a boolean (one byte),
//    'l' an MPLS label (its 32-bit value), 'p' a string.
// The record's text is the pieces and the arguments interleaved: piece 0, argument 0, piece 1,
// argument 1, ... (pieces beyond the arguments follow at the end). Where the arguments stand
// elsewhere, the pieces name their places with Scribo::argHere:
//    {"getAdjacencyIndex", " source: ", Scribo::argHere}      one piece more than arguments
// and then every argument needs its place. A message is registered with a trace file on its first
// record into that file, once per descriptor and file.
//
// A timed block opens at a Scribo::BlockTimerMsg and closes when it goes out of scope, on return
// or unwind (SCRIBO_BLOCK_TIMER declares both the descriptor and the timer); it writes an open
// record, with the block's arguments if its descriptor has kinds, when it starts and a close
// record, carrying the elapsed nanoseconds, when it ends.
//
// Nothing is written, and nothing registered, while the process has no default trace file
// (defaultTraceFileIs); the record function then costs one load and a test. Records are numbered
// in the order they are written across all levels of a file, so a reader can merge the levels.
// A ring buffer keeps the newest records that fit its byte budget; older ones are dropped.
//
// Record layout inside a buffer (host byte order, written by this process for itself): U64
// sequence, U64 monotonic time in nanoseconds, U32 message id, U8 kind (0 plain, 1 open,
// 2 close), then the arguments by kind (integers in their widths, a close record's U64 elapsed
// nanoseconds, a string as U32 length and bytes, cut at maxStringBytes).
//
// Tests install a file of their own with Scribo::TestCapture and read the decoded records.
//
// A descriptor whose arguments do not match its kinds (count or kind) is a programming error:
// record() raises Kiv::InternalException naming the unit and line, whether or not a file exists.
#pragma once
#include "Kiv/Exception.h"
#include "Kiv/String.h"
#include "Kiv/Types.h"
#include "Ulvix/MplsLabel.h"

#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Scribo {

constexpr unsigned levels = 32;
constexpr std::size_t maxStringBytes = 255;
// The place of the next argument among a descriptor's pieces.
inline constexpr char const argHere[] = "\x01";

class MsgDesc {
public:
   // Raises Kiv::InternalException for a level of 32 or more, an unknown argument kind, or
   // argument places (argHere) that do not match the kinds in number.
   MsgDesc(char const* unit, int line, unsigned level, std::initializer_list<char const*> pieces,
           char const* kinds);
   MsgDesc(MsgDesc const&) = delete;
   MsgDesc& operator=(MsgDesc const&) = delete;

   std::string const& unit() const noexcept { return unit_; }
   int line() const noexcept { return line_; }
   unsigned level() const noexcept { return level_; }
   // The literal pieces, without the argument places.
   std::vector<std::string> const& pieces() const noexcept { return pieces_; }
   // The record's layout: piece i as i, argument k as -1 - k, in text order.
   std::vector<int> const& layout() const noexcept { return layout_; }
   std::string const& kinds() const noexcept { return kinds_; }
   // The pieces with one "%<kind>" placeholder per argument between them.
   std::string format() const;

private:
   std::string unit_;
   int line_;
   unsigned level_;
   std::vector<std::string> pieces_;
   std::vector<int> layout_;
   std::string kinds_;
};

// One argument on its way into a record.
struct Arg {
   enum Type : U8 { integer, text };
   Type type;
   U64 number = 0;
   std::string_view str;

   template <typename T, typename = std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>>
   Arg(T v) : type(integer), number(static_cast<U64>(v)) {}
   Arg(Ulvix::MplsLabel l) : type(integer), number(l.value()) {}
   Arg(char const* s) : type(text), str(s ? s : "") {}
   Arg(std::string const& s) : type(text), str(s) {}
   Arg(std::string_view s) : type(text), str(s) {}
   Arg(Kiv::String const& s) : type(text), str(s.str()) {}
};

// A record as read back from a buffer.
struct Record {
   enum Kind : U8 { plain = 0, open = 1, close = 2 };
   U64 sequence = 0;
   U64 timeNs = 0;
   MsgDesc const* desc = nullptr;
   unsigned level = 0;
   Kind kind = plain;
   std::vector<U64> numbers;        // the integer arguments, in order
   std::vector<std::string> strings; // the string arguments, in order
   U64 elapsedNs = 0;               // close records
   // The pieces and the arguments interleaved (integers in decimal, booleans "True"/"False").
   std::string text() const;
};

class TraceFile {
public:
   static constexpr std::size_t defaultBufferBytes = 64 * 1024;

   explicit TraceFile(std::string name, std::size_t bufferBytes = defaultBufferBytes);
   TraceFile(TraceFile const&) = delete;
   TraceFile& operator=(TraceFile const&) = delete;
   ~TraceFile();

   std::string const& name() const noexcept { return name_; }
   std::size_t bufferBytes() const noexcept { return bufferBytes_; }

   // The descriptors registered with this file, in registration order (the message id is the
   // position plus one).
   std::vector<MsgDesc const*> registrations() const;
   // The records still held in one level's buffer, oldest first.
   std::vector<Record> records(unsigned level) const;
   // The records of every level, in the order they were written.
   std::vector<Record> records() const;
   U64 recordsWritten() const;
   U64 recordsDropped() const;
   void clear();

   // Writes one record (record() and BlockTimerMsg call it).
   void write(MsgDesc const& desc, Record::Kind kind, Arg const* args, std::size_t n, U64 elapsedNs);

private:
   U32 idFor(MsgDesc const& desc);
   Record decode(std::vector<U8> const& bytes, unsigned level) const;

   std::string name_;
   std::size_t bufferBytes_;
   mutable std::mutex mutex_;
   std::map<MsgDesc const*, U32> ids_;
   std::vector<MsgDesc const*> descs_;
   struct Buffer {
      std::deque<std::vector<U8>> records;
      std::size_t bytes = 0;
   };
   Buffer buffers_[levels];
   U64 sequence_ = 0;
   U64 dropped_ = 0;
};

// The process's default trace file, or null. Replacing it does not touch the previous one.
std::shared_ptr<TraceFile> defaultTraceFile();
void defaultTraceFileIs(std::shared_ptr<TraceFile> file);

// Raises Kiv::InternalException when the arguments do not match the descriptor's kinds.
void checkArgs(MsgDesc const& desc, Arg const* args, std::size_t n);
U64 nowNs();

template <typename... Args>
void record(MsgDesc const& desc, Args const&... args) {
   Arg const list[sizeof...(Args) + 1] = {Arg(args)..., Arg(0)};
   checkArgs(desc, list, sizeof...(Args));
   if (std::shared_ptr<TraceFile> f = defaultTraceFile()) {
      f->write(desc, Record::plain, list, sizeof...(Args), 0);
   }
}

// A timed block: the open record now, carrying the arguments of the descriptor's kinds; the
// close record when the timer goes away. The file that took the open record takes the close
// record too.
class BlockTimerMsg {
public:
   template <typename... Args>
   explicit BlockTimerMsg(MsgDesc const& desc, Args const&... args) : desc_(desc) {
      Arg const list[sizeof...(Args) + 1] = {Arg(args)..., Arg(0)};
      open(list, sizeof...(Args));
   }
   ~BlockTimerMsg();
   BlockTimerMsg(BlockTimerMsg const&) = delete;
   BlockTimerMsg& operator=(BlockTimerMsg const&) = delete;

private:
   void open(Arg const* args, std::size_t n);

   MsgDesc const& desc_;
   std::shared_ptr<TraceFile> file_;
   U64 start_ = 0;
};

// Installs a fresh default trace file while it lives and restores the previous one afterwards.
class TestCapture {
public:
   explicit TestCapture(std::size_t bufferBytes = TraceFile::defaultBufferBytes);
   ~TestCapture();
   TestCapture(TestCapture const&) = delete;
   TestCapture& operator=(TestCapture const&) = delete;

   TraceFile& file() const { return *file_; }
   std::vector<Record> records() const { return file_->records(); }
   std::vector<Record> records(unsigned level) const { return file_->records(level); }
   // The texts of every record in write order, a timed block's as "open <text>" and
   // "close <text>".
   std::vector<std::string> texts() const;

private:
   std::shared_ptr<TraceFile> file_;
   std::shared_ptr<TraceFile> previous_;
};

} // namespace Scribo

#define SCRIBO_CAT2_(a, b) a##b
#define SCRIBO_CAT_(a, b) SCRIBO_CAT2_(a, b)

// Declares this call site's descriptor and writes one record:
//    SCRIBO_RECORD("LabelManagerSm", 1, (" client added"), "");
//    SCRIBO_RECORD("MplsRouteConfigMergeSm", 0, ("invalid mountStatus ", " for "), "ip", n, name);
// The pieces go in parentheses so that their commas survive the macro.
#define SCRIBO_PIECES_(...) __VA_ARGS__
#define SCRIBO_RECORD(unit, level, pieces, kinds, ...)                                            \
   do {                                                                                           \
      static ::Scribo::MsgDesc const scriboMsg_((unit), __LINE__, (level),                        \
                                                {SCRIBO_PIECES_ pieces}, (kinds));                \
      ::Scribo::record(scriboMsg_ __VA_OPT__(, ) __VA_ARGS__);                                    \
   } while (0)

// Opens a timed block for the rest of the enclosing scope, its text the given signature.
#define SCRIBO_BLOCK_TIMER(unit, level, signature)                                                \
   static ::Scribo::MsgDesc const SCRIBO_CAT_(scriboBlockMsg_, __LINE__)((unit), __LINE__,        \
                                                                          (level), {(signature)}, \
                                                                          "");                    \
   ::Scribo::BlockTimerMsg SCRIBO_CAT_(scriboBlockTimer_, __LINE__)(                              \
      SCRIBO_CAT_(scriboBlockMsg_, __LINE__))
