/*
 * Checks the 64-bit interface id, which packs an interface name into a number and can be turned
 * back into text. The tests move between the three forms, name, number and short name, and expect
 * them to agree. Numbers that match no name must still survive a trip through a raw hex form.
 * GenericIntfId gives access to the packed fields, and the last test reaches both types through
 * the reflection layer instead of calling them directly.
 */
#include "Ulvix/IntfId.h"
#include "Ulvix/IntfIdReflection.h"
#include "Kiv/GenericIf.h"
#include "platform/Ulvix/ValueTestUtil.h"

#include <gtest/gtest.h>
#include <cstring>
#include <set>
#include <string>

using Ulvix::GenericIntfId;
using Ulvix::IntfId;
using ValueTestUtil::oneAtATime;
using ValueTestUtil::parseError;
using ValueTestUtil::streamed;

// The empty name has the low 32 bits set and the high 32 clear, so an id of zero is not the empty
// one.
TEST(IntfId, EmptyNameIsTheDefault) {
   EXPECT_EQ(IntfId().intfId(), 0xFFFFFFFFull);
   EXPECT_EQ(IntfId::emptyIntfId, 4294967295ull);
   EXPECT_EQ(IntfId(""), IntfId());
   EXPECT_TRUE(IntfId().isEmpty());
   EXPECT_EQ(IntfId().stringValue(), "");
   EXPECT_EQ(Kiv::strepToValue<IntfId>(""), IntfId());
   EXPECT_EQ(sizeof(IntfId), 8u);
   // Eight bytes at 4-byte alignment: an IntfId may lie where a U64 may not, so its image is
   // copied out with memcpy.
   EXPECT_EQ(alignof(IntfId), 4u);
   U64 image;
   IntfId e;
   std::memcpy(&image, &e, 8);
   EXPECT_EQ(image, 0xFFFFFFFFull); // the low word first
}

// The last two columns are the type number and the count of slash-separated parts; a suffix such
// as .100 is not counted as a part.
TEST(IntfId, NamesRoundTrip) {
   struct Case {
      char const* name;
      char const* printed;
      char const* shortName;
      U8 typeId;
      U8 parts;
   } const cases[] = {
      {"Ethernet1", "Ethernet1", "Et1", 1, 1},
      {"Ethernet3/1/4", "Ethernet3/1/4", "Et3/1/4", 1, 3},
      {"et1/2", "Ethernet1/2", "Et1/2", 1, 2},
      {"Ethernet1/2.100", "Ethernet1/2.100", "Et1/2.100", 1, 2},
      {"Port-Channel10", "Port-Channel10", "Po10", 2, 1},
      {"Vlan4094", "Vlan4094", "Vl4094", 3, 1},
      {"Loopback0", "Loopback0", "Lo0", 4, 1},
      {"Management1/1", "Management1/1", "Ma1/1", 5, 2},
      {"Tunnel4294967295", "Tunnel4294967295", "Tu4294967295", 6, 1},
      {"Ethernet255/255/255/255", "Ethernet255/255/255/255", "Et255/255/255/255", 1, 4},
      {"tunnelTap0", "tunnelTap0", "tunnelTap0", 60, 1},
   };
   std::set<U64> ids;
   for (auto const& c : cases) {
      IntfId id(c.name);
      EXPECT_EQ(id.stringValue(), c.printed) << c.name;
      EXPECT_EQ(id.shortName(), c.shortName) << c.name;
      EXPECT_EQ(Ulvix::valueToStrep(id), c.printed);
      EXPECT_EQ(streamed(id), c.printed);
      EXPECT_EQ(IntfId(id.stringValue()), id);
      EXPECT_EQ(IntfId(id.shortName()), id);
      EXPECT_EQ(Kiv::strepToValue<IntfId>(c.printed), id);
      EXPECT_EQ(GenericIntfId::typeId(id), c.typeId) << c.name;
      EXPECT_EQ(GenericIntfId::parts(id), c.parts) << c.name;
      ids.insert(id.intfId());
   }
   // Every row names a different interface, so a smaller set would mean that two of them share an
   // id.
   EXPECT_EQ(ids.size(), std::size(cases));
   EXPECT_EQ(IntfId("et1/2"), IntfId("Ethernet1/2"));
   // Neither letter case nor a leading zero in the number makes a different interface.
   EXPECT_EQ(IntfId("ETHERNET01"), IntfId("Ethernet1"));
   // The id depends on the name alone.
   EXPECT_EQ(IntfId("Ethernet1").intfId(), 0x0100100000000001ull);
   // From the top: type 01, subtype 01 for a name with a dot suffix, part count 2, suffix 0x064 =
   // 100, then the parts 1 and 2 in 16 bits each.
   EXPECT_EQ(IntfId("Ethernet1/2.100").intfId(), 0x0101206400010002ull);
}

