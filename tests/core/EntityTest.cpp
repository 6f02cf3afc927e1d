// The generated entity pattern on the settings entities: defaults, descriptors, the mutator
// family and its notification rules, re-entrant observers, destruction while observed and
// zombie reactors.
#include "core/Mpls.h"

#include "Kiv/GenericIfEntity.h"
#include "support/Kiv/AllocCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using Kiv::Name;
using Ulvix::IntfId;

// Records every handler call of a Mpls::Config observer as one line ("mplsRouting",
// "labelRange:dynamic"), and can run a hook inside each handler.
class ConfigRecorder : public Mpls::Config::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   // The log is borrowed, so it must outlive the recorder. Recorders may share one log, which then
   // shows the order of calls across observers; an empty tag leaves the lines unprefixed.
   ConfigRecorder(std::string tag, std::vector<std::string>* log) : tag_(std::move(tag)), log_(log) {}
   ~ConfigRecorder() override = default;

   void onMplsRouting() override { saw("mplsRouting"); }
   void onMplsRoutingDisabledIntf(IntfId i) override { saw("mplsRoutingDisabledIntf:" + i.stringValue().str()); }
   void onNexthopResolutionAllowDefaultRoute() override { saw("nexthopResolutionAllowDefaultRoute"); }
   void onMplsLookupLabelCount() override { saw("mplsLookupLabelCount"); }
   void onLabelRange(Name n) override { saw("labelRange:" + n.str()); }
   void onLabelRangeDefault(Name n) override { saw("labelRangeDefault:" + n.str()); }
   void onLabelTerminationTtlMode() override { saw("labelTerminationTtlMode"); }
   void onLabelPhpTtlMode() override { saw("labelPhpTtlMode"); }
   // The immediate and whole-collection handlers are never called by the entity itself.
   void onMplsRoutingDisabledIntfkivImmediate() override { saw("!immediate"); }
   // No expected log in these tests contains a line starting with "!", so a call to this handler
   // would break the exact log comparisons.
   void onMplsRoutingDisabledIntf() override { saw("!whole"); }
   void onLabelRangekivImmediate() override { saw("!immediate"); }
   void onLabelRange() override { saw("!whole"); }

   // Receives the line without the tag: a recorder tagged "a" logs "a:mplsRouting" but passes
   // "mplsRouting" here. May be left empty.
   std::function<void(std::string const&)> hook;

private:
   // The line is logged before the hook runs, because the hook may change the entity and re-enter
   // this method on the same or another recorder. Lines from nested notifications therefore follow
   // the line of the call that caused them.
   void saw(std::string what) {
      log_->push_back(tag_.empty() ? what : tag_ + ":" + what);
      if (hook) hook(what);
   }
   std::string tag_;
   std::vector<std::string>* log_;
};

// Gives the recorder its notifier first and registers it second. The recorder holds a counted
// reference to the entity unless the caller later makes it weak, so tests that check reference
// counts or destruction must allow for it.
Kiv::Ptr<ConfigRecorder> recorderOn(Kiv::Ptr<Mpls::Config> const& c, std::vector<std::string>* log,
                                    std::string tag = "") {
   auto r = Kiv::allocate<ConfigRecorder>(std::move(tag), log);
   r->notifierIs(c);
   r->isRegisteredNotifieeIs(true);
   return r;
}

// The log is a fixture member, so it starts empty for each test and outlives the recorders held as
// locals in the test body.
class EntityTest : public Kiv::AllocCheckedTest {
protected:
   std::vector<std::string> log;
};

using Log = std::vector<std::string>;

