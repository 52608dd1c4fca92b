// Tools and shell set-ups that users really have, gone wrong: a login profile
// that prints without end or never returns, a keytool that prints without
// end or never exits, a flutter whose `--version` never ends, a build whose
// output is one line of a gigabyte. Every call answers within its deadline
// (shortened here) and a few seconds, the process's memory stays within
// 64 MiB of where it was, and nothing the tool started is left behind.
//
// Memory is the process's resident size, its peak read from /proc. Under
// AddressSanitizer freed memory waits in a quarantine (256 MiB by default)
// before it is used again, so a stream of small log records would fill it and
// show as growth although nothing is held; the quarantine is kept small in
// this binary, and what the figures show is what the code keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "builder/job.h"
#include "builder/watch.h"
#include "settings/settings.h"
#include "support/harness.h"
#include "support/memory.h"
#include "support/processes.h"
#include "support/secret_service.h"
#include "util/shell_env.h"
#include "util/text.h"

#ifdef __SANITIZE_ADDRESS__
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }
#endif

namespace {

namespace fs = std::filesystem;
using util::json::Json;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kDeadline{3};
// What a call may take beyond its deadline: the kill, the rest of the call,
// a loaded two-core machine; still far short of the child that never ends.
constexpr std::chrono::seconds kSlack{60};
constexpr std::uint64_t kMostRiseKib = 64 * 1024;

void write_script(const fs::path& p, const std::string& body) {
  test::write_text(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
}

// Process ids written one a line, by the tools as they start.
std::vector<pid_t> pids_in(const fs::path& file) {
  std::vector<pid_t> out;
  for (const auto& line : util::split(test::read_text(file), '\n'))
    if (!line.empty()) out.push_back(std::stoi(line));
  return out;
}

// Standard error of the process, sent to a file for the scope.
class CapturedStderr {
 public:
  explicit CapturedStderr(const fs::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStderr() { restore(); }
  std::string text() {
    restore();
    return test::read_text(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  fs::path file_;
  int saved_ = -1;
};

// A fake home and data folder, a search path of a tool folder and the
// system's, no login shell and no Secret Service; the children's deadlines
// shortened to kDeadline.
class HostileChildren : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(bin);
    util::refresh_env();
  }

  struct Answer {
    Result<std::string> result;
    std::chrono::milliseconds took;
    std::uint64_t rise_kib;  // the peak during the call over the resident size before it
  };

  // Calls the command, and checks the time and memory it took.
  Answer call(const std::string& name, const Json& args, std::chrono::seconds deadline = kDeadline) {
    auto before = test::resident_kib();
    test::reset_peak();
    auto started = std::chrono::steady_clock::now();
    auto r = bridge.call(name, args.dump(), 120s);
    auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    auto peak = test::peak_kib();
    Answer a{std::move(r), took, peak > before ? peak - before : 0};
    EXPECT_LT(a.took, deadline + kSlack) << name;
    EXPECT_LT(a.rise_kib, kMostRiseKib) << name;
    std::cout << "  " << name << ": " << a.took.count() << " ms, memory +" << a.rise_kib / 1024 << " MiB\n";
    return a;
  }

  // A request of generate_keystore, in its array form.
  static Json keystore_request(const fs::path& output) {
    return Json::array({output.string(), "upload", "secret", 2, "PKCS12", "Dev", "", "", "", "", "CN"});
  }

  test::TempDir root;
  fs::path home = root / "home";
  fs::path bin = root / "bin";
  test::ScopedEnv home_env{"HOME", home.string()};
  test::ScopedEnv data{"XDG_DATA_HOME", (root / "data").string()};
  test::ScopedEnv shell{"SHELL", ""};
  test::ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  test::ScopedEnv java_home{"JAVA_HOME", std::nullopt};
  test::ScopedEnv lang{"LANG", "C.UTF-8"};
  test::NoSessionBus no_bus;
  test::ScopedDeadlines short_deadlines{
      {.login_shell = kDeadline, .keytool = kDeadline, .ssh_keygen = kDeadline, .flutter = kDeadline}};
  test::Bridge bridge;
};

// The environment check refreshes the login shell's environment at its
// start. A shell that does not end is killed with what it started; the
// refresh stores the fallback, so a later reader (the keytool commands)
// starts no shell and waits for none.
TEST_F(HostileChildren, ALoginProfileThatPrintsOrSleepsWithoutEnd) {
  // Made while the login shell is harmless: the real keytool, with the usual
  // deadlines (four JVMs beside a busy machine's other tests may take longer
  // than the short ones, and making the keystore is not what is looked at).
  fs::path store = root / "upload.p12";
  {
    test::ScopedDeadlines usual{util::Deadlines{}};
    auto made = bridge.call("generate_keystore", Json{{"request", keystore_request(store)}}.dump());
    ASSERT_TRUE(made) << made.error();
  }
  const Json read_store{{"storeFile", store.string()}, {"password", "secret"}, {"alias", ""}};
  const fs::path shells = home / "shells";

  struct Case {
    std::string shell, profile, what, body;
  } cases[] = {
      {"/bin/bash", ".bash_profile", "prints without end", "yes"},
      {"/bin/bash", ".bash_profile", "sleeps", "sleep 600"},
      {"/bin/zsh", ".zprofile", "prints without end", "yes"},
      {"/bin/zsh", ".zprofile", "sleeps", "sleep 600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell + ": a profile that " + c.what);
    std::cout << c.shell << ", a profile that " << c.what << ":\n";
    fs::remove(home / ".bash_profile");
    fs::remove(home / ".zprofile");
    fs::remove(shells);
    test::write_text(home / c.profile, "echo $$ >> \"$HOME/shells\"\n" + c.body + "\n");
    test::ScopedEnv login("SHELL", c.shell);

    CapturedStderr log(root / "stderr");
    auto checked = call("check_env", Json::object());
    ASSERT_TRUE(checked.result) << checked.result.error();
    EXPECT_GE(checked.took, kDeadline);
    EXPECT_EQ(Json::parse(*checked.result)["os"], "linux");
    std::string logged = log.text();
    EXPECT_NE(logged.find("kelpmoor: login shell " + c.shell + ": " + fs::path(c.shell).filename().string() +
                          " 在 3 秒内没有结束，已终止"),
              std::string::npos)
        << logged;

    // The fallback: the program's own search path and the fixed folders.
    auto env = util::shell_env();
    EXPECT_EQ(env.path, util::merge_search_path("", bin.string() + ":/usr/bin:/bin", home));
    EXPECT_TRUE(env.vars.empty());
    auto started = pids_in(shells);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(test::group_gone(started[0]));

    auto read = call("keystore_info", read_store);
    ASSERT_TRUE(read.result) << read.result.error();
    EXPECT_EQ(Json::parse(*read.result)["alias"], "upload");
    EXPECT_EQ(pids_in(shells).size(), 1u);  // no second shell
  }
}

// The real keytool cannot be made to hang; a stand-in in JAVA_HOME, which the
// locator takes first, can.
TEST_F(HostileChildren, AKeytoolThatPrintsWithoutEndOrNeverExits) {
  fs::path jdk = root / "jdk";
  fs::path started = root / "keytools";
  test::ScopedEnv java("JAVA_HOME", jdk.string());
  fs::path store = root / "some.p12";
  test::write_text(store, "not read by the stand-in");

  struct Case {
    std::string what, body;
  } cases[] = {
      {"prints without end", "exec yes"},
      {"never exits", "sleep 600 & wait"},
  };
  for (const auto& c : cases) {
    std::cout << "a keytool that " << c.what << ":\n";
    write_script(jdk / "bin" / "keytool", "echo $$ >> '" + started.string() + "'\n" + c.body + "\n");
    struct Call {
      std::string name;
      Json args;
    } calls[] = {
        {"keystore_info", {{"storeFile", store.string()}, {"password", "secret"}, {"alias", ""}}},
        {"generate_keystore", {{"request", keystore_request(root / "new" / (c.what + ".p12"))}}},
    };
    for (const auto& k : calls) {
      SCOPED_TRACE("a keytool that " + c.what + ": " + k.name);
      fs::remove(started);
      auto a = call(k.name, k.args);
      ASSERT_FALSE(a.result);
      EXPECT_EQ(a.result.error(), "keytool 在 3 秒内没有结束，已终止");
      EXPECT_GE(a.took, kDeadline);
      auto pids = pids_in(started);
      ASSERT_EQ(pids.size(), 1u);
      EXPECT_TRUE(test::group_gone(pids[0]));
    }
  }
}

// A Flutter SDK that has never run has no version file: the check asks
// `flutter --version --machine`, which on a first run downloads the Dart SDK
// and may hang. The versions then stay empty, as for a flutter that cannot
// start.
TEST_F(HostileChildren, AFlutterWhoseVersionNeverEnds) {
  fs::path sdk = root / "sdk";
  fs::path started = root / "flutters";
  settings::Settings s;
  s.flutterPath = sdk.string();
  ASSERT_TRUE(settings::save(s));

  struct Case {
    std::string what, body;
  } cases[] = {
      {"prints without end", "exec yes"},
      {"never ends", "echo 'Downloading Dart SDK from Flutter engine ...'; sleep 600 & wait"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("a flutter --version that " + c.what);
    std::cout << "a flutter --version that " << c.what << ":\n";
    fs::remove(started);
    write_script(sdk / "bin" / "flutter", "echo $$ >> '" + started.string() + "'\n" + c.body + "\n");
    auto a = call("check_env", Json::object());
    ASSERT_TRUE(a.result) << a.result.error();
    EXPECT_GE(a.took, kDeadline);
    Json info = Json::parse(*a.result);
    EXPECT_EQ(info["flutterPath"], (sdk / "bin" / "flutter").string());
    EXPECT_EQ(info["flutterVersion"], "");
    EXPECT_EQ(info["dartVersion"], "");
    auto pids = pids_in(started);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(test::group_gone(pids[0]));
  }
}

// An application handle that keeps the small events and only counts the log
// lines: a gigabyte of them is never held here.
class CountingApp : public platform::AppHandle {
 public:
  Status emit(std::string_view event, std::string payload) override {
    {
      std::lock_guard l(lock_);
      if (event == "build:log") {
        // A piece of the flood: {"line":"xx…x","level":"info"}.
        constexpr std::string_view head = R"({"line":"x)", tail = R"(","level":"info"})";
        if (payload.starts_with(head) && payload.ends_with(tail))
          line_bytes_ += payload.size() - head.size() - tail.size() + 1;
        largest_ = std::max(largest_, payload.size());
      } else {
        names_.emplace_back(event);
      }
    }
    changed_.notify_all();
    return {};
  }
  void exit(int) override {}

  bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock l(lock_);
    return changed_.wait_for(l, timeout, pred);
  }
  // Guarded by the lock that wait_for holds while `pred` runs.
  std::uint64_t line_bytes_ = 0;  // the flood's bytes in the log lines so far
  std::size_t largest_ = 0;       // the largest log record
  std::vector<std::string> names_;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
};

TEST_F(HostileChildren, ABuildThatPrintsAGigabyteWithoutALineFeed) {
  constexpr std::uint64_t kFlood = std::uint64_t{1} << 30;
  test::ScopedEnv tools("PATH", (test::source_dir() / "tests" / "tools").string() + ":/usr/bin:/bin");
  test::ScopedEnv flood("KMB_FLUTTER_FLOOD", "apk");
  util::refresh_env();
  fs::path project = root / "project";
  test::write_text(project / "pubspec.yaml", "name: myapp\nversion: 1.0.0+1\n");
  fs::create_directories(project / "lib");
  auto app = std::make_shared<CountingApp>();
  auto state = std::make_shared<builder::BuildState>();
  // A failed check leaves no flood running.
  struct CancelAtEnd {
    builder::BuildState& state;
    ~CancelAtEnd() { builder::cancel(state); }
  } stop{*state};

  auto before = test::resident_kib();
  test::reset_peak();
  Json request{{"projectPath", project.string()}, {"targets", {"apk"}}};
  ASSERT_EQ(test::call(app, state, "start_build", Json{{"request", request}}.dump(), 5s), "null");
  auto started = std::chrono::steady_clock::now();
  // Seconds here, minutes on a loaded machine; a pump that holds the line
  // is caught by its memory long before it ends.
  bool delivered = false;
  while (!delivered && test::peak_kib() < before + kMostRiseKib &&
         std::chrono::steady_clock::now() < started + 300s)
    delivered = app->wait_for([&] { return app->line_bytes_ >= kFlood; }, 1s);
  auto flooded = std::chrono::steady_clock::now();
  auto peak = test::peak_kib();
  EXPECT_LT(peak, before + kMostRiseKib) << "peak " << peak << " KiB, before " << before;
  ASSERT_TRUE(delivered) << app->line_bytes_;
  std::optional<pid_t> group;
  {
    std::lock_guard l(state->child_lock);
    group = state->child;
  }
  ASSERT_TRUE(group);

  ASSERT_EQ(test::call(app, state, "cancel_build", "{}", 5s), "null");
  auto cancelled = std::chrono::steady_clock::now();
  ASSERT_TRUE(app->wait_for([&] { return std::ranges::find(app->names_, "build:done") != app->names_.end(); },
                            builder::kTermGrace + kSlack));
  auto done = std::chrono::steady_clock::now();
  auto after = test::resident_kib();

  EXPECT_LT(after, before + kMostRiseKib) << "after " << after << " KiB, before " << before;
  // One record: {"line":"…","level":"info"}.
  EXPECT_LE(app->largest_, builder::kLogPiece + 64);
  EXPECT_TRUE(test::group_gone(*group));
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::cout << "  1 GiB delivered in " << ms(flooded - started) << " ms, memory peak +"
            << (peak > before ? peak - before : 0) / 1024 << " MiB; build:done " << ms(done - cancelled)
            << " ms after the cancel, memory then +" << (after > before ? after - before : 0) / 1024
            << " MiB\n";
}

}  // namespace
