// Kiv::HashMap2018<Node, K, V>: the framework's hash map of a keyed collection attribute.
//
// A generated entity declares, per keyed collection, a node class nested in the entity and named
// Kiv + the attribute name, and the map over it:
//    class KivLabelRange : public Kiv::HashMap2018NodeExternKey<Kiv::Name, Mpls::LabelRange> {
//    public:
//       using HashMap2018NodeExternKey::HashMap2018NodeExternKey;
//    };
//    Kiv::HashMap2018<KivLabelRange, Kiv::Name, Mpls::LabelRange> labelRange_;
// and its mutators are thin:
//    labelRangeIs(k, v):  if (labelRange_.set(k, v) != Kiv::SetResult::unchanged) labelRangeNotify(k);
//    labelRangeDel(k):    Mpls::LabelRange old; if (labelRange_.remove(k, old)) labelRangeNotify(k); return old;
//    labelRangeDelAll():  for (auto i = labelRange_.iterator(); i; ++i) labelRangeDel(i->key());
// The remove operation takes its key by value (`labelRangeDel(Kiv::Name key)`): a key read from
// a node (`i->key()`) goes away with the node it names.
// The iterator is stale-tolerant (Kiv/HashTable.h): the member it stands on may be removed (by
// the loop itself or by an observer) without harm, and iteration order depends only on the keys
// and the order of insertion. A node is any class derived from HashMap2018NodeExternKey<K, V>
// (or with the same members) constructible from (key, value).
#pragma once
#include "Kiv/Exception.h"
#include "Kiv/HashTable.h"
#include "Kiv/String.h"

#include <utility>

namespace Kiv {

template <typename K, typename V>
class HashMap2018NodeExternKey : public HashTableNode {
public:
   using KeyType = K;
   using ValueType = V;

   HashMap2018NodeExternKey(K const& key, V const& value) : key_(key), value_(value) {}
   virtual ~HashMap2018NodeExternKey() = default;

   K const& key() const noexcept { return key_; }
   V const& value() const noexcept { return value_; }
   V& value() noexcept { return value_; }
   void valueIs(V const& value) { value_ = value; }

private:
   K const key_;
   V value_;
};

template <typename Node, typename K, typename V>
class HashMap2018 {
   using Table = HashTable<Node, K>;

public:
   using NodeType = Node;
   using KeyType = K;
   using ValueType = V;
   using Iterator = typename Table::template IteratorBase<false>;
   using IteratorConst = typename Table::template IteratorBase<true>;

   HashMap2018() = default;
   HashMap2018(HashMap2018 const& o) { *this = o; }
   HashMap2018& operator=(HashMap2018 const& o) {
      if (this == &o) return *this;
      table_.clear();
      for (Node const* n = o.table_.first(); n; n = o.table_.next(n)) table_.link(new Node(n->key(), n->value()));
      return *this;
   }
   HashMap2018(HashMap2018&&) noexcept = default;
   HashMap2018& operator=(HashMap2018&&) noexcept = default;

   std::size_t size() const noexcept { return table_.size(); }
   bool empty() const noexcept { return table_.empty(); }
   // The size word: member count in the bits from 8 up, log2 of the bucket count below.
   U32 sizeWord() const noexcept {
      unsigned shift = 0;
      while ((std::size_t{1} << shift) < table_.buckets()) ++shift;
      return static_cast<U32>(table_.size() << 8) | shift;
   }

   Node* find(K const& key) noexcept { return table_.find(key); }
   Node const* find(K const& key) const noexcept { return table_.find(key); }
   // The same for a caller that has the key's hash (Kiv::kivKeyHash(key)) already.
   Node const* find(K const& key, U32 hash) const noexcept { return table_.find(key, hash); }
   bool contains(K const& key) const noexcept { return table_.find(key) != nullptr; }
   // The value under the key, or V's default when absent.
   V value(K const& key) const {
      Node const* n = table_.find(key);
      return n ? n->value() : V();
   }

   // Insert-or-update: an equal stored value changes nothing.
   SetResult set(K const& key, V const& value) { return set(key, value, kivKeyHash(key)); }
   // The same with the key's hash (Kiv::kivKeyHash(key)), taken once by the caller.
   SetResult set(K const& key, V const& value, U32 hash) {
      if (Node* n = table_.find(key, hash)) {
         if (n->value() == value) return SetResult::unchanged;
         n->valueIs(value);
         return SetResult::changed;
      }
      table_.link(new Node(key, value), hash);
      return SetResult::inserted;
   }
   // Links a node built by the caller; the map owns it afterwards. A node whose key is already
   // present is refused (deleted) with Kiv::InternalException.
   Node* newMember(Node* node) {
      if (table_.find(node->key())) {
         delete node;
         throw InternalException("HashMap2018::newMember: key already present");
      }
      return table_.link(node);
   }

   // Removes the key; true and the removed value in `removed` when it was present.
   bool remove(K const& key, V& removed) {
      Node* n = table_.unlink(key);
      if (!n) return false;
      removed = std::move(n->value());
      delete n;
      return true;
   }
   bool remove(K const& key) {
      Node* n = table_.unlink(key);
      delete n;
      return n != nullptr;
   }
   // Removes everything without notifying anybody (destruction).
   void clear() { table_.clear(); }

   // Marks every member for deletion (the start of a full copy from a peer).
   void kivMarkAllForDeletion() {
      for (Node* n = table_.first(); n; n = table_.next(n)) n->kivMarkedForDeletionIs(true);
   }

   Iterator iterator() noexcept { return Iterator(&table_, table_.first()); }
   IteratorConst iterator() const noexcept { return IteratorConst(&table_, table_.first()); }
   IteratorConst iteratorConst() const noexcept { return iterator(); }
   // Positioned at the key, or at the first member after the key's place when it is absent.
   Iterator iterator(K const& key) noexcept { return Iterator(&table_, table_.lowerBound(key)); }
   IteratorConst iterator(K const& key) const noexcept { return IteratorConst(&table_, table_.lowerBound(key)); }

   U64 version() const noexcept { return table_.version(); }

private:
   Table table_;
};

// The framework's collection equality: the same members, each with an equal value (the order
// of insertion plays no part).
template <typename Node, typename K, typename V>
bool operator==(HashMap2018<Node, K, V> const& a, HashMap2018<Node, K, V> const& b) {
   if (&a == &b) return true;
   if (a.size() != b.size()) return false;
   for (auto i = a.iterator(); i; ++i) {
      auto const* other = b.find(i->key());
      if (!other || !(other->value() == i->value())) return false;
   }
   return true;
}

// A collection held inside a value prints as "None" in the value's text form.
template <typename Node, typename K, typename V>
String valueToStrep(HashMap2018<Node, K, V> const&) {
   return String("None");
}

} // namespace Kiv