TEST(IntfId, RefusedNames) {
   // The parts share the low 32 bits, so their limits depend on how many there are: one gets 32
   // bits, two get 16 each, three get 12, 10 and 10, four get 8 each. Thus 4096 is too large as
   // the first of three parts and 1024 as the second, while the dot suffix has 12 bits and ends at
   // 4095. The raw form needs one to 16 hex digits.
   for (char const* bad : {"Ethernet", "Foo1", "Ethernet1/", "Ethernet1//2", "Ethernet1.", "Ethernet1.4096",
                           "Ethernet1/2/3/4/5", "Ethernet256/1/1/1", "Ethernet4096/1/1", "Ethernet1/1024/1",
                           "Ethernet65536/1", "Ethernet4294967296", "Ethernet-1", "0x", "0x12345678901234567",
                           "0xg1"}) {
      EXPECT_THROW(IntfId{Kiv::String(bad)}, Kiv::RangeException) << bad;
   }
   IntfId kept("Ethernet5");
   // A refused name must leave the old value whole, so nothing may be stored before parsing has
   // succeeded.
   EXPECT_THROW(kept.handleInitialized("Bogus7"), Kiv::RangeException);
   EXPECT_EQ(kept, IntfId("Ethernet5"));
}

TEST(IntfId, RawIdsPrintAndParseBack) {
   // None of these is the id of a name. The last two differ from Ethernet1 in one field each: a
   // suffix of 1 without the subtype for it, and a part count of 0. Such ids print as raw hex.
   for (U64 raw : {0ull, 0xFFFFFFFFFFFFFFFFull, 0xFF00100000000001ull, 0x0100100100000001ull,
                   0x0100000000000001ull}) {
      IntfId id = IntfId::fromIntfId(raw);
      Kiv::String text = id.stringValue();
      EXPECT_EQ(text.str().substr(0, 2), "0x") << text;
      EXPECT_EQ(Kiv::strepToValue<IntfId>(text), id) << text;
   }
   // A raw form that is a name's id reads back as that name.
   EXPECT_EQ(IntfId("0x0100100000000001").stringValue(), "Ethernet1");
}

TEST(IntfId, OrderAndHash) {
   EXPECT_LT(IntfId("Ethernet1"), IntfId("Ethernet2"));
   // Numeric order, where comparing the texts would put Ethernet10 first.
   EXPECT_LT(IntfId("Ethernet2"), IntfId("Ethernet10"));
   // The type sits in the top byte and outweighs the number. The empty id has 0 there, so it sorts
   // before Ethernet1.
   EXPECT_LT(IntfId("Ethernet9"), IntfId("Port-Channel1"));
   EXPECT_LT(IntfId(), IntfId("Ethernet1"));
   IntfId e1("Ethernet1");
   U8 bytes[8];
   U64 id = e1.intfId();
   // Least significant byte first, by shifting, so the expected bytes are the same on any host: 01
   // 00 00 00 00 10 00 01 for Ethernet1.
   for (int i = 0; i < 8; ++i) bytes[i] = U8(id >> (8 * i));
   EXPECT_EQ(e1.hash(), oneAtATime(bytes, 8));
   EXPECT_NE(e1.hash(), IntfId("Ethernet2").hash());
}

TEST(IntfId, ParserStopsAtDelimiters) {
   Kiv::String text("Ethernet1/2, 'payloadType': x");
   Kiv::Cursor cursor = text.begin();
   // The null pointer only selects the overload by its type. The cursor is moved past the name and
   // left on the comma.
   EXPECT_EQ(Ulvix::sequenceToValue(cursor, text.end(), static_cast<IntfId*>(nullptr)), IntfId("Ethernet1/2"));
   EXPECT_EQ(std::string(cursor, text.end()), ", 'payloadType': x");
   // Parsing a whole text is stricter than parsing from a cursor: anything left after the name is
   // an error.
   EXPECT_NE(parseError<IntfId>("Ethernet1 x"), "");
}

