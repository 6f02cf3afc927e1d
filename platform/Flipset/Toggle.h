// Flipset: feature toggles.
//
// getToggleState(name, flag) answers a 32-bit toggle word: bit 0 is the toggle's state (on/off),
// bit 1 set means the answer is settled (asking again will not change it). The second argument
// asks the toggle service to settle its answer before replying.
//
// This layer holds no toggle service of its own: every toggle is off and settled (word 0x2)
// unless an answer was set, by toggleAnswerIs or, for answers that must already hold when a
// library is loaded, by the environment variable FLIPSET_TOGGLE_ANSWERS, read once at the first
// call: a comma-separated list of name:flag=word entries, flag 0 or 1, word in decimal or 0x hex
// ("InPlaceMplsAdjacencyUpdate:0=0x1,InPlaceMplsAdjacencyUpdate:1=0x3"). Every call is recorded
// in a call log that tests read. All functions are thread-safe.
#pragma once
#include "Kiv/String.h"
#include "Kiv/Types.h"

#include <vector>

namespace Flipset {

constexpr U32 toggleStateBit = 0x1;
constexpr U32 toggleSettledBit = 0x2;
constexpr U32 defaultToggleWord = toggleSettledBit;

U32 getToggleState(char const* name, bool flag);

// Test control: the word that getToggleState(name, flag) answers from now on.
void toggleAnswerIs(char const* name, bool flag, U32 word);
// Forgets every answer set by toggleAnswerIs: from the next call the answers are again those of
// the environment (read anew) and the default.
void toggleAnswerDelAll();

struct ToggleCall {
   Kiv::String name;
   bool flag;
   friend bool operator==(ToggleCall const&, ToggleCall const&) = default;
};
// Every getToggleState call since the start or the last toggleCallsDelAll, oldest first.
std::vector<ToggleCall> toggleCalls();
void toggleCallsDelAll();

} // namespace Flipset
