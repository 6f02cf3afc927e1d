// Reflection of the mount description types (KivGlima/MountInfo.h): the enumeration of mount
// modes, a collection's description and the mount description with its collections. Reads only:
// every write, and every operator, is refused with the framework's operation-not-supported error.
#include "Kiv/EnumType.h"
#include "Kiv/GenericIfValue.h"
#include "KivGlima/MountInfo.h"

namespace KivGlima {

namespace {

using Kiv::GenericIf;
using Kiv::GenericIfImpl;
using Kiv::KivType;
using Kiv::Ptr;
using R = Kiv::ValueReflection;

// Only the addresses are needed here, so these can precede the descriptors defined at the end. The
// handlers compare an attribute's owner with them by pointer identity.
constexpr KivType const* modeType = &Kiv::PlatformType<KivGlimaType>::_kivType;
constexpr KivType const* collectionType = &Kiv::PlatformType<CollectionInfo>::_kivType;
constexpr KivType const* mountType = &Kiv::PlatformType<MountInfo>::_kivType;

// The framework's flag words of a read-only value field and of a keyed collection.
constexpr U32 fieldFlags = 0x500000ff;
constexpr U32 collectionFlags = 0xb80103ff;

namespace AttrId {
// Ids are unique only within one type: 2 is a collection's name but also a mount description's
// mode. An id is therefore meaningful only once the attribute's owner has been checked.
constexpr U32 name = 2;
constexpr U32 capacity = 3;
constexpr U32 mode = 2;
constexpr U32 collectionInfo = 3;
} // namespace AttrId

// In an enumerator the id slot holds the enumerator's value, not an AttrId. The descriptor takes
// its count from this array's size, so a new mode needs only a new entry here.
constexpr Kiv::KivAttr modeEnumerators[] = {
   {"kivGlimaWriter", modeType, modeType, nullptr, nullptr, nullptr, kivGlimaWriter, 0},
   {"kivGlimaShadow", modeType, modeType, nullptr, nullptr, nullptr, kivGlimaShadow, 0},
   {"kivGlimaReader", modeType, modeType, nullptr, nullptr, nullptr, kivGlimaReader, 0},
   {"kivGlimaKeyshadow", modeType, modeType, nullptr, nullptr, nullptr, kivGlimaKeyshadow, 0},
};

constexpr Kiv::KivAttr collectionAttrs[] = {
   {"name", collectionType, &Kiv::Builtin<Kiv::String>::_kivType, nullptr, nullptr, nullptr,
    AttrId::name, fieldFlags},
   {"capacity", collectionType, &Kiv::Builtin<U32>::_kivType, nullptr, nullptr, nullptr,
    AttrId::capacity, fieldFlags},
};

// collectionInfo is the keyed attribute: its entry also carries the key's type, which
// mountIteratorKey() reads back as attr->keyType.
constexpr Kiv::KivAttr mountAttrs[] = {
   {"mode", mountType, modeType, nullptr, nullptr, nullptr, AttrId::mode, fieldFlags},
   {"collectionInfo", mountType, collectionType, &Kiv::Builtin<Kiv::String>::_kivType, "name",
    nullptr, AttrId::collectionInfo, collectionFlags},
};

// A get on one of the two attributes is answered by id; an attribute of another owner or with an
// unknown id sets notHandled and returns null. Whatever is left, such as a set of capacity or an
// operation without an attribute, reaches the throw at the end.
Ptr<GenericIf> collectionAttributeOp(void* object, U32 flag, GenericIf::AttributeOp op, GenericIf const*,
                                     GenericIf const*, Kiv::GenericIfArgs const*, bool* notHandled) {
   // op is a by-value copy, so marking it const affects this call only.
   op.isConst = flag != 0;
   auto const& v = *static_cast<CollectionInfo const*>(object);
   if (op.attr && op.attr->owner != collectionType) return *notHandled = true, nullptr;
   if (op.attr && op.code == GenericIf::opGet) {
      switch (op.attr->id) {
      case AttrId::name: return R::get(op, Kiv::String(v.name));
      case AttrId::capacity: return R::get(op, v.capacity);
      default: return *notHandled = true, nullptr;
      }
   }
   GenericIfImpl::throwOpNotSupportedException(op, collectionType);
}

// The position of a walk over the collection descriptions, in the order they were added.
class CollectionIterator {
public:
   // Holds the vector's address and an index, not an element pointer, so an append during a walk
   // does not invalidate the position. The vector itself must outlive the iterator. A position
   // equal to the size means exhausted.
   CollectionIterator(std::vector<CollectionInfo> const* all, std::size_t pos) : all_(all), pos_(pos) {}
   explicit operator bool() const { return pos_ < all_->size(); }
   // key() and value() index without a bounds check, so they may be called only while the iterator
   // tests true.
   Kiv::String key() const { return Kiv::String((*all_)[pos_].name); }
   CollectionInfo const& value() const { return (*all_)[pos_]; }
   CollectionIterator& operator++() {
      ++pos_;
      return *this;
   }

private:
   std::vector<CollectionInfo> const* all_;
   std::size_t pos_;
};

// Dispatches on the attribute first and the operation second, since mode supports only get while
// collectionInfo also answers count, size figure and contains. Unsupported combinations fall out
// of the branches to the final throw.
Ptr<GenericIf> mountAttributeOp(void* object, U32 flag, GenericIf::AttributeOp op, GenericIf const* key,
                                GenericIf const*, Kiv::GenericIfArgs const*, bool* notHandled) {
   op.isConst = flag != 0;
   auto const& v = *static_cast<MountInfo const*>(object);
   if (op.attr && op.attr->owner != mountType) return *notHandled = true, nullptr;
   if (op.attr && op.attr->id == AttrId::mode) {
      if (op.code == GenericIf::opGet) return R::get(op, v.mode());
   } else if (op.attr && op.attr->id == AttrId::collectionInfo) {
      switch (op.code) {
      case GenericIf::opGet: {
         // An absent name is not an error: the answer is a default description with an empty name
         // and capacity 0. A caller tells the two apart with contains.
         CollectionInfo const* info = v.collection(R::key<Kiv::String>(op, key).str());
         return R::get(op, info ? *info : CollectionInfo());
      }
      case GenericIf::opCount:
      // The size figure is the number of descriptions, the same as the count: with two collections
      // both answer 2.
      case GenericIf::opSizeFigure: {
         U32 const n = static_cast<U32>(v.collections().size());
         return GenericIfImpl::wrap(&Kiv::Builtin<U32>::_kivType, &n);
      }
      case GenericIf::opContains:
         return R::wrapBool(v.collection(R::key<Kiv::String>(op, key).str()) != nullptr);
      default: break;
      }
   } else if (op.attr) {
      return *notHandled = true, nullptr;
   }
   GenericIfImpl::throwOpNotSupportedException(op, mountType);
}

using CollectionIteratorGeneric = Kiv::PositionIteratorGeneric<CollectionIterator>;

// Null for a missing attribute, one of another type, or mode, which has nothing to walk. With no
// collections the iterator starts exhausted, as position 0 already equals the size.
void* mountIterator(void* object, Kiv::KivAttr const* attr, Kiv::GenericIfIteratorFns const** fns) {
   if (!attr || attr->owner != mountType || attr->id != AttrId::collectionInfo) return nullptr;
   auto const& v = *static_cast<MountInfo const*>(object);
   return CollectionIteratorGeneric::newIterator(CollectionIterator(&v.collections(), 0), fns);
}

// At the description of that name; exhausted when there is none.
void* mountIteratorKey(void* object, Kiv::KivAttr const* attr, GenericIf const* key,
                       Kiv::GenericIfIteratorFns const** fns) {
   if (!attr || attr->owner != mountType || attr->id != AttrId::collectionInfo) return nullptr;
   // Must stay a reference: the iterator keeps this address, and a local copy would be gone when
   // the function returns.
   auto const& all = static_cast<MountInfo const*>(object)->collections();
   std::string const name = GenericIfImpl::unwrap<Kiv::String>(key, attr->keyType, attr->name).str();
   // With collections a, b and c, starting from b gives position 1 and the walk yields b, then c.
   // An unknown name stops at 3, the size, which the iterator reads as exhausted.
   std::size_t pos = 0;
   while (pos < all.size() && all[pos].name != name) ++pos;
   return CollectionIteratorGeneric::newIterator(CollectionIterator(&all, pos), fns);
}

} // namespace

Kiv::String valueToStrep(KivGlimaType mode) { return Kiv::EnumType<unsigned>::valueToStrep(mode, modeType); }

Kiv::String valueToStrep(CollectionInfo const& info) {
   // The name goes through the String text form, which supplies the quotes the format leaves out.
   // The temporaries behind c_str() live until the whole return expression is evaluated, so the
   // pointers stay valid during format().
   return Kiv::format("Value('KivGlima::CollectionInfo', ** {'name': %s, 'capacity': %s})",
                      Kiv::valueToStrep(Kiv::String(info.name)).c_str(),
                      Kiv::valueToStrep(info.capacity).c_str());
}

Kiv::String valueToStrep(MountInfo const&) { return Kiv::String("None"); }

} // namespace KivGlima

