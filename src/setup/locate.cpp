#include "setup/locate.h"

#include <algorithm>

#include "platform/dirs.h"
#include "util/environ.h"
#include "util/text.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

std::vector<fs::path> installed_jdks(const Host& host) {
  auto home = platform::dirs::home();
  if (!home) return {};
  // The entries' names with their JDK homes, in the order of the names'
  // versions ("jdk-17.0.9+9" before "jdk-17.0.13+11").
  std::vector<std::pair<std::string, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(jdk_folder(host, *home), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    fs::path jdk = jdk_home(host, it->path());
    if (is_dir(jdk / "bin")) found.emplace_back(it->path().filename().string(), std::move(jdk));
  }
  std::ranges::sort(found, util::version_less, &std::pair<std::string, fs::path>::first);
  std::vector<fs::path> out;
  for (auto& [name, jdk] : found) out.push_back(std::move(jdk));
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
