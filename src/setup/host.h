// The machine the installer works for: which system, and which processor.
// Each item's installer chooses its archives, folders and steps by it.
#pragma once

#include <filesystem>
#include <string>

namespace setup {

struct Host {
  enum Os { Mac, Linux };
  Os os;
  std::string machine;  // the processor as uname names it: "arm64", "x86_64", "aarch64"

  bool mac() const { return os == Mac; }
};

// The machine this program runs on.
Host this_host();

// Where the installer puts JDKs, in the home folder: Library/Java/
// JavaVirtualMachines on a Mac, .jdks elsewhere (where the IDEs put the JDKs
// they download).
std::filesystem::path jdk_folder(const Host& host, const std::filesystem::path& home);

// The JDK home inside one entry of that folder: "Contents/Home" on a Mac,
// the entry itself elsewhere.
std::filesystem::path jdk_home(const Host& host, const std::filesystem::path& entry);

}  // namespace setup
