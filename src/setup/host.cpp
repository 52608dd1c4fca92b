/*
 * Describes the machine this program runs on, with the system fixed at compile time and the
 * processor read from uname (left empty if uname fails), and maps a host to its JDK folder and to
 * the JDK home inside one entry.
 */
#include "setup/host.h"

#include <sys/utsname.h>

namespace setup {

namespace fs = std::filesystem;

Host this_host() {
  struct utsname u {};
  std::string machine = ::uname(&u) == 0 ? u.machine : "";
#ifdef __APPLE__
  return {Host::Mac, machine};
#else
  return {Host::Linux, machine};
#endif
}

fs::path jdk_folder(const Host& host, const fs::path& home) {
  return host.mac() ? home / "Library" / "Java" / "JavaVirtualMachines" : home / ".jdks";
}

fs::path jdk_home(const Host& host, const fs::path& entry) {
  return host.mac() ? entry / "Contents" / "Home" : entry;
}

}  // namespace setup
