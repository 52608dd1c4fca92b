// The project record that the page shows: a Flutter project's identity on
// every platform, as read from its files by project::load.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace project {

struct SigningStatus {
  bool key_properties = false;
  bool gradle_patched = false;
  std::string store_file;
  bool store_file_exists = false;
  std::string key_alias;
};

struct AndroidInfo {
  std::string application_id;
  std::string namespace_;
  std::string label;
  std::string gradle_file;  // relative to the project folder, "/" separated
  bool kotlin_dsl = false;
  SigningStatus signing;
};

struct IosInfo {
  std::string bundle_id;
  std::string display_name;
  std::string team_id;
};

struct MacInfo {
  std::string bundle_id;
  std::string product_name;
  std::string copyright;
};

struct WinInfo {
  std::string binary_name;
  std::string window_title;
  std::string product_name;
  std::string company_name;
  std::string copyright;
};

struct ProjectInfo {
  std::string path;  // the folder exactly as the caller gave it
  std::string pub_name;
  std::string description;
  std::string version_name;
  std::string build_number;
  std::string app_name;
  std::vector<std::string> platforms;
  std::optional<AndroidInfo> android;
  std::optional<IosInfo> ios;
  std::optional<MacInfo> macos;
  std::optional<WinInfo> windows;
  std::optional<std::string> icon;  // data URL
};

// The pubspec's name, version name and build number.
struct PubspecMeta {
  std::string name;
  std::string version_name;
  std::string build_number;
};

// The records as the page reads them, keys in declared order.
util::json::Record record(const SigningStatus& s);
util::json::Record record(const AndroidInfo& a);
util::json::Record record(const IosInfo& i);
util::json::Record record(const MacInfo& m);
util::json::Record record(const WinInfo& w);
util::json::Record record(ProjectInfo p);

}  // namespace project
