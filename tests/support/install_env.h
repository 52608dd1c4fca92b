// A fake user for installer tests: a home folder with a bash profile that
// puts a tool folder first on the login search path, the chosen stand-ins of
// tests/tools linked into that folder, a local HTTPS server with a
// certificate of the test's own authority that the real curl reaches for
// every download host (through a curl configuration in the home: the
// authority and a connect-to line per host), and a log of the stand-ins'
// calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "builder/job.h"
#include "setup/host.h"
#include "support/harness.h"
#include "support/local_http.h"

namespace test {

// A Mac on Apple silicon, and Linux on the two processors it is built for.
inline const setup::Host kMac{setup::Host::Mac, "arm64"};
inline const setup::Host kLinux{setup::Host::Linux, "x86_64"};
inline const setup::Host kLinuxArm{setup::Host::Linux, "aarch64"};

// The hosts the installer downloads from.
extern const std::vector<std::string> kDownloadHosts;

struct InstallEnv {
  TempDir root;
  fs::path home = root / "home";
  fs::path bin = root / "bin";
  fs::path tmp = root / "tmp";  // TMPDIR
  fs::path tool_log = root / "tools.log";
  LocalHttp server{TestCa::shared(kDownloadHosts)};  // answers 404 where no body was set
  std::vector<std::unique_ptr<ScopedEnv>> env;
  std::unique_ptr<RefusedPort> refused;  // where the hosts lead once offline

  // Links ditto; `tools` names further stand-ins to link.
  explicit InstallEnv(const std::vector<std::string>& tools = {});

  void link(const std::string& tool);
  // From now on every download host refuses the connection, as without
  // network.
  void offline();
  // The answer for an https address (host, path and query): a body, any
  // response, or a request held open without an answer.
  void serve(const std::string& url, std::string body);
  void serve(const std::string& url, HttpResponse response);
  void serve_silence(const std::string& url);
  // The request targets (path and query) the server has received.
  std::vector<std::string> requests();
  // Whether the server has received a request for the https address.
  bool asked(const std::string& url);
  // The stand-ins' call lines so far, the arguments separated by spaces.
  std::vector<std::string> tool_calls();
  // A scratch folder for installers called directly.
  fs::path scratch();
  // What the installer left behind: everything in the temporary folder and
  // every staging folder in the home.
  std::vector<std::string> left_behind();
  // A job of kind "setup" in the home folder.
  builder::Job job(std::shared_ptr<RecordingApp> app);
};

// The archive's bytes: `tree` packed with zip (".zip") or tar (".tar.gz",
// ".tar.xz").
std::string pack(const fs::path& tree, const std::string& suffix);
// A file's digest with the system's sha256sum or sha1sum.
std::string digest(std::string_view bytes, const std::string& program);

// The "setup:item" events as "item status message" and the "setup:log" events
// as "level line".
std::vector<std::string> item_lines(RecordingApp& app);
std::vector<std::string> log_lines(RecordingApp& app);
// Whether `want` occurs in `lines` in this order (other lines between).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& want);
std::string joined(const std::vector<std::string>& lines);

}  // namespace test
