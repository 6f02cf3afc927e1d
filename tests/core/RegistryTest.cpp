// Load-time registration: lookup by name, registering again, the enumerations' descriptors and
// the .kiv.type section of the library file. The whole table (order, units, kinds, hooks) is
// pinned by the census (RegistrationCensusTest.cpp).
#include "KivTypeNames.h"
#include "core/MplsGen.h"
#include "core/MplsTypesGen.h"

#include "Kiv/GenericIf.h"
#include "Kiv/KivType.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> registeredNames() {
   std::vector<std::string> names;
   for (Kiv::KivType const* t : Kiv::typeNodes()) names.emplace_back(t->name);
   return names;
}

// The library file holding the given address, as the loader found it. (Addresses of data
// objects may have been copied into the executable; read-only texts have not.)
std::string libraryPath(void const* symbolInLibrary, Dl_info* info) {
   EXPECT_NE(dladdr(symbolInLibrary, info), 0);
   return info->dli_fname;
}

TEST(Registration, LookupByFullName) {
   for (Kiv::KivType const* t : Kiv::typeNodes()) {
      EXPECT_EQ(Kiv::typeNode(t->name), t) << t->name;
   }
   EXPECT_EQ(Kiv::typeNode("Mpls::TtlMode"), &Mpls::_kivType_TtlMode);
   EXPECT_EQ(Kiv::typeNode("Mpls::LFib::Source"), &Mpls::LFib::_kivType_Source);
   EXPECT_EQ(Kiv::typeNode("TtlMode"), nullptr);
   EXPECT_EQ(Kiv::typeNode("Mpls::NoSuchType"), nullptr);
   EXPECT_EQ(Kiv::typeNode(""), nullptr);
}

// A descriptor registered again under a known name (a library loaded anew) takes the earlier
// one's place; the order is unchanged.
TEST(Registration, RegisteringAKnownNameReplacesInPlace) {
   std::vector<std::string> before = registeredNames();
   static Kiv::KivType const reloaded = Mpls::_kivType_TtlMode;
   Kiv::typeNodeIs(&reloaded);
   EXPECT_EQ(Kiv::typeNode("Mpls::TtlMode"), &reloaded);
   EXPECT_EQ(registeredNames(), before);
   Kiv::typeNodeIs(&Mpls::_kivType_TtlMode);
   EXPECT_EQ(Kiv::typeNode("Mpls::TtlMode"), &Mpls::_kivType_TtlMode);

   EXPECT_THROW(Kiv::typeNodeIs(nullptr), Kiv::RangeException);
   static Kiv::KivType const unnamed{};
   EXPECT_THROW(Kiv::typeNodeIs(&unnamed), Kiv::RangeException);
   EXPECT_EQ(registeredNames(), before);
}

TEST(Registration, EnumerationDescriptors) {
   struct Case {
      Kiv::KivType const* type;
      char const* name;
      unsigned count;
   };
   Case const cases[] = {
      {&Mpls::_kivType_TtlMode, "Mpls::TtlMode", 3},
      {&Mpls::_kivType_PayloadType, "Mpls::PayloadType", 6},
      {&Mpls::_kivType_AdjacencyType, "Mpls::AdjacencyType", 5},
      {&Mpls::_kivType_FecType, "Mpls::FecType", 3},
      {&Mpls::_kivType_FecFilteredState, "Mpls::FecFilteredState", 3},
      {&Mpls::_kivType_Protocol, "Mpls::Protocol", 5},
      {&Mpls::_kivType_LabelSource, "Mpls::LabelSource", 2},
      {&Mpls::LFib::_kivType_Source, "Mpls::LFib::Source", 19},
   };
   for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_STREQ(c.type->name, c.name);
      EXPECT_EQ(c.type->kind, 0x91ffffu);
      EXPECT_EQ(c.type->sizeAndAlignment, 0x40000004u);   // 4 bytes, 4-byte alignment
      EXPECT_EQ(c.type->attrCount, c.count);
      EXPECT_EQ(c.type->base, nullptr);
      EXPECT_EQ(c.type->ctorArgs, nullptr);
      for (unsigned i = 0; i < c.type->attrCount; ++i) {
         EXPECT_EQ(c.type->attrs[i].owner, c.type);
         EXPECT_EQ(c.type->attrs[i].type, c.type);
      }
      // Only the framework's enumeration hooks: no reflection class of its own.
      EXPECT_EQ(c.type->fromPointer, Kiv::kivFn(&Kiv::GenericIfImpl::GenericIfEnum::fromVoidPointer));
      EXPECT_EQ(c.type->fromText, Kiv::kivFn(&Kiv::GenericIfImpl::GenericIfEnum::fromStrRep));
      for (Kiv::KivFn f : {c.type->newEntityForDir, c.type->newEntityForAttrLog, c.type->childAttrLogIs,
                           c.type->fromCtorArgs, c.type->attributeOp, c.type->iterator,
                           c.type->iteratorKey, c.type->notifiee}) {
         EXPECT_EQ(f, nullptr);
      }
      // The hooks called through the descriptor: the last enumerator from its number and its name.
      Kiv::KivAttr const& last = c.type->attrs[c.type->attrCount - 1];
      unsigned number = last.id;
      auto fromPointer = Kiv::kivFnAs<Kiv::GenericIfFn::FromPointer>(c.type->fromPointer);
      auto fromText = Kiv::kivFnAs<Kiv::GenericIfFn::FromText>(c.type->fromText);
      Kiv::Ptr<Kiv::GenericIf> byNumber = fromPointer(c.type, &number, 0);
      EXPECT_EQ(byNumber->type(), c.type);
      EXPECT_EQ(byNumber->strRep(), Kiv::String(last.name));
      Kiv::Ptr<Kiv::GenericIf> byName = fromText(c.type, Kiv::String(last.name), 0);
      EXPECT_TRUE(byName->isEqual(*byNumber));
      EXPECT_THROW(fromText(c.type, Kiv::String("noSuchEnumerator"), 0), Kiv::RangeException);
   }
}

