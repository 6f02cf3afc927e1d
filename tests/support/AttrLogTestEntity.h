// A small entity with an attribute log, written by hand in the shape the generator gives every
// replicating entity: AttrLogTest::Settings with two scalars, an enumeration and two keyed
// collections (one of plain values, one of a value type), its observers and its
// Settings::KivNboAttrLogSa adapter over the framework's templates (Kiv/AttrLogAdapter.h).
//
//    258 enabled        bool
//    259 disabledIntf   Ulvix::IntfId -> bool
//    260 count          U32 (default 1)
//    261 range          Kiv::Name -> AttrLogTest::Range
//    262 mode           AttrLogTest::Mode (default uniform)
#pragma once
#include "Kiv/AttrLogAdapter.h"
#include "Kiv/AttrLogCodec.h"
#include "Kiv/Entity.h"
#include "Kiv/HashMap2018.h"
#include "Kiv/KivType.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/NotifieeList.h"
#include "Kiv/StreamAdapter.h"
#include "Kiv/ValueType.h"
#include "Ulvix/IntfId.h"

#include <string>
#include <vector>
#include "Ulvix/MplsLabel.h"

#include <array>
#include <tuple>

namespace AttrLogTest {

// Keeps five attributes on one entity and carries their changes to and from a record stream. A
// setter stores a changed value and notifies the observers; one of them is the adapter's inner
// notifiee, which forwards the call to the outer adapter, and that hands the attribute to the
// framework under its number. In the other direction, a received record is decoded by its number
// and applied through the same setters. The numbers tie together the collection traits, the
// receiving switch, the flow steps and the resync list, so a change to one has to be made in all
// of them.
enum Mode : unsigned { undefinedMode_ = 0, pipe_ = 1, uniform_ = 2 };

// A value type with the generated field lists.
class Range {
public:
   static constexpr char const kivTypeName[] = "AttrLogTest::Range";
   Range() = default;
   Range(Ulvix::MplsLabel base, U32 size) : base_(base), size_(size) {}
   Ulvix::MplsLabel base() const { return base_; }
   U32 size() const { return size_; }
   friend bool operator==(Range const& a, Range const& b) { return Kiv::ValueType::equal(a, b); }
   // Pairs each name with its member, while kivAttrLogFields below gives the encoding for the same
   // names in the same order. A new member needs an entry in both, and the array size of 2 grows
   // with it.
   static constexpr auto kivFields() {
      return std::make_tuple(Kiv::valueField("base", &Range::base_), Kiv::valueField("size", &Range::size_));
   }
   static constexpr std::array<Kiv::AttrLogField, 2> kivAttrLogFields{{
      {"base", Kiv::AttrLogEncoding::label},
      {"size", Kiv::AttrLogEncoding::u32},
   }};

private:
   Ulvix::MplsLabel base_;
   U32 size_ = 0;
};

class Settings : public Kiv::Entity {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;
   class Notifiee;
   class KivNboAttrLogSa;
   // Adds nothing to its base but a name of its own, so that each collection has a distinct node
   // type to pass to HashMap2018.
   class KivDisabledIntf : public Kiv::HashMap2018NodeExternKey<Ulvix::IntfId, bool> {
   public:
      using HashMap2018NodeExternKey::HashMap2018NodeExternKey;
   };
   class KivRange : public Kiv::HashMap2018NodeExternKey<Kiv::Name, Range> {
   public:
      using HashMap2018NodeExternKey::HashMap2018NodeExternKey;
   };

   static Kiv::KivType const _kivType;

   explicit Settings(Kiv::Name const& name) : Kiv::Entity(name) {}
   ~Settings() override;
   Kiv::NotifieeList** notifieeList() const override { return &kivNotifieeList_; }
   Kiv::KivType const* fwkType() const override { return &_kivType; }
   bool kivHasAttrLogInterface() const override { return true; }
   Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags, U32 number,
                                                            Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) override;
   static Kiv::Ptr<Kiv::Entity> kivNewEntityForAttrLog(Kiv::Ptr<Kiv::NboAttrLog::In> const& in, U32, U32);

