// A fake user for installer tests: a home folder with a bash profile that
// puts a tool folder first on the login search path, the chosen stand-ins of
// tests/tools linked into that folder, a local file server that the curl
// stand-in sends every https download to, and a log of the stand-ins' calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "builder/job.h"
#include "support/harness.h"
#include "support/local_http.h"

namespace test {

struct InstallEnv {
  TempDir root;
  fs::path home = root / "home";
  fs::path bin = root / "bin";
  fs::path tool_log = root / "tools.log";
  LocalHttp server;  // answers 404 where no body was set
  std::vector<std::unique_ptr<ScopedEnv>> env;

  // Links curl and ditto; `tools` names further stand-ins to link.
  explicit InstallEnv(const std::vector<std::string>& tools = {});

  void link(const std::string& tool);
  // Serves `body` for an https address (host, path and query), or holds
  // requests for it open without an answer.
  void serve(const std::string& url, std::string body);
  void serve_silence(const std::string& url);
  // The request targets the server has received.
  std::vector<std::string> requests();
  // The stand-ins' call lines so far, the arguments separated by spaces.
  std::vector<std::string> tool_calls();
  // The scratch folder, created.
  fs::path scratch();
  // A job of kind "setup" in the home folder.
  builder::Job job(std::shared_ptr<RecordingApp> app);
};

// The archive's bytes: `tree` packed with zip (".zip") or tar (".tar.gz").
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
