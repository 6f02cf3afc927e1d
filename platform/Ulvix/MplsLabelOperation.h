// Ulvix::MplsLabelOperation: what a next hop does to a packet's labels: a label action and the
// labels it uses (the labels to push or swap in), as a bounded stack of at most seven labels.
//
// The image is 40 bytes: the action (32 bits), the 32-byte BoundedMplsLabelStack, four spare zero
// bytes. The default is noAction with an empty stack. Text form:
// "Value('Ulvix::MplsLabelOperation', ** {'labelAction': swap, 'labelStack': TOP ( 16 ) BOTTOM})".
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"
#include "Ulvix/BoundedMplsLabelStack.h"
#include "Ulvix/MplsLabel.h"

#include <compare>
#include <ostream>
#include <type_traits>

namespace Ulvix {

class MplsLabelOperation {
public:
   MplsLabelOperation() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   MplsLabelOperation(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   MplsLabelOperation(MplsLabelAction action, BoundedMplsLabelStack const& stack)
      : action_(action), stack_(stack) {}

   MplsLabelAction labelAction() const { return action_; }
   void labelActionIs(MplsLabelAction action) { action_ = action; }
   BoundedMplsLabelStack const& labelStack() const { return stack_; }
   void labelStackIs(BoundedMplsLabelStack const& stack) { stack_ = stack; }
   // The number of labels in the stack.
   U8 stackSize() const { return stack_.depth(); }

   // One-at-a-time hash of the action's 4 bytes and the stack's hash.
   U32 hash() const;

   friend bool operator==(MplsLabelOperation const& a, MplsLabelOperation const& b) {
      return a.action_ == b.action_ && a.stack_ == b.stack_;
   }
   // The action (as a signed number) first, then the stack.
   friend std::strong_ordering operator<=>(MplsLabelOperation const& a, MplsLabelOperation const& b) {
      if (a.action_ != b.action_) return static_cast<S32>(a.action_) <=> static_cast<S32>(b.action_);
      return a.stack_ <=> b.stack_;
   }

private:
   MplsLabelAction action_ = MplsLabelAction::noAction;
   BoundedMplsLabelStack stack_;
   U32 spare_ = 0;
};

static_assert(sizeof(MplsLabelOperation) == 40 && alignof(MplsLabelOperation) == 4);
static_assert(std::is_trivially_copyable_v<MplsLabelOperation> && std::is_standard_layout_v<MplsLabelOperation>);

Kiv::String valueToStrep(MplsLabelOperation const& op);
// Reads exactly the text form; a failure inside an attribute names it ("labelAction",
// "labelStack").
MplsLabelOperation sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, MplsLabelOperation*);
std::ostream& operator<<(std::ostream& os, MplsLabelOperation const& op);

} // namespace Ulvix
