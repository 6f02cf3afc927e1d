// Kiv::RbTreeMap<Node, K, V>: the framework's ordered map (members in the key's operator< order).
//
// Generated value types with an ordered collection nest a node class named Kiv + the attribute
// and hold the map over it:
//    class KivVia : public Kiv::RbTreeMapNode<Mpls::Via, int> {
//       KIV_ALLOC_TRACKED()
//    public:
//       using RbTreeMapNode::RbTreeMapNode;
//    };
//    Kiv::RbTreeMap<KivVia, Mpls::Via, int> via_;
// Nodes are counted framework objects built with Kiv::allocate (so each node class counts its
// allocations in its own tracker); the key of a node is fixed once it exists. Copying a map copies
// every member into new nodes; two maps are equal when they hold equal (key, value) sequences.
// Iterators hold their node and are stale-tolerant: after a change of the map they find their
// place again by key; once their member is removed they stand on the member that followed it
// (++ then stays there).
#pragma once
#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/HashTable.h"   // SetResult

#include <set>
#include <utility>

namespace Kiv {

template <typename K, typename V>
class RbTreeMapNode : public PtrInterface {
public:
   using KeyType = K;
   using ValueType = V;

   RbTreeMapNode(K const& key, V const& value) : key_(key), value_(value) {}

   K const& key() const noexcept { return key_; }
   V const& value() const noexcept { return value_; }
   V& value() noexcept { return value_; }
   void valueIs(V const& value) { value_ = value; }
   bool kivInMap() const noexcept { return inMap_; }

private:
   template <typename, typename, typename> friend class RbTreeMap;
   K const key_;
   V value_;
   bool inMap_ = false;
};

template <typename Node, typename K, typename V>
class RbTreeMap {
   struct Less {
      using is_transparent = void;
      bool operator()(Ptr<Node> const& a, Ptr<Node> const& b) const { return a->key() < b->key(); }
      bool operator()(Ptr<Node> const& a, K const& b) const { return a->key() < b; }
      bool operator()(K const& a, Ptr<Node> const& b) const { return a < b->key(); }
   };
   using Set = std::set<Ptr<Node>, Less>;

public:
   using NodeType = Node;
   using KeyType = K;
   using ValueType = V;

   RbTreeMap() = default;
   RbTreeMap(RbTreeMap const& o) { *this = o; }
   RbTreeMap& operator=(RbTreeMap const& o) {
      if (this == &o) return *this;
      clear();
      for (Ptr<Node> const& n : o.set_) link(n->key(), n->value());
      return *this;
   }
   RbTreeMap(RbTreeMap&& o) noexcept { swap(o); }
   RbTreeMap& operator=(RbTreeMap&& o) noexcept { RbTreeMap(std::move(o)).swap(*this); return *this; }
   ~RbTreeMap() { clear(); }

   void swap(RbTreeMap& o) noexcept {
      set_.swap(o.set_);
      ++version_;
      ++o.version_;
   }

   std::size_t size() const noexcept { return set_.size(); }
   bool empty() const noexcept { return set_.empty(); }
   // Changes with every insertion and removal.
   U64 version() const noexcept { return version_; }

   Node* find(K const& key) const {
      auto i = set_.find(key);
      return i == set_.end() ? nullptr : i->ptr();
   }
   bool contains(K const& key) const { return set_.find(key) != set_.end(); }
   V value(K const& key) const {
      Node* n = find(key);
      return n ? n->value() : V();
   }

   SetResult set(K const& key, V const& value) {
      if (Node* n = find(key)) {
         if (n->value() == value) return SetResult::unchanged;
         n->valueIs(value);
         return SetResult::changed;
      }
      link(key, value);
      return SetResult::inserted;
   }
   // The node under the key, inserted with `initial` when absent.
   Node* findOrInsert(K const& key, V const& initial = V()) {
      if (Node* n = find(key)) return n;
      return link(key, initial);
   }