TEST_F(EntityTest, NewEntitiesHoldTheirDefaultsAndHaveNotificationOn) {
   auto c = Mpls::configFactory(Name("config"));
   EXPECT_EQ(c->name(), Name("config"));
   EXPECT_EQ(c->kivEntityFlags(), 0x88u);
   EXPECT_EQ(c->parent(), nullptr);
   EXPECT_TRUE(c->hasNotificationActive());
   // The factory hands over the only reference, so setting this pointer to null would destroy the
   // entity as long as no strong observer has been added.
   EXPECT_EQ(c->references(), 1u);
   EXPECT_FALSE(c->mplsRouting());
   EXPECT_FALSE(c->nexthopResolutionAllowDefaultRoute());
   EXPECT_EQ(c->mplsLookupLabelCount(), 1u);
   EXPECT_EQ(c->labelTerminationTtlMode(), Mpls::uniform_);
   // This default differs from the one in Mpls::RoutingInfo, where labelPhpTtlMode starts as
   // uniform_.
   EXPECT_EQ(c->labelPhpTtlMode(), Mpls::undefinedTtlMode_);
   EXPECT_EQ(c->mplsRoutingDisabledIntfSize(), 0u);
   EXPECT_EQ(c->labelRangeSize(), 0u);
   EXPECT_EQ(c->labelRangeDefaultSize(), 0u);
   EXPECT_TRUE(c->kivHasAttrLogInterface());
   // notifieeList() returns the address of the list pointer, hence the dereference before
   // comparing with null.
   EXPECT_EQ(*c->notifieeList(), nullptr) << "no list before the first observer";

   auto r = Mpls::routingInfoFactory(Name("ri"));
   EXPECT_FALSE(r->mplsRouting());
   EXPECT_EQ(r->mplsRoutingDisabledIntfSize(), 0u);
   EXPECT_EQ(r->mplsLookupLabelCount(), 1u);
   EXPECT_EQ(r->labelTerminationTtlMode(), Mpls::uniform_);
   EXPECT_EQ(r->labelPhpTtlMode(), Mpls::uniform_);
   EXPECT_FALSE(r->mplsRoutingDisabledIntf(IntfId(Kiv::String("Ethernet1"))));

   auto h = Mpls::cliChurnTestHelperFactory(Name("churn"));
   EXPECT_EQ(h->flushCount(), 0u);
   EXPECT_TRUE(h->hasNotificationActive());
}

