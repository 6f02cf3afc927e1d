/*
 * Publishes entities under paths and mounts them from there, either within one process or over a
 * Unix stream socket to a server. A Mounter gets a MountGroup, adds requests with doMount() and
 * starts them with doClose(); the manager fills in one answer for each request, and once the group
 * has them all, complete() hands the overall status to the mounter. A local manager answers from
 * its own publications and overrides. A connected one sends control records; onControl() queues
 * what comes back and schedules callback(), which acts on it from the event loop.
 */
#include "Orrery/EntityManager.h"

#include "Kiv/Exception.h"
#include "Kiv/KivType.h"
#include "Kiv/NboAttrLog.h"
#include "Orrery/Server.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Orrery {

Kiv::TraceHandle& traceHandle() {
   static Kiv::TraceHandle h("Orrery");
   return h;
}

namespace {

// Empty for an entity without type information. Since doMount() refuses an empty type name, such
// an entity never matches a request.
std::string typeNameOf(Kiv::Entity const& e) {
   Kiv::KivType const* t = e.fwkType();
   return t && t->name ? t->name : "";
}

// A directory entry: stands for the published name, not for the entity.
Kiv::Ptr<Kiv::Entity> placeholder(Kiv::Name const& name) { return Kiv::allocate<Kiv::Entity>(name); }

} // namespace

// ---- MountGroup

MountGroup::MountGroup(Kiv::Ptr<Mounter> const& mounter, Kiv::Ptr<EntityManager> const& em)
   : mounter_(mounter), em_(em), mounterName_(mounter->name()) {}

MountGroup::~MountGroup() = default;

// Only checks and records the request; nothing is looked up or sent before doClose(). A request
// that fails a check leaves the group as it was.
void MountGroup::doMount(MountRequest const& request) {
   if (closed_) {
      throw Kiv::InternalException("Orrery::MountGroup::doMount: the group of " + mounterName_.str() +
                                   " is closed already");
   }
   EntityManager::checkPath(request.path);
   if (request.typeName.str().empty()) {
      throw Kiv::RangeException("Orrery::MountGroup::doMount: empty type name for '" +
                                request.path.str() + "'");
   }
   if (request.mode.str() != "r") {
      throw Kiv::RangeException("Orrery::MountGroup::doMount: mode '" + request.mode.str() +
                                "' for '" + request.path.str() + "' not supported");
   }
   if (request.filter.filtering()) {
      throw Kiv::RangeException("Orrery::MountGroup::doMount: filtered mount of '" +
                                request.path.str() + "' not supported");
   }
   // requests_ and answers_ grow together: the answer to requests_[i] is answers_[i], and
   // closeGroup(), completeNext() and callback() rely on that.
   requests_.push_back(request);
   answers_.emplace_back();
   em_->recordMount(*this, request);
}

void MountGroup::doClose(bool flag, Kiv::String const& text, double const& value) {
   if (closed_) {
      throw Kiv::InternalException("Orrery::MountGroup::doClose: the group of " + mounterName_.str() +
                                   " was started already");
   }
   // Set before closeGroup(), which may complete the group and run the mounter within this call; a
   // doMount() or doClose() made from there must already find the group closed.
   closed_ = true;
   Kiv::Ptr<EntityManager> em = em_;
   em->closeGroup(Kiv::Ptr<MountGroup>(this), flag, text, value);
}

// True for a group without requests, so on a connected manager an empty group completes at once
// with success.
bool MountGroup::allAnswered() const {
   for (Answer const& a : answers_) {
      if (!a.done) return false;
   }
   return true;
}

// The first failure in the order of the requests decides, whatever order the answers came in.
MountStatus MountGroup::status() const {
   for (Answer const& a : answers_) {
      if (a.status != mountSuccess()) return a.status;
   }
   return mountSuccess();
}

void MountGroup::complete() {
   if (completed_) return;
   completed_ = true;
   // The mounter may drop its last reference to the group during the callback; this one keeps the
   // group alive until the function returns.
   Kiv::Ptr<MountGroup> keep(this);
   // Moved out so that the group no longer holds its mounter after completion. Messages still have
   // a name to show because mounterName_ was copied at construction.
   Kiv::Ptr<Mounter> mounter = std::move(mounter_);
   Kiv::Ptr<EntityManager> em = em_;
   mounter->doMountsComplete(status(), em);
}

// ---- EntityManager: creation

