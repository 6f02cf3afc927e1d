// Glima::GlimaType: how a process mounts a table.
#pragma once
#include <ostream>

namespace Glima {

enum GlimaType : int { writer = 0, shadow = 1, reader = 2, keyshadow = 3 };

// "writer", "shadow", "reader", "keyshadow"; any other value prints nothing.
inline std::ostream& operator<<(std::ostream& os, GlimaType t) {
   switch (t) {
   case writer: return os << "writer";
   case shadow: return os << "shadow";
   case reader: return os << "reader";
   case keyshadow: return os << "keyshadow";
   }
   return os;
}

} // namespace Glima
