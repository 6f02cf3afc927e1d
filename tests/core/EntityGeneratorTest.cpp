// The entity part of the type generator: declarations it refuses (each error names the file and
// line) and the shape of what it writes for entities, references, children and state machines.
// Each case runs tools/kivgen.py on a small schema in its own temporary directory.
#include <gtest/gtest.h>

#include "support/GeneratorRun.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The tests hand schema text to the inherited generate() or generateEachOf() and then look at the
// exit status, the output or the generated files. The checks compare text; the generated C++ is
// not compiled here.
class EntityGenerator : public TestSupport::GeneratorRun {
protected:
   EntityGenerator()
       : GeneratorRun("kivgen-entity", "Owners",
                      "  T::Member\n  T::Child\n  T::Owner\n  T::Watcher\n  T::Watcher::Inner\n  T::Mode\n  T::Special\n"
                      "  T::Route\n  T::Hop\n") {}
};

// One schema with an example of each kind that the test below looks for. First ids depend on the
// kind of type: 2 for a value, 130 for a state machine, 258 for an entity and 386 for an entity
// with a base, and they go up by one from there. Types stand before the types that use them.
// T::Route takes its key as the only constructor argument, so routes can build a child from the
// key alone, while T::Member is built elsewhere and filed under its own name.
char const* const goodSchema =
   "enum T::Mode\n"
   "  0 off\n"
   "  1 on\n"
   "entity T::Member factory ctor=name:Kiv::Name,weight:U32\n"
   "  258 weight U32 scalar\n"
   "entity T::Child factory\n"
   "  258 count U64 scalar inc\n"
   "entity T::Route ctor=key:U32\n"
   "  258 key U32 scalar\n"
   "value T::Hop codec\n"
   "  2 label U32 immutable ctor\n"
   "  3 weight U32 mutable\n"
   "entity T::Owner factory dir\n"
   "  258 member T::Member collection key=Kiv::Name keyattr=name\n"
   "  259 child T::Child child\n"
   "  260 best T::Member reference\n"
   "  261 mode T::Mode scalar default=on\n"
   "  262 routes T::Route child key=U32\n"
   "  263 hops T::Hop collection key=U32 keyattr=label\n"
   "sm T::Watcher factory delete ctor=owner:T::Owner\n"
   "  130 owner T::Owner reference react=member,mode\n"
   "entity T::Special attrlog factory base=Kiv::Dir\n"
   "  386 flag bool scalar\n";

