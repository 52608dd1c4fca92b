// The remote Mac: the SSH destination made from the settings' record, the
// check of its tool chain over ssh, and the local key pair with the Terminal
// script that installs it on the Mac.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "util/json.h"
#include "util/process.h"
#include "util/result.h"

namespace remote {

// What the Mac reported; a value it did not report is empty.
struct RemoteInfo {
  std::string macos;      // the product version of macOS
  std::string flutter;    // the first line of `flutter --version`
  std::string xcode;      // the first line of `xcodebuild -version`
  std::string cocoapods;  // `pod --version`
};

util::json::Record to_json(const RemoteInfo& info);

// A validated SSH destination.
struct Remote {
  std::string destination;  // "user@host", both trimmed
  std::uint16_t port = 22;

  // Host and user are trimmed and must be non-empty, made of ASCII letters,
  // digits, ".", "_", "-" and ":", and must not start with "-" (ssh would
  // read such a destination as an option).
  static Result<Remote> create(const settings::RemoteMac& mac);

  // The fixed SSH options, then `port_flag` and the port.
  std::vector<std::string> opts(std::string_view port_flag) const;

  // `ssh` prepared with the login-shell environment: the options with "-p",
  // the destination, then `remote_command` as one argument.
  util::Command ssh(std::string_view remote_command) const;

  // Runs the probe script in the Mac user's login shell and reads its answer;
  // the usual SSH failures become hints.
  Result<RemoteInfo> check() const;
};

// ~/.ssh/id_ed25519, and the public key beside it.
Result<std::filesystem::path> key_path();
Result<std::filesystem::path> public_key_path();

// The local public key, trimmed; the key pair is made with ssh-keygen first
// when the public key file is missing.
Result<std::string> public_key();

// Writes the key-install script into a private folder of its own in the
// temporary folder and opens it in a terminal (Terminal through `open`, on
// macOS), where the user types the Mac's password once. Does not wait for
// the script.
Status authorize(const settings::RemoteMac& mac);

}  // namespace remote
