// The base library's exceptions. Each carries its complete text, available through what() and
// message(); the text is exactly the one given by the code that raises it.
#pragma once
#include <exception>
#include <string>

namespace Tolo {

class Exception : public std::exception {
public:
   explicit Exception(std::string message) : message_(std::move(message)) {}
   ~Exception() override;
   char const* what() const noexcept override { return message_.c_str(); }
   std::string const& message() const { return message_; }

private:
   std::string message_;
};

// Inconsistent shared contents: a header, a link, a slot or an entry that cannot be right.
class CorruptionDetectedException : public Exception {
public:
   using Exception::Exception;
   ~CorruptionDetectedException() override;
};

// A region that cannot be mapped or formatted, or an object set up with impossible arguments.
class InvalidInitializeException : public Exception {
public:
   using Exception::Exception;
   ~InvalidInitializeException() override;
};

// A size outside what a container or a format can hold.
class InvalidSizeException : public Exception {
public:
   using Exception::Exception;
   ~InvalidSizeException() override;
};

// Memory that cannot be provided: a mapping that cannot be grown or moved, a size that overflows.
class MemoryResourceException : public Exception {
public:
   using Exception::Exception;
   ~MemoryResourceException() override;
};

// A writing operation asked of something that is read-only.
class NoPermissionException : public Exception {
public:
   using Exception::Exception;
   ~NoPermissionException() override;
};

// An operation that this kind of object does not provide.
class UnimplementedException : public Exception {
public:
   using Exception::Exception;
   ~UnimplementedException() override;
};

// A broken precondition or invariant, reported to the caller instead of stopping the process.
// It carries the record that was written to the debug handler: the text, the source name, the
// function and the line.
class AssertException : public Exception {
public:
   AssertException(std::string message, std::string source, std::string function, int line)
      : Exception(std::move(message)), source_(std::move(source)), function_(std::move(function)),
        line_(line) {}
   ~AssertException() override;
   std::string const& source() const { return source_; }
   std::string const& function() const { return function_; }
   int line() const { return line_; }

private:
   std::string source_;
   std::string function_;
   int line_;
};

} // namespace Tolo
