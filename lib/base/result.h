// Errors as values: every operation that can fail returns a Result that the
// caller tests at once. The error carries the text that ends up in a log line
// or a plain-text answer, written for people, and beside it a code for
// programs: a std::error_code whose category names the library that made it
// (compare with the library's enum through its is(), never with the text). Errors that come
// from another system keep that system's own codes too (the SQLSTATE and the
// native number of a database error).
#pragma once

#include <cassert>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace base {

// A place in a text that was read, such as a template file: the name it was
// read by, and line and column counted from 1 (0: not known). Columns count
// characters (UTF-8 sequences), as editors do.
struct Place {
  std::string name;
  unsigned line = 0, col = 0;
};

struct Error {
  Error() = default;
  Error(std::string text, std::error_code code = {}) : text(std::move(text)), code(code) {}

  std::string text;      // for people: what the log and the answers show
  std::error_code code;  // for programs; empty when nobody needs to tell this error apart
  std::string state;     // the source system's own code (a SQLSTATE), when there is one
  long native = 0;       // and its native error number
  // For an error about a text that was read (a template file), the same
  // again for tools that point an editor at the fault: where it lies, the
  // text without its place, and for a block left open, where it began and
  // the action that began it ("{{if}}"). `text` is what people are shown,
  // whatever these hold.
  Place at;
  std::string reason;
  Place opened;
  std::string opener;
  const std::string& message() const { return text; }
};

inline Error makeError(std::string text, std::error_code code = {}) { return Error(std::move(text), code); }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { assert(!ok()); return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// The result of an operation that gives back nothing but success or an error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), failed_(true) {}
  static Status success() { return {}; }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { assert(failed_); return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace base