Kiv::Ptr<EntityManager> EntityManager::local() { return Kiv::allocate<EntityManager>(); }

Kiv::Ptr<EntityManager> EntityManager::connect(std::string const& socketPath,
                                               Tolo::Platform::EventLoop& loop) {
   sockaddr_un addr{};
   // The terminating NUL has to fit as well, hence >=: with the 108 bytes of sun_path on Linux, a
   // path of 107 characters passes and one of 108 is refused.
   if (socketPath.size() >= sizeof addr.sun_path) {
      throw Kiv::InternalException("Orrery: socket path '" + socketPath + "' is too long");
   }
   addr.sun_family = AF_UNIX;
   std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
   int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd < 0) throw Kiv::InternalException(std::string("Orrery: socket: ") + std::strerror(errno));
   int rc;
   do {
      rc = ::connect(fd, reinterpret_cast<sockaddr const*>(&addr), sizeof addr);
   } while (rc != 0 && errno == EINTR);
   if (rc != 0) {
      // close() may change errno, so the reason for the failed connect is kept first.
      int const saved = errno;
      ::close(fd);
      throw Kiv::InternalException("Orrery: connect to " + socketPath + ": " + std::strerror(saved));
   }
   return Kiv::allocate<EntityManager>(fd, loop);
}

EntityManager::EntityManager(int fd, Tolo::Platform::EventLoop& loop)
   : loop_(&loop), deferred_(std::make_unique<Tolo::Platform::CallbackControl>(loop, static_cast<Tolo::Platform::CallbackHandler*>(this))) {
   // The hooks capture this, so the link must not outlive the manager; the destructor drops it
   // explicitly.
   link_ = std::make_unique<Kiv::NboAttrLog::SocketLink>(fd, loop);
   link_->errorHookIs([this](std::string const& text) { onLinkError(text); });
   link_->closedHookIs([this] { onLinkClosed(); });
   Kiv::NboAttrLog::Demuxer& d = *link_->demuxer();
   d.connectionRecordHookIs([this](Kiv::NboAttrLog::In& in) { onControl(in); });
   d.flowOutCompleteHookIs([this](Kiv::StreamAdapter* sa) { onFlowOutComplete(sa); });
}

EntityManager::~EntityManager() {
   // Goes first, so that no callback stays scheduled on a manager being torn down. onLinkClosed()
   // tests deferred_ because the link is still there at this point.
   deferred_.reset();
   // Adapters and replicas go with the link; the directories stay with whoever holds them.
   published_.clear();
   mounts_.clear();
   link_.reset();
}

void EntityManager::checkPath(Kiv::String const& path) {
   std::string const& p = path.str();
   // The empty test comes first because front() and back() need at least one character. "a/b"
   // passes; "", "/a", "a/" and "a//b" are refused.
   bool ok = !p.empty() && p.front() != '/' && p.back() != '/' && p.find("//") == std::string::npos;
   if (!ok) throw Kiv::RangeException("Orrery: invalid path '" + p + "'");
}

bool EntityManager::connected() const noexcept { return link_ && !link_->closed(); }

void EntityManager::close() {
   if (link_) link_->close();
}

// ---- publishing

void EntityManager::publish(Kiv::String const& path, Kiv::Ptr<Kiv::Entity> const& entity) {
   checkPath(path);
   if (!entity) {
      throw Kiv::RangeException("null _entity parameter to publish for Orrery::EntityManager not allowed\"");
   }
   if (isLocal()) {
      // Removing the old publication first takes its name out of the directory and enters it anew.
      // Without that a replacement would not show, as dirEntryIs() leaves an existing entry alone.
      if (published_.count(path)) unpublish(path);
      published_[path] = Publication{entity, nullptr, true};
      localDirEntryIs(path, true);
      return;
   }
   // Obtained before an earlier publication of the path is removed, so an entity without an
   // attribute log leaves that publication in place.
   Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa = entity->kivNboAttrLogSaIs(
      Kiv::PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, link_->demuxer()->out());
   if (!sa) {
      throw Kiv::RangeException("Orrery: " + typeNameOf(*entity) + " " + entity->name().str() +
                                " has no attribute log and cannot be published");
   }
   if (published_.count(path)) unpublish(path);
   // An adapter that is synchronised with no output under way, as when the entity is published
   // under another path already, can be announced at once. One still flowing out is announced by
   // onFlowOutComplete(); otherwise serialization is started here, and it may finish within the
   // call.
   bool const copied = sa->flag(Kiv::StreamAdapter::synchronised) && !sa->flowOut();
   // Stored before serialization starts, because onFlowOutComplete() finds the path by searching
   // published_ for the adapter.
   published_[path] = Publication{entity, sa, false};
   if (copied) {
      announce(path);
   } else if (!sa->flowOut()) {
      sa->kivInstantiateSerialize();
      if (sa->flag(Kiv::StreamAdapter::synchronised) && !sa->flowOut()) announce(path);
   }
}

