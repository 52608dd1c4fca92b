// The environment check: which tools of the Flutter tool chain are present,
// and in which versions.
#pragma once

#include <string>
#include <vector>

#include "util/json.h"
#include "util/process.h"

namespace app {

struct EnvInfo {
  std::string os;  // the host: "macos" or "linux"
  std::string flutterPath;
  std::string flutterVersion;
  std::string dartVersion;
  std::string keytool;
  std::string androidSdk;
  std::string xcode;  // first line of `xcodebuild -version`
  bool xcodeInstalled = false;
  std::string cocoapods;  // first line of `pod --version`
  std::string homebrew;
  std::string git;                  // always empty on this platform
  std::string visualStudio;         // always empty on this platform
  std::vector<std::string> errors;  // messages of the locators that failed

  util::json::Record record() const;  // keys in the order above
};

// Refreshes the login-shell environment, then probes every tool. Never fails.
EnvInfo env_info();

// The first non-blank line of a probe's standard output, trimmed; empty when
// the probe could not start or did not exit with status 0.
std::string first_line(const Result<util::Output>& probe);

}  // namespace app