   bool enabled() const { return enabled_; }
   void enabledIs(bool v);
   bool disabledIntf(Ulvix::IntfId const& k) const { return disabledIntf_.value(k); }
   std::size_t disabledIntfs() const { return disabledIntf_.size(); }
   bool disabledIntfHas(Ulvix::IntfId const& k) const { return disabledIntf_.contains(k); }
   // Notifies with the key alone; an observer that wants the value reads it back from the entity.
   // Storing the value a key already has stays silent.
   void disabledIntfIs(Ulvix::IntfId const& k, bool v) {
      if (disabledIntf_.set(k, v) != Kiv::SetResult::unchanged) disabledIntfNotify(k);
   }
   // Takes the key by value so that it is still valid for the notification after the entry is
   // gone, even if the caller passed a reference into that entry. The result is the removed value,
   // and it is false for an absent key as well, so disabledIntfHas has to be asked first where the
   // difference matters.
   bool disabledIntfDel(Ulvix::IntfId k) {
      bool old = false;
      if (disabledIntf_.remove(k, old)) disabledIntfNotify(k);
      return old;
   }
   void disabledIntfNotify(Ulvix::IntfId const& k);
   U32 count() const { return count_; }
   void countIs(U32 v);
   Range range(Kiv::Name const& k) const { return range_.value(k); }
   std::size_t ranges() const { return range_.size(); }
   bool rangeHas(Kiv::Name const& k) const { return range_.contains(k); }
   void rangeIs(Kiv::Name const& k, Range const& v) {
      if (range_.set(k, v) != Kiv::SetResult::unchanged) rangeNotify(k);
   }
   // Copies the key for the same reason as disabledIntfDel. An absent key gives a default Range of
   // size 0 and no notification.
   Range rangeDel(Kiv::Name k) {
      Range old;
      if (range_.remove(k, old)) rangeNotify(k);
      return old;
   }
   void rangeNotify(Kiv::Name const& k);
   Mode mode() const { return mode_; }
   void modeIs(Mode v);

private:
   bool enabled_ = false;
   Kiv::HashMap2018<KivDisabledIntf, Ulvix::IntfId, bool> disabledIntf_;
   // With this start value countIs(1) on a new entity returns early and notifies nobody, while
   // countIs(2) notifies once. The same holds for mode_ and uniform_.
   U32 count_ = 1;
   Kiv::HashMap2018<KivRange, Kiv::Name, Range> range_;
   Mode mode_ = uniform_;
   // Mutable because notifieeList() is const and still hands out a writable pointer to this list
   // head.
   mutable Kiv::NotifieeList* kivNotifieeList_ = nullptr;
};

class Settings::NotifieeConst : public Kiv::Entity::NotifieeConst {
public:
   // Pure, so the class stays abstract although its handlers all have empty bodies. It still needs
   // the definition below, since the destructor of a derived class calls it.
   ~NotifieeConst() override = 0;
   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override { kivNotifierIs<Settings>(n); }
   Settings const* notifier() const { return kivNotifier<Settings>(); }
   virtual void onEnabled() {}
   // Of the three handlers with this stem, the one with the key is what disabledIntfNotify calls,
   // once for each changed key.
   virtual void onDisabledIntf(Ulvix::IntfId) {}
   virtual void onDisabledIntfkivImmediate() {}
   virtual void onDisabledIntf() {}
   virtual void onCount() {}
   virtual void onRange(Kiv::Name) {}
   virtual void onRangekivImmediate() {}
   virtual void onRange() {}
   virtual void onMode() {}
};
inline Settings::NotifieeConst::~NotifieeConst() = default;

class Settings::Notifiee : public Settings::NotifieeConst {
public:
   ~Notifiee() override = default;
};

