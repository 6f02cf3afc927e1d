// Orrery::Server: the state database's stand-in. It listens on a Unix-domain stream socket in the
// caller's directory, serves one attribute-log link (Kiv::NboAttrLog::SocketLink) per connected
// agent on the caller's event loop, holds the entities agents publish by path (its own replica
// of each) and serves each to every agent that mounts it: the orphan record, the complete copy,
// the answer, then every change the publisher makes.
//
// Control protocol. Agents and server exchange connection records on the same link as the
// entities' records (Kiv/NboAttrLog.h: entity id 1, kind 0, the attribute id naming the
// message, payload between token 0 and token 2), so that a control record is ordered with the
// entity records around it. Items in order; strings as the log encodes them:
//
//    agent -> server
//    0x90 publish    string path, U64 entity id   sent once the entity's complete copy is on the
//                                                 link (the id is the publisher's)
//    0x91 unpublish  string path
//    0x92 mount      U32 request id, string path, string type name
//    0x93 watch      string directory path        list the names below it, now and on change
//    server -> agent
//    0xa0 answer     U32 request id, U32 status, U64 entity id (the server's id of the entity
//                    on this link, 0 unless the status is success), sent after the entity's
//                    complete copy
//    0xa1 entry      string directory path, string name, bool present
//    0xa2 unmounted  string path                  the publisher withdrew it; the replica stops
//                                                 changing
//
// A mount of a path nobody publishes is answered with mountPathNotPublished, one of another type
// than published with mountTypeMismatch. Publishing a path again (by any agent) withdraws the
// earlier entity first: its mounters get "unmounted", watchers see the name leave and return.
//
// Failures: a record the server refuses (a publisher's bad bytes) is counted; its exception's
// text is written at level 0 on the trace handle "Orrery" and kept in lastError(); the replica
// keeps its contents and later records apply. A broken frame closes that agent's link only; a
// closed link unpublishes everything its agent published. A control record of an unknown id, or
// one that names no entity of its link, is refused like any bad record.
#pragma once
#include "Kiv/AttrLogTransport.h"
#include "Kiv/Entity.h"
#include "Kiv/Ptr.h"
#include "Kiv/StreamAdapter.h"
#include "Kiv/String.h"
#include "Tolo/EventLoop.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Orrery {

namespace Control {
inline constexpr Kiv::AttributeId publish = 0x90;
inline constexpr Kiv::AttributeId unpublish = 0x91;
inline constexpr Kiv::AttributeId mount = 0x92;
inline constexpr Kiv::AttributeId watch = 0x93;
inline constexpr Kiv::AttributeId answer = 0xa0;
inline constexpr Kiv::AttributeId entry = 0xa1;
inline constexpr Kiv::AttributeId unmounted = 0xa2;
// The directory part of a path ("" for a single component) and its last component.
std::string parentOf(std::string const& path);
std::string leafOf(std::string const& path);
} // namespace Control

class Server : private Tolo::Platform::CallbackHandler {
public:
   static constexpr char const* defaultSocketName = "orrery.sock";

   // Listens on "<directory>/<socketName>" (an old socket file there is replaced). Raises
   // Kiv::InternalException when the socket cannot be made or the path is too long for one.
   Server(std::string const& directory, Tolo::Platform::EventLoop& loop,
          std::string const& socketName = defaultSocketName);
   ~Server() override;
   Server(Server const&) = delete;
   Server& operator=(Server const&) = delete;

   std::string const& socketPath() const noexcept { return socketPath_; }
   // Agents whose links are open.
   std::size_t agents() const;
   // The published paths, in order.
   std::vector<std::string> paths() const;
   // The server's replica of what is published under the path, or null.
   Kiv::Ptr<Kiv::Entity> entity(std::string const& path) const;
   U64 errors() const noexcept { return errors_; }
   std::string const& lastError() const noexcept { return lastError_; }

private:
   struct Agent;
   struct Publication {
      Agent* owner;
      Kiv::Ptr<Kiv::Entity> entity;
   };

   void callback() override;
   void accept();
   void onControl(Agent& a, Kiv::NboAttrLog::In& in);
   void onFlowOutComplete(Agent& a, Kiv::StreamAdapter* sa);
   void onError(std::string const& text);
   void publish(Agent& a, std::string const& path, Kiv::EntityId id);
   void unpublish(std::string const& path);
   void mount(Agent& a, U32 requestId, std::string const& path, std::string const& typeName);
   void watch(Agent& a, std::string const& dir);
   void sendAnswer(Agent& a, U32 requestId, U32 status, Kiv::EntityId id);
   void sendEntry(std::string const& path, bool present);

   Tolo::Platform::EventLoop& loop_;
   std::string socketPath_;
   int listenFd_ = -1;
   Tolo::Platform::CallbackControl cleanup_;
   std::vector<std::unique_ptr<Agent>> agents_;
   std::map<std::string, Publication> published_;
   U64 errors_ = 0;
   std::string lastError_;
};

} // namespace Orrery
