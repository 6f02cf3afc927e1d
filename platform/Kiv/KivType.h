// Type descriptors and the type registry of the framework.
//
// Every framework type has one constant descriptor (Kiv::KivType): a class type as its static
// member `_kivType`, an enumeration as `_kivType_<Name>` in the enumeration's namespace. The
// library's generated code defines the descriptors as constant-initialised data and registers them
// at load with Kiv::typeNodeIs, in a fixed order; the registry keeps that order and finds a type by
// its full name.
//
// Descriptors are plain aggregates so that they are complete before any code of the library runs.
// Their function fields hold the reflection entry points of the type; they are stored as opaque
// function pointers (KivFn) and converted back to their own signatures by the reflection layer,
// which lets the descriptor layout stay fixed whatever those signatures are. A null field means
// the type does not offer that entry point.
//
// An enumeration's attribute table lists its enumerators: one record per enumerator, in numeric
// order, its name the enumerator's name, its id the enumerator's number, owner and type the
// enumeration's own descriptor.
#pragma once
#include "Kiv/String.h"
#include "Kiv/Types.h"

#include <vector>

namespace Kiv {

struct KivType;

// An opaque function pointer; see the file comment.
using KivFn = void (*)();

// One (name, type text) pair of a constructor-argument or function-parameter list. Lists end with
// a pair whose name is null.
struct KivParam {
   char const* name;
   char const* type;
};

// One attribute record of a descriptor's attribute table.
struct KivAttr {
   char const* name;         // "mplsRouting"
   KivType const* owner;     // descriptor of the declaring type
   KivType const* type;      // descriptor of the attribute's value type
   KivType const* keyType;   // keyed collection: descriptor of the key type; null otherwise
   char const* keyAttr;      // collection keyed by a member attribute: its name; null otherwise
   KivParam const* params;   // function attribute: its parameter list; null otherwise
   U32 id;                   // attribute id (the enumerator's number for an enumeration)
   U32 flags;                // flag word read by the framework
};

struct KivType {
   char const* name;                 // full type name, stored in the library's .kiv.type section
   KivType const* base;              // base type's descriptor, or null
   KivAttr const* attrs;             // attribute table, attrCount records
   KivParam const* ctorArgs;         // constructor arguments, or null
   KivFn newEntityForDir;            // reflection entry points (null when absent) ...
   KivFn newEntityForAttrLog;
   KivFn childAttrLogIs;
   KivFn fromPointer;
   KivFn fromCtorArgs;
   KivFn fromText;
   KivFn attributeOp;
   KivFn iterator;
   KivFn iteratorKey;
   KivFn notifiee;                   // ... end of the reflection entry points
   U32 sizeAndAlignment;             // size in the low 16 bits, alignment * 4096 in the high 16
   U32 attrCount;
   U32 kind;                         // kind word (KindWord)

   // The attribute record with the given id, or null.
   KivAttr const* attr(U32 id) const;
   // The attribute record with the given name, or null.
   KivAttr const* attr(std::string_view name) const;
};

// Descriptors are constant-initialised data, so that they are complete before any code of the
// library runs. GCC checks that through constinit; clang does not take the function-pointer casts
// of the reflection entries as constant expressions (it still emits the descriptors as static
// data, without initialisation code), so the check is left to GCC there.
#if defined(__clang__)
#define KIV_CONSTINIT
#else
#define KIV_CONSTINIT constinit
#endif

// Kind words of the framework's kinds of type.
namespace KindWord {
inline constexpr U32 entityWithAttrLog = 0x282ffff;
inline constexpr U32 entityWithAttrLogOnPlatformBase = 0x28209ff;
inline constexpr U32 entity = 0x202ffff;
inline constexpr U32 stateMachine = 0x204ffff;
inline constexpr U32 object = 0x200ffff;
inline constexpr U32 enumeration = 0x91ffff;
inline constexpr U32 valueWithCodec = 0x81ffff;
inline constexpr U32 value = 0x1ffff;
inline constexpr U32 boundedWithCodec = 0x81ff00;
inline constexpr U32 bounded = 0x1ff00;
// A flag set's kind word carries its number of flags in the low byte.
constexpr U32 flagSetWithCodec(U32 flags) { return 0xa1ff00 | flags; }
constexpr U32 flagSet(U32 flags) { return 0x21ff00 | flags; }
inline constexpr U32 builtin = 0x1;
} // namespace KindWord

// The size-and-alignment word of a type of the given size and alignment.
constexpr U32 sizeAndAlignmentWord(std::size_t size, std::size_t alignment) {
   return static_cast<U32>(size & 0xffff) | static_cast<U32>((alignment * 0x1000) << 16);
}
template <typename T>
constexpr U32 sizeAndAlignmentOf() {
   static_assert(sizeof(T) <= 0xffff && alignof(T) <= 8, "type does not fit a descriptor word");
   return sizeAndAlignmentWord(sizeof(T), alignof(T));
}

// Untyped memory of a caller, handed to a function attribute (a marshalling buffer): the pointer
// is passed through reflection as it is, never read by the framework.
using RawPtr = void*;
using RawPtrConst = void const*;

// Descriptors of the builtin types: Kiv::Builtin<bool>::_kivType, Kiv::Builtin<U32>::_kivType ...
// Defined for bool, U8, U16, U32, U64, S8, S16, S32, S64, double, Kiv::String, Kiv::Name and the
// two raw pointers, named "bool", "U8", ..., "double", "Kiv::String", "Kiv::Name", "Kiv::RawPtr",
// "Kiv::RawPtrConst". They are not registered: the registry lists the library's types only.
template <typename T>
struct Builtin {
   static KivType const _kivType;
};
template <> KivType const Builtin<bool>::_kivType;
template <> KivType const Builtin<U8>::_kivType;
template <> KivType const Builtin<U16>::_kivType;
template <> KivType const Builtin<U32>::_kivType;
template <> KivType const Builtin<U64>::_kivType;
template <> KivType const Builtin<S8>::_kivType;
template <> KivType const Builtin<S16>::_kivType;
template <> KivType const Builtin<S32>::_kivType;
template <> KivType const Builtin<S64>::_kivType;
template <> KivType const Builtin<double>::_kivType;
template <> KivType const Builtin<String>::_kivType;
template <> KivType const Builtin<Name>::_kivType;
template <> KivType const Builtin<RawPtr>::_kivType;
template <> KivType const Builtin<RawPtrConst>::_kivType;

// Registers a descriptor with the type registry. The registry keeps registration order; a name
// registered again (a library loaded anew after it was unloaded) replaces the earlier descriptor
// in its place. A null descriptor or one without a name raises Kiv::RangeException.
void typeNodeIs(KivType const* type);

// The registered descriptor with the given full name, or null.
KivType const* typeNode(std::string_view fullName);

// Every registered descriptor, in registration order.
std::vector<KivType const*> typeNodes();

// Reads the names held in the .kiv.type section of an ELF file (a library on disk), in file
// order; empty strings between names are skipped. Raises Kiv::RangeException when the file cannot
// be read, is not a 64-bit ELF file or has no such section.
std::vector<String> typeSectionNames(char const* path);

// The name and the file-relative address range of a section of an ELF file, as typeSectionNames
// finds it; `found` is false when the file has no section of that name.
struct ElfSection {
   bool found = false;
   U64 address = 0;   // sh_addr: the section's address relative to the load base
   U64 size = 0;
   std::vector<char> bytes;
};
ElfSection elfSection(char const* path, char const* sectionName);

} // namespace Kiv
