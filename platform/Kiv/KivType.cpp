/*
 * Looks up attribute records and registered type descriptors, defines the builtin descriptors and
 * reads sections out of ELF files. Registration and lookup share one registry: a vector that gives
 * the order and a map from each name to a position in it. The ELF side runs from elfSection, which
 * checks offsets and sizes against the file size before reading, to typeSectionNames, which splits
 * the returned bytes at their NULs.
 */
#include "Kiv/KivType.h"

#include "Kiv/Exception.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>

namespace Kiv {

// With duplicate ids the first record wins. An attrCount of 0 keeps the loop away from attrs,
// which is null in the builtin descriptors.
KivAttr const* KivType::attr(U32 id) const {
   for (U32 i = 0; i < attrCount; ++i) {
      if (attrs[i].id == id) return &attrs[i];
   }
   return nullptr;
}

KivAttr const* KivType::attr(std::string_view attrName) const {
   for (U32 i = 0; i < attrCount; ++i) {
      if (attrs[i].name && attrName == attrs[i].name) return &attrs[i];
   }
   return nullptr;
}

// The initialiser is positional: the thirteen nulls run from base to notifiee, so a field added or
// moved in KivType needs the same change here. A size and alignment of 4 give the word 0x40000004.
#define KIV_BUILTIN(T, text)                                                                     \
   template <>                                                                                   \
   KivType const Builtin<T>::_kivType = {text,    nullptr, nullptr, nullptr, nullptr, nullptr, \
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, \
                                         nullptr, nullptr, sizeAndAlignmentOf<T>(), 0,          \
                                         KindWord::builtin};
KIV_BUILTIN(bool, "bool")
KIV_BUILTIN(U8, "U8")
KIV_BUILTIN(U16, "U16")
KIV_BUILTIN(U32, "U32")
KIV_BUILTIN(U64, "U64")
KIV_BUILTIN(S8, "S8")
KIV_BUILTIN(S16, "S16")
KIV_BUILTIN(S32, "S32")
KIV_BUILTIN(S64, "S64")
KIV_BUILTIN(double, "double")
KIV_BUILTIN(String, "Kiv::String")
KIV_BUILTIN(Name, "Kiv::Name")
KIV_BUILTIN(RawPtr, "Kiv::RawPtr")
KIV_BUILTIN(RawPtrConst, "Kiv::RawPtrConst")
#undef KIV_BUILTIN

namespace {

// Registration runs from the library's load-time initializers, possibly before this library's
// own static objects would be constructed, so the registry is built on first use.
struct Registry {
   std::vector<KivType const*> order;
   // Positions stay valid because entries of order are replaced in place and never erased.
   std::unordered_map<std::string_view, std::size_t> byName;
};

Registry& registry() {
   static Registry* r = new Registry;   // never destroyed: descriptors are never unregistered
   return *r;
}

} // namespace

void typeNodeIs(KivType const* type) {
   if (!type || !type->name || !*type->name) {
      throw RangeException("Kiv::typeNodeIs: a type descriptor without a name cannot be registered");
   }
   Registry& r = registry();
   std::string_view name(type->name);
   auto it = r.byName.find(name);
   if (it != r.byName.end()) {
      // The key views the earlier descriptor's name, which may belong to an unloaded library.
      std::size_t position = it->second;
      r.byName.erase(it);
      r.order[position] = type;
      r.byName.emplace(name, position);
      return;
   }
   // The size before push_back is the index the new descriptor will get, so the map entry goes in
   // first.
   r.byName.emplace(name, r.order.size());
   r.order.push_back(type);
}

KivType const* typeNode(std::string_view fullName) {
   Registry& r = registry();
   auto it = r.byName.find(fullName);
   return it == r.byName.end() ? nullptr : r.order[it->second];
}

std::vector<KivType const*> typeNodes() { return registry().order; }

namespace {

[[noreturn]] void elfFailure(char const* path, char const* what) {
   throw RangeException(std::string("cannot read the sections of '") + (path ? path : "") +
                        "': " + what);
}

// A short read sets the stream's fail state, so one test after the read covers a failed seek too.
// Reading 0 bytes succeeds, as an empty section needs.
void readAt(std::ifstream& in, char const* path, U64 offset, void* into, std::size_t n) {
   in.seekg(static_cast<std::streamoff>(offset));
   in.read(static_cast<char*>(into), static_cast<std::streamsize>(n));
   if (!in) elfFailure(path, "truncated file");
}

} // namespace

ElfSection elfSection(char const* path, char const* sectionName) {
   std::ifstream in(path ? path : "", std::ios::binary);
   if (!in) elfFailure(path, "cannot open the file");
   in.seekg(0, std::ios::end);
   U64 fileSize = static_cast<U64>(in.tellg());

   Elf64_Ehdr header;
   readAt(in, path, 0, &header, sizeof header);
   if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) elfFailure(path, "not an ELF file");
   if (header.e_ident[EI_CLASS] != ELFCLASS64) elfFailure(path, "not a 64-bit ELF file");
   // An e_shnum of 0 fails here too, since no index is below it; the index is used as a subscript
   // further down.
   if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx == SHN_UNDEF ||
       header.e_shstrndx >= header.e_shnum) {
      elfFailure(path, "no usable section table");
   }
   // Testing the offset first keeps the subtraction from wrapping. In a 1000-byte file with the
   // table at 900, 100 bytes remain: one 64-byte header fits, two do not.
   if (header.e_shoff > fileSize || U64{header.e_shnum} * sizeof(Elf64_Shdr) > fileSize - header.e_shoff) {
      elfFailure(path, "section table outside the file");
   }

   std::vector<Elf64_Shdr> sections(header.e_shnum);
   readAt(in, path, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr));

   Elf64_Shdr const& strtab = sections[header.e_shstrndx];
   if (strtab.sh_offset > fileSize || strtab.sh_size > fileSize - strtab.sh_offset) {
      elfFailure(path, "section names outside the file");
   }
   // The extra NUL ends the last name for strcmp even when the table lacks its own.
   std::vector<char> names(strtab.sh_size + 1, '\0');
   readAt(in, path, strtab.sh_offset, names.data(), strtab.sh_size);

   ElfSection result;
   for (Elf64_Shdr const& s : sections) {
      if (s.sh_name >= strtab.sh_size || std::strcmp(&names[s.sh_name], sectionName) != 0) continue;
      result.found = true;
      result.address = s.sh_addr;
      result.size = s.sh_size;
      // A SHT_NOBITS section takes no space in the file, so its size is reported while bytes stays
      // empty.
      if (s.sh_type != SHT_NOBITS) {
         if (s.sh_offset > fileSize || s.sh_size > fileSize - s.sh_offset) {
            elfFailure(path, "section contents outside the file");
         }
         result.bytes.resize(s.sh_size);
         readAt(in, path, s.sh_offset, result.bytes.data(), s.sh_size);
      }
      break;
   }
   return result;
}

std::vector<String> typeSectionNames(char const* path) {
   ElfSection section = elfSection(path, ".kiv.type");
   if (!section.found) elfFailure(path, "no .kiv.type section");
   std::vector<String> result;
   std::size_t start = 0;
   for (std::size_t i = 0; i < section.bytes.size(); ++i) {
      if (section.bytes[i] != '\0') continue;
      // For the bytes A, NUL, NUL, B, NUL, A is taken at i = 1, the NUL at 2 equals start and is
      // skipped, and B is taken at 4.
      if (i > start) result.emplace_back(section.bytes.data() + start, i - start);
      start = i + 1;
   }
   if (start < section.bytes.size()) {
      result.emplace_back(section.bytes.data() + start, section.bytes.size() - start);
   }
   return result;
}

} // namespace Kiv
