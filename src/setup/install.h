// The installer of each install item.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "builder/job.h"
#include "util/result.h"

namespace setup {

// What one item's installer gives on success.
struct InstallOutcome {
  enum Kind { Installed, Done, Manual };
  Kind kind;
  std::string text;  // why nothing needed doing (Done), what the user must do (Manual)

  static InstallOutcome installed() { return {Installed, {}}; }
  static InstallOutcome done(std::string why) { return {Done, std::move(why)}; }
  static InstallOutcome manual(std::string what) { return {Manual, std::move(what)}; }
};

inline constexpr std::string_view ALREADY_INSTALLED = "已安装，无需重复安装";

// Installs one item after creating the scratch folder; an id that is no
// install item fails with "未知的安装项 {id}".
Result<InstallOutcome> install(const builder::Job& job, std::string_view id);

// Downloads JDK 17 from the open-source mirror (else Adoptium), unpacks it
// into ~/Library/Java/JavaVirtualMachines and sets JAVA_HOME.
Result<InstallOutcome> download_jdk(const builder::Job& job, const std::filesystem::path& scratch);

// The Flutter SDK from the storage mirror into ~/development/flutter.
Result<InstallOutcome> install_flutter(const builder::Job& job, const std::filesystem::path& scratch);

// The Android command-line tools, the licences and platform-tools.
Result<InstallOutcome> install_android(const builder::Job& job, const std::filesystem::path& scratch);

// Xcode: nothing when usable, the App Store page when missing, else the
// administrator prompt of `xcode_first_launch`.
Result<InstallOutcome> install_xcode(const builder::Job& job);

// Selects /Applications/Xcode.app, accepts its licence and runs its first
// launch, all behind the system's administrator prompt.
Result<InstallOutcome> xcode_first_launch(const builder::Job& job);

// CocoaPods through Homebrew, or Homebrew and CocoaPods in a Terminal window.
Result<InstallOutcome> install_cocoapods(const builder::Job& job);

}  // namespace setup
