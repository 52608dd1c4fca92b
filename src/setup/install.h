// The installer of each install item.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "builder/job.h"
#include "setup/host.h"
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

// Installs one item for this machine; an id that is no install item fails
// with "未知的安装项 {id}".
Result<InstallOutcome> install(const builder::Job& job, std::string_view id);

// The same for the given host: Xcode and CocoaPods fail at once on any host
// but a Mac; the others get a private scratch folder for their downloads,
// removed with everything in it when the item ends.
Result<InstallOutcome> install(const builder::Job& job, std::string_view id, const Host& host);

// Downloads the host's JDK 17 from the open-source mirror (else Adoptium),
// unpacks it into the host's JDK folder (jdk_folder) and sets JAVA_HOME.
Result<InstallOutcome> download_jdk(const builder::Job& job, const std::filesystem::path& scratch,
                                    const Host& host);

// The host's Flutter SDK from the storage mirror into ~/development/flutter.
Result<InstallOutcome> install_flutter(const builder::Job& job, const std::filesystem::path& scratch,
                                       const Host& host);

// The host's Android command-line tools, the licences and platform-tools, in
// the SDK found, else ~/Library/Android/sdk on a Mac and ~/Android/Sdk
// elsewhere.
Result<InstallOutcome> install_android(const builder::Job& job, const std::filesystem::path& scratch,
                                       const Host& host);

// Xcode on a Mac: nothing when usable, the App Store page when missing, else
// the administrator prompt of `xcode_first_launch`.
Result<InstallOutcome> install_xcode(const builder::Job& job);

// Selects /Applications/Xcode.app, accepts its licence and runs its first
// launch, all behind the system's administrator prompt.
Result<InstallOutcome> xcode_first_launch(const builder::Job& job);

// Homebrew's installer as the CocoaPods item fetches it: the mirror's copy of
// its repository, the reviewed revision, and the SHA-256 of that revision's
// install.sh. Nothing of it runs unless both match.
struct HomebrewInstaller {
  std::string repository;
  std::string revision;
  std::string sha256;
};
HomebrewInstaller homebrew_installer();

// CocoaPods on a Mac through Homebrew; without Homebrew, the checked Homebrew
// installer and then CocoaPods in a Terminal window.
Result<InstallOutcome> install_cocoapods(const builder::Job& job,
                                         const HomebrewInstaller& installer = homebrew_installer());

}  // namespace setup
