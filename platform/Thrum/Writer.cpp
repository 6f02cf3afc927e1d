/*
 * Hands out the addresses of counters held in slots that are recycled through a free list. A
 * slot's order field is both its rank in the listings and its sign of life: counterIs() sets it,
 * counterDel() zeroes it, and the readers skip slots where it is 0.
 */
#include "Thrum/Writer.h"

#include <algorithm>
#include <cstddef>

namespace Thrum {

U64* Writer::counterIs(std::string const& name) {
   Slot* slot;
   if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
   } else {
      slot = &slots_.emplace_back();
   }
   slot->name = name;
   slot->value = 0;
   slot->order = nextOrder_++;
   return &slot->value;
}

void Writer::counterDel(U64* counter) {
   if (!counter) return;
   for (Slot& s : slots_) {
      if (&s.value != counter) continue;
      // Queuing a free slot twice would give two later registrations the same address.
      if (s.order == 0) return;
      s.order = 0;
      s.name.clear();
      free_.push_back(&s);
      return;
   }
}

std::vector<Writer::Registration> Writer::registrations() const {
   std::vector<Slot const*> live;
   for (Slot const& s : slots_) {
      if (s.order) live.push_back(&s);
   }
   // Reused slots break positional order: with 1, 2, 3 registered, releasing 1 and registering
   // again leaves the deque as 4, 2, 3.
   std::sort(live.begin(), live.end(), [](Slot const* a, Slot const* b) { return a->order < b->order; });
   std::vector<Registration> out;
   out.reserve(live.size());
   for (Slot const* s : live) out.push_back({s->name, s->value});
   return out;
}

std::vector<U64> Writer::values(std::string const& name) const {
   std::vector<U64> out;
   for (Registration const& r : registrations()) {
      if (r.name == name) out.push_back(r.value);
   }
   return out;
}

std::size_t Writer::counters() const {
   return static_cast<std::size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](Slot const& s) { return s.order != 0; }));
}

Writer& writer() {
   static Writer* registry = new Writer;   // lives to the process's end: counters outlive statics
   return *registry;
}

} // namespace Thrum