TEST_F(EntityTest, DescriptorsCarryTheAttributeTables) {
   struct Row {
      Kiv::KivType const* type;
      char const* name;
      U32 attrs;
   };
   // Each count is the five framework attributes plus the type's own: 5 + 9 = 14 for Config, 5 + 5
   // = 10 for RoutingInfo and 5 + 1 = 6 for CliChurnTestHelper. Adding an attribute means changing
   // the number here.
   for (Row const& row : {Row{&Mpls::Config::_kivType, "Mpls::Config", 14},
                          Row{&Mpls::RoutingInfo::_kivType, "Mpls::RoutingInfo", 10},
                          Row{&Mpls::CliChurnTestHelper::_kivType, "Mpls::CliChurnTestHelper", 6}}) {
      SCOPED_TRACE(row.name);
      Kiv::KivType const* t = row.type;
      EXPECT_STREQ(t->name, row.name);
      EXPECT_EQ(Kiv::typeNode(row.name), t) << "registered at load";
      EXPECT_EQ(t->base, &Kiv::Entity::_kivType);
      EXPECT_EQ(t->kind, Kiv::KindWord::entityWithAttrLog);
      EXPECT_EQ(t->attrCount, row.attrs);
      // An assertion rather than an expectation, since the next lines index the table. It ends at
      // an entry whose name is null, so the check of entry 1 proves that name is the sole
      // constructor argument.
      ASSERT_NE(t->ctorArgs, nullptr);
      EXPECT_STREQ(t->ctorArgs[0].name, "name");
      EXPECT_STREQ(t->ctorArgs[0].type, "Kiv::Name");
      EXPECT_EQ(t->ctorArgs[1].name, nullptr);
      EXPECT_NE(t->newEntityForDir, nullptr);
      EXPECT_NE(t->fromCtorArgs, nullptr);
      EXPECT_NE(t->attributeOp, nullptr);
      EXPECT_NE(t->notifiee, nullptr);
      // The framework's attributes first, with their ids and flag words.
      U32 const ids[] = {0x82, 0x8d, 0x8a, 0x8b, 0x8f};
      U32 const flags[] = {0x180002ff, 0x100000ff, 0x382002ff, 0x100000ff, 0x102100ff};
      for (int i = 0; i < 5; ++i) {
         EXPECT_EQ(t->attrs[i].id, ids[i]);
         EXPECT_EQ(t->attrs[i].flags, flags[i]);
         EXPECT_EQ(t->attrs[i].owner, &Kiv::Entity::_kivType);
      }
      // A type's own attributes are numbered without gaps from 0x102, which is 258. For Config,
      // index 5 gives 258 and the last index, 13, gives 258 + 8 = 266.
      for (U32 i = 5; i < t->attrCount; ++i) {
         EXPECT_EQ(t->attrs[i].id, 0x102 + (i - 5)) << t->attrs[i].name;
         EXPECT_EQ(t->attrs[i].owner, t);
         // 0x10000 exactly on the keyed collections.
         EXPECT_EQ((t->attrs[i].flags & 0x10000) != 0, t->attrs[i].keyType != nullptr);
      }
   }
   Kiv::KivType const& c = Mpls::Config::_kivType;
   EXPECT_EQ(c.iterator != nullptr, true);
   EXPECT_EQ(Mpls::CliChurnTestHelper::_kivType.iterator, nullptr) << "no collection";

   struct AttrRow {
      char const* name;
      U32 id;
      U32 flags;
      Kiv::KivType const* type;
      Kiv::KivType const* key;
   };
   // The rows repeat the declaration order of Config's own attributes. A keyed collection has a
   // key type besides its value type, a scalar has a null key, and dumpState has neither type
   // because it is described by parameters instead.
   for (AttrRow const& a : {
           AttrRow{"mplsRouting", 258, 0xb80003ff, &Kiv::Builtin<bool>::_kivType, nullptr},
           AttrRow{"mplsRoutingDisabledIntf", 259, 0xb80103ff, &Kiv::Builtin<bool>::_kivType,
                   &Kiv::PlatformType<IntfId>::_kivType},
           AttrRow{"nexthopResolutionAllowDefaultRoute", 260, 0xb80003ff, &Kiv::Builtin<bool>::_kivType, nullptr},
           AttrRow{"mplsLookupLabelCount", 261, 0xb80003ff, &Kiv::Builtin<U32>::_kivType, nullptr},
           AttrRow{"labelRange", 262, 0xb80103ff, &Mpls::LabelRange::_kivType, &Kiv::Builtin<Name>::_kivType},
           AttrRow{"labelRangeDefault", 263, 0xb80103ff, &Mpls::LabelRange::_kivType, &Kiv::Builtin<Name>::_kivType},
           AttrRow{"labelTerminationTtlMode", 264, 0xb80003ff, &Mpls::_kivType_TtlMode, nullptr},
           AttrRow{"labelPhpTtlMode", 265, 0xb80003ff, &Mpls::_kivType_TtlMode, nullptr},
           AttrRow{"dumpState", 266, 0x101000ff, nullptr, nullptr}}) {
      SCOPED_TRACE(a.name);
      Kiv::KivAttr const* r = c.attr(std::string_view(a.name));
      // A failed assertion leaves the whole test, not just this row, so the rows after it go
      // unchecked; it is needed because r is dereferenced next.
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->id, a.id);
      EXPECT_EQ(r->flags, a.flags);
      EXPECT_EQ(r->type, a.type);
      EXPECT_EQ(r->keyType, a.key);
   }
   // Looks the attribute up by id, where the loop above went by name. The parameter list also ends
   // at a null name, so entry 2 being null means there are exactly two parameters.
   Kiv::KivAttr const* dump = c.attr(266u);
   ASSERT_NE(dump->params, nullptr);
   EXPECT_STREQ(dump->params[0].name, "dumpCtx");
   EXPECT_STREQ(dump->params[0].type, "Omb::DumpContext");
   EXPECT_STREQ(dump->params[1].name, "indentCount");
   EXPECT_STREQ(dump->params[1].type, "U32");
   EXPECT_EQ(dump->params[2].name, nullptr);

   // The same attribute names take other ids in Mpls::RoutingInfo.
   Kiv::KivType const& ri = Mpls::RoutingInfo::_kivType;
   // RoutingInfo has no nexthopResolutionAllowDefaultRoute, so mplsLookupLabelCount moves up from
   // 261 to 260, and with no label range collections either, labelTerminationTtlMode goes from 264
   // to 261. An id is meaningful only together with its type.
   EXPECT_STREQ(ri.attr(260u)->name, "mplsLookupLabelCount");
   EXPECT_STREQ(ri.attr(261u)->name, "labelTerminationTtlMode");
   EXPECT_STREQ(ri.attr(262u)->name, "labelPhpTtlMode");
   EXPECT_EQ(Mpls::CliChurnTestHelper::_kivType.attr(258u)->type, &Kiv::Builtin<U64>::_kivType);
}

