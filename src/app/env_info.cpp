/*
 * Probes the host for the pieces of the Flutter tool chain and gathers what it finds into an
 * EnvInfo, which record() turns into a JSON record for the page. env_info refreshes the
 * login-shell environment first, then asks each locator or runs each probe. Only the Flutter and
 * keytool locators add their failure messages to `errors`; the other tools just leave their fields
 * empty. The Flutter and Dart versions come from the SDK's cached version file, or else from the
 * output of `flutter --version --machine`.
 */
#include "app/env_info.h"

#include "settings/flutter_bin.h"
#include "setup/locate.h"
#include "signing/keytool.h"
#include "util/files.h"
#include "util/shell_env.h"
#include "util/text.h"

namespace app {

namespace fs = std::filesystem;

util::json::Record EnvInfo::record() const {
  util::json::Record r;
  r["os"] = os;
  r["flutterPath"] = flutterPath;
  r["flutterVersion"] = flutterVersion;
  r["dartVersion"] = dartVersion;
  r["keytool"] = keytool;
  r["androidSdk"] = androidSdk;
  r["xcode"] = xcode;
  r["xcodeInstalled"] = xcodeInstalled;
  r["cocoapods"] = cocoapods;
  r["homebrew"] = homebrew;
  r["git"] = git;
  r["visualStudio"] = visualStudio;
  r["errors"] = errors;
  return r;
}

// Skips blank lines and strips a trailing carriage return, so standard output of " \r\nabc \r\n"
// gives "abc".
std::string first_line(const Result<util::Output>& probe) {
  if (!probe || !probe->ok) return {};
  for (std::string_view line : util::split(probe->stdout, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto t = util::trim(line); !t.empty()) return std::string(t);
  }
  return {};
}

namespace {

// The version record of the SDK: its cache file, else what
// `flutter --version --machine` prints from the first "{" on.
std::optional<std::string> version_text(const fs::path& flutter) {
  // The binary is expected at <sdk>/bin/flutter: for /opt/sdk/bin/flutter the cache file looked
  // for is /opt/sdk/bin/cache/flutter.version.json. The emptiness checks keep a bare "flutter"
  // from looking under a relative bin/cache.
  fs::path sdk = flutter.parent_path().parent_path();
  if (!flutter.parent_path().empty() && !sdk.empty())
    if (auto text = util::read_file(sdk / "bin" / "cache" / "flutter.version.json")) return *text;
  auto out = util::exec(util::cmd(flutter).arg("--version").arg("--machine"), util::deadlines().flutter);
  if (!out) return std::nullopt;
  // Anything printed before the JSON is dropped; with no brace at all the empty text fails to
  // parse later and both versions stay empty.
  std::size_t brace = out->stdout.find('{');
  return brace == std::string::npos ? std::string() : out->stdout.substr(brace);
}

// A key that is absent, or whose value is not a string, gives an empty string.
std::string text_value(const util::json::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void read_versions(const fs::path& flutter, EnvInfo& info) {
  auto text = version_text(flutter);
  if (!text) return;
  auto j = util::json::parse(*text);
  if (!j || !j->is_object()) return;
  info.flutterVersion = text_value(*j, "frameworkVersion");
  info.dartVersion = text_value(*j, "dartSdkVersion");
}

}  // namespace

EnvInfo env_info() {
  // Runs before any probe so that the locators and commands see the login shell's PATH.
  util::refresh_env();
  EnvInfo info;
#ifdef __APPLE__
  info.os = "macos";
#else
  info.os = "linux";
#endif
  if (auto flutter = settings::flutter_bin()) {
    info.flutterPath = util::path_text(*flutter);
    read_versions(*flutter, info);
  } else {
    info.errors.push_back(flutter.error());
  }
  if (auto keytool = signing::keytool())
    info.keytool = util::path_text(*keytool);
  else
    info.errors.push_back(keytool.error());
  // A missing Android SDK is not added to `errors`; the field just stays empty.
  if (auto sdk = setup::find_android_sdk()) info.androidSdk = util::path_text(*sdk);
  info.xcode = first_line(util::exec(util::cmd("xcodebuild").arg("-version"), util::deadlines().probe));
  std::error_code ec;
  // The error_code overload makes an absent or unreadable directory give false instead of
  // throwing.
  info.xcodeInstalled = fs::is_directory("/Applications/Xcode.app", ec);
  info.cocoapods = first_line(util::exec(util::cmd("pod").arg("--version"), util::deadlines().probe));
  if (auto brew = util::find_executable("brew")) info.homebrew = util::path_text(*brew);
  return info;
}

}  // namespace app
