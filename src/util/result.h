// Result<T>: an expected failure as a value (C++20 has no std::expected).
//
// An Error carries the user-facing text (Traditional Chinese, shown and logged
// as it stands) and a log-only detail (errno text, dlerror(), scrubbed stderr).
// Never put a password in either.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace util {

struct Error {
  std::string text;    // what the user sees
  std::string detail;  // for the log only; may be empty
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok() && "value() of a failed Result");
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok() && "value() of a failed Result");
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok() && "value() of a failed Result");
    return std::get<0>(std::move(v_));
  }
  const Error& error() const {
    assert(!ok() && "error() of a successful Result");
    return std::get<1>(v_);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

// Result<void>: success carries nothing.
struct Ok {};
using Status = Result<Ok>;

inline Error make_error(std::string text, std::string detail = {}) {
  return Error{std::move(text), std::move(detail)};
}

}  // namespace util