// The only one of the three descriptors with a fromStrRep entry, so a mode can be parsed from
// text. It has no attribute handler because its entries are enumerators.
template <>
KIV_CONSTINIT Kiv::KivType const Kiv::PlatformType<KivGlima::KivGlimaType>::_kivType = {
   "KivGlima::KivGlimaType", nullptr, KivGlima::modeEnumerators, nullptr, nullptr, nullptr, nullptr,
   reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfImpl::GenericIfEnum::fromVoidPointer), nullptr,
   reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfImpl::GenericIfEnum::fromStrRep), nullptr, nullptr,
   nullptr, nullptr, Kiv::sizeAndAlignmentOf<KivGlima::KivGlimaType>(),
   sizeof(KivGlima::modeEnumerators) / sizeof(KivGlima::modeEnumerators[0]), Kiv::KindWord::enumeration};

// The iterator slots stay null because neither attribute is keyed. The slots are positional, so a
// handler must keep its place among the nulls.
template <>
KIV_CONSTINIT Kiv::KivType const Kiv::PlatformType<KivGlima::CollectionInfo>::_kivType = {
   "KivGlima::CollectionInfo", nullptr, KivGlima::collectionAttrs, nullptr, nullptr, nullptr, nullptr,
   reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfPlatformValue<KivGlima::CollectionInfo>::fromVoidPointer),
   nullptr, nullptr, reinterpret_cast<Kiv::KivFn>(&KivGlima::collectionAttributeOp), nullptr, nullptr,
   nullptr, Kiv::sizeAndAlignmentOf<KivGlima::CollectionInfo>(),
   sizeof(KivGlima::collectionAttrs) / sizeof(KivGlima::collectionAttrs[0]), Kiv::KindWord::value};

// Both iterator slots are filled, for walks over collectionInfo from the start and from a name.
// The casts to KivFn hide the handlers' signatures from the compiler, so a changed parameter list
// would not be caught here.
template <>
KIV_CONSTINIT Kiv::KivType const Kiv::PlatformType<KivGlima::MountInfo>::_kivType = {
   "KivGlima::MountInfo", nullptr, KivGlima::mountAttrs, nullptr, nullptr, nullptr, nullptr,
   reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfPlatformValue<KivGlima::MountInfo>::fromVoidPointer),
   nullptr, nullptr, reinterpret_cast<Kiv::KivFn>(&KivGlima::mountAttributeOp),
   reinterpret_cast<Kiv::KivFn>(&KivGlima::mountIterator),
   reinterpret_cast<Kiv::KivFn>(&KivGlima::mountIteratorKey), nullptr,
   Kiv::sizeAndAlignmentOf<KivGlima::MountInfo>(),
   sizeof(KivGlima::mountAttrs) / sizeof(KivGlima::mountAttrs[0]), Kiv::KindWord::value};