TEST_F(EntityTest, ScalarSetterNotifiesEachObserverOnceAndNobodyForTheStoredValue) {
   auto c = Mpls::configFactory(Name("c"));
   // Declared before the recorders so that the logs are destroyed after them.
   Log a, b;
   auto ra = recorderOn(c, &a);
   auto rb = recorderOn(c, &b);
   c->mplsRoutingIs(true);
   // Repeats the stored value, so each log below must still hold a single line.
   c->mplsRoutingIs(true);
   EXPECT_TRUE(c->mplsRouting());
   EXPECT_EQ(a, Log{"mplsRouting"});
   EXPECT_EQ(b, Log{"mplsRouting"});

   a.clear();
   // A table of setters: those given the default notify nobody, the others once.
   c->mplsLookupLabelCountIs(1);
   c->labelTerminationTtlModeIs(Mpls::uniform_);
   c->labelPhpTtlModeIs(Mpls::undefinedTtlMode_);
   c->nexthopResolutionAllowDefaultRouteIs(false);
   EXPECT_EQ(a, Log{});
   // The expected log follows the order of these calls, which differs from the declaration order,
   // so it shows that each setter notifies before it returns.
   c->labelPhpTtlModeIs(Mpls::uniform_);
   c->mplsLookupLabelCountIs(3);
   c->nexthopResolutionAllowDefaultRouteIs(true);
   c->labelTerminationTtlModeIs(Mpls::pipe_);
   EXPECT_EQ(a, (Log{"labelPhpTtlMode", "mplsLookupLabelCount", "nexthopResolutionAllowDefaultRoute",
                    "labelTerminationTtlMode"}));
   EXPECT_EQ(c->mplsLookupLabelCount(), 3u);
}

TEST_F(EntityTest, CollectionInsertOrUpdateAndRemoveNotifyOnlyOnChange) {
   auto c = Mpls::configFactory(Name("c"));
   auto r = recorderOn(c, &log);
   Mpls::LabelRange const dyn(Ulvix::MplsLabel(100000), 262144);
   c->labelRangeIs(Name("dynamic"), dyn);
   c->labelRangeIs(Name("dynamic"), dyn);   // equal: nobody
   // The base is unchanged and only the size differs, which is enough to count as a new value.
   // That makes two notices for "dynamic": the insertion and this update.
   c->labelRangeIs(Name("dynamic"), Mpls::LabelRange(Ulvix::MplsLabel(100000), 131072));
   c->labelRangeIs(Name("static"), Mpls::LabelRange(Ulvix::MplsLabel(16), 99984));
   EXPECT_EQ(log, (Log{"labelRange:dynamic", "labelRange:dynamic", "labelRange:static"}));
   EXPECT_EQ(c->labelRange(Name("dynamic")).size(), 131072u);
   EXPECT_EQ(c->labelRangeSize(), 2u);
   EXPECT_TRUE(c->labelRangeContains(Name("static")));
   EXPECT_EQ(c->labelRangeDefaultSize(), 0u) << "the two collections are separate";

   log.clear();
   Mpls::LabelRange gone = c->labelRangeDel(Name("srlb"));   // absent: the default, nobody
   EXPECT_EQ(gone, Mpls::LabelRange());
   EXPECT_EQ(gone.base(), Ulvix::MplsLabel(0));
   EXPECT_EQ(gone.size(), 0u);
   EXPECT_EQ(c->labelRange(Name("srlb")), Mpls::LabelRange()) << "reading an absent key adds nothing";
   EXPECT_EQ(c->labelRangeSize(), 2u);
   EXPECT_EQ(log, Log{});
   // Returns the removed value and calls the same handler as an insertion. An observer that must
   // tell the two apart has to ask the entity whether the key is still present.
   EXPECT_EQ(c->labelRangeDel(Name("static")), Mpls::LabelRange(Ulvix::MplsLabel(16), 99984));
   EXPECT_EQ(log, Log{"labelRange:static"});

   // A member holding false is still a member; removing it returns false and notifies.
   log.clear();
   IntfId const et1(Kiv::String("Ethernet1"));
   // Inserting false notifies even though false is also what an absent key reads as, because the
   // membership changes.
   c->mplsRoutingDisabledIntfIs(et1, false);
   c->mplsRoutingDisabledIntfIs(et1, false);
   EXPECT_EQ(c->mplsRoutingDisabledIntfSize(), 1u);
   c->mplsRoutingDisabledIntfIs(et1, true);
   // The result is false both for an absent key and for a member that held false, so the return
   // value alone can't tell whether something was removed.
   EXPECT_FALSE(c->mplsRoutingDisabledIntfDel(IntfId(Kiv::String("Ethernet2"))));
   c->mplsRoutingDisabledIntfIs(et1, false);
   EXPECT_FALSE(c->mplsRoutingDisabledIntfDel(et1));
   // Four notices from seven calls: insert false, update to true, update to false, remove. The
   // repeated insertion and the removal of the absent Ethernet2 are silent, and the size query
   // never notifies.
   EXPECT_EQ(log, (Log{"mplsRoutingDisabledIntf:Ethernet1", "mplsRoutingDisabledIntf:Ethernet1",
                      "mplsRoutingDisabledIntf:Ethernet1", "mplsRoutingDisabledIntf:Ethernet1"}));

   // Notify announces an entry without changing it, present or not.
   log.clear();
   c->labelRangeNotify(Name("dynamic"));
   c->labelRangeDefaultNotify(Name("none"));
   EXPECT_EQ(log, (Log{"labelRange:dynamic", "labelRangeDefault:none"}));
}

