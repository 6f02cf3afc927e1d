// Glima::GlimaBaseDummy: the stand-by implementation of a reading table front that is not attached
// to the writer's table. It answers every query as an empty table and owns the implementation that
// was attached before (which a front detaches and hands over), keeping it alive until the next
// attach replaces both; cleanup() reaches that previous implementation.
#pragma once
#include <memory>
#include <string>
#include "Glima/GlimaBase.h"
#include "Tolo/DebugHandler.h"

namespace Glima {

// The part that does not depend on the key and value types.
struct GlimaBaseDummyBase {
   [[noreturn]] static void anchorAssert(Tolo::Platform::DebugHandler& handler);
};

template <typename K, typename V, typename OpsT>
class GlimaBaseDummy : public Tolo::Debuggable, public GlimaBase<K, V, OpsT> {
public:
   using Base = GlimaBase<K, V, OpsT>;

   // `previous` may be null; the stand-by takes ownership of it (also when construction fails).
   // `localRoot` names the root path of a process-local table; reading fronts pass false.
   GlimaBaseDummy(Tolo::Platform::DebugHandler& handler, std::string const& tableName, OpsT const& ops,
                  Base* previous, bool localRoot)
      : Tolo::Debuggable(handler, "GlimaBaseDummy"), previous_(previous), ops_(ops), name_(tableName),
        root_(handler, tableName, !localRoot) {}
   // The previous implementation goes first, then the root path, the name and the bundle.
   ~GlimaBaseDummy() override { previous_.reset(); }

   Base* previous() const { return previous_.get(); }

   bool initialize() override {
      trace("initialize");
      return true;
   }
   void detach() override { trace("detach"); }
   void cleanup() override {
      trace("cleanup");
      if (previous_) previous_->cleanup();
   }
   bool validate() override {
      trace("validate");
      return true;
   }
   bool validateFiles() override {
      trace("validateFiles");
      return true;
   }
   V const* lookup(K const&, bool& found, void*) const override {
      trace("lookup");
      found = false;
      return &ops_.valueOps.defaultValue();
   }
   bool first(V& value, IterHint&) const override {
      trace("first");
      value = ops_.valueOps.defaultValue();
      return false;
   }
   bool next(K const&, V& value, IterHint& hint) const override {
      trace("next");
      first(value, hint);
      return false;
   }
   U32 members() const override {
      trace("members");
      return 0;
   }
   U32 minSize() const override {
      trace("minSize");
      return 0;
   }
   U32 maxSize() const override {
      trace("maxSize");
      return 0;
   }
   U32 capacity() const override {
      trace("capacity");
      return 0;
   }
   GlimaType type() const override {
      trace("type");
      return reader;
   }
   int mountStatus() const override {
      trace("mountStatus");
      return 0;
   }
   Reader::Counters readerCounters() const override {
      trace("readerCounters");
      return Reader::Counters();
   }
   RootPath rootPath() const override { return root_; }
   std::string glimaName() const override { return root_.glimaName(); }
   void validateVersionAnchor() const override { GlimaBaseDummyBase::anchorAssert(debugHandler()); }

private:
   void trace(char const* op) const {
      TOLO_DEBUG(debugHandler(), 5, "GlimaBaseDummy::" << op << "() " << name_);
   }

   std::unique_ptr<Base> previous_;
   OpsT ops_;
   std::string name_;
   RootPath root_;
};

} // namespace Glima