inline Settings::~Settings() {
   // The observer list goes first, while the attributes are still intact. The maps are then
   // cleared directly and not through the Del methods, so disabledIntfNotify and rangeNotify are
   // not called.
   Kiv::NotifieeList::destroy(kivNotifieeList_);
   disabledIntf_.clear();
   range_.clear();
}

inline void Settings::enabledIs(bool v) {
   if (enabled_ == v) return;
   // Stored before the notification because handlers read the value back from the entity: the
   // adapter's onEnabled writes kivEntity()->enabled(), which has to be the new value by then.
   enabled_ = v;
   Kiv::notify(kivNotifieeList_, &NotifieeConst::onEnabled);
}
inline void Settings::disabledIntfNotify(Ulvix::IntfId const& k) {
   // A lambda and not a member pointer as in enabledIs, because it has to carry the key to the
   // handler.
   Kiv::notify<NotifieeConst>(kivNotifieeList_, [&](NotifieeConst& n) { n.onDisabledIntf(k); });
}
inline void Settings::countIs(U32 v) {
   if (count_ == v) return;
   count_ = v;
   Kiv::notify(kivNotifieeList_, &NotifieeConst::onCount);
}
inline void Settings::rangeNotify(Kiv::Name const& k) {
   Kiv::notify<NotifieeConst>(kivNotifieeList_, [&](NotifieeConst& n) { n.onRange(k); });
}
inline void Settings::modeIs(Mode v) {
   if (mode_ == v) return;
   mode_ = v;
   Kiv::notify(kivNotifieeList_, &NotifieeConst::onMode);
}

inline Kiv::Ptr<Settings> settingsFactory(Kiv::Name const& name) { return Kiv::allocate<Settings>(name); }

// ---- the attribute-log adapter

class Settings::KivNboAttrLogSa : public Kiv::Entity::KivNboAttrLogSa {
public:
   class KivNboAttrLogSaAdapter_;
   class FlowOut;
   using EntityType = Settings;
   using Out = Kiv::NboAttrLog::Out;
   using In = Kiv::NboAttrLog::In;

   // Tells the framework's collection templates how to reach this attribute. set and del go
   // through the entity's own methods, so a change that arrives by record notifies the receiving
   // entity's observers as a local one does; members gives the bare map.
   struct KivCollDisabledIntf {
      using Key = Ulvix::IntfId;
      using Value = bool;
      static constexpr Kiv::AttributeId id = 259;
      static constexpr char const name[] = "disabledIntf";
      static auto& members(Settings& e) { return e.disabledIntf_; }
      static void set(Settings& e, Key const& k, Value v) { e.disabledIntfIs(k, v); }
      static void del(Settings& e, Key const& k) { e.disabledIntfDel(k); }
      static auto& dirty(FlowOut& fo);
   };
   struct KivCollRange {
      using Key = Kiv::Name;
      using Value = Range;
      static constexpr Kiv::AttributeId id = 261;
      static constexpr char const name[] = "range";
      static auto& members(Settings& e) { return e.range_; }
      static void set(Settings& e, Key const& k, Value const& v) { e.rangeIs(k, v); }
      static void del(Settings& e, Key const& k) { e.rangeDel(k); }
      static auto& dirty(FlowOut& fo);
   };

   KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<Settings> const& entity, U32 number,
                   Kiv::Ptr<Out> const& out);
   ~KivNboAttrLogSa() override;

   void hasNotificationActiveIs(bool active) override;
   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override;
   // Walks the same step table that the FlowOut constructor declares, so both work from one list
   // of attributes.
   Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId id) override {
      return Kiv::AttrLog::flowOutPass(*this, id, kivFlowSteps);
   }
   // The key type given to the template has to be that of the collection the flow stands at:
   // IntfId for 259, Name for 261. At another attribute, or with a null flow, there is nothing to
   // release.
   void freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& fo) override {
      if (!fo) return;
      if (fo->attrId() == 259) Kiv::NboAttrLog::kivFlowOutBookmarkDeq<Ulvix::IntfId>(fo);
      if (fo->attrId() == 261) Kiv::NboAttrLog::kivFlowOutBookmarkDeq<Kiv::Name>(fo);
   }
   void kivInstantiateSerialize() override { Kiv::StreamAdapter::kivInstantiateSerialize(); }
   Kiv::Entity const* kivNotifierEntity() const override { return kivEntity(); }
   Kiv::Entity* kivNotifierEntity() override { return kivEntity(); }
   void doSerializeOrphan() override {
      // The payload is the entity's name, the one string that kivNewEntityForAttrLog reads to
      // create the entity at the receiver.
      Kiv::AttrLog::writeOrphan(*this, "AttrLogTest::Settings",
                                [&](Out& o) { Kiv::NboAttrLog::write(o, kivEntity()->name()); });
   }
   void doHandleAttrDeserialization(Kiv::AttributeId id, bool flag, U32 number,
                                    Kiv::Ptr<In> const& in) override;
   void doHandleAttrTransaction(Kiv::AttributeId id, AttrTransactionType type, U32 number,
                                Kiv::NboAttrLog::FlowIn* flowIn) override;
   Kiv::Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Kiv::Ptr<Out> const& out, Kiv::ConnectDesc const& desc,
                                                bool skipFull, Kiv::AttributeId start) override;
   Kiv::Ptr<Kiv::StreamAdapter> cloneSa() override;
   // Lists the keyed collections but none of the scalars. The caller gets a bare pointer with no
   // length, so the closing 0 has to stay last.
   Kiv::AttributeId const* attrIdsReqSync() const override {
      static constexpr Kiv::AttributeId ids[] = {259, 261, 0};
      return ids;
   }
   void kivDoZombieReactors(bool zombie) override;

   // Reached in two ways: the inner notifiee forwards a change, and kivFlowSteps names it as the
   // step for 258. The lambda takes the value from the entity when it runs, so no copy from the
   // time of the change is kept.
   virtual void onEnabled() {
      Kiv::AttrLog::sendScalar(*this, 258, "enabled",
                               [&](Out& o) { Kiv::NboAttrLog::write(o, kivEntity()->enabled()); });
   }
   virtual void onDisabledIntf(Ulvix::IntfId k) { Kiv::AttrLog::onMember<KivCollDisabledIntf>(*this, k); }
   virtual void onCount() {
      Kiv::AttrLog::sendScalar(*this, 260, "count",
                               [&](Out& o) { Kiv::NboAttrLog::write(o, kivEntity()->count()); });
   }
   virtual void onRange(Kiv::Name k) { Kiv::AttrLog::onMember<KivCollRange>(*this, k); }
   virtual void onMode() {
      Kiv::AttrLog::sendScalar(*this, 262, "mode",
                               [&](Out& o) { Kiv::NboAttrLog::write(o, kivEntity()->mode()); });
   }
   bool kivHandleDisabledIntfSerializeColl() { return Kiv::AttrLog::collectionPass<KivCollDisabledIntf>(*this); }
   bool kivHandleRangeSerializeColl() { return Kiv::AttrLog::collectionPass<KivCollRange>(*this); }

   Settings* kivEntity() const;
   FlowOut* flowOut() const;
   KivNboAttrLogSaAdapter_* kivNotifiee() const { return inner_.ptr(); }
   void kivNotifieeForReactorIs(Kiv::Ptr<KivNboAttrLogSaAdapter_> const& inner);

   static Kiv::AttrLog::FlowStep<KivNboAttrLogSa> const kivFlowSteps[5];

private:
   // Owns the inner notifiee, which points back with the raw sa_. The destructor therefore has to
   // clear that pointer before it lets go.
   Kiv::Ptr<KivNboAttrLogSaAdapter_> inner_;
};

