// Unit LabelManagerSm (labelmgr): the label block manager's steps and the hand-written handlers
// of its reactors on the client mirror and the client requests; the accessors, the other
// reactors and the reflection are generated (labelmgr/LabelManagerSmGen.cpp).
#include "labelmgr/LabelManagerSm.h"

#include "Kiv/TraceHandle.h"
#include "Scribo/Scribo.h"
#include "core/Assert.h"

#include <vector>

namespace Mpls {

namespace {

constexpr char const* unit = "LabelManagerSm";
// A block is 2^14 = 16384 labels; shifting by this amount turns a block index into a label offset
// and back.
constexpr U32 blockShift = 14;
// Kept in 64 bits so that adding it to a start label cannot wrap.
constexpr U64 blockLabels = U64(1) << blockShift;
// The block arithmetic never uses the label 0xFFFFF itself.
constexpr U32 labelCeiling = 0xFFFFF;
constexpr Kiv::Seconds allocatorExpiryTime = 1.0;

// The handle is built at its first use, so it does not depend on the order in which static objects
// are initialized.
Kiv::TraceHandle& traceHandle() {
   static Kiv::TraceHandle handle("LabelManagerSm");
   return handle;
}

// Entry of a handler: a timed ring-buffer block and the level-8 line, both with the signature.
#define LM_ENTER(signature)                                                                      \
   SCRIBO_BLOCK_TIMER(unit, 8, signature);                                                       \
   KIV_TRACE(traceHandle(), 8, signature)

// One outcome line and the ring-buffer record beside it (the same texts and typed values).
#define LM_LINE(level, streamExpr, pieces, kinds, ...)                                           \
   do {                                                                                          \
      KIV_TRACE(traceHandle(), level, streamExpr);                                               \
      SCRIBO_RECORD(unit, level, pieces, kinds __VA_OPT__(, ) __VA_ARGS__);                      \
   } while (0)

std::string text(Kiv::String const& s) { return s.str(); }

// Takes a copy of the keys, so that a loop may add or delete members while it runs. A copied key
// can be stale by the time it is reached, so the loops look the member up again where that
// matters.
template <typename Coll>
std::vector<typename Coll::KeyType> keysOf(Coll const& coll) {
   std::vector<typename Coll::KeyType> keys;
   keys.reserve(coll.size());
   for (auto i = coll.iterator(); i; ++i) keys.push_back(i->key());
   return keys;
}

Kiv::Name const& dynamicRangeName() {
   static Kiv::Name const name = LabelRangeInfo::rangeTypeDynamic();
   return name;
}

} // namespace

// --- Block arithmetic --------------------------------------------------------------------------

LabelRange LabelManagerSm::configRange() const {
   // Without a configuration, or with a dynamic range equal to an empty LabelRange, the default
   // range applies, so the block arithmetic always has a range to work on.
   Kiv::Ptr<Config const> const config = mplsConfig();
   LabelRange const range = config ? config->labelRange(dynamicRangeName()) : LabelRange();
   if (range == LabelRange()) return LabelRangeInfo::dynamicDefaultRange();
   return range;
}

U32 LabelManagerSm::configRangeBase() const { return configRange().base().value(); }

U32 LabelManagerSm::configRangeSize() const { return configRange().size(); }

// Gives the first label behind the range, not the last one in it: base 100000 and size 50000 give
// 150000. A sum beyond 32 bits is held at the largest U32 instead of wrapping.
U32 LabelManagerSm::configRangeMax() const {
   LabelRange const range = configRange();
   U64 const sum = U64(range.base().value()) + range.size();
   return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : U32(sum);
}

namespace {

// The first label of the range, the end of its usable part (capped at the label ceiling) and the
// number of whole blocks in it.
struct Blocks {
   U32 base;
   U64 limit;   // base + size, uncapped
   U32 end;
   U32 count;
};

// Counts whole blocks only: base 100000 and size 50000 give 50000 >> 14 = 3, and the last 848
// labels stay unused. Base 1015808 and size 32768 reach 1048576, are capped at 1048575, and so
// give one block instead of two.
Blocks blocksOf(LabelRange const& range) {
   Blocks b{};
   b.base = range.base().value();
   b.limit = U64(b.base) + range.size();
   b.end = b.limit > labelCeiling ? labelCeiling : U32(b.limit);
   // The comparison guards the unsigned subtraction, which would wrap to a huge count for a base
   // at or above the ceiling.
   b.count = b.base < b.end ? (b.end - b.base) >> blockShift : 0;
   return b;
}

} // namespace

Ulvix::MplsLabel LabelManagerSm::blockStart(U32 idx) const {
   LM_ENTER("const Ulvix::MplsLabel Mpls::LabelManagerSm::blockStart(U32) const");
   // Index 2 with base 100000 gives 100000 + 32768 = 132768. The sum is formed in 64 bits so that
   // a large index cannot wrap round to a low label.
   U64 const start = U64(configRangeBase()) + (U64(idx) << blockShift);
   // A start beyond 32 bits is refused like any other value above the label type's limit.
   return Ulvix::MplsLabel(start > 0xFFFFFFFFu ? 0xFFFFFFFFu : U32(start));
}

// The reverse of blockStart, without checks. A start below the base wraps to a large index, and a
// start inside a block is rounded down: with base 100000, both 132768 and 132800 give 2.
// syncAllocations therefore tests the start itself as well.
U32 LabelManagerSm::blockIdx(Ulvix::MplsLabel const& blockStart) const {
   return (blockStart.value() - configRangeBase()) >> blockShift;
}

// The whole block must lie in the configured range. The block from 132768 ends before 149152, so
// it fits base 100000 with size 50000 but not with size 49000. Whether the start falls on a block
// boundary is not tested.
bool LabelManagerSm::blockIsValid(LabelBlock const& block) const {
   LM_ENTER("bool Mpls::LabelManagerSm::blockIsValid(Mpls::LabelBlock) const");
   LabelRange const range = configRange();
   U64 const start = block.blockStart().value();
   return start >= range.base().value() &&
          start + blockLabels <= U64(range.base().value()) + range.size();
}

// Also answers true while there is no usable allocator or status, so requests arriving then are
// put off to the backlog and do not reach the allocator.
bool LabelManagerSm::rangeExhausted() const {
   if (!allocValid()) return true;
   Kiv::Ptr<Omb::NumAllocatorStatus> const s = drAllocStatus();
   return !s || s->rangeExhausted();
}

// --- Initial pass and settings -----------------------------------------------------------------

namespace {

// A guarded handler runs only once initialized and while MPLS routing is on.
bool running(LabelManagerSm const& sm) {
   Kiv::Ptr<Config const> const config = sm.mplsConfig();
   return sm.initialized() && config && config->mplsRouting();
}

// Empties every client info (the numbers they list belong to an allocator that goes).
void emptyClientInfos(LabelManagerSm& sm) {
   // Only the recorded numbers go; the client infos stay, because granting and removing blocks
   // both assert that they exist.
   for (auto i = sm.clientInfoIteratorConst(); i; ++i) i->value()->blockIndexDelAll();
}

} // namespace

// Sets the manager up from the present configuration, and is run again by checkClearLabelRanges.
// With routing off it withdraws all grants; with routing on it rebuilds the allocator and tries to
// keep the grants found in the status.
void LabelManagerSm::handleInitialized() {
   LM_ENTER("void Mpls::LabelManagerSm::handleInitialized()");
   // Must come before handleLabelRange, which does nothing until the manager counts as
   // initialized.
   initializedIs(true);
   Kiv::Ptr<Config const> const config = mplsConfig();
   if (!config || !config->mplsRouting()) {
      // Every grant goes; its number goes back to the allocator, which stays.
      for (Kiv::Name const& c : keysOf(status()->kivLabelBlockAllocationColl())) {
         Kiv::Ptr<LabelBlockAllocation> const alloc = status()->labelBlockAllocation(c);
         Kiv::Ptr<LabelManagerClientInfo> const cltInfo = clientInfo(c);
         if (!alloc || !cltInfo) continue;
         for (Kiv::Name const& id : keysOf(alloc->kivBlockColl())) {
            if (!cltInfo->blockIndexContains(id)) continue;
            // The number is taken out of the client info as it is released, so a later pass cannot
            // release it a second time.
            U32 const idx = cltInfo->blockIndexDel(id);
            if (drAlloc()) drAlloc()->releaseNumber(idx);
         }
      }
      // Comes after the loop, which needs the allocations to find out which numbers to give back.
      status()->labelBlockAllocationDelAll();
      return;
   }
   struct Restarting {
      // Sets the restarting flag for this scope and clears it in the destructor, so an exception
      // from handleLabelRange cannot leave it set. The flag makes handleLabelRange take over
      // existing grants.
      LabelManagerSm& sm;
      explicit Restarting(LabelManagerSm& s) : sm(s) { sm.restartingIs(true); }
      ~Restarting() { sm.restartingIs(false); }
   } restarting(*this);
   // Makes sure that an allocator configuration exists; handleLabelRange sets the real range when
   // at least one block fits.
   drAllocConfigIs(Omb::Range{0, 0});
   handleLabelRange();
}

void LabelManagerSm::checkClearLabelRanges() {
   if (!initialized()) return;
   LM_ENTER("void Mpls::LabelManagerSm::checkClearLabelRanges()");
   handleInitialized();
}

// Repeats the initial pass, which withdraws the grants if the configuration is gone or routing is
// off, and does nothing before initialization.
void LabelManagerSm::handleDelete() { checkClearLabelRanges(); }

void LabelManagerSm::handleLabelRange(Kiv::Name const& name) {
   LM_ENTER("void Mpls::LabelManagerSm::handleLabelRange(Kiv::Name)");
   LM_LINE(7, "handleLabelRange" << " name: " << name, ("handleLabelRange name: "), "p", text(name));
   // Other named ranges are traced but have no effect on the blocks.
   if (name == dynamicRangeName()) handleLabelRange();
}

// Fits the allocator to the configured range and then judges all clients and requests again. The
// number of whole blocks and the base decide whether the allocator is removed, kept or replaced.
void LabelManagerSm::handleLabelRange() {
   if (!running(*this)) return;
   LM_ENTER("void Mpls::LabelManagerSm::handleLabelRange()");
   // While this is false, rangeExhausted answers true, so a request handled during the rebuild
   // waits in the backlog.
   allocValidIs(false);
   LabelRange const range = configRange();
   Blocks const b = blocksOf(range);
   // The range is too small for one block, so no grant can stand and there is nothing to allocate
   // from.
   if (b.count == 0) {
      drAllocDel();
      allocValidIs(false);
      status()->labelBlockAllocationDelAll();
      clientInfoDelAll();
   } else {
      LM_LINE(1, "handleLabelRange" << " allocate " << b.count << " blocks.",
              ("handleLabelRange allocate ", " blocks."), "i", b.count);
      // The allocator's range includes both ends: three blocks are numbered 0 to 2.
      Kiv::Ptr<Omb::NumAllocatorConfig> const config = drAllocConfigIs(Omb::Range{0, b.count - 1});
      config->expiryTimeIs(allocatorExpiryTime);
      // The status still holds the previous range at this point. With an unchanged base each index
      // stands for the same labels as before, so numbers already handed out stay correct.
      if (drAlloc() && status()->dynamicLabelRange().base() == range.base()) {
         // Same base: the allocator follows the new range; the sweeps judge the grants again.
         allocValidIs(true);
      } else {
         // With another base each index would stand for other labels, so the old allocator and its
         // numbers cannot be used further.
         if (drAlloc()) {
            LM_LINE(0, "handleLabelRange" << " reset allocator", ("handleLabelRange reset allocator"), "");
            drAllocDel();
         }
         // Numbers recorded so far belong to no allocator from now on.
         emptyClientInfos(*this);
         drAllocIs(config, drAllocStatus(), timerWheel()->clock());
         // During the initial pass the status can hold grants made earlier, and clients may be
         // using those labels; they are reserved again in the new allocator where possible.
         if (restarting()) {
            if (!syncAllocations()) {
               // A failed sync leaves some numbers reserved and recorded, so both records are
               // cleared and a fresh allocator is made before all grants are dropped.
               emptyClientInfos(*this);
               drAllocDel();
               drAllocIs(config, drAllocStatus(), timerWheel()->clock());
               status()->labelBlockAllocationDelAll();
            }
         } else {
            status()->labelBlockAllocationDelAll();
         }
         // Set only now, when the allocator and the grants agree; an earlier request could have
         // been given a block that a kept grant still holds.
         allocValidIs(true);
      }
   }
   // Written after the base comparison above, which needs the previous range.
   status()->dynamicLabelRangeIs(range);
   // The order matters: the directory pass brings the client mirror up to date, the client pass
   // creates the allocation and info of each mirrored client, and the request pass asserts that
   // both exist.
   handleLabelRequestDir();
   handleLabelManagerClient();
   handleLabelRequest();
}

// Rebuilds the allocator's reservations and the client infos from the grants in the status. It
// stops with false at the first grant that does not fit, leaving the earlier reservations in place
// for handleLabelRange to clear.
bool LabelManagerSm::syncAllocations() {
   LM_ENTER("bool Mpls::LabelManagerSm::syncAllocations()");
   std::vector<Kiv::Name> const clients = keysOf(status()->kivLabelBlockAllocationColl());
   // The infos are created first because the loop below records an index in them for each grant.
   for (Kiv::Name const& c : clients) clientInfoIs(c);
   LabelRange const range = configRange();
   U32 const base = range.base().value();
   U64 const limit = U64(base) + range.size();
   // The highest index the allocator can manage, as handleLabelRange has just configured it.
   U32 const last = drAllocConfig()->range().last;
   for (Kiv::Name const& c : clients) {
      Kiv::Ptr<LabelBlockAllocation> const alloc = status()->labelBlockAllocation(c);
      if (!alloc) continue;
      LM_LINE(0, "syncAllocations" << " sync client " << c << " with Orrery (restart)",
              ("syncAllocations sync client ", " with Orrery (restart)"), "p", text(c));
      Kiv::Ptr<LabelManagerClientInfo> const cltInfo = clientInfo(c);
      for (auto i = alloc->blockIteratorConst(); i; ++i) {
         Kiv::Name const id = i->key();
         Ulvix::MplsLabel const start = i->value().blockStart();
         U32 const idx = blockIdx(start);
         // The start is tested against the range before a label is formed from its number.
         U64 const computed = U64(base) + (U64(idx) << blockShift);
         // Needed beside the comparison with the computed start: for a start below the base the
         // index has wrapped and means nothing.
         bool const inRange = start.value() >= base && start.value() < limit;
         // The computed start exposes a grant off the block grid: with base 100000, 132800 gives
         // index 2 and 132768. The last test refuses the partial block at the end: with size
         // 50000, 149152 is in the range but has index 3, where the highest is 2.
         if (!inRange || computed != start.value() || idx > last) {
            LM_LINE(0, "syncAllocations" << " Orrery status is inconsistent for client" << c
                                         << ", idx: " << idx << ", idx max: " << last
                                         << ", iter->blockStart(): " << start
                                         << ", blockStart( idx ): " << computed,
                    ("syncAllocations Orrery status is inconsistent for client", ", idx: ",
                     ", idx max: ", ", iter->blockStart(): ", ", blockStart( idx ): "),
                    "piilq", text(c), idx, last, start, computed);
            return false;
         }
         // Two grants with the same start would share labels, so the second one makes the whole
         // status unusable.
         if (drAlloc()->isReserved(idx)) {
            Ulvix::MplsLabel const expected = blockStart(idx);
            LM_LINE(0, "syncAllocations" << " error: idx already used for client" << c
                                         << ", idx: " << idx << ", iter->blockStart(): " << start
                                         << ", blockStart( idx ): " << expected,
                    ("syncAllocations error: idx already used for client", ", idx: ",
                     ", iter->blockStart(): ", ", blockStart( idx ): "),
                    "pill", text(c), idx, start, expected);
            return false;
         }
         // Once reserved, the number is not handed out for a new request; recording it in the
         // client info lets removeLabelBlock release it later.
         drAlloc()->reserveNumber(idx);
         LM_LINE(1, "syncAllocations" << " client " << c << " uses block " << idx << " for request "
                                      << id << ", block start: " << start,
                 ("syncAllocations client ", " uses block ", " for request ", ", block start: "),
                 "pipl", text(c), idx, text(id), start);
         cltInfo->blockIndexIs(id, idx);
      }
   }
   return true;
}

// --- Directory and client mirror ---------------------------------------------------------------

void LabelManagerSm::handleLabelRequestDir(Kiv::Name const& name) {
   if (!running(*this)) return;
   LM_ENTER("void Mpls::LabelManagerSm::handleLabelRequestDir(Kiv::Name)");
   LM_LINE(7, "handleLabelRequestDir" << " handle mpls/config/labelRequest/" << name,
           ("handleLabelRequestDir handle mpls/config/labelRequest/"), "p", text(name));
   Kiv::Ptr<Kiv::Dir const> const dir = labelRequestDir();
   Kiv::Ptr<Kiv::Entity> const entity = dir ? dir->entry(name) : Kiv::Ptr<Kiv::Entity>();
   // The cast gives null for a missing entry and for an entry of another type, so both are treated
   // as a removed client.
   Kiv::Ptr<ClientLabelRequest const> const request(
      dynamic_cast<ClientLabelRequest const*>(entity.ptr()));
   if (request) {
      LM_LINE(0, "handleLabelRequestDir" << " creating client request, client: " << name,
              ("handleLabelRequestDir creating client request"), "");
      // Only the mirror is changed here; the grants follow in KivClient::onRequest or in the
      // client pass of handleLabelRange.
      client()->requestIs(request);
   } else {
      LM_LINE(0, "handleLabelRequestDir" << " deleting client request",
              ("handleLabelRequestDir deleting client request"), "");
      client()->requestDel(name);
   }
}

void LabelManagerSm::handleLabelRequestDir() {
   if (!running(*this)) return;
   LM_ENTER("void Mpls::LabelManagerSm::handleLabelRequestDir()");
   Kiv::Ptr<Kiv::Dir const> const dir = labelRequestDir();
   if (dir) {
      for (auto i = dir->entryIteratorConst(); i; ++i) handleLabelRequestDir(i.name());
   }
   // A mirrored client whose entry went while the manager did not listen goes now.
   for (Kiv::Name const& name : keysOf(client()->kivRequestColl())) {
      if (!dir || !dir->entry(name)) handleLabelRequestDir(name);
   }
}

// Makes the set of request reactors match the mirror, adding the missing ones and then deleting
// those whose client is gone. Without a mirror all of them go.
void LabelManagerSm::syncClientRequests() {
   Kiv::Ptr<LabelManagerClient> const mirror = client();
   if (mirror) {
      for (auto i = mirror->requestIteratorConst(); i; ++i) clientRequestIs(i->value());
   }
   for (Kiv::Name const& name : keysOf(kivClientRequestColl())) {
      if (!mirror || !mirror->requestContains(name)) clientRequestDel(name);
   }
}

void LabelManagerSm::KivClient::onRequest(Kiv::Name key) {
   if (!owner_ || kivMarkedForDeletion()) return;
   // Kept in a local so that the steps after the handler call do not read this reactor's own
   // member again.
   LabelManagerSm* const owner = owner_;
   owner->handleLabelManagerClient(key);
   Kiv::Ptr<LabelManagerClient> const mirror = owner->client();
   // The mirror is asked again after the handler, so the reactor is created or deleted according
   // to the state that holds now.
   Kiv::Ptr<ClientLabelRequest const> const request =
      mirror ? mirror->request(key) : Kiv::Ptr<ClientLabelRequest const>();
   if (request) {
      owner->clientRequestIs(request);
   } else {
      owner->clientRequestDel(key);
   }
}

void LabelManagerSm::KivClient::onRequestkivImmediate() {
   if (owner_ && !kivMarkedForDeletion()) owner_->syncClientRequests();
}

// The reactor's own key is the client's name and the argument is the request's id, the two names
// that handleLabelRequest expects.
void LabelManagerSm::KivClientRequest::onLabelRequest(Kiv::String key) {
   if (owner_ && !kivMarkedForDeletion()) owner_->handleLabelRequest(fwkKey(), Kiv::Name(key));
}

void LabelManagerSm::KivClientRequest::onLabelRequestkivImmediate() {}

// --- Clients and requests ----------------------------------------------------------------------

void LabelManagerSm::handleLabelManagerClient(Kiv::Name const& c) {
   if (!running(*this)) return;
   LM_ENTER("void Mpls::LabelManagerSm::handleLabelManagerClient(Kiv::Name)");
   LM_LINE(7, "handleLabelManagerClient" << " client: " << c, ("handleLabelManagerClient client: "),
           "p", text(c));
   // The mirror alone decides whether the client is present; the allocation in the status may be
   // left over from a client that has gone.
   Kiv::Ptr<ClientLabelRequest const> const req = client()->request(c);
   Kiv::Ptr<LabelBlockAllocation> alloc = status()->labelBlockAllocation(c);
   if (req) {
      LM_LINE(1, "handleLabelManagerClient" << " client added: " << c,
              ("handleLabelManagerClient client added"), "");
      // The client has shown up, so its later removal is no longer put off by the check further
      // down.
      pendingClientMountDel(c);
      // Both the allocation and the info must exist before the requests are handled, since
      // allocateLabelBlock and removeLabelBlock assert them.
      if (!alloc) alloc = status()->labelBlockAllocationIs(c);
      clientInfoIs(c);
      // Blocks whose request went are taken back, then the missing ones granted.
      for (Kiv::Name const& id : keysOf(alloc->kivBlockColl())) {
         // Handling a request can set off other reactors, so the client is looked up before each
         // step; handleLabelRequest asserts that it is still mirrored.
         if (client()->requestContains(c)) handleLabelRequest(c, id);
      }
      for (Kiv::String const& id : keysOf(req->kivLabelRequestColl())) {
         if (client()->requestContains(c)) handleLabelRequest(c, Kiv::Name(id));
      }
      return;
   }
   LM_LINE(1, "handleLabelManagerClient" << " client removed: " << c,
           ("handleLabelManagerClient client removed"), "");
   // The client is still expected to appear, so its grants are kept and not given to others in the
   // meantime.
   if (pendingClientMountContains(c)) {
      LM_LINE(1, "handleLabelManagerClient" << " defer pending client removal: " << c,
              ("handleLabelManagerClient defer pending client removal: "), "p", text(c));
      return;
   }
   if (!alloc) {
      // Its grants went while routing was off; the info left behind lists nothing and goes too.
      clientInfoDel(c);
      return;
   }
   Kiv::Ptr<LabelManagerClientInfo> const cltInfo = clientInfo(c);
   MPLS_ASSERT(unit, cltInfo);
   for (Kiv::Name const& id : keysOf(alloc->kivBlockColl())) {
      // Both lookups are repeated for each block because removeLabelBlock asserts them and an
      // earlier removal may have changed them.
      if (status()->labelBlockAllocation(c) && clientInfo(c)) removeLabelBlock(c, id);
   }
   // The allocation and the info go last: the removals above need them to return each number to
   // the allocator.
   status()->labelBlockAllocationDel(c);
   clientInfoDel(c);
}

void LabelManagerSm::handleLabelManagerClient() {
   if (!running(*this)) return;
   LM_ENTER("void Mpls::LabelManagerSm::handleLabelManagerClient()");
   // Clients with grants come first, so blocks of clients that have gone are free before the
   // mirrored ones ask. A client in both collections is handled twice; the second time its granted
   // requests are found fulfilled.
   for (Kiv::Name const& c : keysOf(status()->kivLabelBlockAllocationColl())) {
      handleLabelManagerClient(c);
   }
   for (Kiv::Name const& c : keysOf(client()->kivRequestColl())) handleLabelManagerClient(c);
}

void LabelManagerSm::handleLabelRequest(Kiv::Name const& c, Kiv::Name const& id) {
   if (!running(*this)) return;
   LM_ENTER("void Mpls::LabelManagerSm::handleLabelRequest(Kiv::Name, Kiv::Name)");
   LM_LINE(7, "handleLabelRequest" << " client: " << c << ", ID: " << id,
           ("handleLabelRequest client: ", ", ID: "), "pp", text(c), text(id));
   Kiv::Ptr<ClientLabelRequest const> const cltReq = client()->request(c);
   // The caller must make sure that the client is mirrored; a removed client is the business of
   // handleLabelManagerClient.
   MPLS_ASSERT(unit, cltReq);
   if (cltReq->labelRequestContains(id)) {
      allocateLabelBlock(c, id);
   } else {
      removeLabelBlock(c, id);
   }
}

// Goes through each request of each mirrored client, after a range change and when a backlog can
// be served. Requests that already hold a valid block are left as they are.
void LabelManagerSm::handleLabelRequest() {
   if (!running(*this)) return;
   LM_ENTER("void Mpls::LabelManagerSm::handleLabelRequest()");
   for (Kiv::Name const& c : keysOf(client()->kivRequestColl())) {
      Kiv::Ptr<ClientLabelRequest const> const req = client()->request(c);
      if (!req) continue;
      for (Kiv::String const& id : keysOf(req->kivLabelRequestColl())) {
         // The ids were copied from this request object; if the client has been removed or its
         // object replaced meanwhile, the remaining ids no longer apply.
         if (client()->request(c) == req) handleLabelRequest(c, Kiv::Name(id));
      }
   }
}

// Leaves a valid grant alone, replaces one that the range no longer covers, and otherwise takes a
// new number or notes a backlog. The client's allocation must exist already.
void LabelManagerSm::allocateLabelBlock(Kiv::Name const& c, Kiv::Name const& id) {
   LM_ENTER("void Mpls::LabelManagerSm::allocateLabelBlock(Kiv::Name, Kiv::Name)");
   LM_LINE(7, "allocateLabelBlock" << " client: " << c << ", ID: " << id << ", range exhausted: "
                                   << rangeExhausted(),
           ("allocateLabelBlock client: ", ", ID: ", ", range exhausted: "), "ppb", text(c),
           text(id), rangeExhausted());
   Kiv::Ptr<LabelBlockAllocation> const alloc = status()->labelBlockAllocation(c);
   MPLS_ASSERT(unit, alloc);
   // This happens when the range was narrowed with the same base, where handleLabelRange keeps the
   // grants. After the deletion the code goes on to look for another block.
   if (alloc->blockContains(id) && !blockIsValid(alloc->block(id))) {
      LM_LINE(0, "allocateLabelBlock" << " block for ID " << id << " is no longer valid.",
              ("allocateLabelBlock block for ID ", " is no longer valid."), "p", text(id));
      alloc->blockDel(id);
      // Its number goes back with it (a narrowed range may grow back over it).
      Kiv::Ptr<LabelManagerClientInfo> const info = clientInfo(c);
      if (info && info->blockIndexContains(id)) {
         U32 const idx = info->blockIndexDel(id);
         if (drAlloc()) drAlloc()->releaseNumber(idx);
      }
   }
   if (alloc->blockContains(id)) {
      LM_LINE(1, "allocateLabelBlock" << " ID " << id << " already fulfilled",
              ("allocateLabelBlock ID ", " already fulfilled"), "p", text(id));
      U32 const start = alloc->block(id).blockStart().value();
      // The end is the first label behind the block. The assertions check that it has not wrapped
      // and that the block lies within the configured range.
      U32 const end = start + U32(blockLabels);
      MPLS_ASSERT(unit, start < end);
      MPLS_ASSERT(unit, start >= configRangeBase());
      MPLS_ASSERT(unit, end <= configRangeMax());
      return;
   }
   if (rangeExhausted()) {
      LM_LINE(0, "allocateLabelBlock" << " ID " << id << " could not be fulfilled.",
              ("allocateLabelBlock ID ", " could not be fulfilled."), "p", text(id));
      // One flag serves all clients: it does not say which request is waiting, so
      // handleRangeExhausted later goes through all of them.
      requestBacklogIs(true);
      return;
   }
   // The result is signed and a negative number would mean no block; the exhaustion check above is
   // what makes the assertion hold.
   S64 const idx = drAlloc()->getNumber();
   MPLS_ASSERT(unit, idx >= 0);
   Kiv::Ptr<LabelManagerClientInfo> const cltInfo = clientInfo(c);
   MPLS_ASSERT(unit, cltInfo);
   alloc->blockIs(id, LabelBlock(blockStart(U32(idx))));
   // The index is stored under the same request id as the block, so that removal and invalidation
   // can find the number to release.
   cltInfo->blockIndexIs(id, U32(idx));
   LM_LINE(1, "allocateLabelBlock" << " ID " << id << " was added, index: " << idx,
           ("allocateLabelBlock ID ", " was added, index: "), "pq", text(id), idx);
}

// Withdraws one request's block and gives its number back. The client's allocation and info must
// both exist, so callers check them or create them first.
void LabelManagerSm::removeLabelBlock(Kiv::Name const& c, Kiv::Name const& id) {
   LM_ENTER("void Mpls::LabelManagerSm::removeLabelBlock(Kiv::Name, Kiv::Name)");
   LM_LINE(7, "removeLabelBlock" << " client: " << c << ", ID: " << id << ", range exhausted: "
                                 << rangeExhausted(),
           ("removeLabelBlock client: ", ", ID: ", ", range exhausted: "), "ppb", text(c), text(id),
           rangeExhausted());
   Kiv::Ptr<LabelBlockAllocation> const alloc = status()->labelBlockAllocation(c);
   MPLS_ASSERT(unit, alloc);
   Kiv::Ptr<LabelManagerClientInfo> const cltInfo = clientInfo(c);
   MPLS_ASSERT(unit, cltInfo);
   alloc->blockDel(id);
   // A request that was still waiting in the backlog has no number, so there is nothing to
   // release.
   if (cltInfo->blockIndexContains(id)) {
      U32 const idx = cltInfo->blockIndexDel(id);
      drAlloc()->releaseNumber(idx);
      LM_LINE(1, "removeLabelBlock" << " ID " << id << " was removed, index: " << idx,
              ("removeLabelBlock ID ", " was removed, index: "), "pi", text(id), idx);
   } else {
      LM_LINE(1, "removeLabelBlock" << " ID " << id << " was removed (not allocated)",
              ("removeLabelBlock ID ", " was removed (not allocated)"), "p", text(id));
   }
}

// Serves waiting requests once numbers are free again; without a backlog or without free numbers
// it changes nothing.
void LabelManagerSm::handleRangeExhausted() {
   if (!running(*this)) return;
   LM_ENTER("void Mpls::LabelManagerSm::handleRangeExhausted()");
   LM_LINE(7, "handleRangeExhausted" << " backlog: " << requestBacklog() << ", range exhausted: "
                                     << rangeExhausted(),
           ("handleRangeExhausted backlog: ", ", range exhausted: "), "bb", requestBacklog(),
           rangeExhausted());
   if (!rangeExhausted() && requestBacklog()) {
      // Cleared before the sweep, because allocateLabelBlock sets it again if the numbers run out
      // midway; clearing it afterwards would lose the requests still waiting.
      requestBacklogIs(false);
      handleLabelRequest();
   }
}

} // namespace Mpls