void EntityManager::announce(Kiv::String const& path) {
   Publication& p = published_[path];
   p.announced = true;
   if (!connected()) return;
   link_->demuxer()->writeConnectionRecord(Control::publish, [&](Kiv::NboAttrLog::Out& out) {
      out.writeString(path);
      out.writeEntityId(p.sa->entityId());
   });
}

// One adapter can serve several paths, so the search goes on after a match and announces every
// path still waiting for it.
void EntityManager::onFlowOutComplete(Kiv::StreamAdapter* sa) {
   for (auto& [path, p] : published_) {
      if (p.sa.ptr() == sa && !p.announced) announce(path);
   }
}

void EntityManager::unpublish(Kiv::String const& path) {
   auto i = published_.find(path);
   if (i == published_.end()) return;
   Publication p = std::move(i->second);
   published_.erase(i);
   if (isLocal()) {
      localDirEntryIs(path, false);
      return;
   }
   // The server was told of the path only if it was announced, so a publication still being copied
   // is withdrawn without a record.
   if (connected() && p.announced) {
      link_->demuxer()->writeConnectionRecord(Control::unpublish, [&](Kiv::NboAttrLog::Out& out) {
         out.writeString(path);
      });
   }
   // The entry itself was erased above, so a match means another path still needs the adapter; it
   // is deleted only with its last path.
   for (auto const& [other, q] : published_) {
      if (q.sa == p.sa) return;   // the same entity is published under another path as well
   }
   if (link_) link_->demuxer()->adapterDel(p.sa.ptr());
}

Kiv::Ptr<Kiv::Entity> EntityManager::published(Kiv::String const& path) const {
   auto i = published_.find(path);
   return i == published_.end() ? Kiv::Ptr<Kiv::Entity>() : i->second.entity;
}

// ---- mounting

Kiv::Ptr<MountGroup> EntityManager::getMountGroup(Kiv::Ptr<Mounter> const& mounter) {
   if (!mounter) {
      throw Kiv::RangeException(
         "null _mounter parameter to getMountGroup for Orrery::EntityManager not allowed\"");
   }
   return Kiv::allocate<MountGroup>(mounter, Kiv::Ptr<EntityManager>(this));
}

Kiv::Ptr<Kiv::Entity> EntityManager::getEntity(Kiv::String const& path) const {
   if (isLocal()) {
      // An override wins over the publication even when it is null: the path then looks
      // unpublished to localStatus().
      auto o = entityOverrides_.find(path);
      if (o != entityOverrides_.end()) return o->second;
      return published(path);
   }
   auto i = mounts_.find(path);
   return i == mounts_.end() ? Kiv::Ptr<Kiv::Entity>() : i->second;
}

// A status override decides alone, without looking for an entity. Otherwise a missing entity is
// reported before a type mismatch.
MountStatus EntityManager::localStatus(MountRequest const& r) const {
   auto o = statusOverrides_.find(r.path);
   if (o != statusOverrides_.end()) return o->second;
   Kiv::Ptr<Kiv::Entity> e = getEntity(r.path);
   if (!e) return mountPathNotPublished();
   if (typeNameOf(*e) != r.typeName.str()) return mountTypeMismatch();
   return mountSuccess();
}

