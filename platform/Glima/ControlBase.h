// Glima::ControlBase: the state every shared-memory table front keeps, whatever its key and value
// types: the descriptor it was mounted with (and its ready callback), the object that keeps the
// mount alive (the reader mounter of a reading front, the writer sentry of a shared writer), the
// table's name, its trace channel, and whether init has completed. The front reads and sets these
// fields; destroying the base destroys the mounter.
#pragma once
#include <memory>
#include <string>
#include "Glima/Counters.h"
#include "Glima/MapDescriptor.h"
#include "Mem/ControlBase.h"
#include "Mem/InotifyMgr.h"
#include "SharedMem/GorvaId.h"
#include "Tolo/DebugHandler.h"

namespace Glima {

class ControlBase : public Mem::ControlBase {
public:
   ControlBase();
   ~ControlBase() override;

   virtual Reader::Counters readerCounters() const = 0;
   virtual Writer::Counters writerCounters() const = 0;

   // The descriptor as copied by init, and its ready callback.
   MapDescriptor const& md() const { return md_; }
   ReadyCallback const& readyCallback() const { return readyCallback_; }
   Mem::InotifyMgr::Watcher* mounter() const { return mounter_.get(); }
   Tolo::Platform::DebugHandler& debugHandler() const { return *debugHandler_; }
   std::string const& tableName() const { return name_; }

protected:
   MapDescriptor md_;
   ReadyCallback readyCallback_;
   std::unique_ptr<Mem::InotifyMgr::Watcher> mounter_;
   bool initialized_ = false;
   std::string name_;
   Tolo::Platform::DebugHandler* debugHandler_;
};

} // namespace Glima
