// Mpls::LfibIpLookupStatusLabelVrfAf and Mpls::LfibIpLookupStatus: the null value, equality, order
// and hash, the text form and its parser, the notify-once rules of labelVrfAf, destruction, and
// reflection.
#include "lfibsm/LfibIpLookup.h"

#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kiv;
using Mpls::LfibIpLookupStatus;
using Mpls::LfibIpLookupStatusLabelVrfAf;
using Ulvix::MplsLabel;

namespace {

using ModelFixture::Recorder;

LfibIpLookupStatusLabelVrfAf triple(U32 label, char const* vrf, Mpls::PayloadType af) {
   return LfibIpLookupStatusLabelVrfAf(MplsLabel(label), L3::VrfName(vrf), af);
}

TEST(IpLookupValue, NullValueOrderAndHash) {
   LfibIpLookupStatusLabelVrfAf const null;
   EXPECT_TRUE(!null);
   EXPECT_EQ(null.label(), MplsLabel(0x100000));
   EXPECT_FALSE(!triple(0x100000, "", Mpls::ipv4_));
   EXPECT_FALSE(!triple(16, "", Mpls::undefinedPayload_));
   EXPECT_FALSE(!triple(0x100000, "A", Mpls::undefinedPayload_));
   // Values that differ in one field are unequal and order by that field.
   struct Case {
      LfibIpLookupStatusLabelVrfAf lo, hi;
   } const cases[] = {{triple(16, "B", Mpls::ipv6_), triple(17, "A", Mpls::ipv4_)},
                      {triple(16, "A", Mpls::ipv6_), triple(16, "B", Mpls::ipv4_)},
                      {triple(16, "A", Mpls::ipv4_), triple(16, "A", Mpls::ipv6_)}};
   for (Case const& c : cases) {
      EXPECT_FALSE(c.lo == c.hi);
      EXPECT_TRUE(c.lo < c.hi);
      EXPECT_FALSE(c.hi < c.lo);
   }
   EXPECT_EQ(triple(16, "", Mpls::ipv4_).hash(), 0x29688CAFu);
   EXPECT_EQ(null.hash(), 0x440B5F61u);
   EXPECT_EQ(triple(16, "A", Mpls::ipv4_).hash(), triple(16, "A", Mpls::ipv4_).hash());
}

TEST(IpLookupValue, TextFormAndParser) {
   LfibIpLookupStatusLabelVrfAf const v = triple(16, "red", Mpls::ipv4_);
   String const text = valueToStrep(v);
   EXPECT_EQ(text.str(), "Value('Mpls::LfibIpLookupStatusLabelVrfAf', ** {'label': 16, 'vrfName': 'red', "
                         "'payloadType': ipv4})");
   String::IteratorConst pos = text.begin();
   EXPECT_EQ(LfibIpLookupStatusLabelVrfAf(pos, text.end()), v);
   String const null = valueToStrep(LfibIpLookupStatusLabelVrfAf());
   String::IteratorConst at = null.begin();
   EXPECT_TRUE(!LfibIpLookupStatusLabelVrfAf(at, null.end()));
   auto parse = [](std::string const& s) {
      String const t(s.c_str());
      String::IteratorConst p = t.begin();
      LfibIpLookupStatusLabelVrfAf x(p, t.end());
   };
   auto head = [](std::string const& rest) { return "Value('Mpls::LfibIpLookupStatusLabelVrfAf', ** {" + rest; };
   EXPECT_ANY_THROW(parse(head("'label':16, 'vrfName': 'red', 'payloadType': ipv4})")));
   // A bad field is refused naming the attribute.
   struct Case {
      std::string text;
      char const* attribute;
   } const cases[] = {
      {head("'label': 0x900000, 'vrfName': 'red', 'payloadType': ipv4})"), "label"},
      {head("'label': 16, 'vrfName': '" + std::string(101, 'x') + "', 'payloadType': ipv4})"), "vrfName"},
      {head("'label': 16, 'vrfName': 'red', 'payloadType': ipv5})"), "payloadType"},
   };
   for (Case const& c : cases) {
      try {
         parse(c.text);
         ADD_FAILURE() << c.attribute;
      } catch (Exception const& e) {
         EXPECT_NE(std::string(e.what()).find(c.attribute), std::string::npos) << e.what();
      }
   }
}

class Heard : public Recorder<LfibIpLookupStatus::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onLabelVrfAf(LfibIpLookupStatusLabelVrfAf const& v) override {
      heard.push_back(std::to_string(v.label().value()) + v.vrfName().str().str() +
                       (notifier()->labelVrfAfContains(v) ? "+" : "-"));
   }
};

