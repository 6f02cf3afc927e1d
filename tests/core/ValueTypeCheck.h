// Helpers of the value-type tests: whole-text parsing, round trips, exception texts, and values
// seen through reflection.
#pragma once
#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Kiv/GenericIfValue.h"
#include "Kiv/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace ValueTypeCheck {

// The value read from the whole text, as the framework's text entry reads it.
template <typename T>
T parse(std::string const& text) {
   return Kiv::strepToValue<T>(Kiv::String(text));
}

template <typename T>
std::string strep(T const& v) {
   return valueToStrep(v).str();
}

// The text form parses back to an equal value.
template <typename T>
void expectRoundTrip(T const& v) {
   std::string text = strep(v);
   T back = parse<T>(text);
   EXPECT_TRUE(back == v) << text << " read back as " << strep(back);
}

// The text of the exception E that f raises ("" when it raises none).
template <typename E = Kiv::RangeException, typename F>
std::string errorOf(F&& f) {
   try {
      f();
   } catch (E const& e) {
      return e.what();
   }
   return "";
}

// A value seen through reflection by its own descriptor, as a platform value or as a builtin
// (each view refers to `v`, which must outlive it); and the T a reflected value holds.
template <typename T>
Kiv::Ptr<Kiv::GenericIf> wrap(T const& v) {
   return Kiv::genericIfOf(&T::_kivType, &v);
}
template <typename T>
Kiv::Ptr<Kiv::GenericIf> platform(T const& v) {
   return Kiv::genericIfOf(&Kiv::PlatformType<T>::_kivType, &v);
}
template <typename T>
Kiv::Ptr<Kiv::GenericIf> builtin(T const& v) {
   return Kiv::genericIfOf(&Kiv::Builtin<T>::_kivType, &v);
}
template <typename T>
T const& held(Kiv::Ptr<Kiv::GenericIf> const& g) {
   return g->value<T>(&T::_kivType);
}

} // namespace ValueTypeCheck