class Settings::KivNboAttrLogSa::KivNboAttrLogSaAdapter_ : public Settings::Notifiee {
public:
   // This object is the registered observer of the entity, while the outer adapter switches its
   // own registration off. A change thus comes in here and is forwarded, and does not reach the
   // outer adapter a second time.
   KivNboAttrLogSaAdapter_(Kiv::Ptr<Settings> const& entity, KivNboAttrLogSa* sa) : sa_(sa) {
      isRegisteredNotifieeIs(true);
      notifierIs(entity);
      isWeakNotifierIs(true);
   }
   ~KivNboAttrLogSaAdapter_() override = default;
   static Kiv::Ptr<KivNboAttrLogSaAdapter_> KivNboAttrLogSaAdapter_Is(Kiv::Ptr<Settings> const& e, KivNboAttrLogSa* sa) {
      return Kiv::allocate<KivNboAttrLogSaAdapter_>(e, sa);
   }
   void kivReactorAdapterIs(KivNboAttrLogSa* sa) { sa_ = sa; }
   Kiv::PtrInterface* kivReactor() const override { return sa_; }
   // Keeps the active flag equal in both objects, together with the outer method of the same name.
   // Each sets its own flag before it calls the other, and that ends the recursion: if the outer
   // goes from false to true, it calls this one, which sets its flag, finds the outer already true
   // and stops. Once marked for deletion, this object no longer passes the change on.
   void hasNotificationActiveIs(bool active) override {
      if (hasNotificationActive() == active) return;
      Settings::Notifiee::hasNotificationActiveIs(active);
      if (!kivMarkedForDeletion() && sa_ && sa_->hasNotificationActive() != active) sa_->hasNotificationActiveIs(active);
   }
   void onNotificationException() override { if (sa_) sa_->onNotificationException(); }
   void onZeroReferences() override {
      if (sa_) sa_->onZeroReferences();
      // Goes to the base method so that the outer adapter, which has just been told, is not called
      // back through the override above.
      if (hasNotificationActive()) Settings::Notifiee::hasNotificationActiveIs(false);
   }
   // The null test in this and the other forwarders covers the time after the outer adapter's
   // destructor has cleared sa_, when another Ptr may still keep this object alive.
   void onEnabled() override { if (sa_) sa_->onEnabled(); }
   void onDisabledIntf(Ulvix::IntfId k) override { if (sa_) sa_->onDisabledIntf(k); }
   void onCount() override { if (sa_) sa_->onCount(); }
   void onRange(Kiv::Name k) override { if (sa_) sa_->onRange(k); }
   void onMode() override { if (sa_) sa_->onMode(); }
   void kivDoZombieReactors(bool zombie) {
      // Active has to be the opposite of zombie: with zombie true and the flag still true, true !=
      // false holds and the flag is turned off. The base method is used so that the outer
      // adapter's flag stays as it is.
      if (notifier() && hasNotificationActive() != !zombie) Settings::Notifiee::hasNotificationActiveIs(!zombie);
      kivMarkedForDeletionIs(zombie);
   }

private:
   // Not owned. Null once the outer adapter has been destroyed.
   KivNboAttrLogSa* sa_;
};

