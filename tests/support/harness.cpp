/*
 * Implements the shared test support: an application handle that records what the code under test
 * emits, calls into the real dispatcher that wait for the answer, and scoped resources such as
 * temporary folders and environment variables. RecordingApp keeps its events and exit code under
 * one mutex and wakes waiters on every change, so tests can block until a condition on the event
 * list holds. call parses the argument text as the shell does, hands dispatch_command a Call whose
 * callback fulfils a promise, and waits on the matching future. The remaining functions read and
 * write files and describe folder trees for comparison.
 */
#include "support/harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "signing/keystore.h"

namespace test {

// The payload is parsed again on every call.
util::json::Json Event::json() const { return util::json::Json::parse(payload); }

Status RecordingApp::emit(std::string_view event, std::string payload) {
  {
    std::lock_guard<std::mutex> l(lock_);
    // The lock is released before notifying, so woken waiters can take it at once.
    events_.push_back({std::string(event), std::move(payload)});
  }
  changed_.notify_all();
  return {};
}

// Only the code is recorded; the process keeps running.
void RecordingApp::exit(int code) {
  {
    std::lock_guard<std::mutex> l(lock_);
    exit_code_ = code;
  }
  changed_.notify_all();
}

std::vector<Event> RecordingApp::events() {
  std::lock_guard<std::mutex> l(lock_);
  // A copy is returned, so callers can read it while events keep arriving.
  return events_;
}

std::vector<Event> RecordingApp::events(std::string_view name) {
  std::lock_guard<std::mutex> l(lock_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

bool RecordingApp::wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                            std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(lock_);
  // pred runs under lock_ on events_ as they stand, on entry and after each notify. The result is
  // false if pred still fails at the time-out.
  return changed_.wait_for(l, timeout, [&] { return pred(events_); });
}

std::optional<int> RecordingApp::exit_code() {
  std::lock_guard<std::mutex> l(lock_);
  return exit_code_;
}

void RecordingApp::clear() {
  std::lock_guard<std::mutex> l(lock_);
  // exit_code_ is kept; only the events are cleared.
  events_.clear();
}

Result<std::string> Bridge::call(const std::string& name, const std::string& args,
                                 std::chrono::milliseconds timeout) {
  return test::call(app, state, name, args, timeout);
}

Result<std::string> call(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<builder::BuildState> state,
                         const std::string& name, const std::string& args,
                         std::chrono::milliseconds timeout) {
  // The promise is shared because the callback holds it and may run on another thread after this
  // function has returned.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  // The arguments are read from their text as the window shell reads them.
  auto read = platform::read_arguments(args);
  // Argument text that does not parse as an object fails here without reaching the dispatcher.
  if (!read) return fail("test: the arguments of {} are not an object: {}", name, read.error());
  app::Call c{name, std::move(*read), app, state,
              [promise](Result<std::string> r) { promise->set_value(std::move(r)); }};
  app::dispatch_command(std::move(c));
  // On a time-out the callback still holds the promise, so a late answer is set with no effect.
  if (future.wait_for(timeout) != std::future_status::ready) return fail("test: {} did not answer", name);
  return future.get();
}

TempDir::TempDir() {
  std::random_device rd;
  // The process id plus a random number keep apart both parallel test programs and several folders
  // within one program.
  path_ = fs::temp_directory_path() /
          ("kelpmoor-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only test files removable again.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Only real directories get owner permissions back, so removal can enter them and unlink their
    // contents. Links are not followed, and an error ends the walk without throwing.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // The error_code forms keep the destructor from throwing.
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Any earlier value is saved, so the destructor restores it, or unsets a variable that was
  // absent before.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

util::json::Json full_update() {
  return {{"appName", "新名字"},
          {"versionName", "2.0.0"},
          {"buildNumber", "7"},
          {"androidApplicationId", "com.example.renamed"},
          {"iosBundleId", "com.example.renamed"},
          {"iosTeamId", "ABCDE12345"},
          {"macosBundleId", "com.example.renamed"},
          {"windowsBinaryName", "renamed"},
          {"companyName", "Renamed Co"},
          {"copyright", "© 2027"}};
}

const fs::path& upload_keystore() {
  // Function-local statics are made on the first call and kept until the program exits. A failed
  // generate is recorded as a test failure, but the path is still returned.
  static const TempDir dir;
  static const fs::path path = [] {
    fs::path file = dir / "upload.jks";
    auto made = signing::generate({file.string(), "upload", "secret", 1, "JKS", "Dev", "", "", "", "", ""});
    if (!made) ADD_FAILURE() << made.error();
    return file;
  }();
  return path;
}

std::string read_text(const fs::path& p) {
  // A file that cannot be opened gives an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, std::string_view text) {
  // Missing parent folders are created, and an existing file is truncated.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = fs::relative(it->path(), root).generic_string();
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    if (S_ISLNK(st.st_mode))
      out[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (S_ISREG(st.st_mode))
      out[name] = read_text(it->path());
    else if (S_ISDIR(st.st_mode))
      out[name] = "(folder)";
    else
      out[name] = "(node " + std::to_string(st.st_mode) + ")";
  }
  return out;
}

fs::path source_dir() { return KELPMOOR_SOURCE_DIR; }
fs::path fixtures() { return source_dir() / "tests" / "fixtures"; }

}  // namespace test
