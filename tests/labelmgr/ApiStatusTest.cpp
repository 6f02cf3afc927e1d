// The API status tree: label requests and blocks (text forms, parsing, attribute-log codec,
// equality only), client requests and block allocations, Mpls::Api::Status (its collections, the
// dynamic range, the owned downstream-mapping collection, destruction order), the downstream
// mapping sources, Mpls::CommonLibTableNames; then the status's records and its replication over
// a loopback with little room.
#include "labelmgr/LabelManager.h"
#include "labelmgr/Mpls.h"

#include "Kiv/AttrLogAdapter.h"
#include "Kiv/GenericIf.h"
#include "support/ApiStatusChurn.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"
#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::churnAgainstReplica;
using AttrLogTestSupport::decode;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::Replicated;
using LabelBindingChurn::fec;
using Mpls::LabelBlock;
using Mpls::LabelRequest;
using Mpls::Api::Status;
using Ulvix::MplsLabel;

namespace {

using ModelFixture::Recorder;

// Writes down each notification together with what the status holds at that moment. Insertion and
// removal arrive through the same callback, so the lookup made inside it is what tells "in" from
// "gone".
class StatusEvents : public Recorder<Status::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onLabelBlockAllocation(Name n) override {
      heard.push_back("alloc " + n.str() + (notifier()->labelBlockAllocation(n) ? " in" : " gone"));
   }
   void onDynamicLabelRange() override { heard.push_back("range"); }
   void onCommonLib(Name n) override { heard.push_back("lib " + n.str() + (notifier()->commonLib(n) ? " in" : " gone")); }
   void onDsMappingSourceColl() override {
      heard.push_back(std::string("ds ") + (notifier()->dsMappingSourceColl() ? "in" : "gone"));
   }
};

class ApiStatus : public ::testing::Test {
protected:
   // Each test has to release its tracked objects before this runs. Ptr variables local to the
   // test body are gone by then, so anything still reported alive was kept by something else, such
   // as a reference cycle.
   void TearDown() override { EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), ""); }
};

// Both value types print, stream and parse as their one stored attribute.
TEST_F(ApiStatus, RequestAndBlockTextForms) {
   // A request prints exactly as a plain string would, quoting included, so the expected text is
   // taken from the string's own text form. A block prints only its start label.
   EXPECT_EQ(Mpls::valueToStrep(LabelRequest("vpn-a")).str(), Kiv::valueToStrep(Kiv::String("vpn-a")).str());
   std::ostringstream os;
   os << LabelRequest("vpn-a") << "|" << LabelBlock(MplsLabel(100000));
   EXPECT_EQ(os.str(), Kiv::valueToStrep(Kiv::String("vpn-a")).str() + "|100000");
   EXPECT_EQ(Mpls::valueToStrep(LabelBlock(MplsLabel(100000))).str(), "100000");
   EXPECT_EQ(strepToValue<LabelRequest>(Mpls::valueToStrep(LabelRequest("vpn-a"))), LabelRequest("vpn-a"));
   EXPECT_EQ(strepToValue<LabelBlock>("116384"), LabelBlock(MplsLabel(116384)));

   struct Block {
      U32 start;
      char const* text;
   } const blocks[] = {
      {100000, "[100000, 116383]"},
      {0xFFFFF, "[1048575, 1064958]"},   // past the label range: no check
      {0x800000, "[8388608, 8404991]"},
   };
   // The last label is start + 16384 - 1, so 100000 gives 116383. The end is not held to any
   // limit: 0xFFFFF, which is 1048575, gives 1064958, and 8388608 gives 8404991.
   for (Block const& b : blocks) EXPECT_EQ(LabelBlock(MplsLabel(b.start)).stringValue().str(), b.text);
   EXPECT_EQ(LabelBlock::blockSize(), 16384u);

   struct Bad {
      char const* what;
      std::function<void()> parse;
      char const* names;   // a word the error must name, or null
   } const bad[] = {
      {"block: not a label", [] { strepToValue<LabelBlock>("x1"); }, "blockStart"},
      {"block: above luWithdraw", [] { strepToValue<LabelBlock>("8388609"); }, "blockStart"},
      {"block: trailing text", [] { strepToValue<LabelBlock>("100000 x"); }, nullptr},
      {"request: not a string", [] { strepToValue<LabelRequest>("12"); }, "id"},
      {"request: trailing text", [] { strepToValue<LabelRequest>(Mpls::valueToStrep(LabelRequest("a")).str() + "x"); }, nullptr},
   };
   // 8388609 is 0x800001, one above the highest start accepted. For trailing text no attribute
   // name is demanded, only that parsing throws.
   for (Bad const& c : bad) {
      SCOPED_TRACE(c.what);
      try {
         c.parse();
         ADD_FAILURE() << "no exception";
      } catch (Kiv::Exception const& e) {
         if (c.names) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
         }
      }
   }
}