class Settings::KivNboAttrLogSa::FlowOut : public Kiv::NboAttrLog::FlowOut {
public:
   class KivKivIsDisabledIntfDirty : public Kiv::HashMap2018NodeExternKey<Ulvix::IntfId, bool> {
   public:
      using HashMap2018NodeExternKey::HashMap2018NodeExternKey;
   };
   class KivKivIsRangeDirty : public Kiv::HashMap2018NodeExternKey<Kiv::Name, bool> {
   public:
      using HashMap2018NodeExternKey::HashMap2018NodeExternKey;
   };
   FlowOut(Kiv::Ptr<Out> const& out, Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc, bool skipFull,
           Kiv::AttributeId start)
      : Kiv::NboAttrLog::FlowOut(out, sa, desc, skipFull, start) {
      Kiv::AttrLog::flowOutDeclare(*this, KivNboAttrLogSa::kivFlowSteps);
   }
   ~FlowOut() override {
      kivIsRangeDirty_.clear();
      kivIsDisabledIntfDirty_.clear();
   }
   bool hasDirtyCollKeys() const override { return !kivIsDisabledIntfDirty_.empty() || !kivIsRangeDirty_.empty(); }
   void kivIsDisabledIntfDirtyIs(Ulvix::IntfId const& k, bool v) { kivIsDisabledIntfDirty_.set(k, v); }
   // Returns the value the key was marked with, or false if it was not in the map.
   bool kivIsDisabledIntfDirtyDel(Ulvix::IntfId const& k) {
      bool v = false;
      kivIsDisabledIntfDirty_.remove(k, v);
      return v;
   }
   void kivIsRangeDirtyIs(Kiv::Name const& k, bool v) { kivIsRangeDirty_.set(k, v); }
   bool kivIsRangeDirtyDel(Kiv::Name const& k) {
      bool v = false;
      kivIsRangeDirty_.remove(k, v);
      return v;
   }

   // Both maps belong to one flow, so keys pending on one output are kept apart from those of
   // another. The dirty() functions of the collection traits return them by reference.
   Kiv::HashMap2018<KivKivIsDisabledIntfDirty, Ulvix::IntfId, bool> kivIsDisabledIntfDirty_;
   Kiv::HashMap2018<KivKivIsRangeDirty, Kiv::Name, bool> kivIsRangeDirty_;
};

// Defined only here because FlowOut is still incomplete where the traits declare the function. The
// auto return type is known from this body onwards, so the definition has to come before code that
// uses the result.
inline auto& Settings::KivNboAttrLogSa::KivCollDisabledIntf::dirty(FlowOut& fo) { return fo.kivIsDisabledIntfDirty_; }
inline auto& Settings::KivNboAttrLogSa::KivCollRange::dirty(FlowOut& fo) { return fo.kivIsRangeDirty_; }

// Each row fills one of the two pointers and leaves the other null: a send handler for a scalar, a
// serialising pass for a collection. Rows stand in ascending order of number. A new attribute
// needs its row here and a larger array size in both the declaration and this definition.
inline Kiv::AttrLog::FlowStep<Settings::KivNboAttrLogSa> const Settings::KivNboAttrLogSa::kivFlowSteps[5] = {
   {258, &KivNboAttrLogSa::onEnabled, nullptr},
   {259, nullptr, &KivNboAttrLogSa::kivHandleDisabledIntfSerializeColl},
   {260, &KivNboAttrLogSa::onCount, nullptr},
   {261, nullptr, &KivNboAttrLogSa::kivHandleRangeSerializeColl},
   {262, &KivNboAttrLogSa::onMode, nullptr},
};

inline Settings::KivNboAttrLogSa::KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<Settings> const& entity, U32 number,
                                                  Kiv::Ptr<Out> const& out)
   : Kiv::Entity::KivNboAttrLogSa(flags, number, out) {
   // Has to come before notifierIs below, which forwards to inner_, and before any use of
   // kivEntity(), which finds the entity through inner_ alone.
   inner_ = KivNboAttrLogSaAdapter_::KivNboAttrLogSaAdapter_Is(entity, this);
   if (flags.has(weakReference)) isWeakNotifierIs(true);
   isRegisteredNotifieeIs(false);
   notifierIs(entity);
}

inline Settings::KivNboAttrLogSa::~KivNboAttrLogSa() {
   // Done while inner_ still exists, since kivEntity() returns null without it and the test would
   // then fail.
   if (isWeakNotifier() && kivEntity()) isWeakNotifierIs(false);
   if (inner_) {
      // Others may hold a Ptr to the inner object, so letting go of it need not destroy it. It is
      // therefore unregistered, detached from the entity and cut off from this adapter first, and
      // a late call finds sa_ null.
      inner_->isRegisteredNotifieeIs(false);
      inner_->notifierIs(nullptr);
      inner_->kivReactorAdapterIs(nullptr);
      inner_ = nullptr;
   }
}

