/*
 * Builds a list of candidate keytool paths in order of preference and returns the first one that
 * is a regular file. Nothing is run except `/usr/libexec/java_home`, which is bounded by the
 * process-wide probe deadline.
 */
#include "signing/keytool.h"

#include "setup/locate.h"
#include "util/environ.h"
#include "util/process.h"
#include "util/text.h"

namespace signing {

namespace fs = std::filesystem;

Result<fs::path> keytool() {
  std::vector<fs::path> candidates;
  // An empty JAVA_HOME names no folder (it would mean the current one).
  if (auto java_home = util::own_var("JAVA_HOME"); java_home && !java_home->empty())
    candidates.push_back(fs::path(*java_home) / "bin" / "keytool");
  auto jdks = setup::installed_jdks();
  // Iterating in reverse puts the last JDK that installed_jdks lists ahead of the earlier ones.
  for (auto it = jdks.rbegin(); it != jdks.rend(); ++it) candidates.push_back(*it / "bin" / "keytool");
  if (auto out = util::exec(util::cmd("/usr/libexec/java_home"), util::deadlines().probe); out && out->ok) {
    std::string home(util::trim(out->stdout));
    if (!home.empty()) candidates.push_back(fs::path(home) / "bin/keytool");
  }
  for (const char* app : {"Android Studio.app", "Android Studio Preview.app"})
    for (const char* jre : {"jbr", "jre"})
      candidates.emplace_back(util::fmt("/Applications/{}/Contents/{}/Contents/Home/bin/keytool", app, jre));
  if (auto found = util::find_executable("keytool")) candidates.push_back(*found);

  for (const auto& c : candidates) {
    std::error_code ec;
    // With the error_code overload, a candidate that cannot be examined is skipped instead of
    // throwing.
    if (fs::is_regular_file(c, ec)) return c;
  }
  return fail("未找到 keytool，请安装 JDK 或 Android Studio");
}

}  // namespace signing
