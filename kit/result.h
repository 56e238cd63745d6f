// Result<T>: a value, or the reason there is none, returned rather than left
// in a thread's last error or an out-parameter, so a caller can clean up
// without saving and restoring anything.
//
//   Result<Image> LoadImage(const char* path) {
//     if (!IsRegular(path)) return Fail(ERROR_BAD_EXE_FORMAT, "%s is a FIFO", path);
//     ...
//     return image;
//   }
//
//   Result<Image> image = LoadImage(path);
//   if (!image) return image.TakeError();      // pass it up unchanged
//   Use(*image);
//
// A failure carries a code (a platform result or error code; 0 when only the
// text matters) and a message for a person. Result<void> is the outcome of
// an operation with no value. Not thread-safe; one owner reads it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

namespace tacitune {

struct Failure {
  std::int64_t code = 0;
  std::string message;
};

// A failure with a printf-style message.
[[gnu::format(printf, 2, 3)]] inline Failure Fail(std::int64_t code, const char* format, ...) {
  Failure failure{code, {}};
  va_list args;
  va_start(args, format);
  char buffer[512];
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length > 0)
    failure.message.assign(buffer, static_cast<std::size_t>(length) < sizeof buffer ? length : sizeof buffer - 1);
  return failure;
}
inline Failure Fail(std::string message) { return Failure{0, std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}            // NOLINT: implicit by design
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  explicit operator bool() const { return state_.index() == 0; }
  bool Ok() const { return state_.index() == 0; }

  // The value; only when Ok().
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  T Take() { return std::move(std::get<0>(state_)); }

  // The failure; only when !Ok().
  const tacitune::Failure& Error() const { return std::get<1>(state_); }
  tacitune::Failure TakeError() { return std::move(std::get<1>(state_)); }

 private:
  std::variant<T, tacitune::Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)), ok_(false) {}  // NOLINT: implicit by design

  explicit operator bool() const { return ok_; }
  bool Ok() const { return ok_; }
  const tacitune::Failure& Error() const { return failure_; }
  tacitune::Failure TakeError() { return std::move(failure_); }

 private:
  tacitune::Failure failure_;
  bool ok_ = true;
};

// The outcome of an operation with no value that succeeded.
inline Result<void> Success() { return {}; }

}  // namespace tacitune
