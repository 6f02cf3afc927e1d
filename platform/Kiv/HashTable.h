// Kiv::HashTable: the chained hash table under Kiv::HashMap2018 and Kiv::HashMap.
//
// Generated code does not use it directly. The table links nodes that derive from
// Kiv::HashTableNode and have `K const& key() const`. Layout and rules:
//  - the bucket count is a power of two; a node with key hash h sits in the bucket given by the
//    top bits of rhash = bitReverse(h), i.e. by h modulo the bucket count, bit-reversed;
//  - each bucket's chain is sorted by (rhash, insertion sequence), so the whole table is one
//    sequence sorted by (rhash, sequence) whatever the bucket count: iteration order depends only
//    on the keys' hashes and the order in which they were inserted, never on addresses, growth
//    or shrinking;
//  - iterators are stale-tolerant: an iterator remembers the (rhash, sequence) of its member and
//    the table's change counter; after any change it finds its place again, so removing the member
//    it stands on (or any other), inserting, growing or shrinking never invalidates it. Once its
//    member is removed, the iterator stands on the member that followed it; ++ then stays there
//    (that member has not been visited yet).
//
// Key hashes come from kivKeyHash: the key's own hash() when it has one, otherwise Kiv::Hash over
// the little-endian bytes of an integral or enumeration key.
#pragma once
#include "Kiv/Hash.h"
#include "Kiv/Types.h"

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace Kiv {

template <typename K>
U32 kivKeyHash(K const& key) {
   if constexpr (requires { { key.hash() } -> std::convertible_to<U32>; }) {
      return static_cast<U32>(key.hash());
   } else if constexpr (std::is_enum_v<K>) {
      return kivKeyHash(static_cast<std::underlying_type_t<K>>(key));
   } else if constexpr (std::is_same_v<K, bool>) {
      Hash h;
      h.mix(key);
      return h.result();
   } else if constexpr (std::is_integral_v<K>) {
      Hash h;
      if constexpr (sizeof(K) <= 4) {
         h.mix(static_cast<U32>(key));
      } else {
         h.mix(static_cast<U64>(key));
      }
      return h.result();
   } else {
      static_assert(sizeof(K) == 0, "key type has no hash()");
   }
}

// The framework links of a node of a hash table.
class HashTableNode {
public:
   HashTableNode() = default;
   HashTableNode(HashTableNode const&) : HashTableNode() {}
   HashTableNode& operator=(HashTableNode const&) { return *this; }

   // The attribute log's replica marks (a full copy marks all members first, then drops what the
   // peer did not send again).
   bool kivMarkedForDeletion() const noexcept { return kivMarked_; }
   void kivMarkedForDeletionIs(bool marked) noexcept { kivMarked_ = marked; }

private:
   template <typename, typename> friend class HashTable;
   HashTableNode* kivNext_ = nullptr;
   U64 kivSeq_ = 0;
   U32 kivRhash_ = 0;
   bool kivMarked_ = false;
};

template <typename Node, typename K>
class HashTable {
public:
   static constexpr unsigned minShift = 3;   // 8 buckets once the table holds anything

   HashTable() = default;
   HashTable(HashTable const&) = delete;
   HashTable& operator=(HashTable const&) = delete;
   HashTable(HashTable&& o) noexcept { swap(o); }
   HashTable& operator=(HashTable&& o) noexcept { HashTable(std::move(o)).swap(*this); return *this; }
   ~HashTable() { clear(); }

   std::size_t size() const noexcept { return count_; }
   bool empty() const noexcept { return count_ == 0; }
   std::size_t buckets() const noexcept { return buckets_.size(); }
   // Changes with every insertion, removal, growth and shrink.
   U64 version() const noexcept { return version_; }

   Node* find(K const& key) const {
      if (!count_) return nullptr;
      return find(key, kivKeyHash(key));
   }
   // The same for a caller that has the key's hash (kivKeyHash(key)) already.
   Node* find(K const& key, U32 hash) const {
      if (!count_) return nullptr;
      U32 const rh = bitReverse(hash);
      for (HashTableNode* n = buckets_[bucketOf(rh)]; n && n->kivRhash_ <= rh; n = n->kivNext_) {
         if (n->kivRhash_ == rh && static_cast<Node*>(n)->key() == key) return static_cast<Node*>(n);
      }
      return nullptr;
   }

   // Links a node whose key is not in the table yet; the table owns it from now on.
   Node* link(Node* node) { return link(node, kivKeyHash(node->key())); }
   // The same with the node's key hash (kivKeyHash(node->key())).
   Node* link(Node* node, U32 hash) {
      if (buckets_.empty()) buckets_.assign(std::size_t{1} << minShift, nullptr), shift_ = minShift;
      HashTableNode* n = node;
      n->kivRhash_ = bitReverse(hash);
      n->kivSeq_ = ++seq_;
      insertSorted(n);
      ++count_;
      ++version_;
      if (count_ > buckets_.size()) resize(shift_ + 1);
      return node;
   }

   // Unlinks the node with the key and hands it to the caller; null when absent.
   Node* unlink(K const& key) {
      if (!count_) return nullptr;
      U32 const rh = bitReverse(kivKeyHash(key));
      HashTableNode** at = &buckets_[bucketOf(rh)];
      for (; *at && (*at)->kivRhash_ <= rh; at = &(*at)->kivNext_) {
         HashTableNode* n = *at;
         if (n->kivRhash_ != rh || !(static_cast<Node*>(n)->key() == key)) continue;
         *at = n->kivNext_;
         n->kivNext_ = nullptr;
         --count_;
         ++version_;
         if (shift_ > minShift && count_ < buckets_.size() / 4) resize(shift_ - 1);
         return static_cast<Node*>(n);
      }
      return nullptr;
   }

   // Deletes every node, without telling anybody.
   // The table is empty before the first node goes, so code run by a node's destruction (a
   // released member) finds a consistent, empty table.
   void clear() {
      std::vector<HashTableNode*> old;
      old.swap(buckets_);
      shift_ = 0;
      count_ = 0;
      ++version_;
      for (HashTableNode* head : old) {
         while (head) {
            HashTableNode* n = head;
            head = n->kivNext_;
            delete static_cast<Node*>(n);
         }
      }
   }

   void swap(HashTable& o) noexcept {
      buckets_.swap(o.buckets_);
      std::swap(shift_, o.shift_);
      std::swap(count_, o.count_);
      std::swap(seq_, o.seq_);
      std::swap(version_, o.version_);
      ++version_;
      ++o.version_;
   }

   // The first node in iteration order, or null.
   Node* first() const { return scanFrom(0); }
   // The node after `node` in iteration order, or null.
   Node* next(Node const* node) const {
      HashTableNode const* n = node;
      if (n->kivNext_) return static_cast<Node*>(n->kivNext_);
      return scanFrom(bucketOf(n->kivRhash_) + 1);
   }
   // The first node at or after the place (rhash, seq) in iteration order, or null.
   Node* lowerBound(U32 rh, U64 seq) const {
      if (!count_) return nullptr;
      std::size_t b = bucketOf(rh);
      for (HashTableNode* n = buckets_[b]; n; n = n->kivNext_) {
         if (n->kivRhash_ > rh || (n->kivRhash_ == rh && n->kivSeq_ >= seq)) return static_cast<Node*>(n);
      }
      return scanFrom(b + 1);
   }
   // The node with the key, or the first node after the key's place; null at the end.
   Node* lowerBound(K const& key) const {
      if (Node* n = find(key)) return n;
      return lowerBound(bitReverse(kivKeyHash(key)), ~U64{0});
   }

   static U32 rhashOf(Node const* n) noexcept { return static_cast<HashTableNode const*>(n)->kivRhash_; }
   static U64 seqOf(Node const* n) noexcept { return static_cast<HashTableNode const*>(n)->kivSeq_; }

   // A stale-tolerant position in the table (see the file comment).
   template <bool Const>
   class IteratorBase {
   public:
      using NodeType = std::conditional_t<Const, Node const, Node>;

      IteratorBase() = default;
      IteratorBase(HashTable const* table, Node* node) : table_(table) { adopt(node); }
      template <bool C = Const, typename = std::enable_if_t<C>>
      IteratorBase(IteratorBase<false> const& o)
         : table_(o.table_), node_(o.node_), rhash_(o.rhash_), seq_(o.seq_), version_(o.version_),
           ahead_(o.ahead_) {}

      NodeType* ptr() const { sync(); return node_; }
      NodeType* operator->() const { return ptr(); }
      NodeType& operator*() const { return *ptr(); }
      explicit operator bool() const { return ptr() != nullptr; }
      bool isNull() const { return ptr() == nullptr; }
      IteratorBase& operator++() {
         sync();
         if (ahead_) {
            ahead_ = false;
         } else if (node_) {
            node_ = table_->next(node_);
         }
         adopt(node_);
         return *this;
      }
      friend bool operator==(IteratorBase const& a, IteratorBase const& b) { return a.ptr() == b.ptr(); }

   private:
      template <bool> friend class IteratorBase;
      void adopt(Node* n) {
         node_ = n;
         ahead_ = false;
         if (table_) version_ = table_->version();
         if (n) {
            rhash_ = rhashOf(n);
            seq_ = seqOf(n);
         }
      }
      void sync() const {
         if (!table_ || !node_ || version_ == table_->version()) return;
         Node* n = table_->lowerBound(rhash_, seq_);
         ahead_ = !(n && rhashOf(n) == rhash_ && seqOf(n) == seq_);
         node_ = n;
         version_ = table_->version();
      }

      HashTable const* table_ = nullptr;
      mutable Node* node_ = nullptr;
      U32 rhash_ = 0;
      U64 seq_ = 0;
      mutable U64 version_ = 0;
      mutable bool ahead_ = false;
   };

private:
   std::size_t bucketOf(U32 rh) const noexcept {
      return shift_ ? static_cast<std::size_t>(rh >> (32 - shift_)) : 0;
   }
   Node* scanFrom(std::size_t b) const {
      for (; b < buckets_.size(); ++b) {
         if (buckets_[b]) return static_cast<Node*>(buckets_[b]);
      }
      return nullptr;
   }
   void insertSorted(HashTableNode* n) {
      HashTableNode** at = &buckets_[bucketOf(n->kivRhash_)];
      while (*at && (*at)->kivRhash_ <= n->kivRhash_) at = &(*at)->kivNext_;
      n->kivNext_ = *at;
      *at = n;
   }
   void resize(unsigned shift) {
      std::vector<HashTableNode*> old(std::size_t{1} << shift, nullptr);
      old.swap(buckets_);
      shift_ = shift;
      ++version_;
      // Walking the old buckets in order visits nodes in table order; appending keeps each new
      // chain sorted.
      std::vector<HashTableNode**> tails(buckets_.size());
      for (std::size_t i = 0; i < buckets_.size(); ++i) tails[i] = &buckets_[i];
      for (HashTableNode* head : old) {
         while (head) {
            HashTableNode* n = head;
            head = n->kivNext_;
            std::size_t b = bucketOf(n->kivRhash_);
            n->kivNext_ = nullptr;
            *tails[b] = n;
            tails[b] = &n->kivNext_;
         }
      }
   }

   std::vector<HashTableNode*> buckets_;
   unsigned shift_ = 0;
   std::size_t count_ = 0;
   U64 seq_ = 0;
   U64 version_ = 0;
};

// How a map's insert-or-update went.
enum class SetResult { unchanged, changed, inserted };

} // namespace Kiv
