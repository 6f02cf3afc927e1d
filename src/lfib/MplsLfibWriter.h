// The LFIB writer's source unit: the consolidated route a routing process hands to the writer,
// and the writer's process-wide toggle word.
//
// Mpls::ConsolidatedLfibRoute is declared in schema/lfib/MplsLfibWriter.kiv and generated into
// lfib/MplsLfibWriterGen.h; written by hand (src/lfib/MplsLfibWriter.cpp): the key check
// verifyVia and the three sets' checks, which call it. The vias in a consolidated route never
// carry a key: a via with one is refused before it enters a set.
#pragma once
#include "Kiv/Types.h"
#include "lfib/MplsLfibWriterGen.h"

namespace Mpls {

// The in-place adjacency update toggle ("InPlaceMplsAdjacencyUpdate"), which selects in-place
// LFIB rewrites. Its toggle word is kept process-wide: read once at load, settled by the LFIB
// writer when it starts. Bit 0 of the word is the toggle's state; bit 1 set means the answer is
// settled.
namespace LfibWriterToggle {

inline constexpr char const* toggleName = "InPlaceMplsAdjacencyUpdate";

// The process-wide toggle word.
U32 word();

// The load-time read: asks the toggle service once, with the flag false, and stores the answer
// unchanged as the process-wide word. Run by the unit's initializer.
void loadTimeRead();

// The toggle's state as the LFIB writer takes it at its initialisation: with bit 1 of the word
// set, bit 0 of the word, without asking again; otherwise the service is asked once more, with
// the flag true, the new word replaces the stored one, and its bit 0 is the state.
bool settledState();

} // namespace LfibWriterToggle

} // namespace Mpls
