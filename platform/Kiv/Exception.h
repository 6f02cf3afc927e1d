// The framework's exceptions. Every one carries its complete text, available through what().
#pragma once
#include <stdexcept>
#include <string>

namespace Kiv {

class Exception : public std::exception {
public:
   explicit Exception(std::string message) : message_(std::move(message)) {}
   ~Exception() override;
   char const* what() const noexcept override { return message_.c_str(); }
   std::string const& message() const { return message_; }

private:
   std::string message_;
};

// A value outside its bounds, or text that does not parse as the expected value.
class RangeException : public Exception {
public:
   using Exception::Exception;
   ~RangeException() override;
};

// An accessor used on the wrong variant, or a value of the wrong type handed to reflection.
class TypeException : public Exception {
public:
   using Exception::Exception;
   ~TypeException() override;
};

// A hash asked of a value whose type has none (declared hash=none): "unhashable type: '<Type>'".
class UnhashableTypeException : public TypeException {
public:
   using TypeException::TypeException;
   ~UnhashableTypeException() override;
};

// A broken internal check that is reported to the caller instead of stopping the process.
class InternalException : public Exception {
public:
   using Exception::Exception;
   ~InternalException() override;
};

// An instantiating collection asked to create an existing member with other constructor arguments.
class NameInUseException : public Exception {
public:
   using Exception::Exception;
   ~NameInUseException() override;
};

// A reflection operation that the attribute's kind does not support.
class NotSupportedException : public Exception {
public:
   using Exception::Exception;
   ~NotSupportedException() override;
};

} // namespace Kiv
