/*
 * Keeps an overlay map of variables the program sets over the environment it started with. Reads
 * take a shared lock and set_own_var takes an exclusive one, so a reader or a child's environment
 * sees each set whole.
 */
#include "util/environ.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "util/text.h"

extern char** environ;

namespace util {

namespace {

std::shared_mutex overlay_lock;
// std::less<> lets find and contains take a string_view without building a string.
std::map<std::string, std::string, std::less<>> overlay;  // guarded by overlay_lock

// The raw value: the overlay's, else the started environment's.
std::optional<std::string> raw_var(std::string_view name) {
  std::shared_lock l(overlay_lock);
  if (auto it = overlay.find(name); it != overlay.end()) return it->second;
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<std::string> own_var(std::string_view name) {
  auto v = raw_var(name);
  // A value that is not UTF-8 reads as unset here, while has_own_var still reports it as set.
  if (!v || !is_utf8(*v)) return std::nullopt;
  return v;
}

bool has_own_var(std::string_view name) { return raw_var(name).has_value(); }

void set_own_var(std::string_view name, std::string_view value) {
  std::unique_lock l(overlay_lock);
  overlay.insert_or_assign(std::string(name), std::string(value));
}

std::vector<std::string> own_environment() {
  std::vector<std::string> out;
  std::shared_lock l(overlay_lock);
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // An overlay entry hides the started entry of the same name, so each name appears once. An
    // entry without '=' is matched by its whole text.
    if (!overlay.contains(entry.substr(0, entry.find('=')))) out.emplace_back(entry);
  }
  for (const auto& [name, value] : overlay) out.push_back(name + "=" + value);
  return out;
}

}  // namespace util