inline void Settings::KivNboAttrLogSa::hasNotificationActiveIs(bool active) {
   if (hasNotificationActive() == active) return;
   Kiv::Entity::KivNboAttrLogSa::hasNotificationActiveIs(active);
   // The second half of the pair described at the inner method. The comparison keeps the two from
   // calling each other without end.
   if (inner_ && inner_->hasNotificationActive() != active) inner_->hasNotificationActiveIs(active);
}

inline void Settings::KivNboAttrLogSa::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) {
   // The inner object moves to the new entity first, because kivEntity() answers from it. The
   // registration is switched off again at the end, so that this adapter stays out of the direct
   // notifications.
   if (inner_) inner_->notifierIs(n);
   kivNotifierIs<Settings>(n);
   isRegisteredNotifieeIs(false);
}

// The inner notifiee holds the entity as const, but received records have to change it, hence the
// cast. The result is null without an inner object or when that has no entity, so callers that
// apply changes test it.
inline Settings* Settings::KivNboAttrLogSa::kivEntity() const {
   return inner_ ? const_cast<Settings*>(inner_->notifier()) : nullptr;
}

inline Settings::KivNboAttrLogSa::FlowOut* Settings::KivNboAttrLogSa::flowOut() const {
   // The downcast rests on flowOutIs, which allocates this class's own FlowOut.
   return static_cast<FlowOut*>(Kiv::StreamAdapter::flowOut());
}

inline void Settings::KivNboAttrLogSa::kivNotifieeForReactorIs(Kiv::Ptr<KivNboAttrLogSaAdapter_> const& inner) {
   inner_ = inner;
}

inline void Settings::KivNboAttrLogSa::doHandleAttrDeserialization(Kiv::AttributeId id, bool flag, U32 number,
                                                                   Kiv::Ptr<In> const& in) {
   // Runs before anything is read from the payload, for every number including those passed on to
   // the base.
   Kiv::AttrLog::receiveGate(*this, id);
   Settings* e = kivEntity();
   switch (id) {
   // The value is read even if the entity is gone, so that the payload is used up either way; only
   // the setter call depends on e.
   case 258: { bool const v = Kiv::AttrLog::receiveScalar<bool>(*in); if (e) e->enabledIs(v); return; }
   case 259: Kiv::AttrLog::receiveMember<KivCollDisabledIntf>(*this, *in, false); return;
   // A negative number marks the removal of a key: 259 sets an entry of disabledIntf, -259 deletes
   // one. The last argument tells receiveMember which of the two it is.
   case -259: Kiv::AttrLog::receiveMember<KivCollDisabledIntf>(*this, *in, true); return;
   case 260: { U32 const v = Kiv::AttrLog::receiveScalar<U32>(*in); if (e) e->countIs(v); return; }
   case 261: Kiv::AttrLog::receiveMember<KivCollRange>(*this, *in, false); return;
   case -261: Kiv::AttrLog::receiveMember<KivCollRange>(*this, *in, true); return;
   case 262: { U32 const v = Kiv::AttrLog::receiveScalar<U32>(*in); if (e) e->modeIs(Mode(v)); return; }
   default: doBaseKivNboAttrLogSaMsg(id, flag, number, in);
   }
}

inline void Settings::KivNboAttrLogSa::doHandleAttrTransaction(Kiv::AttributeId id, AttrTransactionType type,
                                                               U32 number, Kiv::NboAttrLog::FlowIn* flowIn) {
   switch (id) {
   case 259: Kiv::AttrLog::transaction<KivCollDisabledIntf>(*this, type); return;
   case 261: Kiv::AttrLog::transaction<KivCollRange>(*this, type); return;
   // Scalars have no transaction handling of their own here and go to the base along with unknown
   // numbers.
   default: Kiv::StreamAdapter::doHandleAttrTransaction(id, type, number, flowIn);
   }
}