TEST_F(EntityTest, DelAllRemovesMemberByMemberAndAnEmptyCollectionNotifiesNobody) {
   auto c = Mpls::configFactory(Name("c"));
   // Also run before any observer exists, to cover an empty collection with no observer list.
   c->labelRangeDelAll();
   auto r = recorderOn(c, &log);
   c->labelRangeDelAll();
   EXPECT_EQ(log, Log{});
   for (char const* n : {"static", "dynamic", "srlb"}) {
      c->labelRangeIs(Name(n), Mpls::LabelRange(Ulvix::MplsLabel(16), 1));
   }
   log.clear();
   // Each removal sees the collection without the member just removed.
   std::vector<U32> sizes;
   // Installed after the insertions, so it samples the size during removals only. Three members
   // give 2, 1, 0, because a member leaves the collection before its removal is announced.
   r->hook = [&](std::string const&) { sizes.push_back(c->labelRangeSize()); };
   c->labelRangeDelAll();
   EXPECT_EQ(c->labelRangeSize(), 0u);
   ASSERT_EQ(log.size(), 3u);
   // Sorted in a copy because the order in which the walk reaches the keys is not part of what is
   // tested.
   std::vector<std::string> sorted = log;
   std::sort(sorted.begin(), sorted.end());
   EXPECT_EQ(sorted, (Log{"labelRange:dynamic", "labelRange:srlb", "labelRange:static"}));
   EXPECT_EQ(sizes, (std::vector<U32>{2, 1, 0}));
}

TEST_F(EntityTest, ObserversMayChangeTheEntityDuringANotification) {
   auto c = Mpls::configFactory(Name("c"));
   Log seen;
   // Both recorders write to one log, and the tags tell them apart. Registration order matters:
   // "a" is visited before "b".
   auto first = recorderOn(c, &seen, "a");
   auto second = recorderOn(c, &seen, "b");
   // The first observer reacts to mplsRouting by changing two other attributes; every observer
   // sees the nested changes before the outer notification reaches the second one.
   first->hook = [&](std::string const& what) {
      // The hook also runs for the changes it makes itself, so it must filter. Without this line
      // the nested mplsLookupLabelCount notice would set the label range at once, and the
      // labelRange lines would come before "b:mplsLookupLabelCount".
      if (what != "mplsRouting") return;
      c->mplsLookupLabelCountIs(2);
      c->labelRangeIs(Name("dynamic"), Mpls::LabelRange(Ulvix::MplsLabel(100000), 1));
      c->mplsRoutingIs(true);   // the value is already stored: nobody
   };
   c->mplsRoutingIs(true);
   // Each nested setter finishes its own visit of "a" and "b" before returning into the hook of
   // "a". Only when that hook ends does the outer visit go on to "b", so "b:mplsRouting" is last.
   EXPECT_EQ(seen, (Log{"a:mplsRouting", "a:mplsLookupLabelCount", "b:mplsLookupLabelCount",
                       "a:labelRange:dynamic", "b:labelRange:dynamic", "b:mplsRouting"}));

   // An observer that removes other members while DelAll walks: each member is removed (and
   // announced) once, the walk still ends with an empty collection.
   first->hook = nullptr;
   // "dynamic" is still in the collection from the first half, so these four make five members.
   for (char const* n : {"a1", "a2", "a3", "a4"}) {
      c->labelRangeIs(Name(n), Mpls::LabelRange(Ulvix::MplsLabel(16), 1));
   }
   seen.clear();
   // Each removal made here is announced in turn and runs this hook again, so one notice can
   // remove the remaining members in a nested chain. "dynamic" is spared, which leaves its removal
   // to the DelAll walk itself.
   second->hook = [&](std::string const&) {
      for (auto i = c->labelRangeIteratorConst(); i; ++i) {
         if (!(i->key() == Name("dynamic"))) {
            c->labelRangeDel(i->key());
            // Leaves the loop right after the removal, since the nested hooks may have removed
            // further members and the iterator must not be advanced past them.
            break;
         }
      }
   };
   c->labelRangeDelAll();
   EXPECT_EQ(c->labelRangeSize(), 0u);
   // Five members times two observers gives ten lines. A member announced twice, once by the hook
   // and once by the walk, would raise the count.
   EXPECT_EQ(seen.size(), 10u) << "five members, two observers";

   // An observer that unregisters the other during a visit: the other is not visited.
   seen.clear();
   second->hook = nullptr;
   // "b" is still registered when the visit starts and is dropped while "a" is being called,
   // before its own turn.
   first->hook = [&](std::string const&) { second->isRegisteredNotifieeIs(false); };
   // mplsRouting was left true above, so false is a real change and does notify.
   c->mplsRoutingIs(false);
   EXPECT_EQ(seen, Log{"a:mplsRouting"});
}

