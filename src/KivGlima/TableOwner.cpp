/*
 * Obtains and gives back one table member's three Thrum counters; registerFor() must run before
 * any accessor, since TableOps increments through these pointers without a null check.
 */
#include "KivGlima/TableOwner.h"

#include "Thrum/Writer.h"

namespace KivGlima {

void TableCounters::registerFor(char const* attribute) {
   std::string const a = attribute;
   Thrum::Writer& w = Thrum::writer();
   is = w.counterIs(a + "Is");
   del = w.counterIs(a + "Del");
   notify = w.counterIs(a + "Notify");
}

void TableCounters::release() {
   Thrum::Writer& w = Thrum::writer();
   w.counterDel(is);
   w.counterDel(del);
   w.counterDel(notify);
   is = del = notify = nullptr;
}

} // namespace KivGlima
