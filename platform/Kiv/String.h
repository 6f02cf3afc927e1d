// Kiv::String and Kiv::Name: the framework's strings.
//
// A String is a value: copying it copies its text. Kiv::Name is the string type of entity names and
// name-keyed collections; it is a distinct type so that descriptors can tell the two apart.
#pragma once
#include "Kiv/Hash.h"
#include <compare>
#include <ostream>
#include <string>
#include <string_view>

namespace Kiv {

class String {
public:
   using IteratorConst = char const*;

   String() = default;
   String(char const* s) : s_(s ? s : "") {}
   String(std::string s) : s_(std::move(s)) {}
   String(std::string_view s) : s_(s) {}
   String(char const* data, std::size_t n) : s_(data, n) {}

   std::string const& str() const { return s_; }
   char const* c_str() const { return s_.c_str(); }
   std::size_t size() const { return s_.size(); }
   std::size_t length() const { return s_.size(); }
   bool empty() const { return s_.empty(); }
   IteratorConst begin() const { return s_.data(); }
   IteratorConst end() const { return s_.data() + s_.size(); }
   operator std::string_view() const { return s_; }

   U32 hash() const { return stringHash(s_.data(), s_.size()); }

   friend bool operator==(String const& a, String const& b) { return a.s_ == b.s_; }
   friend std::strong_ordering operator<=>(String const& a, String const& b) {
      return a.s_.compare(b.s_) <=> 0;
   }
   friend bool operator==(String const& a, char const* b) { return a.s_ == b; }
   friend std::ostream& operator<<(std::ostream& os, String const& s) { return os << s.s_; }

private:
   std::string s_;
};

class Name : public String {
public:
   using String::String;
   Name() = default;
   explicit Name(String const& s) : String(s) {}
};

} // namespace Kiv

template <> struct std::hash<Kiv::String> {
   std::size_t operator()(Kiv::String const& s) const noexcept { return s.hash(); }
};
template <> struct std::hash<Kiv::Name> {
   std::size_t operator()(Kiv::Name const& s) const noexcept { return s.hash(); }
};
