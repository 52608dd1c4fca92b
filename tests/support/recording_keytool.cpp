/*
 * Writes a shell script that stands in for keytool and reads back what it logged. The constructor
 * writes bin/keytool, which appends each argument as one line to runs.log followed by an "--end--"
 * line, then may refuse, then execs the real keytool that real() finds once. runs() splits the log
 * on those markers.
 */
#include "support/recording_keytool.h"

#include <cstdlib>

#include "signing/keytool.h"
#include "support/harness.h"
#include "util/text.h"

namespace test {

fs::path RecordingKeytool::real() {
  // Found on the first call only and kept; with no keytool found the process aborts, since no run
  // could be forwarded.
  static const fs::path path = [] {
    auto found = signing::keytool();
    if (!found) std::abort();
    return *found;
  }();
  return path;
}

RecordingKeytool::RecordingKeytool(const fs::path& folder, const std::vector<std::string>& refuse)
    : folder_(folder) {
  fs::path log = folder / "runs.log";
  std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                       "'; done\nprintf -- '--end--\\n' >> '" + log.string() + "'\n";
  if (!refuse.empty()) {
    // A run refused holds each of them.
    script += "missing=" + std::to_string(refuse.size()) + "\n";
    for (const std::string& r : refuse)
      script += "for a in \"$@\"; do [ \"$a\" = '" + r + "' ] && { missing=$((missing - 1)); break; }; done\n";
    script += "[ $missing = 0 ] && { echo 'refused' >&2; exit 1; }\n";
  }
  script += "exec '" + real().string() + "' \"$@\"\n";
  write_text(folder / "bin/keytool", script);
  write_text(log, "");
  fs::permissions(folder / "bin/keytool", fs::perms::owner_all);
}

std::vector<std::vector<std::string>> RecordingKeytool::runs() const {
  // Begins with one open run; each "--end--" closes it and opens the next, so the last one, left
  // open after the final marker, is dropped at the end.
  std::vector<std::vector<std::string>> out(1);
  for (const std::string& line : util::split(read_text(folder_ / "runs.log"), '\n')) {
    if (line == "--end--")
      out.emplace_back();
    else
      out.back().push_back(line);
  }
  out.pop_back();
  return out;
}

}  // namespace test
