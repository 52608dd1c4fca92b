// How long a child that the back end runs to completion outside the job
// runner may take before its process group is ended: one table for the whole
// process, read by every such call. The tests shorten it.
#pragma once

#include <chrono>

namespace util {

struct Deadlines {
  std::chrono::seconds login_shell{30};  // the import of the login shell's environment
  std::chrono::seconds keytool{60};
  std::chrono::seconds ssh_keygen{60};
  std::chrono::seconds probe{120};    // version probes of the environment check, java_home
  std::chrono::seconds fetch{120};    // an index page or checksum record fetched with curl
  std::chrono::seconds flutter{600};  // --version and doctor -v: a first run downloads the Dart SDK
  std::chrono::seconds prompt{900};   // osascript waiting for the user (a password, a consent)
};

// The process's table; only tests change it, before they start the calls.
inline Deadlines& deadlines() {
  static Deadlines table;
  return table;
}

}  // namespace util