void EntityManager::closeGroup(Kiv::Ptr<MountGroup> const& g, bool flag, Kiv::String const& text,
                               double value) {
   recordedCloses_.push_back({g->mounterName_, flag, text, value});
   if (isLocal()) {
      // A synchronous manager answers and completes inside doClose(); otherwise the group waits
      // until completeNext() or completeAll() is called.
      if (synchronous_) {
         for (std::size_t i = 0; i < g->requests_.size(); ++i) {
            g->answers_[i] = {true, localStatus(g->requests_[i])};
         }
         g->complete();
      } else {
         waiting_.push_back(g);
      }
      return;
   }
   // Connected: what is mounted here already is answered at once; the rest goes to the server.
   std::vector<std::size_t> ask;
   // With three requests of which the second is mounted already, answers_[1] is filled here and
   // ask becomes {0, 2}. Two records are then sent, and the group completes when both replies are
   // in.
   for (std::size_t i = 0; i < g->requests_.size(); ++i) {
      MountRequest const& r = g->requests_[i];
      auto m = mounts_.find(r.path);
      if (m != mounts_.end() && m->second) {
         bool const same = typeNameOf(*m->second) == r.typeName.str();
         g->answers_[i] = {true, same ? mountSuccess() : mountTypeMismatch()};
      } else if (!connected()) {
         g->answers_[i] = {true, mountLinkLost()};
      } else {
         ask.push_back(i);
      }
   }
   if (g->allAnswered()) {
      // Everything mounted here: complete inside doClose. A failure waits for the loop.
      if (g->status() == mountSuccess()) {
         g->complete();
      } else {
         finishLater(g);
      }
      return;
   }
   for (std::size_t i : ask) {
      U32 const id = nextRequestId_++;
      // Entered before the request goes out, since onControl() rejects an answer whose request id
      // is not in asked_.
      asked_[id] = Asked{g, i};
      sendMount(id, g->requests_[i]);
   }
}

void EntityManager::sendMount(U32 requestId, MountRequest const& r) {
   link_->demuxer()->writeConnectionRecord(Control::mount, [&](Kiv::NboAttrLog::Out& out) {
      out.writeU32(requestId);
      out.writeString(r.path);
      out.writeString(r.typeName);
   });
}

void EntityManager::finishLater(Kiv::Ptr<MountGroup> const& g) {
   finishing_.push_back(g);
   if (deferred_) deferred_->schedule();
}

bool EntityManager::completeNext() {
   if (waiting_.empty()) return false;
   Kiv::Ptr<MountGroup> g = waiting_.front();
   // Taken off the queue before complete(), because the mounter may close another group or call
   // completeNext() itself.
   waiting_.pop_front();
   for (std::size_t i = 0; i < g->requests_.size(); ++i) {
      // The status is worked out now, not at doClose(), so publications and overrides made in
      // between count.
      g->answers_[i] = {true, localStatus(g->requests_[i])};
   }
   g->complete();
   return true;
}

// Groups that a mounter closes while being completed join the queue and are completed in the same
// call.
std::size_t EntityManager::completeAll() {
   std::size_t n = 0;
   while (completeNext()) ++n;
   return n;
}

void EntityManager::mountStatusIs(Kiv::String const& path, MountStatus status) {
   statusOverrides_[path] = status;
}
void EntityManager::mountStatusDel(Kiv::String const& path) { statusOverrides_.erase(path); }
void EntityManager::entityOverrideIs(Kiv::String const& path, Kiv::Ptr<Kiv::Entity> const& entity) {
   entityOverrides_[path] = entity;
}
void EntityManager::entityOverrideDel(Kiv::String const& path) { entityOverrides_.erase(path); }

// ---- directories

Kiv::Ptr<Kiv::Dir> EntityManager::directory(Kiv::String const& path) {
   checkPath(path);
   Kiv::Ptr<Kiv::Dir>& dir = dirs_[path];
   // The same Dir is returned for every call with this path, so a connected manager sends at most
   // one watch record for it.
   if (dir) return dir;
   dir = Kiv::allocate<Kiv::Dir>(Kiv::Name(Control::leafOf(path.str())));
   if (isLocal()) {
      // Enters what is published already; later changes arrive through localDirEntryIs(). On a
      // connected manager the directory starts empty and is filled by entry records.
      for (auto const& [p, pub] : published_) {
         if (Control::parentOf(p.str()) == path.str()) {
            Kiv::Name const name(Control::leafOf(p.str()));
            dir->entryIs(name, placeholder(name));
         }
      }
   } else if (connected()) {
      link_->demuxer()->writeConnectionRecord(Control::watch, [&](Kiv::NboAttrLog::Out& out) {
         out.writeString(path);
      });
   }
   return dir;
}

void EntityManager::dirEntryIs(Kiv::String const& dirPath, Kiv::Name const& name, bool present) {
   auto d = dirs_.find(dirPath);
   // Changes are kept only for directories someone has asked for; directory() collects the earlier
   // publications when a local one is made.
   if (d == dirs_.end()) return;
   Kiv::Ptr<Kiv::Dir> dir = d->second;
   if (!present) {
      dir->entryDel(name);
   } else if (!dir->entry(name)) {
      dir->entryIs(name, placeholder(name));
   }
}

