// Error values: a message plus an optional wrapped cause that callers can test for.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace skerrymoor::common {

// A named kind of failure. Kinds are compared by address, so declare each one
// once (`inline constexpr ErrorKind kNoRows{"no rows"};`) and test with Error::Is.
struct ErrorKind {
  std::string_view name;
};

// Kinds that several layers test for.
inline constexpr ErrorKind kNotFound{"not found"};          // a file, row or key is absent
inline constexpr ErrorKind kExitStatus{"exit status"};      // a child process ended non-zero
inline constexpr ErrorKind kNotInstalled{"not installed"};  // an executable is not on PATH
inline constexpr ErrorKind kTimeout{"timeout"};
inline constexpr ErrorKind kCancelled{"cancelled"};

// Immutable error value. Copying is cheap: the cause chain is shared.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, const ErrorKind* kind = nullptr)
      : message_(std::move(message)), kind_(kind) {}

  // An error whose text is `message` (usually formatted around the cause's text)
  // and that keeps `cause` reachable for Is/Cause.
  static Error Wrap(std::string message, Error cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // "context: cause", the most common wrap.
  static Error WithContext(std::string_view context, Error cause) {
    std::string text = fmt::format("{}: {}", context, cause.Message());
    return Wrap(std::move(text), std::move(cause));
  }

  const std::string& Message() const { return message_; }
  const ErrorKind* Kind() const { return kind_; }
  const Error* Cause() const { return cause_.get(); }

  // True when this error or any error it wraps has the given kind.
  bool Is(const ErrorKind& kind) const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (e->kind_ == &kind) {
        return true;
      }
    }
    return false;
  }

  // The innermost wrapped error (this one when nothing is wrapped).
  const Error& Root() const {
    const Error* e = this;
    while (e->Cause() != nullptr) {
      e = e->Cause();
    }
    return *e;
  }

 private:
  std::string message_;
  const ErrorKind* kind_ = nullptr;
  std::shared_ptr<const Error> cause_;
};

// std::expected with Error as its error, and [[nodiscard]]: a call whose
// outcome is dropped unread does not compile (-Werror). Where dropping one is
// right, the call says so with a (void) cast and a comment on why.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  using std::expected<T, Error>::operator=;
};

using Status = Result<void>;

// Shorthands for returning failures: `return Fail("bad value {}", v);`
template <typename... Args>
std::unexpected<Error> Fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

inline std::unexpected<Error> FailKind(const ErrorKind& kind, std::string message) {
  return std::unexpected(Error(std::move(message), &kind));
}

// `return Wrapf(err, "failed to open database: {}");` — the single placeholder
// receives the cause's message, like "%w".
inline std::unexpected<Error> Wrapf(Error cause, fmt::format_string<std::string_view> format) {
  std::string text = fmt::format(format, std::string_view(cause.Message()));
  return std::unexpected(Error::Wrap(std::move(text), std::move(cause)));
}

inline Status Ok() { return {}; }

}  // namespace skerrymoor::common

template <>
struct fmt::formatter<skerrymoor::common::Error> : fmt::formatter<std::string_view> {
  auto format(const skerrymoor::common::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
