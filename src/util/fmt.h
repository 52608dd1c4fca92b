// A small "{}" formatter for messages (GCC 12 has no std::format).
// Each "{}" takes the next argument; "{{" and "}}" stand for braces.
#pragma once

#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>

namespace util {

// Text of a path, decoded leniently as UTF-8.
std::string path_text(const std::filesystem::path& p);

inline std::string to_text(std::string_view s) { return std::string(s); }
inline std::string to_text(const char* s) { return s ? std::string(s) : std::string(); }
inline std::string to_text(const std::string& s) { return s; }
inline std::string to_text(const std::filesystem::path& p) { return path_text(p); }
inline std::string to_text(char c) { return std::string(1, c); }
inline std::string to_text(bool b) { return b ? "true" : "false"; }
template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>)
std::string to_text(T v) {
  return std::to_string(v);
}
std::string to_text(double v);

std::string fmt_list(std::string_view pattern, const std::string* args, std::size_t count);

template <class... Args>
std::string fmt(std::string_view pattern, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return fmt_list(pattern, nullptr, 0);
  } else {
    const std::string texts[] = {to_text(args)...};
    return fmt_list(pattern, texts, sizeof...(Args));
  }
}

}  // namespace util
