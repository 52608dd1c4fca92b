/*
 * Finds the user's home, data and temporary folders, each from its environment variable first, set
 * and non-empty: home falls back to the password entry of the current user, data to .local/share
 * under home, temp to /tmp.
 */
#include "platform/dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::dirs {

namespace fs = std::filesystem;

std::optional<fs::path> home() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> data() {
  // A relative XDG_DATA_HOME is passed over, as if unset.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute()) return fs::path(x);
  if (auto h = home()) return *h / ".local" / "share";
  return std::nullopt;
}

fs::path temp() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return fs::path(t);
  return fs::path("/tmp");
}

}  // namespace platform::dirs