   bool remove(K const& key, V& removed) {
      auto i = set_.find(key);
      if (i == set_.end()) return false;
      Ptr<Node> n = *i;
      set_.erase(i);
      n->inMap_ = false;
      ++version_;
      removed = n->value();
      return true;
   }
   bool remove(K const& key) {
      V ignored;
      return remove(key, ignored);
   }
   void clear() {
      Set old;
      old.swap(set_);
      ++version_;
      for (Ptr<Node> const& n : old) n->inMap_ = false;
   }

   friend bool operator==(RbTreeMap const& a, RbTreeMap const& b) {
      if (a.size() != b.size()) return false;
      for (auto i = a.set_.begin(), j = b.set_.begin(); i != a.set_.end(); ++i, ++j) {
         if (!((*i)->key() == (*j)->key()) || !((*i)->value() == (*j)->value())) return false;
      }
      return true;
   }

   template <bool Const>
   class IteratorBase {
   public:
      using NodeType = std::conditional_t<Const, Node const, Node>;

      IteratorBase() = default;
      IteratorBase(RbTreeMap const* map, Node* node) : map_(map) { adopt(node); }
      template <bool C = Const, typename = std::enable_if_t<C>>
      IteratorBase(IteratorBase<false> const& o)
         : map_(o.map_), node_(o.node_), version_(o.version_), ahead_(o.ahead_) {}

      NodeType* ptr() const { sync(); return node_.ptr(); }
      NodeType* operator->() const { return ptr(); }
      NodeType& operator*() const { return *ptr(); }
      explicit operator bool() const { return ptr() != nullptr; }
      bool isNull() const { return ptr() == nullptr; }
      IteratorBase& operator++() {
         sync();
         if (ahead_) {
            ahead_ = false;
         } else if (node_) {
            auto i = map_->set_.upper_bound(node_->key());
            node_ = i == map_->set_.end() ? nullptr : i->ptr();
         }
         version_ = map_ ? map_->version_ : 0;
         return *this;
      }
      friend bool operator==(IteratorBase const& a, IteratorBase const& b) { return a.ptr() == b.ptr(); }

   private:
      template <bool> friend class IteratorBase;
      void adopt(Node* n) {
         node_ = n;
         ahead_ = false;
         version_ = map_ ? map_->version_ : 0;
      }
      void sync() const {
         if (!map_ || !node_ || version_ == map_->version_) return;
         version_ = map_->version_;
         if (node_->kivInMap() && map_->find(node_->key()) == node_.ptr()) return;
         // Removed: stand on the first member after its key.
         auto i = map_->set_.upper_bound(node_->key());
         node_ = i == map_->set_.end() ? nullptr : i->ptr();
         ahead_ = node_ != nullptr;
      }

      RbTreeMap const* map_ = nullptr;
      mutable Ptr<Node> node_;
      mutable U64 version_ = 0;
      mutable bool ahead_ = false;
   };
   using Iterator = IteratorBase<false>;
   using IteratorConst = IteratorBase<true>;

   Iterator iterator() { return Iterator(this, firstNode()); }
   IteratorConst iterator() const { return IteratorConst(this, firstNode()); }
   IteratorConst iteratorConst() const { return iterator(); }
   // Positioned at the key, or at the first member after it.
   Iterator iterator(K const& key) { return Iterator(this, lowerNode(key)); }
   IteratorConst iterator(K const& key) const { return IteratorConst(this, lowerNode(key)); }

private:
   Node* firstNode() const { return set_.empty() ? nullptr : set_.begin()->ptr(); }
   Node* lowerNode(K const& key) const {
      auto i = set_.lower_bound(key);
      return i == set_.end() ? nullptr : i->ptr();
   }
   Node* link(K const& key, V const& value) {
      Ptr<Node> n = allocate<Node>(key, value);
      n->inMap_ = true;
      set_.insert(n);
      ++version_;
      return n.ptr();
   }

   Set set_;
   U64 version_ = 0;
};

} // namespace Kiv
