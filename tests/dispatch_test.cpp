/*
 * Checks how commands are dispatched by name, and that arguments are refused for unreadable
 * nesting or text and for embedded NULs, each with its command's invalid-argument message and
 * before anything runs. It also checks that quit_app ends with status zero, that commands stuck on
 * the task pool or on a slow external tool delay no other, and that a command body that throws
 * fails only its own call. Most cases go through test::Bridge::call. Others build an app::Call by
 * hand and pass it to app::dispatch_command, with a callback that records the answer, so the test
 * can see when and on which thread it came. Each test scopes XDG_DATA_HOME to a temporary folder,
 * so any settings file would land where the test can look for it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "app/task_pool.h"
#include "settings/settings.h"
#include "support/harness.h"
#include "support/secret_service.h"
#include "util/shell_env.h"

namespace {

// Names are compared byte for byte, so a different case, a trailing space, an empty name and a
// prefix all miss; none of them may set an exit code.
TEST(Dispatch, NamesMatchExactly) {
  test::Bridge b;
  for (const char* name : {"Quit_app", "quit_app ", "", "quit"}) {
    auto r = b.call(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
  }
  EXPECT_FALSE(b.app->exit_code());
}

// An argument that cannot be read gets the invalid-argument message of its
// command, whatever the others hold; nothing runs.
TEST(Dispatch, UnreadableArgumentsGetTheInvalidArgumentMessage) {
  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  test::Bridge b;
  // 65 opening brackets, then 65 closing ones: one level past the 64 that the message names.
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  struct Case {
    std::string cmd, args, message;
  } cases[] = {
      {"load_project", R"({"path": "/p/\ud800"})", "invalid args `path` for command `load_project`: "},
      {"save_project_prefs", R"({"path": "/p", "prefs": {"a": "\udfff"}})",
       "invalid args `prefs` for command `save_project_prefs`: "},
      {"save_project_prefs", R"({"path": "/p", "prefs": )" + deep + "}",
       "invalid args `prefs` for command `save_project_prefs`: nested deeper than 64 levels"},
      {"remove_recent", R"({"path": )" + deep + "}", "invalid args `path` for command `remove_recent`: nested deeper"},
  };
  for (const Case& c : cases) {
    auto r = b.call(c.cmd, c.args);
    ASSERT_FALSE(r) << c.cmd << " " << c.args.substr(0, 60);
    // Only the prefix is fixed; whatever follows the prefix in the surrogate cases is left
    // unchecked.
    EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
  }
  // No command ran, so the settings file under the scoped data folder was never written.
  EXPECT_FALSE(std::filesystem::exists(dir / "kelpmoor/settings.json"));
}

// A NUL character would cut a path, an argument or a password that the
// system is handed ("victim\0.jks" would make "victim"): a text that holds
// one, anywhere in an argument, fails the call before anything is done.
TEST(Dispatch, TextsHoldingANulAreRefused) {
  test::TempDir dir;
  // Settings go under dir/data, so the empty-tree check below covers both the keystore target and
  // any settings file.
  test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
  test::Bridge b;
  const std::string victim =
      util::json::dump(util::json::Json((dir / "victim").string() + std::string(1, '\0') + ".jks"));
  const std::string at = util::json::dump(util::json::Json(dir.path().string()));
  const std::string keystore = R"({"request": {"output": )" + victim +
                               R"(, "alias": "upload", "password": "secret", "validityYears": 1,
      "storeType": "JKS", "cn": "", "ou": "", "o": "", "l": "", "st": "", "c": ""}})";
  // Each message points to where the NUL sits: a field name, a list index ("[1].file", after a
  // valid first change) or a dotted key path. A NUL inside a key is shown as \0. keystore_info has
  // NULs in both storeFile and password, and its message names storeFile.
  struct Case {
    std::string cmd, args, message;
  } cases[] = {
      {"generate_keystore", keystore,
       "invalid args `request` for command `generate_keystore`: `output` 的文本中含有 NUL 字符"},
      {"load_project", R"({"path": "/p\u0000x"})",
       "invalid args `path` for command `load_project`: 文本中含有 NUL 字符"},
      {"keystore_info", R"({"storeFile": )" + victim + R"(, "password": "a\u0000b", "alias": ""})",
       "invalid args `storeFile` for command `keystore_info`: 文本中含有 NUL 字符"},
      {"apply_endpoints", R"({"path": )" + at + R"(, "changes": [{"file": "lib/a.dart", "line": 1, "old": "x",
       "new": "y"}, {"file": "lib/b\u0000.dart", "line": 1, "old": "x", "new": "y"}]})",
       "invalid args `changes` for command `apply_endpoints`: `[1].file` 的文本中含有 NUL 字符"},
      {"save_settings", R"({"value": {"remote": {"host": "mac\u0000.local"}}})",
       "invalid args `value` for command `save_settings`: `remote.host` 的文本中含有 NUL 字符"},
      {"save_project_prefs", R"({"path": "/p", "prefs": {"build": {"a\u0000": 1}}})",
       "invalid args `prefs` for command `save_project_prefs`: `build.a\\0` 的文本中含有 NUL 字符"},
      {"ai_run_step", R"({"command": "flutter doctor", "cwd": "/tmp\u0000/x"})",
       "invalid args `cwd` for command `ai_run_step`: 文本中含有 NUL 字符"},
  };
  for (const Case& c : cases) {
    auto r = b.call(c.cmd, c.args);
    ASSERT_FALSE(r) << c.cmd;
    EXPECT_EQ(r.error(), c.message);
  }
  // Nothing was made: no keystore, no settings file.
  EXPECT_EQ(test::tree(dir.path()), (std::map<std::string, std::string>{}));
  // The refused calls sent no events either.
  EXPECT_TRUE(b.app->events().empty());
}

TEST(Dispatch, QuitAppEndsWithStatusZero) {
  test::Bridge b;
  EXPECT_EQ(b.call("quit_app"), "null");
  EXPECT_EQ(b.app->exit_code(), 0);
}

// A command blocked on the task pool never delays another: with many pool
// tasks waiting, get_settings still answers, and quit_app, cancel_build and an
// unknown name are answered on the calling thread before the dispatcher returns.
TEST(Dispatch, BlockedCommandsDelayNoOther) {
  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  test::NoSessionBus no_bus;
  constexpr int kBlocked = 64;
  // One promise behind a shared_future lets all 64 tasks wait on a single gate; the shared_ptr
  // keeps the promise alive for both the tasks and the Opener.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = release->get_future().share();
  auto started = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kBlocked; ++i)
    app::task_pool::spawn([gate, started] {
      ++*started;
      gate.wait();
    });
  // The destructor opens the gate even when an ASSERT leaves early, so the pool's tasks never wait
  // forever; set_value runs exactly once.
  struct Opener {  // opens the gate however the test ends
    std::shared_ptr<std::promise<void>> release;
    ~Opener() { release->set_value(); }
  } opener{release};

  // Polls for up to 3000 × 10 ms = 30 s.
  for (int i = 0; i < 3000 && *started < kBlocked; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(*started, kBlocked) << "every blocked task runs on a thread of its own";

  test::Bridge b;
  // This is answered while all 64 tasks still wait at the gate.
  auto r = b.call("get_settings", "{}", std::chrono::seconds(30));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->starts_with(R"({"flutterPath":)")) << *r;

  // `handled` is what dispatch_command returns; the unknown name returns false and still gets its
  // "not found" answer.
  struct Case {
    const char* name;
    bool handled;
    Result<std::string> want;
  } cases[] = {
      {"cancel_build", true, "null"},
      {"quit_app", true, "null"},
      {"cancel_build2", false, fail("Command cancel_build2 not found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Result<std::string>> got;
    std::thread::id where;
    app::Call call{c.name, {}, b.app, b.state, [&](Result<std::string> answer) {
                     got = std::move(answer);
                     where = std::this_thread::get_id();
                   }};
    EXPECT_EQ(app::dispatch_command(std::move(call)), c.handled);
    // `got` is filled in before dispatch_command returns, so the answer came synchronously.
    ASSERT_TRUE(got) << "answered before the dispatcher returned";
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(where, std::this_thread::get_id());
  }
  // The cancel_build case set the shared state's cancelled flag.
  EXPECT_TRUE(b.state->cancelled);
  EXPECT_EQ(b.app->exit_code(), 0);
}

// check_env waiting on a slow `flutter --version` (a fresh SDK fetching its
// Dart SDK) holds up neither the task pool nor the settings: get_settings
// answers meanwhile, and check_env answers once the tool is done.
TEST(Dispatch, CheckEnvAndGetSettingsTogetherBothAnswer) {
  test::TempDir root;
  const auto sdk = root / "sdk", gate = root / "gate";
  test::ScopedEnv home{"HOME", (root / "home").string()};
  test::ScopedEnv data{"XDG_DATA_HOME", (root / "data").string()};
  // HOME, data, SHELL and PATH are pinned, so the environment seen comes only from the temporary
  // folder and the system bins.
  test::ScopedEnv shell{"SHELL", ""};
  test::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  test::NoSessionBus no_bus;
  // A FIFO blocks its reader until some writer opens and closes it; the script's cat waits on it
  // that way.
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // The script exits at once unless it is asked for `--version --machine`. In that case it marks
  // "started", blocks on the FIFO (for at most 120 s), then prints its version JSON.
  test::write_text(sdk / "bin" / "flutter",
                   "#!/bin/sh\n"
                   "[ \"$1 $2\" = \"--version --machine\" ] || exit 0\n"
                   "touch \"" +
                       (root / "started").string() +
                       "\"\n"
                       "timeout 120 cat \"" +
                       gate.string() +
                       "\" >/dev/null\n"
                       "echo '{\"frameworkVersion\": \"3.24.5\", \"dartSdkVersion\": \"3.5.4\"}'\n");
  ::chmod((sdk / "bin" / "flutter").c_str(), 0755);
  settings::Settings s;
  s.flutterPath = sdk.string();
  ASSERT_TRUE(settings::save(s));
  util::refresh_env();

  test::Bridge b;
  auto env = std::make_shared<std::promise<Result<std::string>>>();
  auto env_answer = env->get_future();
  // Dispatched by hand, with its answer sent to a promise, so the test can check later whether
  // check_env has answered yet.
  app::dispatch_command({"check_env", {}, b.app, b.state,
                         [env](Result<std::string> r) { env->set_value(std::move(r)); }});
  // With O_NONBLOCK, opening a FIFO for writing fails unless a reader has it open. Opening and
  // closing gives the waiting cat end-of-file, and does nothing once the script has finished.
  struct Opener {  // lets the stand-in finish however the test ends
    std::filesystem::path gate;
    ~Opener() {
      int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  } opener{gate};
  for (int i = 0; i < 3000 && !std::filesystem::exists(root / "started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(root / "started")) << "check_env never asked flutter for its version";

  auto got = b.call("get_settings", "{}", std::chrono::seconds(30));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(util::json::Json::parse(*got)["flutterPath"], sdk.string());
  // check_env is still waiting on the tool while get_settings has already answered.
  EXPECT_EQ(env_answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  ::close(::open(gate.c_str(), O_WRONLY));  // the tool finishes
  ASSERT_EQ(env_answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto info = env_answer.get();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(util::json::Json::parse(*info)["flutterVersion"], "3.24.5");
}

// A command whose body throws fails its call with "内部错误: " and the
// exception's text, on the task pool and at once alike; the process, the
// pool and the other commands go on answering.
TEST(Dispatch, ACommandThatThrowsFailsItsCallAlone) {
  using app::Context;
  using app::Record;
  // A table of test-only commands passed to dispatch_command. Only at_once sets the second field;
  // the other bodies run with it false. not_std throws an int, which has no what(), so the message
  // falls back to fixed text. too_long throws std::length_error before any Record is built.
  static const std::vector<app::Command> table = {
      {"out_of_memory", false, [](const Context&) -> Result<Record> { throw std::bad_alloc(); }},
      {"too_long", false,
       [](const Context&) -> Result<Record> { return Record(std::vector<int>(SIZE_MAX).size()); }},
      {"runtime", false, [](const Context&) -> Result<Record> { throw std::runtime_error("磁盘已满"); }},
      {"not_std", false, [](const Context&) -> Result<Record> { throw 42; }},
      {"at_once", true, [](const Context&) -> Result<Record> { throw std::logic_error("at once"); }},
      {"fine", false, [](const Context&) -> Result<Record> { return Record("ok"); }},
  };
  test::Bridge b;
  // Waits for up to 30 s and fails with "no answer" on timeout, so a lost callback fails the test
  // instead of hanging it.
  auto call = [&](const std::string& name) -> Result<std::string> {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto answer = promise->get_future();
    app::dispatch_command(
        {name, {}, b.app, b.state, [promise](Result<std::string> r) { promise->set_value(std::move(r)); }},
        table);
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer");
    return answer.get();
  };
  struct Case {
    std::string name, message;
  } cases[] = {
      {"out_of_memory", "内部错误: std::bad_alloc"},
      {"too_long", "内部错误: cannot create std::vector larger than max_size()"},
      {"runtime", "内部错误: 磁盘已满"},
      {"not_std", "内部错误: 未知异常"},
      {"at_once", "内部错误: at once"},
  };
  // A second round shows that, after every kind of throw, the same commands and "fine" still
  // answer.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      auto r = call(c.name);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.message);
    }
    EXPECT_EQ(call("fine"), "\"ok\"");
  }
  // The real commands answer as before.
  EXPECT_EQ(b.call("quit_app"), "null");
}

}  // namespace
