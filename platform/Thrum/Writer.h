// Thrum::Writer: the process's registry of named 64-bit counters, reached through Thrum::writer().
//
// A registrant (a table owner, a state machine ...) registers each of its counters by name and
// keeps the address it is given; it increments the count in place (a plain, unsynchronised
// increment: a counter belongs to the one process and thread that registered it). The address
// stays valid until the registrant releases it (counterDel) or the process ends. A name may be
// registered any number of times: every registration is a counter of its own. Readers (tests,
// diagnostics) list the live registrations in registration order with their names and values.
#pragma once
#include <deque>
#include <string>
#include <vector>
#include "Kiv/Types.h"

namespace Thrum {

class Writer {
public:
   struct Registration {
      std::string name;
      U64 value;
   };

   Writer() = default;
   Writer(Writer const&) = delete;
   Writer& operator=(Writer const&) = delete;

   // Registers a counter named `name`, starting at 0; answers the address of its count.
   U64* counterIs(std::string const& name);
   // Releases a counter registered here (nothing for null or an address already released);
   // the address must not be used afterwards. Its storage is reused by a later registration.
   void counterDel(U64* counter);

   // The live registrations in registration order.
   std::vector<Registration> registrations() const;
   // The values of the live counters named `name`, in registration order.
   std::vector<U64> values(std::string const& name) const;
   // The number of live registrations.
   std::size_t counters() const;

private:
   struct Slot {
      std::string name;
      U64 value = 0;
      U64 order = 0;   // registration sequence; 0 while the slot is free
   };
   std::deque<Slot> slots_;             // never moves a slot: addresses stay valid
   std::vector<Slot*> free_;
   U64 nextOrder_ = 1;
};

// The registry of this process.
Writer& writer();

} // namespace Thrum
