// The counter records of a table's writer (Glima::Writer::Counters) and of a reader or shadow
// (Glima::Reader::Counters). Plain records, copied out by writerCounters() and readerCounters().
#pragma once
#include <ostream>
#include "Kiv/Types.h"

namespace Glima {

namespace Writer {

struct Counters {
   static constexpr unsigned numSlabs = 32;

   // Slots region.
   U64 slotAllocs = 0;   // slots taken from the free list
   U64 slotFrees = 0;    // slots given back
   U64 slotGrows = 0;    // the region grew
   U64 slotRemaps = 0;   // a resize moved the region's base
   U64 slotShrinks = 0;  // compactions that shrank the region
   // Direct writes.
   U64 directWrites = 0; // directWrite and directUpdate calls that opened a direct write
   U64 directCommits = 0;
   // Hash index.
   U64 nextSlowPath = 0; // next() calls that searched from the key's bucket
   U64 bucketGrows = 0;
   U64 bucketShrinks = 0;
   U64 bucketRemaps = 0;
   // Notification queue.
   U64 sequence = 0;     // sequence number of the latest notification
   U32 conquerQueued = 0; // live (not tombstoned) notifications in the active queue table
   U32 conquerSwaps = 0;  // active queue table swaps
   U64 conquerTombstones = 0;
   U64 conquerResizes = 0;
   U64 conquerShrinkRequests = 0; // compactions asked for by the queue
   // Front.
   U64 mounterEvents = 0;

   // Gauges, refreshed by writerCounters().
   U64 slotsMappedSize = 0;
   U64 bucketsMappedSize = 0;
   U64 conquerPrimaryMappedSize = 0;
   U64 conquerSecondaryMappedSize = 0;
   U64 slabMappedSize[numSlabs] = {};
   // Kept by the kick socket.
   U32 kickReaders = 0;     // readers connected now
   U32 kickConnections = 0; // readers that ever connected
   U64 kickAcks = 0;        // acknowledgements sent
   U64 kicksSent = 0;       // kicks sent
};

} // namespace Writer

namespace Reader {

struct Counters {
   U32 members = 0; // entries held (a shadow's local count); the first word of the record
   U32 conquerSwaps = 0;
   U32 conquerSearchSteps = 0;
   U32 conquerEmpty = 0;
   U32 conquerCaughtUp = 0;
   U32 readerKicks = 0;
   U32 conquerTombstones = 0;
   U32 conquerNotifications = 0;
   U32 conquerYields = 0;
   U32 kickConnections = 0;
   U64 sequence = 0; // sequence of the last notification applied
   U32 conquerResizes = 0;
   U32 conquerRemaps = 0;
   U32 doSlotFailures = 0;
   U32 resyncs = 0;
   U64 lookasideReads = 0;
   U64 slotRemaps = 0;
   U64 slotResizes = 0;
   U64 bucketResizes = 0;
   U64 mounterEvents = 0;
   // Direct reader and front.
   U64 chainRestarts = 0;  // walks started again because a link changed under them
   U64 staleHints = 0;     // next() calls whose hint no longer held
   U64 keyMismatches = 0;  // key-shadow entries whose slot now holds another key
   U32 remountTimeouts = 0; // remount timer expiries since the last successful mount
   U64 slabReads[Writer::Counters::numSlabs] = {}; // values read per slab size class
   // Shadow: synchronisation, local store and its index.
   U32 syncYields = 0;          // synchronisation slices ended by their time budget
   U64 syncSequence = 0;        // sync target of the last completed synchronisation
   U64 notifyLookupHits = 0;    // lookups inside a change callback of the entry being changed
   U64 notifyLookupMisses = 0;  // lookups inside a change callback of another entry
   U32 shadowGrows = 0;         // local slot array grown
   U32 shadowShrinks = 0;       // local slot array shrunk
   U64 indexWrites = 0;         // local index writes
   U32 indexGrows = 0;          // local index bucket array doubled
   U32 indexShrinks = 0;        // local index bucket array halved
   U32 indexPatches = 0;        // local index re-based after the slot array moved
   U64 indexMoves = 0;          // entries the writer moved to another slot
   U64 unhintedSteps = 0;       // iteration steps that searched the index by key
   U64 hintMisses = 0;          // iteration hints naming no local slot
   // Gauges, refreshed by readerCounters().
   U64 shadowMappedSize = 0;
   U64 gorvaMappedSize = 0;
   U64 conquerPrimaryMappedSize = 0;
   U64 conquerSecondaryMappedSize = 0;
   U64 slotsMappedSize = 0;                        // the slots region as mapped
   U64 bucketsMappedSize = 0;                      // the bucket region as mapped
   U64 slabMappedSize[Writer::Counters::numSlabs] = {}; // each slab as mapped (variable-size tables)
};

} // namespace Reader

} // namespace Glima
