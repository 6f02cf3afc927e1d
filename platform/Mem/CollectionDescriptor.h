// Mem::CollectionDescriptor: the base of the descriptors with which a host mounts a collection.
// A collection takes the kind it expects with dynamic_cast (a wrong kind raises std::bad_cast).
#pragma once
#include <ostream>

namespace Mem {

class CollectionDescriptor {
public:
   virtual ~CollectionDescriptor();
   // The descriptor's text form.
   virtual void print(std::ostream& os) const = 0;
};

inline std::ostream& operator<<(std::ostream& os, CollectionDescriptor const& d) {
   d.print(os);
   return os;
}

} // namespace Mem
