// Orrery::EntityManager and Orrery::MountGroup: an agent's side of the state database.
//
// An agent publishes the entities it owns under paths ("routing/mpls/route/input/dynamic/a") and
// mounts, read-only, entities that other agents publish. Two kinds of manager:
//
//  - connected (EntityManager::connect): one attribute-log link to an Orrery::Server
//    (Orrery/Server.h) on the agent's event loop. publish() sends the entity's complete copy and
//    then announces the path; every later change of the entity follows on the link. A mount asks
//    the server for the path; the server sends the entity (orphan record, complete copy) and then
//    its answer, and from then on every change the publisher makes.
//  - local (EntityManager::local), for unit tests: no link; publish() only records the entity
//    under its path, a mount finds what is published there (the very entity, not a copy), and
//    tests steer completion: synchronously inside doClose (the default), or held back until
//    completeNext() / completeAll(); per-path overrides of the status and of getEntity; every
//    request and every doClose call is recorded.
//
// Mounting: getMountGroup(mounter) opens a group; doMount(request) adds one request; doClose(flag,
// text, value) starts the group (the three values are recorded and otherwise not used). The
// group then calls mounter->doMountsComplete(status, manager) exactly once:
//  - inside doClose, when every requested path is already mounted by this manager (connected), or
//    when the local manager completes synchronously;
//  - otherwise later, from the event loop, once the server has answered every request (the
//    complete copy of each mounted entity has arrived before its answer), or from completeNext()
//    / completeAll() of a local manager.
// Until then the group holds the mounter (and whatever the mounter holds). The status is
// mountSuccess() when every request succeeded, else the first failure in request order: a path
// nobody publishes (mountPathNotPublished), an entity of another type than requested
// (mountTypeMismatch), or a link that is or goes down (mountLinkLost).
//
// getEntity(path) answers the entity mounted under the path (a connected manager's read-only
// replica), or null. directory(path) is a Kiv::Dir of the names published one level below the
// path ("routing/mpls/route/input/dynamic" lists "a" for ".../dynamic/a"), kept current as paths
// are published and unpublished (a publisher whose link closes unpublishes all its paths); each
// entry holds a placeholder entity named after the entry: mount the path to reach the entity.
//
// Failures: refused records on the link (bad bytes from the server) are counted; each is written
// at level 0 on the trace handle "Orrery" with the exception's text, which lastError() keeps; the
// replica keeps its contents and later records apply. A broken frame closes the link; everything
// pending then completes with mountLinkLost. Bad arguments raise Kiv::RangeException.
//
// Everything runs on the event loop's thread; notifications (directory entries, completions) are
// delivered from the loop, never from inside the link's own input handling.
#pragma once
#include "Kiv/AttrLogTransport.h"
#include "Kiv/Dir.h"
#include "Kiv/Entity.h"
#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/StreamAdapter.h"
#include "Kiv/String.h"
#include "Kiv/TraceHandle.h"
#include "Orrery/Mounter.h"
#include "Tolo/EventLoop.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Orrery {

// The trace handle "Orrery" of the manager and the server.
Kiv::TraceHandle& traceHandle();

class EntityManager;

class MountGroup : public Kiv::PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   MountGroup(Kiv::Ptr<Mounter> const& mounter, Kiv::Ptr<EntityManager> const& em);
   ~MountGroup() override;

   // Adds one request. Raises Kiv::RangeException for an invalid path, an empty type name, a mode
   // other than "r" or a filtering filter, and Kiv::InternalException once the group is closed.
   void doMount(MountRequest const& request);
   // Starts the group. Raises Kiv::InternalException when it was started already.
   void doClose(bool flag, Kiv::String const& text, double const& value);

   std::vector<MountRequest> const& requests() const noexcept { return requests_; }
   bool closed() const noexcept { return closed_; }
   bool completed() const noexcept { return completed_; }
   // The mounter, until the group has completed.
   Kiv::Ptr<Mounter> const& mounter() const noexcept { return mounter_; }

private:
   friend class EntityManager;
   struct Answer {
      bool done = false;
      MountStatus status;
   };
   bool allAnswered() const;
   MountStatus status() const;
   // Calls the mounter (once) and lets it go.
   void complete();

   Kiv::Ptr<Mounter> mounter_;
   Kiv::Ptr<EntityManager> em_;
   Kiv::Name mounterName_;
   std::vector<MountRequest> requests_;
   std::vector<Answer> answers_;
   bool closed_ = false;
   bool completed_ = false;
};

class EntityManager : public Kiv::PtrInterface, private Tolo::Platform::CallbackHandler {
   KIV_ALLOC_TRACKED()

public:
   // A manager without a link, for unit tests.
   static Kiv::Ptr<EntityManager> local();
   // A manager connected to the server listening on `socketPath`, served on `loop`. Raises
   // Kiv::InternalException when the connection cannot be made.
   static Kiv::Ptr<EntityManager> connect(std::string const& socketPath,
                                          Tolo::Platform::EventLoop& loop);
   ~EntityManager() override;

   bool isLocal() const noexcept { return !loop_; }

   // ---- publishing (source agents)
   // Publishes the entity under the path, replacing what this manager published there before.
   // Raises Kiv::RangeException for an invalid path, a null entity, or (connected) an entity
   // without an attribute log.
   void publish(Kiv::String const& path, Kiv::Ptr<Kiv::Entity> const& entity);
   // Withdraws what this manager published under the path; nothing when it published nothing.
   void unpublish(Kiv::String const& path);
   // What this manager publishes under the path, or null.
   Kiv::Ptr<Kiv::Entity> published(Kiv::String const& path) const;

