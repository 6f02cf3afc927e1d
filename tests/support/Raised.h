// The text of the exception a piece of test code raises.
#pragma once
#include <exception>
#include <string>

namespace TestSupport {

// What `f()` raised, or "" when it returned.
inline std::string raised(auto&& f) {
   try {
      f();
   } catch (std::exception const& e) {
      return e.what();
   }
   return "";
}

} // namespace TestSupport
