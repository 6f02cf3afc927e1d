// Test helper of the attribute log: a writer entity on side a of an in-process loopback and the
// replica its full copy builds on side b; the check that a read-only replica refuses local writes.
#pragma once
#include "Kiv/AttrLogTransport.h"
#include "Kiv/StreamAdapter.h"
#include "support/AttrLogRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace AttrLogTestSupport {

// A writer entity of type E on side a of a loopback, and its replica on side b.
template <typename E>
class Replicated {
public:
   explicit Replicated(Kiv::Ptr<E> const& e) : writer(e) {
      sa = writer->kivNboAttrLogSaIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, link->a()->out());
      sa->kivInstantiateSerialize();
      link->pump();
      if (link->b()->replicas().size() == 1) replica = Kiv::ptrCast<E>(link->b()->replicas()[0]);
   }
   ~Replicated() {
      sa = nullptr;
      replica = nullptr;
      link.reset();
   }
   // The records side a wrote since the last call, decoded.
   std::vector<Rec> sent() { return decode(link->a()->out()->takeAll()); }
   // The records side a queued so far, decoded and left queued for delivery.
   std::vector<Rec> queued() {
      Kiv::NboAttrLog::Out const& out = *link->a()->out();
      return decode(std::vector<U8>(out.queuedBytes(), out.queuedBytes() + out.queued()));
   }
   // The records side a queued so far, decoded; then everything is delivered.
   std::vector<Rec> delivered() {
      std::vector<Rec> recs = queued();
      link->pump();
      return recs;
   }
   // Feeds bytes to side b's input and applies the complete records.
   void apply(std::vector<U8> const& bytes) {
      link->b()->in()->feed(bytes.data(), bytes.size());
      link->b()->processInput();
   }
   Kiv::StreamAdapter& replicaSa() { return *link->b()->adapterFor(replica.ptr()); }

   std::unique_ptr<Kiv::NboAttrLog::Loopback> link = std::make_unique<Kiv::NboAttrLog::Loopback>();
   Kiv::Ptr<E> writer;
   Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa;
   Kiv::Ptr<E> replica;
};

// Random interleavings of changes (step), output room up to maxRoom, deliveries, passes and new
// full copies on a writer and its replica: `rounds` rounds of `actions` actions, each round
// settled with ample room and the replica's state compared with the writer's.
template <typename E, typename Step, typename State>
void churnAgainstReplica(Replicated<E>& r, E& writer, std::mt19937& rng, int rounds, int actions, U32 maxRoom,
                         Step step, State state) {
   Kiv::NboAttrLog::Out& out = *r.link->a()->out();
   for (int round = 0; round < rounds; ++round) {
      for (int i = 0; i < actions; ++i) {
         U32 const what = rng() % 16;
         if (what < 8) step(writer, rng);
         else if (what < 11) out.roomIs(rng() % 3 == 0 ? 0 : rng() % maxRoom);
         else if (what < 13) r.link->deliver();
         else if (what < 15) r.link->a()->runFlowOuts();
         else if (rng() % 3 == 0) r.sa->kivInstantiateSerialize();
      }
      out.roomIs(1 << 20);
      ASSERT_NO_THROW(r.link->pump());
      ASSERT_EQ(state(*r.replica), state(writer));
   }
}

// A local write a read-only replica must refuse, and the attribute its error names.
struct RefusedWrite {
   char const* name;
   std::function<void()> write;
};

// Runs each write: each must raise Kiv::AttrLogReadOnlyException, whose text names
// "attribute <name> of<owner>".
inline void expectRefused(std::vector<RefusedWrite> const& writes, std::string const& owner = "") {
   for (RefusedWrite const& c : writes) {
      try {
         c.write();
         ADD_FAILURE() << c.name << " did not raise";
      } catch (Kiv::AttrLogReadOnlyException const& e) {
         EXPECT_NE(std::string(e.what()).find(std::string("attribute ") + c.name + " of" + owner), std::string::npos)
            << e.what();
      }
   }
}

} // namespace AttrLogTestSupport
