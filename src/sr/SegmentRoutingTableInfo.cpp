/*
 * Builds a mount description afresh on each call from fixed names and sizes, reading no member
 * state.
 */
#include "sr/SegmentRoutingTableInfo.h"

namespace Glima::SegmentRouting {

KivGlima::MountInfo TableInfo::srStatusInfo(KivGlima::KivGlimaType mode) const {
   // The caller's mode goes only in here; the collections and sizes below are the same for every
   // mode.
   KivGlima::MountInfo info(mode);
   info.collectionInfoIs(KivGlima::CollectionInfo("srRoute", 10240));
   info.collectionInfoIs(KivGlima::CollectionInfo("prefixSegment", 2048));
   info.collectionInfoIs(KivGlima::CollectionInfo("globalBlock", 1024));
   info.collectionInfoIs(KivGlima::CollectionInfo("v4AdjSegment", 2048));
   info.collectionInfoIs(KivGlima::CollectionInfo("v6AdjSegment", 2048));
   return info;
}

} // namespace Glima::SegmentRouting
