// The generic attribute copy of the CLI session library: reflection only, so it serves every
// framework entity; what it cannot copy it refuses by name instead of skipping.
#include "Cli/Session/EntityCopy.h"

#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"

#include <algorithm>
#include <vector>

namespace Cli::Session {

namespace {

// Attribute flag bits read by the copy: a stored attribute (not a function or a framework-derived
// value), a keyed collection, an attribute holding counted objects.
constexpr U32 storedBit = 0x80000000u;
// The attribute tables show the bit in use: flags 0xb80103ff have it and go to copyCollection,
// while 0xb80003ff lack it and go to copyScalar.
constexpr U32 collectionBit = 0x10000u;
constexpr U32 referenceBit = 0x200000u;

// The attributes of the type and its bases that the generic copy considers, root type first,
// each once (a type's table also repeats the framework's entity attributes, which are skipped).
std::vector<Kiv::KivAttr const*> ownAttributes(Kiv::KivType const* type) {
   // The walk over base pointers gives the most derived type first, so the chain is reversed to
   // put the root's attributes in front.
   std::vector<Kiv::KivType const*> chain;
   for (Kiv::KivType const* t = type; t; t = t->base) chain.push_back(t);
   std::reverse(chain.begin(), chain.end());
   std::vector<Kiv::KivAttr const*> out;
   for (Kiv::KivType const* t : chain) {
      if (t == &Kiv::Entity::_kivType || t == &Kiv::PtrInterface::_kivType) continue;
      for (U32 i = 0; i < t->attrCount; ++i) {
         Kiv::KivAttr const* a = &t->attrs[i];
         // The owner test keeps an attribute only in the table of the type that declares it, so a
         // base attribute repeated in a derived table is not copied twice. The flag test drops
         // functions such as handleEntity.
         if (a->owner == t && (a->flags & storedBit)) out.push_back(a);
      }
   }
   return out;
}

// Two empty handles count as equal and one empty handle as different. Both cases are settled here
// because isEqual needs an object on each side.
bool same(Kiv::Ptr<Kiv::GenericIf> const& a, Kiv::Ptr<Kiv::GenericIf> const& b) {
   if (!a || !b) return !a && !b;
   return a->isEqual(*b);
}

bool containsKey(Kiv::GenericIf const& o, Kiv::KivAttr const* attr, Kiv::GenericIf const& key) {
   Kiv::Ptr<Kiv::GenericIf> b = Kiv::genericAttributeOp(o, attr, Kiv::GenericIf::opContains, &key,
                                                        nullptr, nullptr);
   return Kiv::GenericIfImpl::unwrap<bool>(b.ptr(), &Kiv::Builtin<bool>::_kivType, "contains");
}

// Reads both sides through reflection and sets only on a difference, so an attribute that already
// matches causes no write and does not make the copy report a change.
bool copyScalar(Kiv::GenericIf const& dest, Kiv::GenericIf const& src, Kiv::KivAttr const* attr) {
   Kiv::Ptr<Kiv::GenericIf> s = Kiv::genericAttributeOp(src, attr, Kiv::GenericIf::opGet, nullptr,
                                                        nullptr, nullptr);
   Kiv::Ptr<Kiv::GenericIf> d = Kiv::genericAttributeOp(dest, attr, Kiv::GenericIf::opGet, nullptr,
                                                        nullptr, nullptr);
   if (same(s, d)) return false;
   Kiv::genericAttributeOp(dest, attr, Kiv::GenericIf::opSet, nullptr, s.ptr(), nullptr);
   return true;
}

// Works in two passes, first adding and updating, then removing. With source {a:1, b:2} and
// destination {b:3, c:4}, a and b are set and c is deleted; a second run finds nothing to do and
// returns false.
bool copyCollection(Kiv::Ptr<Kiv::GenericIf> const& dest, Kiv::Ptr<Kiv::GenericIf> const& src,
                    Kiv::KivAttr const* attr) {
   bool changed = false;
   for (Kiv::GenericIfIterator i(src, attr->name); i; ++i) {
      Kiv::Ptr<Kiv::GenericIf> key = i.key();
      Kiv::Ptr<Kiv::GenericIf> value = i.value();
      // The key is looked up first so that opGet is asked only for members the destination has. A
      // missing key goes straight to the set below.
      if (containsKey(*dest, attr, *key)) {
         Kiv::Ptr<Kiv::GenericIf> d = Kiv::genericAttributeOp(*dest, attr, Kiv::GenericIf::opGet,
                                                              key.ptr(), nullptr, nullptr);
         if (same(value, d)) continue;
      }
      Kiv::genericAttributeOp(*dest, attr, Kiv::GenericIf::opSet, key.ptr(), value.ptr(), nullptr);
      changed = true;
   }
   // The members the source lacks, gathered first so the removals never disturb the walk.
   std::vector<Kiv::Ptr<Kiv::GenericIf>> extra;
   for (Kiv::GenericIfIterator i(dest, attr->name); i; ++i) {
      Kiv::Ptr<Kiv::GenericIf> key = i.key();
      if (!containsKey(*src, attr, *key)) extra.push_back(key);
   }
   for (auto const& key : extra) {
      Kiv::genericAttributeOp(*dest, attr, Kiv::GenericIf::opDel, key.ptr(), nullptr, nullptr);
      changed = true;
   }
   return changed;
}

} // namespace

// ---- AttributeFilter

namespace {
Kiv::KivAttr const filterAttrs[] = {
   {"attributeName", &AttributeFilter::_kivType, &Kiv::Builtin<bool>::_kivType,
    &Kiv::Builtin<Kiv::String>::_kivType, nullptr, nullptr, 258, 0xb80103ffu},
};
} // namespace

// The count of 1 must match the length of filterAttrs, since ownAttributes indexes the table up to
// it.
KIV_CONSTINIT Kiv::KivType const AttributeFilter::_kivType = {
   "Cli::Session::AttributeFilter", &Kiv::Entity::_kivType, filterAttrs, nullptr, nullptr, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<AttributeFilter>(), 1, Kiv::KindWord::entity};

AttributeFilter::AttributeFilter() : Kiv::Entity(Kiv::Name()) {}

AttributeFilter::~AttributeFilter() { Kiv::NotifieeList::destroy(kivNotifieeList_); }

// The set operations themselves tell whether anything changed: insert reports a new name and erase
// the number removed. Naming a name twice, or dropping an unknown one, therefore notifies nobody.
void AttributeFilter::attributeNameIs(Kiv::String const& name, bool filtered) {
   bool const changed = filtered ? names_.insert(name).second : names_.erase(name) != 0;
   if (!changed) return;
   Kiv::notify<NotifieeConst>(kivNotifieeList_, [&](NotifieeConst& o) { o.onAttributeName(name); });
}

AttributeFilter::NotifieeConst::~NotifieeConst() = default;

// ---- EntityCopy

EntityCopy::EntityCopy() = default;
EntityCopy::~EntityCopy() = default;

bool EntityCopy::doCopyEntityAttrs(Kiv::Ptr<Kiv::Entity> const& dest,
                                   Kiv::Ptr<Kiv::Entity const> const& src, Kiv::String const& path,
                                   Kiv::Ptr<AttributeFilter const> const& filter) {
   if (!dest) {
      throw Kiv::RangeException(
         "null _dest parameter to doCopyEntityAttrs for Cli::Session::EntityCopy not allowed");
   }
   if (!src) {
      throw Kiv::RangeException(
         "null _src parameter to doCopyEntityAttrs for Cli::Session::EntityCopy not allowed");
   }
   // Recorded after the null checks but before the type check, so a call refused for its type or
   // stopped by an attribute still appears in the log, while one with a null argument does not.
   calls_.push_back(Call{dest, src, path, filter, false});
   // An index is kept instead of a reference because a further copy made while this one runs would
   // grow calls_ and could move its elements. The log must not be cleared during a copy.
   std::size_t const index = calls_.size() - 1;
   Kiv::KivType const* const type = src->fwkType();
   if (!Kiv::kivTypeIsA(dest->fwkType(), type)) {
      Kiv::GenericIfImpl::throwTypeException(type, dest->fwkType(), "dest");
   }
   Kiv::Ptr<Kiv::GenericIf> const d = Kiv::genericIfOf(dest);
   Kiv::Ptr<Kiv::GenericIf> const s = Kiv::genericIfOf(src);
   bool changed = false;
   // The list comes from the source's type, so attributes that a more derived destination adds are
   // left untouched.
   for (Kiv::KivAttr const* attr : ownAttributes(type)) {
      // The filter is asked before the reference test, so naming an attribute that cannot be
      // copied lets the rest of the entity go through without the exception.
      if (filter && filter->attributeName(attr->name)) continue;
      if (attr->flags & referenceBit) {
         throw Kiv::InternalException(std::string("cannot copy ") + attr->owner->name + "::" +
                                      attr->name + " at " + path.c_str() +
                                      ": not a value attribute");
      }
      bool const c = (attr->flags & collectionBit) ? copyCollection(d, s, attr)
                                                    : copyScalar(*d, *s, attr);
      if (c) {
         changed = true;
         // Marked as soon as an attribute is done, not at the end, so the record shows the change
         // even if a later attribute throws.
         calls_[index].changed = true;
      }
   }
   return changed;
}

Kiv::Ptr<EntityCopy> entityCopyFactory() { return Kiv::allocate<EntityCopy>(); }

} // namespace Cli::Session