// Equality only: the defaults, and the reflection's hash refused.
TEST_F(ApiStatus, RequestAndBlockHaveEqualityOnly) {
   EXPECT_TRUE(!LabelRequest());
   EXPECT_FALSE(!LabelRequest("a"));
   // A fresh block starts at 0x100000, one past the 20-bit label range, and such a block counts as
   // empty.
   EXPECT_EQ(LabelBlock().blockStart(), MplsLabel(0x100000));
   EXPECT_TRUE(!LabelBlock());
   EXPECT_FALSE(LabelBlock(MplsLabel(16)) == LabelBlock(MplsLabel(17)));
   LabelBlock const b(MplsLabel(16));
   Ptr<GenericIf> g = GenericIfImpl::wrap(&LabelBlock::_kivType, &b);
   // A wrapper offers hash for whatever it holds, so the lack of one in these types shows only at
   // run time, as an exception. They cannot serve as keys where reflection has to hash them.
   EXPECT_THROW(g->hash(), UnhashableTypeException);
   LabelRequest const r("a");
   EXPECT_THROW(GenericIfImpl::wrap(&LabelRequest::_kivType, &r)->hash(), UnhashableTypeException);
   Ptr<GenericIf> size = genericGet(*g, "blockSize");
   ASSERT_TRUE(size);
   // The size belongs to the class and not to one block, yet it can be read through a wrapped
   // instance like an attribute.
   EXPECT_EQ(*static_cast<U32 const*>(size->voidPtrIs(&Builtin<U32>::_kivType)), 16384u);
}

// The block codec: a start of 0x800000 is accepted, 0x800001 refused with the label text.
TEST_F(ApiStatus, BlockStartFromTheLogUpToLuWithdraw) {
   for (U32 v : {0x800000u, 0x800001u}) {
      Ptr<In> in = allocate<In>();
      std::vector<U8> bytes;
      {
         Ptr<Out> out = allocate<Out>();
         out->recordHeaderIs(2, 1);
         out->writeToken(Connection::Out::transactBegin);
         // The start is written as a bare word and not through a LabelBlock, so that the refused
         // value gets as far as the reader's own check.
         out->writeU32(v);
         out->writeToken(Connection::Out::transactEnd);
         bytes = out->takeAll();
      }
      in->feed(bytes.data(), bytes.size());
      // nextRecord selects the record and openPayload moves to its contents; the read below
      // depends on both having run in this order.
      ASSERT_TRUE(in->nextRecord());
      in->openPayload();
      if (v == 0x800000) {
         EXPECT_EQ(read<LabelBlock>(*in).blockStart().value(), v);
      } else {
         try {
            read<LabelBlock>(*in);
            ADD_FAILURE() << "accepted";
         } catch (RangeException const& e) {
            // The message is that of the label, so the block adds no range rule of its own here.
            EXPECT_STREQ(e.what(), "MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw not allowed");
         }
      }
   }
}

TEST_F(ApiStatus, RequestsAndBlocksByKey) {
   Ptr<Mpls::ClientLabelRequest> c = Mpls::clientLabelRequestFactory("bgp");
   // A request is stored under its own id, so adding an equal one changes nothing and the size
   // stays 1.
   c->labelRequestIs(LabelRequest("a"));
   c->labelRequestIs(LabelRequest("a"));
   EXPECT_EQ(c->labelRequestSize(), 1u);
   EXPECT_EQ(c->labelRequest("a"), LabelRequest("a"));
   // A missing request is reported as the default one, for which the not operator is true. A
   // lookup therefore never needs a null check, but an empty request cannot be told from a missing
   // one.
   EXPECT_TRUE(!c->labelRequest("b"));
   EXPECT_TRUE(!c->labelRequestDel("b"));   // absent: the default request
   EXPECT_EQ(c->labelRequestDel("a"), LabelRequest("a"));

   Ptr<Status> s = Mpls::Api::statusFactory("status");
   Ptr<Mpls::LabelBlockAllocation> a = s->labelBlockAllocationIs("bgp");
   a->blockIs("a", LabelBlock(MplsLabel(100000)));
   // Writing to an existing key replaces its block. The new start, 116384, is 100000 + 16384, the
   // first label after the old block.
   a->blockIs("a", LabelBlock(MplsLabel(116384)));
   EXPECT_EQ(a->block("a"), LabelBlock(MplsLabel(116384)));
   // A missing block comes back as the default one, recognisable by its start of 0x100000.
   EXPECT_EQ(a->blockDel("x").blockStart(), MplsLabel(0x100000));   // absent
   // On an allocation blockSize counts the stored blocks, whereas LabelBlock::blockSize is the
   // number of labels in one block.
   EXPECT_EQ(a->blockSize(), 1u);
}

