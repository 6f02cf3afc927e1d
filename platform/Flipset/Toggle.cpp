/*
 * Answers toggle queries from a process-wide table keyed by name and flag, and logs each query.
 * The table is filled from the environment the first time an answer is asked for or set, and
 * answers set by code replace the entries read there. One mutex guards the table, the log and the
 * mark that the environment was read; each public function locks it, and readEnvironment relies on
 * its caller holding it.
 */
#include "Flipset/Toggle.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace Flipset {

namespace {

struct Registry {
   std::mutex mutex;
   bool envRead = false;
   std::map<std::pair<std::string, bool>, U32> answers;
   std::vector<ToggleCall> calls;
};

Registry& registry() {
   static Registry* r = new Registry; // never destroyed: toggles may be read during unload
   return *r;
}

// Parses FLIPSET_TOGGLE_ANSWERS; malformed entries are ignored.
void readEnvironment(Registry& r) {
   r.envRead = true;
   char const* env = std::getenv("FLIPSET_TOGGLE_ANSWERS");
   if (!env) return;
   std::string_view rest(env);
   while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      std::string_view entry = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      // Searching from the right lets a name contain colons: "a:b:1=0x3" gives name a:b, flag 1
      // and word 3.
      std::size_t colon = entry.rfind(':');
      std::size_t equals = entry.rfind('=');
      if (colon == std::string_view::npos || equals == std::string_view::npos || equals < colon ||
          colon == 0) {
         continue;
      }
      std::string_view flag = entry.substr(colon + 1, equals - colon - 1);
      if (flag != "0" && flag != "1") continue;
      std::string word(entry.substr(equals + 1));
      char* endp = nullptr;
      // Base 0 picks the radix from the prefix, so 0x10 is 16 and 010 is 8.
      unsigned long v = std::strtoul(word.c_str(), &endp, 0);
      if (word.empty() || *endp != '\0' || v > 0xFFFFFFFFul) continue;
      r.answers[{std::string(entry.substr(0, colon)), flag == "1"}] = static_cast<U32>(v);
   }
}

} // namespace

U32 getToggleState(char const* name, bool flag) {
   Registry& r = registry();
   std::lock_guard<std::mutex> lock(r.mutex);
   if (!r.envRead) readEnvironment(r);
   std::string n = name ? name : "";
   r.calls.push_back(ToggleCall{Kiv::String(n), flag});
   auto it = r.answers.find({n, flag});
   return it == r.answers.end() ? defaultToggleWord : it->second;
}

void toggleAnswerIs(char const* name, bool flag, U32 word) {
   Registry& r = registry();
   std::lock_guard<std::mutex> lock(r.mutex);
   // Reading the environment first keeps a later first query from overwriting the word set here.
   if (!r.envRead) readEnvironment(r);
   r.answers[{name ? name : "", flag}] = word;
}

void toggleAnswerDelAll() {
   Registry& r = registry();
   std::lock_guard<std::mutex> lock(r.mutex);
   r.answers.clear();
   r.envRead = false; // the environment's answers apply again from the next call
}

std::vector<ToggleCall> toggleCalls() {
   Registry& r = registry();
   std::lock_guard<std::mutex> lock(r.mutex);
   return r.calls;
}

void toggleCallsDelAll() {
   Registry& r = registry();
   std::lock_guard<std::mutex> lock(r.mutex);
   r.calls.clear();
}

} // namespace Flipset