void EntityManager::localDirEntryIs(Kiv::String const& path, bool present) {
   dirEntryIs(Kiv::String(Control::parentOf(path.str())), Kiv::Name(Control::leafOf(path.str())),
              present);
}

// ---- the link

void EntityManager::onLinkError(std::string const& text) {
   ++errors_;
   lastError_ = text;
   KIV_TRACE(traceHandle(), 0, text);
}

void EntityManager::onLinkClosed() {
   // Only noted here. callback() gives the outstanding requests their mountLinkLost() answer, so
   // no mounter runs inside the link's close handling.
   linkLost_ = true;
   if (deferred_) deferred_->schedule();
}

// Runs inside the link's input handling: only takes the record down; the loop acts on it.
void EntityManager::onControl(Kiv::NboAttrLog::In& in) {
   Event e;
   switch (in.attrId()) {
   case Control::answer:
      e.kind = Event::reply;
      e.requestId = in.nextU32();
      e.status = MountStatus(in.nextU32());
      e.entityId = in.nextEntityId();
      break;
   case Control::entry:
      e.kind = Event::dirEntry;
      e.path = in.nextString();
      e.name = Kiv::Name(in.nextString().str());
      e.present = in.nextbool();
      break;
   case Control::unmounted:
      e.kind = Event::unmounted;
      e.path = in.nextString();
      break;
   default:
      throw Kiv::AttrLogFormatException("Orrery: unknown control record " +
                                        std::to_string(in.attrId()) + " from the server");
   }
   in.endOfPayload();
   // Checked before the answer is used, since the lookups in asked_ below would otherwise create
   // an entry with no group.
   if (e.kind == Event::reply && !asked_.count(e.requestId)) {
      throw Kiv::AttrLogFormatException("Orrery: answer to unknown request " +
                                        std::to_string(e.requestId));
   }
   if (e.kind == Event::reply && e.status == mountSuccess()) {
      // The entity is bound now, before any later record of the link is applied.
      Kiv::Ptr<Kiv::Entity> replica = link_->demuxer()->replica(e.entityId);
      if (!replica) {
         throw Kiv::AttrLogFormatException("Orrery: answer to request " +
                                           std::to_string(e.requestId) + " names entity " +
                                           std::to_string(e.entityId) + ", which is not on the link");
      }
      // getEntity() finds the replica from here on, before the mounter is told. A group closed in
      // between for the same path is answered from mounts_ without asking the server.
      mounts_[asked_[e.requestId].group->requests_[asked_[e.requestId].index].path] = replica;
   }
   events_.push_back(std::move(e));
   deferred_->schedule();
}

void EntityManager::callback() {
   // A completed mounter may release the last outside reference to the manager, while the loops
   // below still use its members.
   Kiv::Ptr<EntityManager> keep(this);
   while (!events_.empty()) {
      // Taken off the queue before it is handled, because completing a group runs mounter code
      // that can reach this manager again.
      Event e = std::move(events_.front());
      events_.pop_front();
      switch (e.kind) {
      case Event::reply: {
         auto i = asked_.find(e.requestId);
         if (i == asked_.end()) break;
         Asked a = std::move(i->second);
         asked_.erase(i);
         a.group->answers_[a.index] = {true, e.status};
         if (a.group->allAnswered()) a.group->complete();
         break;
      }
      case Event::dirEntry:
         dirEntryIs(e.path, e.name, e.present);
         break;
      case Event::unmounted:
         mounts_.erase(e.path);
         break;
      }
   }
   // Comes after the queued events, so replies received before the loss still count and only the
   // requests left over fail. A group with one success and one lost request reports
   // mountLinkLost().
   if (linkLost_) {
      std::map<U32, Asked> asked;
      // Swapped out so that the loop walks a map that completing mounters cannot change.
      asked.swap(asked_);
      for (auto& [id, a] : asked) {
         a.group->answers_[a.index] = {true, mountLinkLost()};
         if (a.group->allAnswered()) a.group->complete();
      }
   }
   std::vector<Kiv::Ptr<MountGroup>> finishing;
   // A mounter may close a new group that fails at once; finishLater() then adds it to the emptied
   // finishing_ and schedules another callback.
   finishing.swap(finishing_);
   for (auto& g : finishing) g->complete();
}

} // namespace Orrery