TEST_F(ApiStatus, StatusCollectionsRangeAndOwnedChild) {
   Ptr<Status> s = Mpls::Api::statusFactory("status");
   StatusEvents seen(s);
   s->dynamicLabelRangeIs(Mpls::LabelRange());   // equal to the fresh range: silent
   EXPECT_TRUE(seen.heard.empty());
   // The second, equal write is silent: observers hear changes of value, not calls.
   s->dynamicLabelRangeIs(Mpls::LabelRange(MplsLabel(100000), 262144));
   s->dynamicLabelRangeIs(Mpls::LabelRange(MplsLabel(100000), 262144));
   EXPECT_EQ(seen.heard, std::vector<std::string>{"range"});

   seen.heard.clear();
   Ptr<Mpls::LabelBlockAllocation> a = s->labelBlockAllocationIs("bgp");
   // Asking for an existing key returns the object already there and notifies nobody, which is why
   // the list below has a single "alloc bgp in".
   EXPECT_EQ(s->labelBlockAllocationIs("bgp"), a);
   EXPECT_EQ(a->parent(), s.ptr());
   // The child records which attribute of its parent holds it: 0x102 for block allocations, and
   // 0x105 for the downstream mapping collection below.
   EXPECT_EQ(a->parentAttrId(), 0x102u);
   a->blockIs("r", LabelBlock(MplsLabel(100000)));
   EXPECT_EQ(s->labelBlockAllocationDel("bgp"), a);
   EXPECT_EQ(a->parent(), nullptr);
   // Deleting only detaches the allocation. The caller's Ptr keeps it alive with its contents, and
   // its parent pointer is cleared.
   EXPECT_EQ(a->blockSize(), 1u);   // its blocks intact
   EXPECT_EQ(s->labelBlockAllocationDel("bgp"), nullptr);   // absent: null, silent
   EXPECT_EQ(s->commonLibDel("ldp"), nullptr);
   EXPECT_EQ(s->dsMappingSourceCollDel(), nullptr);
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"alloc bgp in", "alloc bgp gone"}));

   seen.heard.clear();
   Ptr<Mpls::DownstreamMappingSourceColl> first = s->dsMappingSourceCollIs("one");
   // The status has one slot for this child. A different name replaces the occupant, which loses
   // its parent, while the same name returns the current one. A replacement is heard once, as
   // "in", with no "gone" before it.
   Ptr<Mpls::DownstreamMappingSourceColl> second = s->dsMappingSourceCollIs("two");
   EXPECT_EQ(s->dsMappingSourceCollIs("two"), second);
   EXPECT_EQ(first->parent(), nullptr);
   EXPECT_EQ(second->parentAttrId(), 0x105u);
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"ds in", "ds in"}));

   // Destruction: allocations, then common libraries, then the downstream-mapping collection,
   // each removal heard, then the observers dropped.
   s->labelBlockAllocationIs("c1");
   s->labelBlockAllocationIs("c2");
   s->commonLibIs("ldp")->localLabelBindingTableIs(LabelBindingChurn::routerId(0));
   // Observers do not keep the status alive. Clearing s destroys it while this one still listens,
   // so the four removals can be read from it afterwards.
   Ptr<StatusEvents> last = allocate<StatusEvents>(s);
   s = nullptr;
   ASSERT_EQ(last->heard.size(), 4u);
   // Only the prefix is compared, because the order in which c1 and c2 go is left open.
   EXPECT_EQ(last->heard[0].substr(0, 6), "alloc ");
   EXPECT_EQ(last->heard[1].substr(0, 6), "alloc ");
   EXPECT_EQ(last->heard[2], "lib ldp gone");
   EXPECT_EQ(last->heard[3], "ds gone");
   last = nullptr;
}

