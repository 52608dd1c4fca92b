// The build request that the page sends with `start_build`.
#pragma once

#include <string>
#include <vector>

#include "endpoints/endpoints.h"
#include "util/json.h"

namespace builder {

struct BuildRequest {
  std::string project_path;          // working folder of every command; used as given
  std::vector<std::string> targets;  // "apk", "aab", "ipa", "macos", "windows"
  bool clean = false;
  bool pub_get = false;
  bool split_per_abi = false;
  bool obfuscate = false;
  std::string flavor;        // APK, AAB and IPA only; blank means none
  std::string build_name;    // blank: the pubspec's version name
  std::string build_number;  // blank: the pubspec's build number
  std::string dart_defines;  // one KEY=VALUE per line
  std::string extra_args;    // further `flutter build` arguments in one line
  std::string ios_export_method;
  bool ios_no_codesign = false;
  bool mac_dmg = false;
  bool win_zip = false;    // carried only: the Windows target is always skipped
  std::string output_dir;  // blank: the project's "dist" folder
  std::vector<endpoints::Change> endpoint_changes;
  bool restore_endpoints = false;
};

// Object or array form; a missing key keeps its default, `null` is a wrong type.
Status read(const util::json::Json& j, BuildRequest& out);

}  // namespace builder
