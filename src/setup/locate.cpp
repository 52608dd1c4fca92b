#include "setup/locate.h"

#include <algorithm>

#include "platform/dirs.h"
#include "util/environ.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

std::vector<fs::path> installed_jdks(const Host& host) {
  std::vector<fs::path> out;
  auto home = platform::dirs::home();
  if (!home) return out;
  std::error_code ec;
  fs::directory_iterator it(jdk_folder(host, *home), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    fs::path jdk = jdk_home(host, it->path());
    if (is_dir(jdk / "bin")) out.push_back(std::move(jdk));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<fs::path> find_android_sdk() {
  std::vector<fs::path> candidates;
  // An empty variable names no folder (it would mean the current one).
  for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT"})
    if (auto v = util::own_var(name); v && !v->empty()) candidates.emplace_back(*v);
  if (auto home = platform::dirs::home()) {
    candidates.push_back(*home / "Library" / "Android" / "sdk");
    candidates.push_back(*home / "Android" / "Sdk");
  }
  for (const auto& c : candidates)
    if (is_dir(c / "platform-tools") || is_dir(c / "build-tools")) return c;
  return std::nullopt;
}

}  // namespace setup
