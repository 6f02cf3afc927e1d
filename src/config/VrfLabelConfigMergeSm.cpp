/*
 * Merges the VRF-label entries of several sources into one configuration, in which a label has at
 * most one entry. The handlers pass their work to the shared ConfigMerge steps, with VrfLabelMerge
 * supplying what is particular to labels. The choice between sources is made in setOutputForEntry,
 * which recomputes one label from its source set and the stored inputs and keeps no result of its
 * own between runs. A conflict is logged through a handle that must have been created by
 * loadTimeCreate() beforehand.
 */
#include "config/VrfLabelConfigMergeSm.h"

#include "config/ConfigMerge.h"

#include <cassert>
#include <memory>

namespace Mpls {

namespace VrfLabelConflictLog {

namespace {

// Constant-initialised, so the load-time initializer may run before this unit's other statics;
// destroyed with the library's statics when the library is unloaded.
std::unique_ptr<Kiv::LogHandle> conflictHandle;

} // namespace

// Precondition: loadTimeCreate() has run. The assert checks this only in builds without NDEBUG.
Kiv::LogHandle& handle() {
   assert(conflictHandle);
   return *conflictHandle;
}

// A second call destroys the earlier handle, so a reference obtained from handle() must not be
// kept across it.
void loadTimeCreate() {
   conflictHandle = std::make_unique<Kiv::LogHandle>(
      "ROUTING_MPLS_VRF_LABEL_CONFLICT", 4, "VRF label %u cannot be programmed",
      "VRF label has configuration at multiple sources.",
      "Remove configuration for this VRF label from all but one source.", 0.0, 1.0, 0);
}

} // namespace VrfLabelConflictLog

namespace {

Kiv::TraceHandle& traceHandle() {
   static Kiv::TraceHandle handle("VrfLabelConfigMergeSm");
   return handle;
}

struct VrfLabelMerge {
   using Sm = VrfLabelConfigMergeSm;
   using Input = VrfLabelConfigInput;
   using Key = Ulvix::MplsLabel;
   static constexpr char const* unit = "VrfLabelConfigMergeSm";
   static Kiv::TraceHandle& traceHandle() { return Mpls::traceHandle(); }
   static constexpr char const* inputType = "Mpls::VrfLabelConfigInput";
   static constexpr char const* keyWord = ", label ";
   static constexpr char const* entriesAssertion = "!mergedConfig()->vrfLabels()";
   static constexpr char const* missingInputAssertion = "vrfLabelConfig";
   static bool outputHasEntries(Sm const& sm) { return sm.mergedConfig()->vrfLabelSize() != 0; }
   // An entry equal to the null value counts as none.
   static bool holds(Input const& input, Key const& label) { return !(input.vrfLabel(label) == VrfLabel()); }
   template <typename F>
   static void forEachKey(Input const& input, F&& f) {
      // Passes on every key the input files, including one whose entry holds() would count as
      // none.
      for (auto i = input.vrfLabelIteratorConst(); i; ++i) f(i->key());
   }
   static Kiv::Ptr<VrfLabelConfigMounter> mounter(Kiv::Name const& name, Sm* sm) {
      return vrfLabelConfigMounterFactory(name, Kiv::Ptr<Sm>(sm));
   }
};

} // namespace

Kiv::String VrfLabelConfigMergeSm::configPath(Kiv::Name const& name) const {
   return Kiv::String(std::string("routing/mpls/vrfLabel/input/dynamic/") + name.c_str());
}

void VrfLabelConfigMergeSm::handleInitialized() {
   ConfigMerge::handleInitialized<VrfLabelMerge>(*this, "Mpls::VrfLabelConfigMergeSm");
}

void VrfLabelConfigMergeSm::handlePendingMount() {
   if (!initialized()) return;
   KIV_TRACE(traceHandle(), 8, "handlePendingMount" << " pendingMounts " << pendingMountSize());
   // Unlike the route state machine, this does not test ready first, so true is set again each
   // time the handler finds no pending mounts.
   if (pendingMountSize() == 0) mergedConfig()->readyIs(true);
}

void VrfLabelConfigMergeSm::handleConfigDirEntry(Kiv::Name const& name) {
   ConfigMerge::handleConfigDirEntry<VrfLabelMerge>(*this, name);
}

void VrfLabelConfigMergeSm::handleConfigSource(Kiv::Name const& source) {
   ConfigMerge::handleConfigSource<VrfLabelMerge>(*this, source);
}

void VrfLabelConfigMergeSm::handleConfigEntry(Kiv::Name const& source, Ulvix::MplsLabel const& label) {
   ConfigMerge::handleConfigEntry<VrfLabelMerge>(*this, source, label);
}

void VrfLabelConfigMergeSm::setOutputForEntry(Ulvix::MplsLabel const& label) {
   KIV_TRACE(traceHandle(), 8, "setOutputForEntry" << " for label " << label);
   MPLS_ASSERT(VrfLabelMerge::unit, initialized());
   // The null value stands for "nothing chosen yet" during the walk and for "nothing to write"
   // after it.
   VrfLabel priorityEntry;
   Kiv::Name prioritySource;
   bool conflict = false;
   if (Kiv::Ptr<SourceSet> const set = sourceSet(label)) {
      for (auto i = set->sourceIteratorConst(); i; ++i) {
         Kiv::Name const source = i->key();
         Kiv::Ptr<VrfLabelConfigInput const> const input = config(source);
         VrfLabel const activeEntry = input ? input->vrfLabel(label) : VrfLabel();
         KIV_TRACE(traceHandle(), 1, " priorityEntry " << priorityEntry << " activeSource " << source
                                                       << " activeEntry " << activeEntry);
         KIV_TRACE(traceHandle(), 1, " !priorityEntry " << (priorityEntry == VrfLabel()) << " !dynamic "
                                                        << !activeEntry.dynamic());
         // Example: the walk meets dynamic A, dynamic B, then static C. A is taken because nothing
         // was chosen, B sets conflict, and C replaces A, clears conflict and ends the walk, so C
         // is written. Without C the conflict stays and the label is withdrawn. A static entry met
         // first ends the walk at once, so later sources are not looked at.
         if (priorityEntry == VrfLabel() || !activeEntry.dynamic()) {
            prioritySource = source;
            priorityEntry = activeEntry;
            if (!activeEntry.dynamic()) {
               conflict = false;
               break;
            }
         } else {
            conflict = true;
         }
      }
   }
   // The conflict test is needed beside the null test: after a conflict priorityEntry still holds
   // the first dynamic entry, which would otherwise be written.
   if (conflict || priorityEntry == VrfLabel()) {
      KIV_TRACE(traceHandle(), 1, "setOutputForEntry" << " removed entry for " << label);
      mergedConfig()->vrfLabelDel(label);
      // A label that merely has no entry left is withdrawn without a message.
      if (conflict) Kiv::log(VrfLabelConflictLog::handle(), label);
      return;
   }
   KIV_TRACE(traceHandle(), 1, "setOutputForEntry" << " add merged config entry for " << label
                                                   << " from source " << prioritySource);
   // The merged configuration gets the value and no reference to the source's input, so a changed
   // entry shows up only after another run for its label.
   mergedConfig()->vrfLabelIs(priorityEntry);
}

void VrfLabelConfigMounter::doMountsComplete(Orrery::MountStatus mountStatus,
                                             Kiv::Ptr<Orrery::EntityManager> const& em) {
   ConfigMerge::doMountsComplete<VrfLabelMerge>(*mergeSm(), name(), mountStatus, em);
}

} // namespace Mpls
