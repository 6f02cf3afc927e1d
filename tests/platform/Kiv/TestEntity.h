// A hand-written entity in the shape the generator emits, used by the framework's own tests:
// one scalar (flag), one keyed collection (item: Kiv::Name to U32) and the two observer classes.
#pragma once
#include "Kiv/Entity.h"
#include "Kiv/HashMap2018.h"
#include "Kiv/NotifieeList.h"

#include <functional>
#include <string>
#include <vector>

namespace KivTest {

class Widget : public Kiv::Entity {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;
   class KivItem : public Kiv::HashMap2018NodeExternKey<Kiv::Name, U32> {
   public:
      using HashMap2018NodeExternKey::HashMap2018NodeExternKey;
   };

   explicit Widget(Kiv::Name const& name) : Kiv::Entity(name) {}
   ~Widget() override {
      Kiv::NotifieeList::destroy(kivNotifieeList_);
      item_.clear();
   }
   Kiv::NotifieeList** notifieeList() const override { return &kivNotifieeList_; }

   bool flag() const { return flag_; }
   void flagIs(bool v);

   U32 item(Kiv::Name const& k) const { return item_.value(k); }
   std::size_t itemCount() const { return item_.size(); }
   void itemIs(Kiv::Name const& k, U32 v) {
      if (item_.set(k, v) != Kiv::SetResult::unchanged) itemNotify(k);
   }
   U32 itemDel(Kiv::Name k) {   // by value: the removed node takes its key along
      U32 old{};
      if (item_.remove(k, old)) itemNotify(k);
      return old;
   }
   void itemDelAll() {
      for (auto i = item_.iterator(); i; ++i) itemDel(i->key());
   }
   void itemNotify(Kiv::Name const& k);
   Kiv::HashMap2018<KivItem, Kiv::Name, U32> const& items() const { return item_; }

private:
   bool flag_ = false;
   Kiv::HashMap2018<KivItem, Kiv::Name, U32> item_;
   mutable Kiv::NotifieeList* kivNotifieeList_ = nullptr;
};

class Widget::NotifieeConst : public Kiv::Entity::NotifieeConst {
public:
   ~NotifieeConst() override = 0;
   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override { kivNotifierIs<Widget>(n); }
   Widget const* notifier() const { return kivNotifier<Widget>(); }
   virtual void onFlag() {}
   virtual void onItem(Kiv::Name) {}
   virtual void onItemkivImmediate() {}
   virtual void onItem() {}
};
inline Widget::NotifieeConst::~NotifieeConst() = default;

inline void Widget::flagIs(bool v) {
   if (flag_ == v) return;
   flag_ = v;
   Kiv::notify(kivNotifieeList_, &NotifieeConst::onFlag);
}
inline void Widget::itemNotify(Kiv::Name const& k) {
   Kiv::notify<NotifieeConst>(kivNotifieeList_, [&](NotifieeConst& n) { n.onItem(k); });
}

// An observer that records what it saw into a shared log, and can run a hook inside a handler.
class Recorder : public Widget::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   Recorder(std::string tag, std::vector<std::string>* log) : tag_(std::move(tag)), log_(log) {}
   ~Recorder() override = default;
   void onFlag() override {
      log_->push_back(tag_ + ":flag");
      if (hook) hook(*this);
   }
   void onItem(Kiv::Name k) override {
      log_->push_back(tag_ + ":item:" + k.str());
      if (hook) hook(*this);
   }
   void onNotificationException() override { log_->push_back(tag_ + ":exception"); }
   std::function<void(Recorder&)> hook;

private:
   std::string tag_;
   std::vector<std::string>* log_;
};

// Builds a registered recorder observing `w`.
inline Kiv::Ptr<Recorder> recorderOn(Kiv::Ptr<Widget> const& w, std::string tag,
                                     std::vector<std::string>* log) {
   auto r = Kiv::allocate<Recorder>(std::move(tag), log);
   r->notifierIs(w);
   r->isRegisteredNotifieeIs(true);
   return r;
}

} // namespace KivTest
