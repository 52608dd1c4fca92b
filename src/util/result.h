// Failures are values: every fallible operation returns Result<T>, whose
// error is the one human-readable message that travels up to the page.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "util/fmt.h"

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

// The failure side of a Result: `return fail("未找到 {}", name);`
template <class... Args>
std::unexpected<std::string> fail(std::string_view pattern, const Args&... args) {
  return std::unexpected<std::string>(util::fmt(pattern, args...));
}

namespace util {

// Error context: a success passes through untouched, a failure becomes
// "{context}: {lower failure}". The context may hold "{}" placeholders.
struct Ctx {
  template <class T, class... Args>
  static Result<T> ctx(Result<T> r, std::string_view context, const Args&... args) {
    if (r) return r;
    return std::unexpected<std::string>(util::fmt(context, args...) + ": " + r.error());
  }
};

template <class T, class... Args>
Result<T> ctx(Result<T> r, std::string_view context, const Args&... args) {
  return Ctx::ctx(std::move(r), context, args...);
}

}  // namespace util