TEST_F(EntityGenerator, WritesThePatternForEveryKind) {
   std::string out;
   // The status must be 0 before anything is read, since after a refusal there is no output worth
   // searching. The generator's own output is streamed so that a failure shows its error message.
   ASSERT_EQ(generate(goodSchema, &out), 0) << out;
   std::string h = read("t/OwnersGen.h");
   std::string cpp = read("t/OwnersGen.cpp");
   // Each piece is searched from the start of the header, so the order of the list does not
   // matter, but spacing inside a piece does. The pieces show how the kind of attribute shapes the
   // accessors: a collection filed under an attribute of its members takes the member alone and
   // deletes by key, a single child is made from a name, and an instantiating collection makes its
   // child from the key. The reactions member and mode become handleMember, which gets the changed
   // key, and handleMode, which gets nothing.
   for (char const* piece : {
           "class Owner : public Kiv::Entity {",
           "   void memberIs(Kiv::Ptr<T::Member const> const& v);",
           "   Kiv::Ptr<T::Member const> memberDel(Kiv::Name key);",
           "   Kiv::Ptr<T::Child> childIs(Kiv::Name const& name);",
           "   void bestIs(Kiv::Ptr<T::Member const> const& v);",
           "   virtual void onMember(Kiv::Name) {}",
           "   virtual void onMemberkivImmediate() {}",
           "   U64 countInc(U64 const& d);",
           "Kiv::Ptr<Owner> ownerFactory(Kiv::Name const& name);",
           "   Kiv::Ptr<T::Route> routesIs(U32 key);",
           "   Kiv::Ptr<T::Route> routesDel(U32 key);",
           "   virtual void onRoutes(U32) {}",
           "   Kiv::Ptr<T::Child> childDel();",
           // A collection of values filed under their own attribute takes the value alone.
           "   void hopsIs(T::Hop const& v);",
           "   T::Hop hopsDel(U32 key);",
           "class Watcher : public Kiv::PtrInterface {",
           "class Watcher::KivOwner : public T::Owner::NotifieeConst {",
           "   void handleMember(Kiv::Name key);",
           "   void handleMode();",
           "   void handleDelete();",
           "   static Kiv::Ptr<Watcher> WatcherIs(Kiv::Ptr<T::Owner const> const& owner);",
           // An entity on a platform entity base shares the base's observers.
           "class Special : public Kiv::Dir {",
           "class Special::NotifieeConst : public Kiv::Dir::NotifieeConst {",
        }) {
      EXPECT_NE(h.find(piece), std::string::npos) << piece;
   }
   // The source pieces pin down behaviour that the header cannot show. A null member is refused
   // with an exception, and the key is read from the member itself. hopsIs notifies only if the
   // stored value changed. Asking for a child by the name it already has returns the existing one,
   // and a child that goes away is detached from its parent. The destructor removes the children
   // before it destroys the notifiee list. A reaction is passed on only while the state machine is
   // there and not marked for deletion.
   for (char const* piece : {
           "if (!v) Kiv::throwNullMutatorParameter(\"member\", \"T::Owner\");",
           "Kiv::Name const key = v->name();",
           "void Owner::hopsIs(T::Hop const& v) {\n   U32 const key = v.label();\n"
           "   if (hops_.set(key, v) != Kiv::SetResult::unchanged) hopsNotify(key);\n}",
           "{\"hops\", &Owner::_kivType, &T::Hop::_kivType, &Kiv::Builtin<U32>::_kivType, \"label\", nullptr, 263, 0xb80103ff},",
           "if (child_ && child_->name() == name) return child_;",
           "child->parentAttrIdIs(259);",
           "if (child_) child_->parentIs(nullptr);",
           "mode_(T::on_)",
           "Route::Route(U32 key) : Kiv::Entity(Kiv::Name()), key_(key) {}",
           "Kiv::Ptr<T::Route> child = Kiv::allocate<T::Route>(key);",
           // Children go first, in declaration order.
           "Owner::~Owner() {\n   childDel();\n   routesDelAll();\n   Kiv::NotifieeList::destroy(kivNotifieeList_);",
           "{\"routes\", &Owner::_kivType, &T::Route::_kivType, &Kiv::Builtin<U32>::_kivType, \"key\", nullptr, 262, 0xb82103ff},",
           "if (owner_ && !kivMarkedForDeletion()) owner_->handleMember(key);",
           "Kiv::KindWord::stateMachine",
           "Kiv::notify(*notifieeList(), &NotifieeConst::onFlag);",
           "Kiv::KindWord::entityWithAttrLogOnPlatformBase",
           "{\"child\", &Owner::_kivType, &T::Child::_kivType, nullptr, nullptr, nullptr, 259, 0xb82003ff},",
           "{\"member\", &Owner::_kivType, &T::Member::_kivType, &Kiv::Builtin<Kiv::Name>::_kivType, \"name\", nullptr, 258, 0xb82103ff},",
        }) {
      EXPECT_NE(cpp.find(piece), std::string::npos) << piece;
   }
}