TEST_F(EntityTest, DestructionWhileObservedDetachesEveryObserver) {
   auto c = Mpls::configFactory(Name("c"));
   auto weak = recorderOn(c, &log);
   weak->isWeakNotifierIs(true);
   auto strong = recorderOn(c, &log);
   // One reference is c and the other belongs to the strong observer.
   EXPECT_EQ(c->references(), 2u) << "the weak observer does not count";
   // Leaves a member in the collection, so that the entity is later destroyed while it is not
   // empty.
   c->labelRangeIs(Name("dynamic"), Mpls::LabelRange(Ulvix::MplsLabel(100000), 1));

   // While a strong observer holds it the entity lives on.
   c = nullptr;
   // Tracks the entity through its live allocation count, as c no longer points to it.
   EXPECT_EQ(Mpls::Config::kivAllocTrackTypeInfo_.live(), 1u);
   ASSERT_NE(strong->notifier(), nullptr);
   strong->notifierIs(nullptr);   // the last reference: destroyed now, observers detached
   EXPECT_EQ(Mpls::Config::kivAllocTrackTypeInfo_.live(), 0u);
   EXPECT_EQ(weak->notifier(), nullptr);
   EXPECT_TRUE(weak->isRegisteredNotifiee()) << "keeps its registration for a next notifier";

   // Registered again on a new entity, it observes that one.
   auto d = Mpls::configFactory(Name("d"));
   // Setting the notifier is enough here, because the registration survived the destruction of the
   // first entity.
   weak->notifierIs(d);
   log.clear();
   d->mplsRoutingIs(true);
   EXPECT_EQ(log, Log{"mplsRouting"});
}

TEST_F(EntityTest, AnObserverMayReleaseTheLastReferenceInsideItsHandler) {
   auto c = Mpls::configFactory(Name("c"));
   auto r = recorderOn(c, &log);
   // Both observers must be weak: a counted reference from either would keep the entity alive
   // after the hook clears c, and nothing would be destroyed during the visit.
   r->isWeakNotifierIs(true);
   auto other = recorderOn(c, &log, "other");
   other->isWeakNotifierIs(true);
   // The setter's visit destroys the entity: the visit ends at once, the second observer is not
   // reached and both are detached.
   r->hook = [&](std::string const&) { c = nullptr; };
   // The call goes through a plain pointer because the hook empties c while the setter is still
   // running. After the call raw points to a destroyed entity and is not used until it is assigned
   // again.
   Mpls::Config* raw = c.ptr();
   raw->mplsRoutingIs(true);
   EXPECT_EQ(c, nullptr);
   EXPECT_EQ(Mpls::Config::kivAllocTrackTypeInfo_.live(), 0u);
   // The tagged recorder would have added "other:mplsRouting", so the single line shows that it
   // was not reached.
   EXPECT_EQ(log, Log{"mplsRouting"});
   EXPECT_EQ(r->notifier(), nullptr);
   EXPECT_EQ(other->notifier(), nullptr);

   // DelAll keeps the entity alive until its walk is done, then lets it go.
   r->hook = nullptr;
   c = Mpls::configFactory(Name("d"));
   // The recorders are still registered and still weak, so c again holds the only counted
   // reference.
   r->notifierIs(c);
   other->notifierIs(c);
   for (char const* n : {"x", "y", "z"}) {
      c->labelRangeIs(Name(n), Mpls::LabelRange(Ulvix::MplsLabel(16), 1));
   }
   log.clear();
   // Clears c at the first removal; the later calls assign null to a pointer that is already null.
   r->hook = [&](std::string const&) { c = nullptr; };
   raw = c.ptr();
   raw->labelRangeDelAll();
   EXPECT_EQ(c, nullptr);
   EXPECT_EQ(Mpls::Config::kivAllocTrackTypeInfo_.live(), 0u);
   // Three members times two observers. Unlike the scalar setter above, losing the last outside
   // reference does not cut the visits short.
   EXPECT_EQ(log.size(), 6u) << "every member removed and announced to both observers";
   EXPECT_EQ(r->notifier(), nullptr);
}