TEST_F(ApiStatus, DownstreamMappingSources) {
   Ptr<Mpls::DownstreamMappingSourceColl> c = Mpls::downstreamMappingSourceCollFactory("ds");
   Ptr<Mpls::DownstreamMappingSource> m = c->dsMappingSourceIs(fec(1));
   EXPECT_EQ(c->dsMappingSourceIs(fec(1)), m);
   // The object is found by its class and not by a name, so its name stays empty.
   EXPECT_EQ(m->name(), Name());
   EXPECT_EQ(m->fwdEqvClass(), fec(1));
   Mpls::LFib::Source const s = Mpls::LFib::lfibSourceMax_;
   m->sourceIs(s, false);   // stored, though it reads like an absent source
   // source returns the stored bool, and false for a missing key as well. sourceContains is the
   // way to tell a stored false from no entry.
   EXPECT_TRUE(m->sourceContains(s));
   EXPECT_FALSE(m->source(s));
   m->sourceIs(s, true);
   EXPECT_TRUE(m->sourceDel(s));
   EXPECT_FALSE(m->sourceDel(s));
   // As with the allocations, a removed object comes back detached but alive, and a second removal
   // returns null.
   EXPECT_EQ(c->dsMappingSourceDel(fec(1)), m);
   EXPECT_EQ(m->parent(), nullptr);
   EXPECT_EQ(c->dsMappingSource(fec(1)), nullptr);
   EXPECT_EQ(c->dsMappingSourceDel(fec(1)), nullptr);
}

// A source key read from the log that names no enumerator refuses the record.
TEST_F(ApiStatus, SourceKeyOutsideTheEnumerationIsRefused) {
   Ptr<Mpls::DownstreamMappingSourceColl> c = Mpls::downstreamMappingSourceCollFactory("ds");
   // Uses the last enumerator, so both sides of the limit are covered: 18 has to arrive, and 19 is
   // refused below.
   c->dsMappingSourceIs(fec(0))->sourceIs(Mpls::LFib::lfibSourceMax_, true);
   Replicated<Mpls::DownstreamMappingSourceColl> r(c);
   ASSERT_TRUE(r.replica);
   Ptr<Mpls::DownstreamMappingSource> m = r.replica->dsMappingSource(fec(0));
   ASSERT_TRUE(m);
   EXPECT_TRUE(m->source(Mpls::LFib::lfibSourceMax_));   // 18 travels as 18
   // A hand-made record needs the id under which the link knows this object, and the sending
   // side's adapter supplies it.
   StreamAdapter* member = r.link->a()->adapterFor(c->dsMappingSource(fec(0)).ptr());
   ASSERT_NE(member, nullptr);
   Ptr<Out> out = allocate<Out>();
   out->recordHeaderIs(member->entityId(), 0x103);
   out->writeToken(Connection::Out::transactBegin);
   out->writeU32(19);
   out->writeBool(true);
   out->writeToken(Connection::Out::transactEnd);
   EXPECT_THROW(r.apply(out->takeAll()), RangeException);
   // The refused key left no trace: the replica still holds only the entry for 18.
   EXPECT_EQ(m->sourceSize(), 1u);
}

TEST_F(ApiStatus, TableNamesHoldNoState) {
   Mpls::CommonLibTableNames const a, b;
   EXPECT_TRUE(a == b);
   EXPECT_EQ(Mpls::valueToStrep(a).str(), "");
   EXPECT_EQ(Mpls::CommonLibTableNames::ldp(), Name("ldp"));
   Ptr<GenericIf> g = GenericIfImpl::wrap(&Mpls::CommonLibTableNames::_kivType, &a);
   Ptr<GenericIf> ldp = genericGet(*g, "ldp");
   ASSERT_TRUE(ldp);
   EXPECT_EQ(ldp->strRep().str(), Kiv::valueToStrep(Name("ldp")).str());
   Ptr<Out> out = allocate<Out>();
   out->recordHeaderIs(2, 1);
   out->writeToken(Connection::Out::transactBegin);
   write(*out, a);
   out->writeToken(Connection::Out::transactEnd);
   // Writing the value adds nothing between the transaction tokens, so it takes no room in a
   // record.
   EXPECT_TRUE(decode(out->takeAll()).at(0).payload.empty());
}