// A table owner: the counters are the first fields in registration order, the constructor follows
// setup=, handleParent re-paths the tables in declaration order, the accessors call the runtime
// template with the table's store, check and writer, and each table member's construction,
// destruction, attachment and re-parenting are compiled in the table unit.
TEST_F(EntityGenerator, WritesTableOwners) {
   std::string out;
   // The setup= order differs on purpose from the declaration order: it runs attach b, counters b,
   // counters a, attach a, while the tables are declared a, then b. Code that followed the wrong
   // one of the two orders would therefore fail the ordered checks below. Table a keeps the
   // default store, writer and no check; table b sets all three, so both forms of each accessor
   // appear in one run.
   ASSERT_EQ(generate("value T::Route\n"
                      "  2 key U32 immutable ctor\n"
                      "entity T::Owner setup=attach:b,counters:b,counters:a,attach:a\n"
                      "  258 a T::Route table key=U32\n"
                      "  259 b T::Route table key=U32 store=variable:64 check write=newB\n"
                      "  260 aControl KivGlima::CollectionControl function control=a\n",
                      &out),
             0)
      << out;
   std::string h = read("t/OwnersGen.h");
   std::string cpp = read("t/OwnersGen.cpp");
   // Returns an empty string if the pieces occur in the text in the given order, otherwise a
   // message naming the first piece that does not. For the text "xAyB", the pieces A, B are found
   // at 1 and 3 and pass; with B, A the search for A starts at 4 and fails. Comparing the result
   // with "" makes the test failure print that message.
   auto ordered = [](std::string const& text, std::vector<std::string> const& pieces) {
      std::size_t at = 0;
      for (auto const& p : pieces) {
         std::size_t f = text.find(p, at);
         if (f == std::string::npos) return "missing or out of order: " + p;
         // The next search starts behind the whole match, so pieces cannot overlap and a piece
         // listed twice must occur twice.
         at = f + p.size();
      }
      // The lambda has no declared return type, so both returns must have the same type; a plain
      // "" here would not compile beside the std::string above.
      return std::string();
   };
   // The counters stand in the setup= order, b before a, but the table members stand in
   // declaration order, a before b. The counters also come before the tables, and since C++
   // destroys members in reverse order, they outlive the tables. The two table types show the
   // stores: fixed size for a, and variable size with the 64 from store=variable:64 for b.
   EXPECT_EQ(ordered(h, {"   using KivATable = KivGlima::KivGlimaMap<Owner, KivGlima::TableValue<T::Route, U32>, U32, "
                         "Glima::FixedSizeOps<U32, KivGlima::TableValue<T::Route, U32>, Glima::ConquerWriter>>;",
                         "Glima::VariableSizeOps<U32, T::Route, KivGlima::TableValue<T::Route, U32>, 64, Glima::ConquerWriter>>;",
                         "   class KivAMember : public KivATable {", "      KivAMember();",
                         "      ~KivAMember() override;",
                         "      void entity(Kiv::String const& name, Owner* owner, KeyMember keyNotify, PlainMember collectionNotify,",
                         "      void handleParent();", "   class KivBMember : public KivBTable {",
                         "   void handleParent(Kiv::Ptr<Kiv::Entity> const& parent) override;",
                         "   T::Route a(U32 const& key) const",
                         "   void aIs(T::Route const& value);", "   void aCommit(T::Route const* value);",
                         "   T::Route aDel(U32 const& key);", "   void aDelAll();", "   void aNotify(U32 const& key);",
                         "   void aNotifyCollection();", "   void aNotifyMountStatus();",
                         "   void newB(T::Route const& value);", "   void bCheck(T::Route const& value);",
                         "   KivGlima::CollectionControl& aControl() { return a_; }",
                         "   KivGlima::TableCounters kivBCounters_;", "   KivGlima::TableCounters kivACounters_;",
                         "   KivAMember a_;", "   KivBMember b_;",
                         "   virtual void onA(U32 const&) {}", "   virtual void onAkivImmediate() {}"}),
             "");
   // The first four pieces are the setup= steps in their order: attach b, counters b, counters a,
   // attach a. In handleParent the base class goes first, then a_ and b_ as declared. The two
   // TableOps calls show what the options change: a writes through safeWrite with NoCheck, while b
   // writes through newB and runs bCheck. The control function hands out the table through
   // aControl(), together with a pointer to the owner.
   EXPECT_EQ(ordered(cpp, {"   b_.entity(\"b\", this, &Owner::bNotify, &Owner::bNotifyCollection, &Owner::bNotifyMountStatus);",
                           "   kivBCounters_.registerFor(\"b\");", "   kivACounters_.registerFor(\"a\");",
                           "   a_.entity(\"a\", this,", "   Kiv::Entity::handleParent(parent);", "   a_.handleParent();",
                           "   b_.handleParent();", "   kivACounters_.release();",
                           "KivGlima::TableOps<KivATable>::is(a_, kivACounters_.is, value, [&](T::Route const& x) { a_.safeWrite(x); }, KivGlima::NoCheck(),",
                           "KivGlima::TableOps<KivBTable>::is(b_, kivBCounters_.is, value, [&](T::Route const& x) { newB(x); }, [&](T::Route const& x) { bCheck(x); },",
                           "   ++*kivBCounters_.notify;",
                           "         return KivGlima::TableReflection<Owner::KivATable>::op(",
                           "            return KivGlima::genericIfOf(self.aControl(), Kiv::Ptr<Kiv::PtrInterface const>(&self));",
                           "         return KivGlima::TableReflection<Owner::KivATable>::newIterator(self.kivATable(), attr, fns);"}),
             "");
   // The operations that instantiate a table's engine are defined once, in the table unit.
   std::string tables = read("t/OwnersGenTables1.cpp");
   // The nested table members are defined here out of line, and entity and handleParent only pass
   // the call on to the table base class. Defaulting the constructor and destructor in this unit,
   // not in the header, is what keeps other units from instantiating them.
   EXPECT_EQ(ordered(tables, {"#include \"t/OwnersGen.h\"", "T::Owner::KivAMember::KivAMember() = default;",
                              "T::Owner::KivAMember::~KivAMember() = default;",
                              "void T::Owner::KivAMember::entity(Kiv::String const& name, T::Owner* owner, KeyMember keyNotify, "
                              "PlainMember collectionNotify, PlainMember mountStatusNotify) {\n"
                              "   KivATable::entity(name, owner, keyNotify, collectionNotify, mountStatusNotify);\n}",
                              "void T::Owner::KivAMember::handleParent() { KivATable::handleParent(); }",
                              "T::Owner::KivBMember::KivBMember() = default;",
                              "void T::Owner::KivBMember::handleParent() { KivBTable::handleParent(); }"}),
             "");
   // No qualified name ending in Member may appear in the main source, which shows that the table
   // members' functions are not defined there a second time. This is a plain text search: a schema
   // that declared T::Member, as goodSchema does, could trip it, so this test's schema must stay
   // without such a type.
   EXPECT_EQ(cpp.find("Member::"), std::string::npos);
}