   // ---- mounting
   // Raises Kiv::RangeException for a null mounter.
   Kiv::Ptr<MountGroup> getMountGroup(Kiv::Ptr<Mounter> const& mounter);
   Kiv::Ptr<Kiv::Entity> getEntity(Kiv::String const& path) const;
   Kiv::Ptr<Kiv::Dir> directory(Kiv::String const& path);

   // ---- the link (connected managers)
   // True while the link to the server is open (always false for a local manager).
   bool connected() const noexcept;
   // Closes the link; what is pending completes with mountLinkLost from the loop.
   void close();
   U64 errors() const noexcept { return errors_; }
   std::string const& lastError() const noexcept { return lastError_; }
   Kiv::NboAttrLog::SocketLink* link() const noexcept { return link_.get(); }

   // ---- steering a local manager
   // True (the default): a group completes inside doClose. False: it waits for completeNext().
   void synchronousCompletionIs(bool synchronous) noexcept { synchronous_ = synchronous; }
   bool synchronousCompletion() const noexcept { return synchronous_; }
   // Completes the oldest group waiting; false when none waits.
   bool completeNext();
   // Completes groups until none waits (also those started meanwhile); returns how many.
   std::size_t completeAll();
   std::size_t groupsWaiting() const noexcept { return waiting_.size(); }
   // The status a mount of the path gets, whatever is published there.
   void mountStatusIs(Kiv::String const& path, MountStatus status);
   void mountStatusDel(Kiv::String const& path);
   // What getEntity answers for the path (null: nothing), whatever is published there.
   void entityOverrideIs(Kiv::String const& path, Kiv::Ptr<Kiv::Entity> const& entity);
   void entityOverrideDel(Kiv::String const& path);

   // Every request and every doClose of this manager's groups, in order (both kinds).
   struct RecordedMount {
      Kiv::Name mounter;
      MountRequest request;
   };
   struct RecordedClose {
      Kiv::Name mounter;
      bool flag;
      Kiv::String text;
      double value;
   };
   std::vector<RecordedMount> const& mountRequests() const noexcept { return recordedMounts_; }
   std::vector<RecordedClose> const& closeCalls() const noexcept { return recordedCloses_; }
   void recordsClear() {
      recordedMounts_.clear();
      recordedCloses_.clear();
   }

   // Raises Kiv::RangeException unless the path is non-empty, has no empty component and no
   // leading or trailing "/".
   static void checkPath(Kiv::String const& path);

   // Built through local() and connect().
   EntityManager() = default;
   EntityManager(int fd, Tolo::Platform::EventLoop& loop);

private:
   friend class MountGroup;

   void recordMount(MountGroup const& g, MountRequest const& r) { recordedMounts_.push_back({g.mounterName_, r}); }
   void closeGroup(Kiv::Ptr<MountGroup> const& g, bool flag, Kiv::String const& text, double value);
   MountStatus localStatus(MountRequest const& r) const;
   void dirEntryIs(Kiv::String const& dirPath, Kiv::Name const& name, bool present);
   void localDirEntryIs(Kiv::String const& path, bool present);

   // connected
   void callback() override;
   void onControl(Kiv::NboAttrLog::In& in);
   void onFlowOutComplete(Kiv::StreamAdapter* sa);
   void onLinkClosed();
   void onLinkError(std::string const& text);
   void announce(Kiv::String const& path);
   void sendMount(U32 requestId, MountRequest const& r);
   void finishLater(Kiv::Ptr<MountGroup> const& g);

   Tolo::Platform::EventLoop* loop_ = nullptr;
   std::unique_ptr<Kiv::NboAttrLog::SocketLink> link_;
   std::unique_ptr<Tolo::Platform::CallbackControl> deferred_;

   struct Publication {
      Kiv::Ptr<Kiv::Entity> entity;
      Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa;
      bool announced = false;
   };
   std::map<Kiv::String, Publication> published_;
   std::map<Kiv::String, Kiv::Ptr<Kiv::Entity>> mounts_;
   std::map<Kiv::String, Kiv::Ptr<Kiv::Dir>> dirs_;

   // A connected manager's requests waiting for the server: request id to group and position.
   struct Asked {
      Kiv::Ptr<MountGroup> group;
      std::size_t index;
   };
   std::map<U32, Asked> asked_;
   U32 nextRequestId_ = 1;
   // Control records taken off the link, handled from the loop.
   struct Event {
      enum Kind { reply, dirEntry, unmounted } kind;
      U32 requestId = 0;
      MountStatus status;
      U64 entityId = 0;
      Kiv::String path;
      Kiv::Name name;
      bool present = false;
   };
   std::deque<Event> events_;
   std::vector<Kiv::Ptr<MountGroup>> finishing_;
   bool linkLost_ = false;

   // local
   bool synchronous_ = true;
   std::deque<Kiv::Ptr<MountGroup>> waiting_;
   std::map<Kiv::String, MountStatus> statusOverrides_;
   std::map<Kiv::String, Kiv::Ptr<Kiv::Entity>> entityOverrides_;
   std::vector<RecordedMount> recordedMounts_;
   std::vector<RecordedClose> recordedCloses_;

   U64 errors_ = 0;
   std::string lastError_;
};

} // namespace Orrery