inline Kiv::Ptr<Kiv::NboAttrLog::FlowOut> Settings::KivNboAttrLogSa::flowOutIs(Kiv::Ptr<Out> const& out,
                                                                             Kiv::ConnectDesc const& desc,
                                                                             bool skipFull, Kiv::AttributeId start) {
   return Kiv::allocate<FlowOut>(out, this, desc, skipFull, start);
}

inline Kiv::Ptr<Kiv::StreamAdapter> Settings::KivNboAttrLogSa::cloneSa() {
   // Without a demuxer the clone gets an empty output pointer.
   Kiv::Ptr<Out> out = demuxer() ? demuxer()->out() : Kiv::Ptr<Out>();
   // Only the notification bits of the flags are carried over, and the clone starts with the
   // number 1 whatever this adapter was given.
   return Kiv::allocate<KivNboAttrLogSa>(Kiv_BitSet(flags().value & notificationBitMask()),
                                         Kiv::Ptr<Settings>(kivEntity()), 1, out);
}

inline void Settings::KivNboAttrLogSa::kivDoZombieReactors(bool zombie) {
   // A repeated call with the same state does nothing. On a change, the inner object is switched
   // first and this adapter's own mark follows.
   if (kivMarkedForDeletion() == zombie) return;
   if (inner_) inner_->kivDoZombieReactors(zombie);
   kivMarkedForDeletionIs(zombie);
}

inline Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Settings::kivNboAttrLogSaIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags, U32 number,
                                                                         Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
   if (!out) return nullptr;
   // An adapter already present for this output is reused: it takes the new flags, and the number
   // passed in is ignored.
   if (Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa = kivNboAttrLogSa(out)) {
      sa->notificationFlagsIs(flags);
      return sa;
   }
   Kiv::Ptr<KivNboAttrLogSa> sa = Kiv::allocate<KivNboAttrLogSa>(flags, Kiv::Ptr<Settings>(this), number, out);
   // Called once the constructor has finished and a Ptr holds the object, so virtual calls made
   // from it reach the complete class.
   sa->kivOnInit();
   return sa;
}

inline Kiv::Ptr<Kiv::Entity> Settings::kivNewEntityForAttrLog(Kiv::Ptr<Kiv::NboAttrLog::In> const& in, U32, U32) {
   return settingsFactory(Kiv::Name(in->nextString()));
}

// The entries are positional, so the nulls have to keep their places. The factory is stored under
// the general type KivFn and has to be cast back to its real signature before it is called.
inline Kiv::KivType const Settings::_kivType = {
   "AttrLogTest::Settings", &Kiv::Entity::_kivType, nullptr, nullptr,
   nullptr, reinterpret_cast<Kiv::KivFn>(&Settings::kivNewEntityForAttrLog), nullptr, nullptr, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<Settings>(), 0, Kiv::KindWord::entityWithAttrLog,
};

// Records every handler call of a Settings, in order, as text.
class SettingsRecorder : public Settings::NotifieeConst {
public:
   explicit SettingsRecorder(Kiv::Ptr<Settings> const& s) {
      notifierIs(s);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
   }
   ~SettingsRecorder() override { isRegisteredNotifieeIs(false); }
   void onEnabled() override { events.push_back("enabled"); }
   void onDisabledIntf(Ulvix::IntfId k) override { events.push_back("disabledIntf " + k.stringValue().str()); }
   void onCount() override { events.push_back("count"); }
   void onRange(Kiv::Name k) override { events.push_back("range " + k.str()); }
   void onMode() override { events.push_back("mode"); }
   // A key is recorded but not what happened to it: setting a new range r1 and then deleting it
   // gives "range r1" twice.
   std::vector<std::string> events;
};

} // namespace AttrLogTest