TEST_F(EntityTest, NotifierOfAnotherTypeDetachesTheObserver) {
   auto c = Mpls::configFactory(Name("c"));
   auto ri = Mpls::routingInfoFactory(Name("ri"));
   auto r = recorderOn(c, &log);
   r->notifierIs(ri);   // not a Config: counts as no notifier
   EXPECT_EQ(r->notifier(), nullptr);
   // The recorder's counted reference to c is given back when it is detached, which takes the
   // count from two to one.
   EXPECT_EQ(c->references(), 1u);
   // Both entities are changed, to show that the recorder listens neither to its old notifier nor
   // to the rejected one.
   c->mplsRoutingIs(true);
   ri->mplsRoutingIs(true);
   EXPECT_EQ(log, Log{});
   // Registered before it has a notifier, it joins when the notifier is set.
   r->notifierIs(c);
   // The value was set to true while nobody observed, so false is needed here to cause a change.
   c->mplsRoutingIs(false);
   EXPECT_EQ(log, Log{"mplsRouting"});
}

// A reactor as a state machine holds one: a Mpls::Config observer that is switched off and marked
// for deletion when its owner zombies its reactors.
class KivConfig : public Mpls::Config::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   explicit KivConfig(Kiv::Ptr<Mpls::Config> const& c) {
      notifierIs(c);
      isRegisteredNotifieeIs(true);
   }
   ~KivConfig() override = default;
   // Switches in both directions: true silences the reactor and marks it, false undoes both. A
   // request for the state it is already in returns early, so repeated calls have no effect.
   void kivDoZombieReactors(bool zombie) {
      if (kivMarkedForDeletion() == zombie) return;
      // Notification is switched only while there is a notifier; without one, just the deletion
      // mark changes.
      if (notifier()) hasNotificationActiveIs(!zombie);
      kivMarkedForDeletionIs(zombie);
   }
   void onMplsRouting() override { ++routing; }
   void onLabelRange(Name) override {
      ++ranges;
      // Runs inside the entity's visit, so the peer may be silenced while it is still waiting for
      // its turn in the same pass.
      if (peer) peer->kivDoZombieReactors(true);
   }
   int routing = 0;
   int ranges = 0;
   // Borrowed and null by default; the peer must stay alive while this reactor can still be
   // notified.
   KivConfig* peer = nullptr;
};

TEST_F(EntityTest, ZombieReactorsIgnoreNotifications) {
   auto c = Mpls::configFactory(Name("c"));
   auto a = Kiv::allocate<KivConfig>(c);
   auto b = Kiv::allocate<KivConfig>(c);
   c->mplsRoutingIs(true);
   EXPECT_EQ(a->routing, 1);
   a->kivDoZombieReactors(true);
   EXPECT_TRUE(a->kivMarkedForDeletion());
   EXPECT_FALSE(a->hasNotificationActive());
   // Brings b to 2 while a stays at the 1 it reached before it was silenced.
   c->mplsRoutingIs(false);
   EXPECT_EQ(a->routing, 1);
   EXPECT_EQ(b->routing, 2);

   // Revived, it rejoins at the end of the list. Zombied during a visit by the reactor before
   // it, it is not visited in that pass.
   a->kivDoZombieReactors(false);
   // The list order is now b, then a, so b acts before a's turn. Had a kept its first place, it
   // would have counted the label range before b could silence it.
   b->peer = a.ptr();
   c->labelRangeIs(Name("dynamic"), Mpls::LabelRange(Ulvix::MplsLabel(100000), 1));
   EXPECT_EQ(b->ranges, 1);
   EXPECT_EQ(a->ranges, 0);
   a->kivDoZombieReactors(false);
   // The stored value is false, so this is a change. It takes b from 2 to 3 and a from 1 to 2; b's
   // peer is still set but is used only by onLabelRange.
   c->mplsRoutingIs(true);
   EXPECT_EQ(b->routing, 3);
   EXPECT_EQ(a->routing, 2) << "revived, it is notified again";
}

