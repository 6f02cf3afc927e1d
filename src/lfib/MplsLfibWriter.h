// The LFIB writer's source unit: the consolidated route a routing process hands to the writer,
// the writer (Mpls::LfibWriter) that publishes such routes into the tables of an LFIB status and
// withdraws them, and the writer's process-wide toggle word.
//
// Mpls::ConsolidatedLfibRoute and Mpls::LfibWriter are declared in schema/lfib/MplsLfibWriter.kiv
// and generated into lfib/MplsLfibWriterGen.h; written by hand (src/lfib/MplsLfibWriter.cpp): the
// key check verifyVia and the three sets' checks, which call it; the writer's publication,
// removals, allocators and toggle read. The vias in a consolidated route never carry a key: a via
// with one is refused before it enters a set.
//
// Rules the writer keeps:
//  - a route never names a via set not yet written, nor a via set a via not yet written: vias go
//    first, then the via set, then the route; the old via set and vias go last. Removal runs in
//    the reverse order;
//  - every write is preceded by a comparison with the stored entry and skipped when equal;
//  - the merged vias are kept in the via type's order, so positions, the cut at 128 vias and an
//    unchanged republication depend only on the set of vias;
//  - a publication that fails part-way undoes its own changes (in reverse order, through the same
//    accessors) and raises the original exception again; tables that disagree with each other
//    are refused before anything is written;
//  - the tables are one whole before the writer's first operation on them, and again after any
//    of them changed identity (a mount, a re-format): a restart may have re-formatted one table
//    and kept the others, or been killed between two writes of a publication. The writer repairs
//    from what is kept: it removes each route whose via set is absent, names a via that is
//    absent or of a kind without a table, shares its via set or a via with another route, or
//    fails the status's checks (one trace line per route, with the reason), then every via set
//    no kept route names and every via of the MPLS, pseudowire and external-FEC tables no kept
//    via set names (one line with the counts). Every via a via set names is then present, so
//    the allocator's probe of the table never hands out a key a kept via set names;
//  - a publication made with tracing off and nothing observing the status leaves a record of
//    itself (lfib/MplsLfibWriterRecord.h). The next publication of the route takes it only while
//    every entry it marked is unchanged, and then writes exactly what a publication reading the
//    tables would: in place, the same vias write nothing and the same forms with other weights
//    the vias whose merged weight changed; any other publication of a route of the same via kind
//    takes what is stored from the record instead of reading it. Without a record that holds,
//    a publication reads the tables;
//  - every trace line goes to the handle "MplsLfibWriter" at level 0.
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