TEST(IpLookupStatus, NotifiesOnlyOnChangeAndNotAtDestruction) {
   Ptr<LfibIpLookupStatus> s = Mpls::lfibIpLookupStatusFactory();
   Heard* heard = nullptr;
   {
      Ptr<Heard> h = allocate<Heard>(s);
      heard = h.ptr();
      LfibIpLookupStatusLabelVrfAf const a = triple(16, "A", Mpls::ipv4_), b = triple(16, "A", Mpls::ipv6_);
      s->labelVrfAfIs(a, true);
      s->labelVrfAfIs(a, true);
      EXPECT_EQ(heard->heard, std::vector<std::string>{"16A+"});
      EXPECT_TRUE(s->labelVrfAfDel(a));
      EXPECT_FALSE(s->labelVrfAfDel(a));
      s->labelVrfAfIs(b, false);   // a member holding false
      EXPECT_FALSE(s->labelVrfAf(b));
      EXPECT_EQ(s->labelVrfAfs(), 1u);
      s->labelVrfAfIs(a, true);
      EXPECT_EQ(heard->heard, (std::vector<std::string>{"16A+", "16A-", "16A+", "16A+"}));
      heard->heard.clear();
      s->labelVrfAfDelAll();
      EXPECT_EQ(heard->heard.size(), 2u);
      EXPECT_EQ(s->labelVrfAfs(), 0u);
      heard->heard.clear();
      s->labelVrfAfIs(a, true);
      heard->heard.clear();
      // Reflection: 130 by the whole value.
      Ptr<GenericIf> g = GenericIfImpl::wrap(&LfibIpLookupStatus::_kivType, static_cast<PtrInterface const*>(s.ptr()));
      Ptr<GenericIf> ka = genericIfOf(&LfibIpLookupStatusLabelVrfAf::_kivType, &a);
      Ptr<GenericIf> kb = genericIfOf(&LfibIpLookupStatusLabelVrfAf::_kivType, &b);
      EXPECT_TRUE(genericGet(*g, "labelVrfAf", ka.ptr())->value<bool>(&Builtin<bool>::_kivType));
      genericSet(*g, "labelVrfAf", *kb, *genericIfOf(true));
      EXPECT_EQ(genericCount(*g, "labelVrfAf"), 2u);
      LfibIpLookupStatusLabelVrfAf const absent = triple(99, "", Mpls::ipv4_);
      EXPECT_FALSE(GenericIfIterator(g, "labelVrfAf", genericIfOf(&LfibIpLookupStatusLabelVrfAf::_kivType, &absent).ptr()));
      EXPECT_TRUE(genericDel(*g, "labelVrfAf", *kb)->value<bool>(&Builtin<bool>::_kivType));
      EXPECT_EQ(genericIfNew("Mpls::LfibIpLookupStatus", {})->object<LfibIpLookupStatus>()->labelVrfAfs(), 0u);
   }
   s = nullptr;
   EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), "");
}

TEST(IpLookupStatus, DestroyingAStatusWithMembersCallsNoHandler) {
   Ptr<LfibIpLookupStatus> s = Mpls::lfibIpLookupStatusFactory();
   Ptr<Heard> h = allocate<Heard>(s);
   s->labelVrfAfIs(triple(16, "A", Mpls::ipv4_), true);
   s->labelVrfAfIs(triple(17, "A", Mpls::ipv4_), true);
   h->heard.clear();
   s = nullptr;   // weakly held: the status goes now
   EXPECT_TRUE(h->heard.empty());
   EXPECT_FALSE(h->notifier());
}

} // namespace