TEST_F(EntityTest, FlushCountIncrementWrapsAndNotifiesOnlyOnChange) {
   struct Counter : Mpls::CliChurnTestHelper::NotifieeConst {
      ~Counter() override = default;
      void onFlushCount() override { ++calls; }
      int calls = 0;
   };
   auto h = Mpls::cliChurnTestHelperFactory(Name("churn"));
   auto n = Kiv::allocate<Counter>();
   n->notifierIs(h);
   n->isRegisteredNotifieeIs(true);
   h->flushCountIs(2);
   // Adding zero leaves 2 stored and notifies nobody; the call still returns the current value.
   EXPECT_EQ(h->flushCountInc(0), 2u);
   EXPECT_EQ(n->calls, 1);
   // The return value is the count after the addition, 2 + 5 = 7.
   EXPECT_EQ(h->flushCountInc(5), 7u);
   EXPECT_EQ(n->calls, 2);
   // Sets the largest U64, which is the third notice. Adding 1 then wraps to 0, and since 0
   // differs from the stored value that is the fourth.
   h->flushCountIs(~U64{0});
   EXPECT_EQ(h->flushCountInc(1), 0u);
   EXPECT_EQ(h->flushCount(), 0u);
   EXPECT_EQ(n->calls, 4);
   // The wrap already left 0 stored, so the number of calls stays at 4.
   h->flushCountIs(0);
   EXPECT_EQ(n->calls, 4);
}

TEST_F(EntityTest, RoutingInfoCollectionRules) {
   struct Counter : Mpls::RoutingInfo::NotifieeConst {
      ~Counter() override = default;
      void onMplsRoutingDisabledIntf(IntfId i) override { keys.push_back(i.stringValue().str()); }
      void onLabelPhpTtlMode() override { ++php; }
      std::vector<std::string> keys;
      int php = 0;
   };
   auto r = Mpls::routingInfoFactory(Name("ri"));
   auto n = Kiv::allocate<Counter>();
   n->notifierIs(r);
   n->isRegisteredNotifieeIs(true);
   // uniform_ is already the default in RoutingInfo, so no call is expected.
   r->labelPhpTtlModeIs(Mpls::uniform_);
   EXPECT_EQ(n->php, 0);
   IntfId const e(Kiv::String("Ethernet3"));
   r->mplsRoutingDisabledIntfIs(e, false);
   r->mplsRoutingDisabledIntfIs(e, false);
   EXPECT_TRUE(r->mplsRoutingDisabledIntfContains(e));
   r->mplsRoutingDisabledIntfIs(e, true);
   // The two notices are the insertion of false and the update to true; the repeated false between
   // them adds none.
   EXPECT_EQ(n->keys.size(), 2u);
   EXPECT_FALSE(r->mplsRoutingDisabledIntfDel(IntfId(Kiv::String("Ethernet4"))));
   EXPECT_EQ(n->keys.size(), 2u);
   r->mplsRoutingDisabledIntfIs(IntfId(Kiv::String("Ethernet4")), true);
   r->mplsRoutingDisabledIntfIs(IntfId(Kiv::String("Ethernet5")), true);
   n->keys.clear();
   // Removes Ethernet3, Ethernet4 and Ethernet5, with one keyed notice for each.
   r->mplsRoutingDisabledIntfDelAll();
   EXPECT_EQ(n->keys.size(), 3u);
   EXPECT_EQ(r->mplsRoutingDisabledIntfSize(), 0u);
}

TEST_F(EntityTest, NullReferenceMutatorErrorText) {
   try {
      Kiv::throwNullMutatorParameter("config", "Mpls::RouteConfigMergeSm");
      // Reached only if nothing was thrown.
      FAIL();
   } catch (Kiv::RangeException const& e) {
      // The first argument appears twice in the text, once with a leading underscore and once
      // after the type name given as the second argument. The comparison is exact, so changing the
      // wording means changing this string.
      EXPECT_STREQ(e.what(),
                   "null _config parameter to mutator for Mpls::RouteConfigMergeSm::config not allowed\"");
   }
}

TEST_F(EntityTest, NameFromBackupReplacesTheNameSilently) {
   auto c = Mpls::configFactory(Name("old"));
   auto r = recorderOn(c, &log);
   // The recorder is already registered, so a call to a handler it overrides would show up in the
   // log.
   c->nameIsFromBackup(Name("new"));
   EXPECT_EQ(c->name(), Name("new"));
   EXPECT_EQ(log, Log{});
}

} // namespace
