// Test support: a recording application handle, calls through the real
// dispatcher, temporary folders and scoped environment variables.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "util/deadlines.h"
#include "util/regex.h"

namespace test {

namespace fs = std::filesystem;

// The deadline of the tests' own runs of tools (javac, openssl, ssh-keygen,
// archivers): far beyond what any of them needs.
inline constexpr std::chrono::seconds kToolDeadline{300};

struct Event {
  std::string name;
  std::string payload;  // compact JSON text
  util::json::Json json() const;
};

class RecordingApp : public platform::AppHandle {
 public:
  Status emit(std::string_view event, std::string payload) override;
  void exit(int code) override;

  std::vector<Event> events();
  // Events whose name is `name`, in order.
  std::vector<Event> events(std::string_view name);
  // Waits until `pred` holds for the events so far; false on time-out.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));
  std::optional<int> exit_code();
  void clear();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::optional<int> exit_code_;
};

// A dispatcher with one application handle and one job state, as the shell
// holds them.
struct Bridge {
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  std::shared_ptr<builder::BuildState> state = std::make_shared<builder::BuildState>();

  // Calls the command with JSON argument text and waits for the answer.
  Result<std::string> call(const std::string& name, const std::string& args = "{}",
                           std::chrono::milliseconds timeout = std::chrono::seconds(120));
};

// The same with another application handle.
Result<std::string> call(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<builder::BuildState> state,
                         const std::string& name, const std::string& args,
                         std::chrono::milliseconds timeout = std::chrono::seconds(120));

// Other deadlines for the children that the calls run, for the scope.
class ScopedDeadlines {
 public:
  explicit ScopedDeadlines(const util::Deadlines& deadlines) : old_(util::deadlines()) {
    util::deadlines() = deadlines;
  }
  ~ScopedDeadlines() { util::deadlines() = old_; }
  ScopedDeadlines(const ScopedDeadlines&) = delete;

 private:
  util::Deadlines old_;
};

// PCRE2's match limit for the scope, for the searches of every thread
// (util::Regex::set_match_limit).
class ScopedMatchLimit {
 public:
  explicit ScopedMatchLimit(std::uint32_t limit) : old_(util::Regex::set_match_limit(limit)) {}
  ~ScopedMatchLimit() { util::Regex::set_match_limit(old_); }
  ScopedMatchLimit(const ScopedMatchLimit&) = delete;

 private:
  std::uint32_t old_;
};

// A fresh folder under the temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

// Sets (or with nullopt unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// An app-information update (the "update" of save_project_config) that
// changes every value there is.
util::json::Json full_update();

// A keystore made on first use and kept for the rest of the test program:
// alias "upload", password "secret".
const fs::path& upload_keystore();

std::string read_text(const fs::path& p);
void write_text(const fs::path& p, std::string_view text);
// Every entry below `root`, links not followed, by relative path: a file's
// bytes, "(folder)", "-> {target}" for a link, "(node {mode})" for the rest.
std::map<std::string, std::string> tree(const fs::path& root);
fs::path source_dir();  // the repository
fs::path fixtures();    // tests/fixtures

}  // namespace test
