// Result<T>: an expected failure as a value (C++20 has no std::expected).
//
// An Error carries the user-facing text (Traditional Chinese, shown and logged
// as it stands), a log-only detail (errno text, dlerror(), scrubbed stderr)
// and its kind, which is what callers branch on: never on the text. Never put
// a password in the text or the detail.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace util {

enum class ErrorKind : uint8_t {
  kFailed,          // the text says what went wrong; nothing to branch on
  kPasswordNeeded,  // the document opens only with its password
  kNotStarted,      // a helper program could not be started
  kTimedOut,        // a helper program took longer than allowed
  kDiskFull,        // no room left to write: no other road is tried
  kStopped,         // the work was stopped (the window is closing): nothing is tried again
  kCount
};

// What each kind means, for the log.
inline constexpr std::array<std::string_view, 6> kErrorKindTexts = {
    "失敗", "需要密碼", "無法啟動", "逾時", "磁碟空間不足", "已停止",
};
static_assert(kErrorKindTexts.size() == static_cast<size_t>(ErrorKind::kCount),
              "every error kind has its text");

constexpr std::string_view error_kind_text(ErrorKind kind) {
  return kErrorKindTexts[static_cast<size_t>(kind)];
}

struct Error {
  std::string text;    // what the user sees
  std::string detail;  // for the log only; may be empty
  ErrorKind kind = ErrorKind::kFailed;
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
  return Error{std::move(text), std::move(detail), ErrorKind::kFailed};
}

inline Error make_error(ErrorKind kind, std::string text, std::string detail = {}) {
  return Error{std::move(text), std::move(detail), kind};
}

}  // namespace util