// The section read back from the library file holds exactly the registered names, grouped by
// unit in link order, each unit's group in reverse registration order; every registered
// descriptor's name lies inside the loaded section.
TEST(Registration, TypeSectionOfTheLibraryFile) {
   Dl_info info{};
   std::string path = libraryPath(Mpls::_kivType_TtlMode.name, &info);
   ASSERT_NE(path.find("libmpls.so"), std::string::npos) << path;

   std::vector<std::string> expected;
   for (std::size_t i = 0; i < MplsGen::registrationTableSize;) {
      std::size_t end = i;
      while (end < MplsGen::registrationTableSize &&
             MplsGen::registrationTable[end].unitPosition == MplsGen::registrationTable[i].unitPosition) {
         ++end;
      }
      for (std::size_t j = end; j > i; --j) {
         if (MplsGen::registrationTable[j - 1].registered) {
            expected.emplace_back(MplsGen::registrationTable[j - 1].type);
         }
      }
      i = end;
   }
   std::vector<std::string> inFile;
   for (Kiv::String const& n : Kiv::typeSectionNames(path.c_str())) inFile.push_back(n.str());
   EXPECT_EQ(inFile, expected);

   // The section begins with unit Mpls's last registrations, in reverse.
   std::vector<std::string> head;
   for (char const* n : {"Mpls::Via", "Mpls::LabelRange", "Mpls::TtlMode"}) {
      if (Kiv::typeNode(n)) head.push_back(n);
   }
   ASSERT_GE(inFile.size(), head.size());
   EXPECT_EQ(std::vector<std::string>(inFile.begin(), inFile.begin() + head.size()), head);

   Kiv::ElfSection section = Kiv::elfSection(path.c_str(), ".kiv.type");
   ASSERT_TRUE(section.found);
   auto base = reinterpret_cast<char const*>(info.dli_fbase);
   char const* begin = base + section.address;
   char const* end = begin + section.size;
   for (Kiv::KivType const* t : Kiv::typeNodes()) {
      EXPECT_TRUE(t->name >= begin && t->name < end) << t->name << " is not in .kiv.type";
   }
}

TEST(Registration, SectionReaderRefusesFilesWithoutTheSection) {
   EXPECT_THROW(Kiv::typeSectionNames("/nonexistent/libmpls.so"), Kiv::RangeException);
   Dl_info info{};
   // The platform library carries no type names of its own.
   std::string platform = libraryPath(Kiv::Builtin<bool>::_kivType.name, &info);
   EXPECT_NE(platform.find("libmpls_platform"), std::string::npos) << platform;
   EXPECT_FALSE(Kiv::elfSection(platform.c_str(), ".kiv.type").found);
   try {
      Kiv::typeSectionNames(platform.c_str());
      ADD_FAILURE() << "no exception";
   } catch (Kiv::RangeException const& e) {
      EXPECT_NE(std::string(e.what()).find("no .kiv.type section"), std::string::npos) << e.what();
   }
   char self[] = "/proc/self/cmdline";   // not an ELF file
   EXPECT_THROW(Kiv::typeSectionNames(self), Kiv::RangeException);
}

} // namespace
