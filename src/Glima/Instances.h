// The class templates that make up the engine of one table type, named once for explicit
// instantiation.
//
// A class template with virtual functions is instantiated in full (every virtual function and the
// vtable) in every unit that uses it; a header shared by many units declares the engine of its
// table types instead,
//
//   GLIMA_TABLE_INSTANCES(extern, K, VW, OpsT)
//
// and one source defines it (`GLIMA_TABLE_INSTANCES(, K, VW, OpsT)`), so the engine is compiled
// once and every unit links to that copy. An explicit instantiation changes only where the code
// is emitted, never what it does. Each argument is one name (an alias where the type has commas).
//
//   GLIMA_WRITER_INSTANCES   the writer: GlimaWriter, GlimaTemporary, their hash map, slot table
//                            and validator (SlotWriterTable, the slot table's base, stays implicit:
//                            some of its members are for variable-size storage only)
//   GLIMA_READER_INSTANCES   the direct reader and the shadow stores over it
//   GLIMA_MAP_INSTANCES      the table front (GlimaMap, its shadow and synchroniser); it needs the
//                            other two (GlimaBaseDummy, the stand-by, stays implicit: it is small,
//                            and tests derive from it)
//   GLIMA_TABLE_INSTANCES    all three
//   GLIMA_SHADOW_INSTANCES   a shadow over another front (K, VW, FrontT, OpsT) and its synchroniser
//
// Rules: the declaration comes before any use of the types in the units that include it, the
// definition is in exactly one source of everything that links together, and a unit that
// declares the engine links that source.
#pragma once
#include "Glima/GlimaMap.h"

#define GLIMA_WRITER_INSTANCES(ext, K, VW, OpsT)                                                              \
   ext template class Glima::GlimaBase<K, VW, OpsT>;                                                           \
   ext template class Glima::WriterSlotTable<K, VW, OpsT>;                                                     \
   ext template class Glima::WriterHashMap<K, VW, OpsT>;                                                       \
   ext template class Glima::Validator<K, VW, OpsT>;                                                           \
   ext template class Glima::GlimaWriter<K, VW, OpsT>;                                                         \
   ext template class Glima::GlimaTemporary<K, VW, OpsT>

#define GLIMA_READER_INSTANCES(ext, K, VW, OpsT)                                                              \
   ext template class Glima::SlotReaderTable<K, VW, OpsT>;                                                     \
   ext template class Glima::GlimaReader<K, VW, OpsT>;                                                         \
   ext template class Glima::ShadowHashMap<Glima::ValueShadowSlot<K, VW>, OpsT>;                               \
   ext template class Glima::ShadowHashMap<Glima::KeyShadowSlot<K, VW>, OpsT>;                                 \
   ext template class Glima::ShadowStore<K, VW, Glima::ValueShadowSlot<K, VW>, OpsT, Glima::GlimaReader<K, VW, OpsT>>; \
   ext template class Glima::ShadowStore<K, VW, Glima::KeyShadowSlot<K, VW>, OpsT, Glima::GlimaReader<K, VW, OpsT>>;   \
   ext template class Glima::KeyShadowStore<K, VW, OpsT, Glima::GlimaReader<K, VW, OpsT>>

#define GLIMA_SHADOW_INSTANCES(ext, K, VW, FrontT, OpsT)                                                      \
   ext template class Glima::GlimaShadow<K, VW, FrontT, OpsT>;                                                 \
   ext template class Glima::Syncer<Glima::GlimaShadow<K, VW, FrontT, OpsT>>

#define GLIMA_MAP_INSTANCES(ext, K, VW, OpsT)                                                                 \
   ext template class Glima::GlimaMap<K, VW, OpsT>;                                                            \
   ext template class Glima::GlimaShadow<K, VW, Glima::GlimaMap<K, VW, OpsT>, OpsT>;                           \
   ext template class Glima::Syncer<Glima::GlimaShadow<K, VW, Glima::GlimaMap<K, VW, OpsT>, OpsT>>

#define GLIMA_TABLE_INSTANCES(ext, K, VW, OpsT)                                                               \
   GLIMA_WRITER_INSTANCES(ext, K, VW, OpsT);                                                                   \
   GLIMA_READER_INSTANCES(ext, K, VW, OpsT);                                                                   \
   GLIMA_MAP_INSTANCES(ext, K, VW, OpsT)
