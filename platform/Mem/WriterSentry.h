// Mem::WriterSentry: the guard a table's writer process keeps while the table is mounted.
//
// - It holds the table's writer lock (Mem::WriterLock with the prefix "glima") for its lifetime,
//   so a second process that mounts the same table as writer is refused.
// - It makes the table's report directory (Glima::Util::reportDirectoryName), where readers of
//   any user leave the "corruption-detected" marker, and watches it and the table's directory
//   for the marker; when the marker appears (or is found by the first notify), it asks the writer
//   to validate the table and, when the table is sound, to check its files (which removes the
//   marker). What was found is written to the debug handler.
// - It keeps the table's "gorva" file: at every event of the table directory, a file that does
//   not hold the writer's identity (damaged, replaced or removed) is written again with it, so
//   that readers mount again without a restart of the writer.
// - It keeps the table's directory: when the directory or any of the writer's files is removed
//   or replaced, the directory is made again, the lock taken on a new lock file, the report
//   directory made, the writer's files made again from its mappings, and only then "gorva"
//   written (same identity). Readers that still map the removed files see a new "gorva" file
//   and mount again.
#pragma once
#include <memory>
#include <string>
#include "Mem/InotifyMgr.h"
#include "Mem/RootPath.h"
#include "Mem/WatchDescriptor.h"
#include "Mem/WriterLock.h"
#include "SharedMem/GorvaId.h"

namespace Mem {

class WriterSentry : public InotifyMgr::Watcher {
public:
   // What the sentry asks of the table's front.
   class Notifiee {
   public:
      virtual ~Notifiee();
      virtual SharedMem::GorvaId gorvaId() const = 0;
      virtual bool validate() = 0;
      virtual bool validateFiles(std::string const& name, unsigned flags) = 0;
      // Whether the writer is attached (only then is its identity kept in "gorva").
      virtual bool mounted() const { return true; }
      // Makes the table's files again where they were removed or replaced (the directory is
      // there again); false with the reason in `error`.
      virtual bool restoreFiles(std::string& error) { return true; }
      // Whether every file of the writer is in place (its own, at its path).
      virtual bool filesInPlace() const { return true; }
   };

   static constexpr char const* lockPrefix = "glima";

   // Raises Tolo::InvalidInitializeException when another process holds the table's writer lock.
   WriterSentry(Tolo::Platform::DebugHandler& handler, Notifiee* notifiee, Mem::RootPath const& root);
   ~WriterSentry() override;

   // Checks for a corruption report. `eventName` names the file that changed, or the caller.
   void notify(std::string const& eventName, unsigned mask) override;

   U32 corruptionReports() const { return corruptionReports_; }
   // The number of events notify has handled.
   U32 events() const { return events_; }
   WriterLock const& writerLock() const { return lock_; }

   // The number of times the "gorva" file was restored.
   U32 identityRestores() const { return identityRestores_; }
   // The number of times a removed directory or writer file was made again.
   U32 fileRestores() const { return fileRestores_; }

private:
   void checkCorruption();
   // False when the table's files could not be made again (the identity is then not written).
   bool checkFiles();
   void checkIdentity();

   Notifiee* notifiee_;
   Mem::RootPath root_;
   WriterLock lock_;
   std::unique_ptr<WatchDescriptor::Reader> watch_;
   std::unique_ptr<WatchDescriptor::Reader> reportWatch_;
   U32 corruptionReports_ = 0;
   U32 identityRestores_ = 0;
   U32 fileRestores_ = 0;
   U32 events_ = 0;
};

} // namespace Mem