// A key passes in one form everywhere: by const reference, by value for the small builtins,
// counted strings and enumerations or with keybyvalue; removing and announcing copy a key they
// take by reference before they act.
TEST_F(EntityGenerator, PassesEachKeyInOneForm) {
   std::string out;
   // Collections a and b have the same key type and differ only in keybyvalue, so any difference
   // between their signatures comes from that option. c and d add two builtin keys that fall on
   // different sides of the rule: U64 passes by const reference and Kiv::Name by value. The entity
   // has attrlog so that the adapter's handlers are generated and can be checked as well.
   ASSERT_EQ(generate("value T::Hop codec\n"
                      "  2 label U32 immutable ctor\n"
                      "entity T::Owner attrlog\n"
                      "  258 a bool collection key=T::Hop\n"
                      "  259 b bool collection key=T::Hop keybyvalue\n"
                      "  260 c bool collection key=U64\n"
                      "  261 d bool collection key=Kiv::Name\n",
                      &out),
             0)
      << out;
   std::string h = read("t/OwnersGen.h");
   std::string cpp = read("t/OwnersGen.cpp");
   // For each form, the handler and the accessors must agree: onA, aIs, aDel and aNotify all take
   // T::Hop const&, while onB and bDel take T::Hop. An override whose parameter differed from the
   // virtual function it replaces would not compile.
   for (char const* piece : {
           "   virtual void onA(T::Hop const&) {}", "   void aIs(T::Hop const& key, bool v);",
           "   bool aDel(T::Hop const& key);", "   void aNotify(T::Hop const& key) const;",
           "   virtual void onB(T::Hop) {}", "   bool bDel(T::Hop key);", "   virtual void onC(U64 const&) {}",
           "   virtual void onD(Kiv::Name) {}", "   bool dDel(Kiv::Name key);",
           // The attribute-log adapter and its observer take the key as the handler does.
           "   virtual void onA(T::Hop const& key);", "   void onB(T::Hop key) override { if (sa_) sa_->onB(key); }",
        }) {
      EXPECT_NE(h.find(piece), std::string::npos) << piece;
   }
   // The by-reference forms name their parameter kivKey and copy it into key on the first line. A
   // caller may pass a reference to the key stored inside the collection; without the copy,
   // removing the member would leave that reference dangling for the notification that follows.
   // bDel already owns its copy, so its parameter is called key directly.
   for (char const* piece : {
           "bool Owner::aDel(T::Hop const& kivKey) {\n   T::Hop const key = kivKey;",
           "void Owner::aNotify(T::Hop const& kivKey) const {\n   T::Hop const key = kivKey;",
           "bool Owner::bDel(T::Hop key) {\n",
           "      void onA(T::Hop const& key) override { forward(258, &key); }",
        }) {
      EXPECT_NE(cpp.find(piece), std::string::npos) << piece;
   }
}