// A full copy of the status: the children announced in id order (allocations, the range,
// common libraries, the downstream-mapping collection); 0x103 is no synchronised attribute.
TEST_F(ApiStatus, StatusStreamOrderAndSynchronisedIds) {
   Ptr<Status> s = Mpls::Api::statusFactory("status");
   // The children are created in descending order of their ids, from 0x105 down to 0x102, so the
   // ascending order expected below cannot come from the order of creation.
   s->dsMappingSourceCollIs("ds");
   s->commonLibIs("ldp");
   s->dynamicLabelRangeIs(Mpls::LabelRange(MplsLabel(100000), 262144));
   s->labelBlockAllocationIs("bgp");
   Replicated<Status> r(s);
   ASSERT_TRUE(r.replica);
   r.sa->kivInstantiateSerialize();
   r.link->a()->runFlowOuts();
   std::vector<AttributeId> ids;
   for (Rec const& x : r.sent()) {
      // Keeps records about the status itself with ids above 0x100, which leaves out the
      // transaction records and everything sent for its children.
      if (x.entity == r.sa->entityId() && x.kind != Connection::Out::recordKindTransaction && x.attr > 0x100) {
         ids.push_back(x.attr);
      }
   }
   EXPECT_EQ(ids, (std::vector<AttributeId>{0x102, 0x103, 0x104, 0x105}));
   std::vector<AttributeId> synced;
   // The id list ends with a zero, which stops the loop.
   for (AttributeId const* i = r.sa->attrIdsReqSync(); *i; ++i) synced.push_back(*i);
   // The range, 0x103, is sent with the full copy above but is missing from this list, unlike the
   // three attributes that hold child objects.
   EXPECT_EQ(synced, (std::vector<AttributeId>{0x102, 0x104, 0x105}));
   EXPECT_EQ(ApiStatusChurn::state(*r.replica), ApiStatusChurn::state(*s));
}

// Removals on the source replicate; a range above luWithdraw from the log is refused and the
// replica's range stays.
TEST_F(ApiStatus, RemovalsReplicateAndABadRangeIsRefused) {
   Ptr<Status> s = Mpls::Api::statusFactory("status");
   s->labelBlockAllocationIs("bgp")->blockIs("r", LabelBlock(MplsLabel(100000)));
   // The library gets a child of its own, so its removal has to take a whole subtree out of the
   // replica.
   s->commonLibIs("ldp")->peerLabelBindingTableCollIs("peers");
   s->dsMappingSourceCollIs("ds")->dsMappingSourceIs(fec(2))->sourceIs(Mpls::LFib::Source(3), true);
   Replicated<Status> r(s);
   ASSERT_TRUE(r.replica);
   EXPECT_EQ(ApiStatusChurn::state(*r.replica), ApiStatusChurn::state(*s));
   StatusEvents seen(r.replica);
   // A change inside an allocation is not an event of the status, so this line adds nothing to
   // what the observer hears.
   s->labelBlockAllocationIs("bgp")->blockDel("r");
   s->commonLibDel("ldp");
   s->dsMappingSourceCollDel();
   s->labelBlockAllocationDel("bgp");
   // The comparison has to come after the pump, which carries the changes over. The replica's
   // observer hears them in the order they were made here, not in order of their ids.
   r.link->pump();
   EXPECT_EQ(ApiStatusChurn::state(*r.replica), ApiStatusChurn::state(*s));
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"lib ldp gone", "ds gone", "alloc bgp gone"}));

   Mpls::LabelRange const before = r.replica->dynamicLabelRange();
   Ptr<Out> out = allocate<Out>();
   out->recordHeaderIs(r.sa->entityId(), 0x103);
   out->writeToken(Connection::Out::transactBegin);
   // A range travels as two words, the start and then the size. Only the start is bad here:
   // 0x800001 is one above the limit, while 16 is an ordinary size.
   out->writeU32(0x800001);
   out->writeU32(16);
   out->writeToken(Connection::Out::transactEnd);
   EXPECT_THROW(r.apply(out->takeAll()), RangeException);
   // The exception comes before the replica's attribute is assigned, so a refused record does not
   // leave a half-changed range.
   EXPECT_TRUE(r.replica->dynamicLabelRange() == before);
}

TEST_F(ApiStatus, ChurnAgainstAReplicaWithLittleRoom) {
   Ptr<Status> w = Mpls::Api::statusFactory("status");
   Replicated<Status> r(w);
   ASSERT_TRUE(r.replica);
   // The fixed seed gives the same sequence of random numbers on each run, so a failing sequence
   // of changes can be repeated.
   std::mt19937 rng(2502);
   // The first function changes the tree it is given and the second turns a tree into a value that
   // can be compared, so source and replica are judged by content and not by object identity.
   churnAgainstReplica(r, *w, rng, 40, 80, 200,
                       [](Status& s, std::mt19937& g) { ApiStatusChurn::randomStep(s, g); },
                       [](Status const& s) { return ApiStatusChurn::state(s); });
}

} // namespace
