#include "builder/flutter_args.h"

#include "util/process.h"
#include "util/text.h"

namespace builder {

std::string label(std::string_view target) {
  if (target == "apk") return "Android APK";
  if (target == "aab") return "Android AAB";
  if (target == "ipa") return "iOS IPA";
  if (target == "macos") return "macOS";
  if (target == "windows") return "Windows";
  return std::string(target);
}

std::vector<std::string> flutter_args(std::string_view target, const BuildRequest& r,
                                      std::string_view build_name, std::string_view build_number) {
  std::vector<std::string> a = {"build"};
  if (target == "apk") {
    a.push_back("apk");
    if (r.split_per_abi) a.push_back("--split-per-abi");
  } else if (target == "aab") {
    a.push_back("appbundle");
  } else if (target == "ipa") {
    a.push_back("ipa");
    // With --no-codesign set, the export method is never passed, even when one is given.
    if (r.ios_no_codesign)
      a.push_back("--no-codesign");
    else if (!r.ios_export_method.empty())
      a.push_back("--export-method=" + r.ios_export_method);
  } else {
    a.emplace_back(target);
  }
  a.push_back("--release");
  a.push_back(util::fmt("--build-name={}", build_name));
  a.push_back(util::fmt("--build-number={}", build_number));
  std::string_view flavor = util::trim(r.flavor);
  // Only the apk, aab and ipa targets get a flavor; macos and windows never do.
  if ((target == "apk" || target == "aab" || target == "ipa") && !flavor.empty())
    a.push_back(util::fmt("--flavor={}", flavor));
  if (r.obfuscate) {
    a.push_back("--obfuscate");
    a.push_back(util::fmt("--split-debug-info=build/debug-info/{}", target));
  }
  // Each line becomes one define only when it is not blank, does not start with '#', and holds
  // '='; e.g. "API=x" gives --dart-define=API=x, while "DEBUG" is dropped.
  for (const auto& line : util::split(r.dart_defines, '\n')) {
    std::string_view d = util::trim(line);  // also drops the carriage return of CRLF
    if (!d.empty() && !d.starts_with('#') && d.find('=') != std::string_view::npos)
      a.push_back(util::fmt("--dart-define={}", d));
  }
  for (auto& e : util::split_args(r.extra_args)) a.push_back(std::move(e));
  return a;
}

}  // namespace builder