// Each case is a small schema with one declaration that the generator must refuse. A case passes
// if the run ends with status 1 and the output holds both the expected position and the expected
// part of the message. To add a rule, add a case; the loop below needs no change.
TEST_F(EntityGenerator, RefusesBadDeclarationsWithFileAndLine) {
   struct Case {
      char const* what;
      std::string kiv;
      // Counted from 1 within kiv, where each \n ends a line. A fault in an option of the type
      // itself, such as ctor=, setup= or override=, is reported at the line that opens the type; a
      // fault in an attribute is reported at the attribute's line.
      int line;
      // A part of the message is enough, so wording outside it may change without touching the
      // case.
      char const* message;
   };
   Case const cases[] = {
      {"constructor argument without attribute", "entity T::Owner ctor=name:Kiv::Name,size:U32\n", 1,
       "names no scalar or reference"},
      {"dir with more arguments",
       "entity T::Owner dir ctor=name:Kiv::Name,size:U32\n  258 size U32 scalar\n", 1,
       "dir needs an entity"},
      {"unknown attribute type", "entity T::Owner\n  258 size Ns::Nothing scalar\n", 2, "unknown type"},
      {"counted object as a scalar",
       "entity T::Child\nentity T::Owner\n  258 child T::Child scalar\n", 3, "declare the attribute as a reference"},
      {"state machine's collection of objects without keyattr",
       "entity T::Child\nsm T::Owner\n  130 children T::Child collection key=Kiv::Name\n", 3,
       "needs keyattr="},
      {"collection of objects filed under an attribute they lack",
       "entity T::Child\nentity T::Owner\n  258 children T::Child collection key=Kiv::Name keyattr=tag\n", 3,
       "needs keyattr=<an attribute of T::Child"},
      {"writable on a scalar", "entity T::Owner\n  258 n U32 scalar writable\n", 2,
       "writable belongs on a reference, a collection of references"},
      {"keybyvalue on a scalar", "entity T::Owner\n  258 n U32 scalar keybyvalue\n", 2,
       "keybyvalue belongs to collections"},
      {"writable on a function answering a value", "entity T::Owner\n  258 f U32 function hook writable\n", 2,
       "writable belongs on a reference"},
      {"init of no function", "object T::Owner init=start\n  130 n U32 scalar\n", 1,
       "init=start names no function attribute of the type without parameters"},
      {"init of a function with parameters", "object T::Owner init=start\n  130 start void function params=n:U32 hook\n",
       1, "init=start names no function attribute"},
      {"value collection keyed by an attribute it lacks",
       "value T::Hop\n  2 label U32 immutable\nentity T::Owner\n  258 hops T::Hop collection key=U32 keyattr=tag\n",
       4, "keyattr=tag needs a declared value type with a stored attribute tag of type U32"},
      {"value collection keyed by an attribute of another type",
       "value T::Hop\n  2 label U32 immutable\nentity T::Owner\n  258 hops T::Hop collection key=U64 keyattr=label\n",
       4, "keyattr=label needs"},
      {"reference to a value", "entity T::Owner\n  258 best U32 reference\n", 2,
       "a reference needs an entity or object type"},
      {"null on a scalar", "entity T::Owner\n  258 best U32 scalar null\n", 2,
       "null belongs on a settable reference"},
      {"init on an instantiating collection",
       "entity T::Child ctor=index:U64\n  258 index U64 scalar immutable\nentity T::Owner\n  258 kids T::Child child key=U64 init=1\n",
       4, "init belongs on an owned child"},
      {"child of no entity", "entity T::Owner\n  258 child U32 child\n", 2, "a child needs a declared entity"},
      {"increment of a bool", "entity T::Owner\n  258 flag bool scalar inc\n", 2, "inc needs an integer"},
      {"increment of a collection of bools", "entity T::Owner\n  258 flag bool collection key=U32 inc\n", 2,
       "inc needs an integer scalar or a collection of integers"},
      {"enumeration default that is no enumerator",
       "enum T::Mode\n  0 off\nentity T::Owner\n  258 mode T::Mode scalar default=maybe\n", 4,
       "default maybe is not an enumerator"},
      {"instantiating collection of children not built from their key first",
       "entity T::Child ctor=name:Kiv::Name,n:U32\n  258 n U32 scalar\nentity T::Owner\n"
       "  258 kids T::Child child key=U32\n",
       4, "built from their key first"},
      {"derived type that does not repeat its base's arguments",
       "entity T::Child ctor=index:U64\n  258 index U64 scalar immutable\n"
       "entity T::Owner base=T::Child ctor=n:U32\n  386 n U32 scalar immutable\n",
       3, "ctor= must begin with those arguments"},
      {"override of a function that is not virtual",
       "enum T::Mode\n  0 none\nentity T::Child ctor=index:U64\n  258 index U64 scalar immutable\n"
       "  259 kind T::Mode function const hook\n"
       "entity T::Owner base=T::Child ctor=index:U64 override=kind:T::none_\n",
       6, "override=kind names no virtual function"},
      {"constant without a value", "entity T::Owner\n  258 shift U16 constant\n", 2,
       "a constant needs a value type and value="},
      {"check on a plain collection", "entity T::Owner\n  258 n U32 collection key=U32 check\n", 2,
       "check to tables and instantiating collections"},
      {"function without hook", "entity T::Owner\n  258 dump void function\n", 2, "option hook"},
      {"react on an entity",
       "entity T::Child\n  258 count U32 scalar\nentity T::Owner\n  258 child T::Child reference react=count\n",
       4, "react= belongs on a state machine"},
      {"table in an object", "value T::Route\n  2 key U32 immutable ctor\nobject T::Owner\n"
       "  130 a T::Route table key=U32\n", 3, "only an entity holds table attributes"},
      {"table of an entity", "entity T::Child\nentity T::Owner\n  258 a T::Child table key=U32\n", 3,
       "a table holds a declared value type"},
      {"table without a key", "value T::Route\n  2 key U32 immutable ctor\nentity T::Owner\n"
       "  258 a T::Route table\n", 4, "table a needs key="},
      {"setup that leaves out a table",
       "value T::Route\n  2 key U32 immutable ctor\nentity T::Owner setup=attach:a,counters:a\n"
       "  258 a T::Route table key=U32\n  259 b T::Route table key=U32\n", 3,
       "setup must attach every table exactly once"},
      {"setup step of no table",
       "value T::Route\n  2 key U32 immutable ctor\nentity T::Owner setup=attach:a,counters:z\n"
       "  258 a T::Route table key=U32\n", 3, "setup step 'counters:z'"},
      {"store of a bad form", "value T::Route\n  2 key U32 immutable ctor\nentity T::Owner\n"
       "  258 a T::Route table key=U32 store=variable\n", 4, "store=fixed or store=variable:<bytes>"},
      {"check on a scalar", "entity T::Owner\n  258 n U32 scalar check\n", 2, "belong to table attributes"},
      {"verify on a scalar", "entity T::Owner\n  258 n U32 scalar verify=n\n", 2, "belong to table attributes"},
      {"verify of no function", "value T::Route\n  2 key U32 immutable ctor\nentity T::Owner\n"
       "  258 a T::Route table key=U32 verify=b\n", 4, "verify= names a const function attribute"},
      {"verify of a function taking another key", "value T::Route\n  2 key U32 immutable ctor\nentity T::Owner\n"
       "  258 a T::Route table key=U32 verify=b\n  259 b void function params=k:U64 hook const\n", 4,
       "whose one parameter is a U32"},
      {"verify of a function that is not const", "value T::Route\n  2 key U32 immutable ctor\nentity T::Owner\n"
       "  258 a T::Route table key=U32 verify=b\n  259 b void function params=k:U32 hook\n", 4,
       "verify= names a const function attribute"},
      {"single child of an object type", "object T::Special ctor=key:U32\n  130 key U32 scalar immutable\n"
       "entity T::Owner\n  258 kid T::Special child\n", 4, "a child needs a declared entity type"},
      {"object attribute ids start at 130", "object T::Special\n  258 n U32 scalar\n", 2, "expected 130"},
      {"ids that go down after a gap", "entity T::Owner\n  258 a U32 scalar\n  262 b U32 scalar gap\n"
       "  261 c U32 scalar gap\n", 4, "has id 261, expected 263"},
      {"control of no table", "entity T::Owner\n  258 n U32 scalar\n"
       "  259 nControl KivGlima::CollectionControl function control=n\n", 3, "names a table attribute"},
      {"react on an unknown attribute",
       "entity T::Owner\n  258 level U32 scalar\nsm T::Watcher ctor=owner:T::Owner\n"
       "  130 owner T::Owner reference react=depth\n",
       4, "has no notifying attribute depth"},
      {"reactors filed under no attribute of the input",
       "entity T::Owner\n  258 level U32 scalar\nsm T::Watcher\n"
       "  130 owners T::Owner collection key=U32 keyattr=depth react=level\n",
       4, "a collection of reactors needs keyattr="},
      {"onfollow on a single followed input",
       "entity T::Owner\n  258 level U32 scalar\nsm T::Watcher\n"
       "  130 owner T::Owner reference react=level onfollow=f\n",
       4, "onfollow= belongs on a collection of reactors"},
      {"follow of no reactor collection",
       "entity T::Owner\nsm T::Watcher\n"
       "  130 owners T::Owner collection key=Kiv::Name keyattr=name follow=other\n",
       3, "follow= names a collection of reactors"},
      {"after on an entity", "entity T::Owner\n  258 n U32 collection key=U32 after=f\n", 2,
       "after= belongs on a state machine's plain collection"},
      {"nested type declared after its outer type",
       "sm T::Watcher\nobject T::Watcher::Inner\n", 2, "a nested type is declared before"},
   };
   // The results are in the order of the cases, so index i selects the schema, its file and its
   // output alike.
   std::vector<TestSupport::KivgenResult> const results = generateEachOf(cases);
   for (std::size_t i = 0; i < std::size(cases); ++i) {
      Case const& c = cases[i];
      std::string const& out = results[i].output;
      SCOPED_TRACE(c.what);
      // Status 1 alone proves little, because Python also exits with 1 on an uncaught exception.
      // The two searches below tell a reported error from a crash.
      EXPECT_EQ(results[i].status, 1) << out;
      std::string where = unitFile(i).string() + ":" + std::to_string(c.line) + ":";
      EXPECT_NE(out.find("kivgen: error: " + where), std::string::npos) << out;
      // The message is searched in the whole output, separately from the position, so the two are
      // not required to stand on the same line.
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
   }
}

} // namespace
