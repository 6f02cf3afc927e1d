/*
 * Keeps trace messages in memory as compact byte records and turns them back into text on demand.
 * A descriptor fixes the wording and argument kinds once; a write stores a short header and the
 * raw values in the buffer for the descriptor's level, which drops its oldest records when full.
 * Reading decodes the bytes against the same descriptor, so writer and reader must agree on field
 * order and widths. One mutex guards a file's buffers and ids, and a separate one guards the
 * process-wide default file, which block timers write to and a test capture replaces for its
 * lifetime.
 */
#include "Scribo/Scribo.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

namespace Scribo {

namespace {

constexpr char const knownKinds[] = "iqcblp";

// Bytes a numeric argument takes in a record. Both write and decode ask here, so the two agree;
// 'p' is handled before the call because its length varies.
std::size_t widthOf(char kind) {
   switch (kind) {
   case 'q': return 8;
   case 'c':
   case 'b': return 1;
   default: return 4;   // 'i', 'l'
   }
}

std::mutex& defaultMutex() {
   static std::mutex m;
   return m;
}
std::shared_ptr<TraceFile>& defaultSlot() {
   static std::shared_ptr<TraceFile> file;
   return file;
}
// Set while a default file exists: the record path tests it before taking the lock.
std::atomic<bool> haveDefault{false};

template <typename T>
void put(std::vector<U8>& out, T v) {
   U8 bytes[sizeof(T)];
   std::memcpy(bytes, &v, sizeof(T));
   out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <typename T>
T get(std::vector<U8> const& in, std::size_t& at) {
   T v{};
   std::memcpy(&v, in.data() + at, sizeof(T));
   at += sizeof(T);
   return v;
}

std::string where(MsgDesc const& desc) {
   return desc.unit() + ":" + std::to_string(desc.line());
}

} // namespace

// ---- MsgDesc

MsgDesc::MsgDesc(char const* unit, int line, unsigned level, std::initializer_list<char const*> pieces,
                 char const* kinds)
   : unit_(unit ? unit : ""), line_(line), level_(level), kinds_(kinds ? kinds : "") {
   int places = 0;
   for (char const* p : pieces) {
      if (p && std::strcmp(p, argHere) == 0) {
         // Arguments are stored as negative items: the first place is -1, the second -2, and -1 -
         // item gives back the index into the kinds. Pieces keep their index from 0.
         layout_.push_back(-1 - places++);
      } else {
         layout_.push_back(static_cast<int>(pieces_.size()));
         pieces_.emplace_back(p ? p : "");
      }
   }
   if (places == 0) {
      // No places given: piece, argument, piece, argument, ..., then what is left of either.
      layout_.clear();
      // Pieces "a", "b" with kinds "i" give 0, -1, 1; the longer list sets the count, and each
      // index is tested so the shorter one just runs out.
      int const n = static_cast<int>(std::max(pieces_.size(), kinds_.size()));
      for (int i = 0; i < n; ++i) {
         if (i < static_cast<int>(pieces_.size())) layout_.push_back(i);
         if (i < static_cast<int>(kinds_.size())) layout_.push_back(-1 - i);
      }
   } else if (static_cast<std::size_t>(places) != kinds_.size()) {
      throw Kiv::InternalException("Scribo: " + std::to_string(places) + " argument places for the " +
                                   std::to_string(kinds_.size()) + " kinds \"" + kinds_ + "\" of " +
                                   where(*this));
   }
   // The level later indexes the buffers without a check, so it is bounded here once.
   if (level_ >= levels) {
      throw Kiv::InternalException("Scribo: level " + std::to_string(level_) + " of " +
                                   where(*this) + " is not below " + std::to_string(levels));
   }
   for (char k : kinds_) {
      if (!std::strchr(knownKinds, k)) {
         throw Kiv::InternalException(std::string("Scribo: unknown argument kind '") + k +
                                      "' at " + where(*this));
      }
   }
}

std::string MsgDesc::format() const {
   std::string out;
   for (int item : layout_) {
      if (item >= 0) {
         out += pieces_[static_cast<std::size_t>(item)];
      } else {
         out += '%';
         out += kinds_[static_cast<std::size_t>(-1 - item)];
      }
   }
   return out;
}

// ---- Record

std::string Record::text() const {
   std::string out;
   if (!desc) return out;
   auto const& pieces = desc->pieces();
   auto const& kinds = desc->kinds();
   // Numbers and strings were split when decoded, so each list has its own position; kinds "ipb"
   // take numbers 0 and 1 and string 0. A missing argument adds nothing to the text.
   std::size_t num = 0, str = 0;
   for (int item : desc->layout()) {
      if (item >= 0) {
         out += pieces[static_cast<std::size_t>(item)];
         continue;
      }
      char const k = kinds[static_cast<std::size_t>(-1 - item)];
      if (k == 'p') {
         if (str < strings.size()) out += strings[str++];
      } else if (num < numbers.size()) {
         U64 const v = numbers[num++];
         out += k == 'b' ? (v ? "True" : "False") : std::to_string(v);
      }
   }
   return out;
}

// ---- TraceFile

TraceFile::TraceFile(std::string name, std::size_t bufferBytes)
   : name_(std::move(name)), bufferBytes_(bufferBytes) {}

TraceFile::~TraceFile() = default;

std::vector<MsgDesc const*> TraceFile::registrations() const {
   std::lock_guard<std::mutex> lock(mutex_);
   return descs_;
}

// The caller holds the mutex. Ids start at 1 and follow the order of first use, so id 3 is
// descs_[2]. The key is the descriptor's address, which is also kept for reading, so the
// descriptor must outlive the file's use of it.
U32 TraceFile::idFor(MsgDesc const& desc) {
   auto [i, added] = ids_.emplace(&desc, static_cast<U32>(descs_.size() + 1));
   if (added) descs_.push_back(&desc);
   return i->second;
}

// Needs arguments already matched to the kinds, as checkArgs does, since kinds[i] and the
// argument's member are used unchecked.
void TraceFile::write(MsgDesc const& desc, Record::Kind kind, Arg const* args, std::size_t n,
                      U64 elapsedNs) {
   std::vector<U8> bytes;
   bytes.reserve(32);
   U64 const now = nowNs();
   std::lock_guard<std::mutex> lock(mutex_);
   // Numbered under the lock, so the sequence is one order across all levels. Every record starts
   // with the same 21 bytes: sequence 8, time 8, id 4, kind 1.
   put<U64>(bytes, ++sequence_);
   put<U64>(bytes, now);
   put<U32>(bytes, idFor(desc));
   put<U8>(bytes, static_cast<U8>(kind));
   if (kind == Record::close) {
      put<U64>(bytes, elapsedNs);
   } else {
      std::string const& kinds = desc.kinds();
      for (std::size_t i = 0; i < n; ++i) {
         char const k = kinds[i];
         if (k == 'p') {
            // A longer string is cut, and the length stored ahead of it is the cut one, which
            // keeps decode in step.
            std::size_t const len = std::min(args[i].str.size(), maxStringBytes);
            put<U32>(bytes, static_cast<U32>(len));
            bytes.insert(bytes.end(), args[i].str.begin(), args[i].str.begin() + len);
         } else if (widthOf(k) == 8) {
            put<U64>(bytes, args[i].number);
         } else if (widthOf(k) == 1) {
            put<U8>(bytes, static_cast<U8>(k == 'b' ? args[i].number != 0 : args[i].number));
         } else {
            put<U32>(bytes, static_cast<U32>(args[i].number));
         }
      }
   }
   Buffer& b = buffers_[desc.level()];
   b.bytes += bytes.size();
   b.records.push_back(std::move(bytes));
   // With a limit of 60, a third 29-byte close record makes 87, so the oldest goes and 58 remain.
   // A record larger than the limit removes everything, itself included.
   while (b.bytes > bufferBytes_ && !b.records.empty()) {
      b.bytes -= b.records.front().size();
      b.records.pop_front();
      ++dropped_;
   }
}

// Reads the fields in the order write put them; the caller holds the mutex because descs_ is read.
Record TraceFile::decode(std::vector<U8> const& bytes, unsigned level) const {
   Record r;
   std::size_t at = 0;
   r.level = level;
   r.sequence = get<U64>(bytes, at);
   r.timeNs = get<U64>(bytes, at);
   U32 const id = get<U32>(bytes, at);
   r.kind = static_cast<Record::Kind>(get<U8>(bytes, at));
   r.desc = id >= 1 && id <= descs_.size() ? descs_[id - 1] : nullptr;
   if (r.kind == Record::close) {
      r.elapsedNs = get<U64>(bytes, at);
      return r;
   }
   if (!r.desc) return r;
   for (char k : r.desc->kinds()) {
      if (at >= bytes.size()) break;
      if (k == 'p') {
         U32 const len = get<U32>(bytes, at);
         r.strings.emplace_back(reinterpret_cast<char const*>(bytes.data() + at), len);
         at += len;
      } else if (widthOf(k) == 8) {
         r.numbers.push_back(get<U64>(bytes, at));
      } else if (widthOf(k) == 1) {
         r.numbers.push_back(get<U8>(bytes, at));
      } else {
         r.numbers.push_back(get<U32>(bytes, at));
      }
   }
   return r;
}

std::vector<Record> TraceFile::records(unsigned level) const {
   std::vector<Record> out;
   if (level >= levels) return out;
   std::lock_guard<std::mutex> lock(mutex_);
   for (auto const& bytes : buffers_[level].records) out.push_back(decode(bytes, level));
   return out;
}

std::vector<Record> TraceFile::records() const {
   std::map<U64, Record> bySequence;
   for (unsigned l = 0; l < levels; ++l) {
      // This call takes the mutex itself, so it must not be held here; the map then merges the
      // levels by sequence number.
      for (Record& r : records(l)) bySequence.emplace(r.sequence, std::move(r));
   }
   std::vector<Record> out;
   out.reserve(bySequence.size());
   for (auto& [seq, r] : bySequence) out.push_back(std::move(r));
   return out;
}

U64 TraceFile::recordsWritten() const {
   std::lock_guard<std::mutex> lock(mutex_);
   return sequence_;
}

U64 TraceFile::recordsDropped() const {
   std::lock_guard<std::mutex> lock(mutex_);
   return dropped_;
}

void TraceFile::clear() {
   std::lock_guard<std::mutex> lock(mutex_);
   // Empties the buffers only: descriptor ids, the sequence and the dropped count carry on.
   for (Buffer& b : buffers_) b = Buffer();
}

// ---- the default file

std::shared_ptr<TraceFile> defaultTraceFile() {
   if (!haveDefault.load(std::memory_order_acquire)) return nullptr;
   std::lock_guard<std::mutex> lock(defaultMutex());
   // May still be null if the file was removed after the flag was tested; the returned share keeps
   // the file alive after a replacement.
   return defaultSlot();
}

void defaultTraceFileIs(std::shared_ptr<TraceFile> file) {
   std::lock_guard<std::mutex> lock(defaultMutex());
   haveDefault.store(file != nullptr, std::memory_order_release);
   defaultSlot() = std::move(file);
}

void checkArgs(MsgDesc const& desc, Arg const* args, std::size_t n) {
   std::string const& kinds = desc.kinds();
   if (n != kinds.size()) {
      throw Kiv::InternalException("Scribo: " + std::to_string(n) + " arguments for the " +
                                   std::to_string(kinds.size()) + " kinds \"" + kinds + "\" of " +
                                   where(desc));
   }
   for (std::size_t i = 0; i < n; ++i) {
      bool const wantText = kinds[i] == 'p';
      if (wantText != (args[i].type == Arg::text)) {
         throw Kiv::InternalException("Scribo: argument " + std::to_string(i) + " of " +
                                      where(desc) + " does not match its kind '" +
                                      std::string(1, kinds[i]) + "'");
      }
   }
}

U64 nowNs() {
   timespec ts{};
   ::clock_gettime(CLOCK_MONOTONIC, &ts);
   return static_cast<U64>(ts.tv_sec) * 1000000000u + static_cast<U64>(ts.tv_nsec);
}

// ---- BlockTimerMsg

void BlockTimerMsg::open(Arg const* args, std::size_t n) {
   checkArgs(desc_, args, n);
   // The timer keeps its own share, so the close record goes to the same file even if the default
   // changes meanwhile; with none set, the destructor writes nothing.
   file_ = defaultTraceFile();
   if (!file_) return;
   start_ = nowNs();
   file_->write(desc_, Record::open, args, n, 0);
}

BlockTimerMsg::~BlockTimerMsg() {
   if (!file_) return;
   try {
      file_->write(desc_, Record::close, nullptr, 0, nowNs() - start_);
   } catch (...) {
      // Out of memory while closing a trace block: the record is lost, the unwind goes on.
   }
}

// ---- TestCapture

TestCapture::TestCapture(std::size_t bufferBytes)
   : file_(std::make_shared<TraceFile>("test", bufferBytes)), previous_(defaultTraceFile()) {
   defaultTraceFileIs(file_);
}

// Captures nest, so they must end in reverse order: an inner one restores the outer one's file.
TestCapture::~TestCapture() { defaultTraceFileIs(previous_); }

std::vector<std::string> TestCapture::texts() const {
   std::vector<std::string> out;
   for (Record const& r : records()) {
      // A close record carries no arguments: its text is the descriptor's pieces alone.
      std::string const text = r.text();
      switch (r.kind) {
      case Record::open: out.push_back("open " + text); break;
      case Record::close: out.push_back("close " + text); break;
      default: out.push_back(text); break;
      }
   }
   return out;
}

} // namespace Scribo
