// Glima::GlimaShrinker: what the notification queue calls, from the event loop, to ask the table
// writer to compact its slots once an earlier compaction's notifications have been consumed.
#pragma once

namespace Glima {

class GlimaShrinker {
public:
   virtual ~GlimaShrinker();
   virtual void shrink() = 0;
};

} // namespace Glima
