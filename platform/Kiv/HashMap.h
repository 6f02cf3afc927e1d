// Kiv::HashMap<K, T>: the framework's hash map of counted members (entities or objects).
//
// Generated code uses it for collections of counted references and for instantiating collections
// (children built by the owner), keyed by one attribute of the member:
//    Kiv::HashMap<Ulvix::IntfId, Mpls::MtiStatus> mtiStatus_;
//    Kiv::Ptr<Mpls::MtiStatus> m = mtiStatus_.find(key);            // null when absent
//    if (mtiStatus_.set(key, member) != Kiv::SetResult::unchanged) mtiStatusNotify(key);
//    Kiv::Ptr<Mpls::MtiStatus> old = mtiStatus_.remove(key);        // null when absent
// The map holds one reference per member; a member lives on while anybody else holds one. The
// table and its stale-tolerant iterators are those of Kiv::HashMap2018 (Kiv/HashTable.h): buckets
// by the top bits of the bit-reversed key hash, iteration in (rhash, insertion) order.
#pragma once
#include "Kiv/HashTable.h"
#include "Kiv/Ptr.h"

namespace Kiv {

template <typename K, typename T>
class HashMapNode : public HashTableNode {
public:
   HashMapNode(K const& key, Ptr<T> const& member) : key_(key), member_(member) {}
   K const& key() const noexcept { return key_; }
   Ptr<T> const& value() const noexcept { return member_; }
   Ptr<T> const& member() const noexcept { return member_; }
   void valueIs(Ptr<T> const& member) { member_ = member; }

private:
   K const key_;
   Ptr<T> member_;
};

template <typename K, typename T>
class HashMap {
   using Node = HashMapNode<K, T>;
   using Table = HashTable<Node, K>;

public:
   using KeyType = K;
   using MemberType = T;
   using Iterator = typename Table::template IteratorBase<false>;
   using IteratorConst = typename Table::template IteratorBase<true>;

   HashMap() = default;
   HashMap(HashMap&&) noexcept = default;
   HashMap& operator=(HashMap&&) noexcept = default;

   std::size_t size() const noexcept { return table_.size(); }
   bool empty() const noexcept { return table_.empty(); }

   Ptr<T> find(K const& key) const {
      Node const* n = table_.find(key);
      return n ? n->member() : Ptr<T>();
   }
   bool contains(K const& key) const { return table_.find(key) != nullptr; }

   // Insert-or-replace: the same member under the key changes nothing. A null member is refused
   // with Kiv::RangeException by the generated mutator before it gets here.
   SetResult set(K const& key, Ptr<T> const& member) {
      if (Node* n = table_.find(key)) {
         if (n->member() == member) return SetResult::unchanged;
         n->valueIs(member);
         return SetResult::changed;
      }
      table_.link(new Node(key, member));
      return SetResult::inserted;
   }

   // Removes the key and hands the member to the caller; null when absent.
   Ptr<T> remove(K const& key) {
      Node* n = table_.unlink(key);
      if (!n) return Ptr<T>();
      Ptr<T> member = n->member();
      delete n;
      return member;
   }
   // Releases every member without notifying anybody (destruction).
   void clear() { table_.clear(); }

   Iterator iterator() noexcept { return Iterator(&table_, table_.first()); }
   IteratorConst iterator() const noexcept { return IteratorConst(&table_, table_.first()); }
   IteratorConst iteratorConst() const noexcept { return iterator(); }
   Iterator iterator(K const& key) noexcept { return Iterator(&table_, table_.lowerBound(key)); }
   IteratorConst iterator(K const& key) const noexcept { return IteratorConst(&table_, table_.lowerBound(key)); }

   U64 version() const noexcept { return table_.version(); }

private:
   Table table_;
};

} // namespace Kiv