TEST(GenericIntfId, PartsAndTypes) {
   IntfId id("Ethernet3/1/4");
   EXPECT_EQ(GenericIntfId::part(id, 0), 3u);
   EXPECT_EQ(GenericIntfId::part(id, 2), 4u);
   // Indexes start at 0, so a name with three parts ends at index 2.
   EXPECT_THROW(GenericIntfId::part(id, 3), Kiv::RangeException);
   EXPECT_EQ(GenericIntfId::subType(id), 0);
   EXPECT_EQ(GenericIntfId::subType(IntfId("Ethernet3.7")), 1);

   EXPECT_EQ(GenericIntfId::partIs(id, 1, 9).stringValue(), "Ethernet3/9/4");
   // The middle one of three parts has 10 bits, so 1023 is its largest value.
   EXPECT_THROW(GenericIntfId::partIs(id, 1, 1024), Kiv::RangeException);
   // Only the type is replaced; the part 7 stays and is printed under the new type's name.
   EXPECT_EQ(GenericIntfId::typeIdIs(IntfId("Ethernet7"), 60).stringValue(), "tunnelTap7");
   EXPECT_EQ(GenericIntfId::typeId(GenericIntfId::typeIdIs(id, 59)), 59);

   GenericIntfId g(IntfId("Vlan5"));
   IntfId const& asBase = g;
   EXPECT_EQ(asBase, IntfId("Vlan5"));
   // The generic view adds no data of its own to the IntfId it derives from.
   EXPECT_EQ(sizeof(GenericIntfId), sizeof(IntfId));
   EXPECT_TRUE(GenericIntfId(IntfId("Vlan4")) < g);
}

// Reflection of the platform ids themselves: a wrapped interface id answers its attributes and
// operators, and a wrapped generic id is an interface id too.
TEST(IntfId, ReflectionOfTheIdAndItsGenericView) {
   using Kiv::GenericIf;
   Kiv::KivType const* const idType = &Kiv::PlatformType<IntfId>::_kivType;
   Kiv::KivType const* const genericType = &Kiv::PlatformType<GenericIntfId>::_kivType;
   // The cast is right only because the same type is asked for in voidPtrIs(). The string is
   // returned by value, since the Ptr passed in is often a temporary that ends with the statement.
   auto text = [](Kiv::Ptr<GenericIf> const& g) {
      return *static_cast<Kiv::String const*>(g->voidPtrIs(&Kiv::Builtin<Kiv::String>::_kivType));
   };
   auto flag = [](Kiv::Ptr<GenericIf> const& g) {
      return *static_cast<bool const*>(g->voidPtrIs(&Kiv::Builtin<bool>::_kivType));
   };

   // The constructor function is stored without its signature in the type record, so kivFnAs
   // restores it before the call.
   Kiv::Ptr<GenericIf> const id = Kiv::kivFnAs<Kiv::GenericIfFn::FromCtorArgs>(idType->fromCtorArgs)(
      idType, {Kiv::genericIfOf("Ethernet1/2")}, 0);
   EXPECT_EQ(text(Kiv::genericGet(*id, "stringValue")), "Ethernet1/2");
   EXPECT_EQ(text(Kiv::genericGet(*id, "shortName")), "Et1/2");
   // Changes the wrapped object in place: the checks that follow see an empty id, whose text is
   // empty and whose "not" is true.
   Kiv::genericSet(*id, "intfId", *Kiv::genericIfOf(U64(IntfId::emptyIntfId)));
   EXPECT_EQ(id->strRep(), "");
   EXPECT_TRUE(flag(Kiv::genericAttributeOp(*id, static_cast<Kiv::KivAttr const*>(nullptr), GenericIf::opNot,
                                            nullptr, nullptr, nullptr)));
   EXPECT_THROW(Kiv::genericGet(*id, "typeId"), Kiv::RangeException);   // not an IntfId attribute

   GenericIntfId const g(IntfId(Kiv::String("Vlan7")));
   Kiv::Ptr<GenericIf> const wrapped = Kiv::genericIfOf(genericType, &g);
   // A wrapped object can be asked for as its base type; an unrelated type such as U64 throws
   // instead of reinterpreting the bytes.
   EXPECT_EQ(*static_cast<IntfId const*>(wrapped->voidPtrIs(idType)), g);
   EXPECT_THROW(wrapped->voidPtrIs(&Kiv::Builtin<U64>::_kivType), Kiv::TypeException);
   EXPECT_EQ(text(Kiv::genericGet(*wrapped, "stringValue")), "Vlan7");
   // The id is passed again as an argument, because typeId() takes the id it reads. Vlan is type
   // 3.
   Kiv::Ptr<GenericIf> const type = Kiv::genericCall(*wrapped, "typeId", {wrapped});
   EXPECT_EQ(*static_cast<U8 const*>(type->voidPtrIs(&Kiv::Builtin<U8>::_kivType)), 3);
   // The name exists here, but as a method, so reading it as an attribute gives another exception
   // than the unknown name did above.
   EXPECT_THROW(Kiv::genericGet(*wrapped, "typeId"), Kiv::NotSupportedException);
   // An IntfId is no GenericIntfId: the order operand must be of the wrapped type or derived from it.
   EXPECT_THROW(Kiv::genericAttributeOp(*wrapped, static_cast<Kiv::KivAttr const*>(nullptr), GenericIf::opLess,
                                        id.ptr(), nullptr, nullptr),
                Kiv::TypeException);
}
