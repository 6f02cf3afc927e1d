/*
 * Relays published entities between agents, each of which holds one socket link to this server.
 * Control records arrive in onControl, which publishes, withdraws, mounts or watches paths; a
 * mount serializes the publisher's replica onto the asking agent's link and is answered once that
 * copy is complete. The table of publications is common to the agents, while adapters, waiting
 * requests and watches are kept per agent. A closed link is only marked at first, and the
 * scheduled callback later withdraws its paths and destroys the agent.
 */
#include "Orrery/Server.h"

#include "Kiv/Exception.h"
#include "Kiv/KivType.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/TraceHandle.h"
#include "Orrery/EntityManager.h"
#include "Orrery/Mounter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Orrery {

namespace Control {

// For "routing/mpls/a" this gives "routing/mpls" and leafOf gives "a". A path without a slash has
// an empty parent and is its own leaf.
std::string parentOf(std::string const& path) {
   auto const slash = path.rfind('/');
   return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string leafOf(std::string const& path) {
   auto const slash = path.rfind('/');
   return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace Control

namespace {

[[noreturn]] void systemError(std::string const& what) {
   throw Kiv::InternalException("Orrery::Server: " + what + ": " + std::strerror(errno));
}

// A missing type or name becomes an empty string, since a std::string must not be built from a
// null pointer.
std::string typeNameOf(Kiv::Entity const& e) {
   Kiv::KivType const* t = e.fwkType();
   return t && t->name ? t->name : "";
}

} // namespace

// What the server keeps for one link. The keys of waiting are raw pointers, kept valid by the
// counted pointers in relays, so an adapter's waiting entry has to go when its relay does.
struct Server::Agent {
   std::unique_ptr<Kiv::NboAttrLog::SocketLink> link;
   // The server's adapters of published entities on this agent's link, by path.
   std::map<std::string, Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>> relays;
   // Requests waiting for an adapter's complete copy.
   std::map<Kiv::StreamAdapter*, std::vector<U32>> waiting;
   std::set<std::string> watches;
   // Set by the link's closed hook. Until callback() removes the agent, code that walks agents_
   // must check this before writing to the link.
   bool closed = false;
   Kiv::NboAttrLog::Demuxer& demuxer() const { return *link->demuxer(); }
};

Server::Server(std::string const& directory, Tolo::Platform::EventLoop& loop,
               std::string const& socketName)
   : loop_(loop), socketPath_(directory + "/" + socketName), cleanup_(loop, this) {
   sockaddr_un addr{};
   // The terminating null must fit too, hence >=: with Linux's 108-byte sun_path, 107 characters
   // pass and 108 are refused. The check comes before the socket is opened, so there is nothing to
   // close when it raises.
   if (socketPath_.size() >= sizeof addr.sun_path) {
      throw Kiv::InternalException("Orrery::Server: socket path '" + socketPath_ +
                                   "' is too long for a Unix-domain socket");
   }
   addr.sun_family = AF_UNIX;
   std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
   listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
   if (listenFd_ < 0) systemError("socket");
   ::unlink(socketPath_.c_str());
   // The unlink just before removes a socket file left by an earlier run, which would otherwise
   // make bind fail with EADDRINUSE.
   if (::bind(listenFd_, reinterpret_cast<sockaddr const*>(&addr), sizeof addr) != 0 ||
       ::listen(listenFd_, 64) != 0) {
      // close() may overwrite errno, and systemError builds its text from it.
      int const saved = errno;
      ::close(listenFd_);
      errno = saved;
      systemError("listen on " + socketPath_);
   }
   loop_.fdIs(listenFd_, Tolo::Platform::EventLoop::readable, [this](int, unsigned) { accept(); });
}

Server::~Server() {
   // The loop's handler captures this, so it is taken off before the descriptor is closed and the
   // members go.
   loop_.fdDel(listenFd_);
   ::close(listenFd_);
   ::unlink(socketPath_.c_str());
   // Relays first: they observe entities that live on other agents' links.
   for (auto& a : agents_) a->relays.clear();
   // Publications hold replicas that came in over the agents' links, and plain pointers to their
   // owners, so they are dropped before the agents.
   published_.clear();
   agents_.clear();
}

// Agents whose link has closed but which callback() has not yet removed are left out.
std::size_t Server::agents() const {
   return static_cast<std::size_t>(std::count_if(agents_.begin(), agents_.end(),
                                                 [](auto const& a) { return !a->closed; }));
}

std::vector<std::string> Server::paths() const {
   std::vector<std::string> out;
   for (auto const& [path, p] : published_) out.push_back(path);
   return out;
}

Kiv::Ptr<Kiv::Entity> Server::entity(std::string const& path) const {
   auto i = published_.find(path);
   return i == published_.end() ? Kiv::Ptr<Kiv::Entity>() : i->second.entity;
}

// Takes every connection that is waiting, not just one per event. The listening socket is
// non-blocking, so the last accept4 returns with EAGAIN instead of stalling the loop.
void Server::accept() {
   for (;;) {
      int const fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
         if (errno == EINTR) continue;
         return;   // EAGAIN: nothing more waiting; anything else: try again on the next event
      }
      auto agent = std::make_unique<Agent>();
      // The hooks below capture this reference. It stays valid when agents_ grows, because the
      // vector's elements only point to the heap-allocated agent.
      Agent& a = *agent;
      a.link = std::make_unique<Kiv::NboAttrLog::SocketLink>(fd, loop_);
      a.link->errorHookIs([this](std::string const& text) { onError(text); });
      // The agent is not destroyed here, since that would destroy the link while its own hook is
      // running; cleanup_ does it later from the loop.
      a.link->closedHookIs([this, &a] {
         a.closed = true;
         cleanup_.schedule();
      });
      a.demuxer().connectionRecordHookIs([this, &a](Kiv::NboAttrLog::In& in) { onControl(a, in); });
      a.demuxer().flowOutCompleteHookIs(
         [this, &a](Kiv::StreamAdapter* sa) { onFlowOutComplete(a, sa); });
      agents_.push_back(std::move(agent));
   }
}

void Server::onError(std::string const& text) {
   ++errors_;
   lastError_ = text;
   KIV_TRACE(traceHandle(), 0, text);
}

// Removes the agents whose links closed: what they published is withdrawn first.
void Server::callback() {
   // The paths are copied out first because unpublish() erases from published_, which would
   // invalidate both this iteration and a key passed by reference.
   std::vector<std::string> gone;
   for (auto const& [path, p] : published_) {
      if (p.owner->closed) gone.push_back(path);
   }
   for (std::string const& path : gone) unpublish(path);
   for (auto i = agents_.begin(); i != agents_.end();) {
      if ((*i)->closed) {
         (*i)->relays.clear();
         i = agents_.erase(i);
      } else {
         ++i;
      }
   }
}

// Each case reads its fields in wire order and finishes the payload before acting, so a record
// that raises while being read changes nothing.
void Server::onControl(Agent& a, Kiv::NboAttrLog::In& in) {
   switch (in.attrId()) {
   case Control::publish: {
      std::string const path = in.nextString().str();
      Kiv::EntityId const id = in.nextEntityId();
      in.endOfPayload();
      publish(a, path, id);
      return;
   }
   case Control::unpublish: {
      std::string const path = in.nextString().str();
      in.endOfPayload();
      auto i = published_.find(path);
      // Only the current owner can withdraw a path. If agent A publishes x and agent B then
      // publishes x, a later unpublish of x from A is ignored.
      if (i != published_.end() && i->second.owner == &a) unpublish(path);
      return;
   }
   case Control::mount: {
      U32 const requestId = in.nextU32();
      std::string const path = in.nextString().str();
      std::string const typeName = in.nextString().str();
      in.endOfPayload();
      mount(a, requestId, path, typeName);
      return;
   }
   case Control::watch: {
      std::string const dir = in.nextString().str();
      in.endOfPayload();
      watch(a, dir);
      return;
   }
   default:
      throw Kiv::AttrLogFormatException("Orrery: unknown control record " +
                                        std::to_string(in.attrId()) + " from an agent");
   }
}

// The entity must already have arrived on the publisher's link, as the record carries only its id.
// Both checks come before published_ is touched, so a refused record leaves the earlier
// publication standing.
void Server::publish(Agent& a, std::string const& path, Kiv::EntityId id) {
   Kiv::Ptr<Kiv::Entity> replica = a.demuxer().replica(id);
   if (!replica) {
      throw Kiv::AttrLogFormatException("Orrery: publish of '" + path + "' names entity " +
                                        std::to_string(id) + ", which is not on this link");
   }
   EntityManager::checkPath(Kiv::String(path));
   // Replacing is a full withdrawal, whoever owned the path: mounters are told it is unmounted and
   // watchers see the entry go and come back. Existing mounts do not move over to the new entity.
   if (published_.count(path)) unpublish(path);
   published_[path] = Publication{&a, replica};
   sendEntry(path, true);
}

void Server::unpublish(std::string const& path) {
   auto i = published_.find(path);
   if (i == published_.end()) return;
   published_.erase(i);
   for (auto& agent : agents_) {
      Agent& m = *agent;
      auto r = m.relays.find(path);
      if (r == m.relays.end()) continue;
      // This copy keeps the adapter alive after its relay entry is erased, as it is still needed
      // for the lookups and adapterDel below.
      Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa = r->second;
      m.relays.erase(r);
      auto w = m.waiting.find(sa.ptr());
      std::vector<U32> requests;
      if (w != m.waiting.end()) {
         requests = std::move(w->second);
         m.waiting.erase(w);
      }
      if (m.closed) continue;
      // The same entity may be published, and mounted, under another path as well.
      bool const shared = std::any_of(m.relays.begin(), m.relays.end(),
                                      [&](auto const& kv) { return kv.second == sa; });
      if (!shared) m.demuxer().adapterDel(sa.ptr());
      // With the waiting entry gone, onFlowOutComplete can no longer answer these requests, so
      // they get their failure here, ahead of the unmounted record.
      for (U32 requestId : requests) sendAnswer(m, requestId, MountStatus::pathNotPublished, 0);
      m.demuxer().writeConnectionRecord(Control::unmounted, [&](Kiv::NboAttrLog::Out& out) {
         out.writeString(Kiv::String(path));
      });
   }
   sendEntry(path, false);
}

void Server::mount(Agent& a, U32 requestId, std::string const& path, std::string const& typeName) {
   auto p = published_.find(path);
   if (p == published_.end()) {
      sendAnswer(a, requestId, MountStatus::pathNotPublished, 0);
      return;
   }
   // The names must match exactly; asking for a base type of the published entity is a mismatch
   // too.
   if (typeNameOf(*p->second.entity) != typeName) {
      sendAnswer(a, requestId, MountStatus::typeMismatch, 0);
      return;
   }
   // The lookup creates an empty slot when the agent has no adapter for the path yet, which is why
   // the failure branch below erases it again.
   Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>& relay = a.relays[path];
   if (!relay) {
      relay = p->second.entity->kivNboAttrLogSaIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet(0), 1,
                                                  a.demuxer().out());
      if (!relay) {
         a.relays.erase(path);
         sendAnswer(a, requestId, MountStatus::typeMismatch, 0);
         return;
      }
      // The request is registered before serializing starts, so that onFlowOutComplete finds it
      // even if the copy completes during the call.
      a.waiting[relay.ptr()].push_back(requestId);
      relay->kivInstantiateSerialize();
      return;
   }
   // An entry in waiting means the copy is still under way. If request 5 started it and request 6
   // asks for the same path meanwhile, both are answered when it completes; a request after that
   // is answered at once.
   if (a.waiting.count(relay.ptr())) {
      a.waiting[relay.ptr()].push_back(requestId);
      return;
   }
   sendAnswer(a, requestId, MountStatus::success, relay->entityId());
}

void Server::onFlowOutComplete(Agent& a, Kiv::StreamAdapter* sa) {
   auto w = a.waiting.find(sa);
   if (w == a.waiting.end()) return;
   std::vector<U32> const requests = std::move(w->second);
   // Removing the entry is also what marks the copy as complete for later calls of mount().
   a.waiting.erase(w);
   for (U32 requestId : requests) sendAnswer(a, requestId, MountStatus::success, sa->entityId());
}

void Server::watch(Agent& a, std::string const& dir) {
   // A repeated watch sends nothing, as the agent has had the current entries and gets changes
   // through sendEntry().
   if (!a.watches.insert(dir).second) return;
   for (auto const& entry : published_) {
      std::string const& path = entry.first;
      // Only direct children count: a watch on "a" reports "a/b" as "b", but not "a/b/c", whose
      // parent is "a/b".
      if (Control::parentOf(path) != dir) continue;
      a.demuxer().writeConnectionRecord(Control::entry, [&](Kiv::NboAttrLog::Out& out) {
         out.writeString(Kiv::String(dir));
         out.writeString(Kiv::String(Control::leafOf(path)));
         out.writeBool(true);
      });
   }
}

// The receiver must read the fields in this order. Failures carry 0 as the entity id.
void Server::sendAnswer(Agent& a, U32 requestId, U32 status, Kiv::EntityId id) {
   a.demuxer().writeConnectionRecord(Control::answer, [&](Kiv::NboAttrLog::Out& out) {
      out.writeU32(requestId);
      out.writeU32(status);
      out.writeEntityId(id);
   });
}

// Goes to each open agent watching the parent directory, including the publisher itself if it
// watches there.
void Server::sendEntry(std::string const& path, bool present) {
   std::string const dir = Control::parentOf(path);
   for (auto& agent : agents_) {
      if (agent->closed || !agent->watches.count(dir)) continue;
      agent->demuxer().writeConnectionRecord(Control::entry, [&](Kiv::NboAttrLog::Out& out) {
         out.writeString(Kiv::String(dir));
         out.writeString(Kiv::String(Control::leafOf(path)));
         out.writeBool(present);
      });
   }
}

} // namespace Orrery
