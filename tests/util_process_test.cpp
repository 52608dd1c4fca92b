#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "support/harness.h"
#include "util/process.h"
#include "util/shell_env.h"

namespace {

using util::cmd;
using util::exec;

TEST(SplitArgs, QuotesGroupAndNothingEscapes) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"''", {""}},
      {"a '' b", {"a", "", "b"}},
      {"--name=\"a b\" c", {"--name=a b", "c"}},
      {"a'b c'd", {"ab cd"}},
      {"\"it's\"", {"it's"}},
      {"'say \"hi\"'", {"say \"hi\""}},
      {"a\\ b", {"a\\", "b"}},
      {"'abc def", {"abc def"}},
      {"x\u3000y\u00a0z", {"x", "y", "z"}},  // Unicode white space separates
      {"  lead  trail  ", {"lead", "trail"}},
      {"中文 '参 数'", {"中文", "参 数"}},
  };
  for (const auto& c : cases) EXPECT_EQ(util::split_args(c.text), c.args) << c.text;
}

// Children here get a search path without a login shell.
struct Process : ::testing::Test {
  test::ScopedEnv shell{"SHELL", ""};
  test::TempDir dir;
  void SetUp() override { util::refresh_env(); }
  static util::Command sh(const std::string& script) { return cmd("/bin/sh").arg("-c").arg(script); }
};

TEST_F(Process, ExecCapturesBothStreamsAndTheStatus) {
  auto out = exec(sh("printf 'out\\377\\n'; printf 'err\\n' >&2"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->ok);
  EXPECT_EQ(out->stdout, "out\uFFFD\n");
  EXPECT_EQ(out->stdout_bytes, "out\xff\n");
  EXPECT_EQ(out->stderr, "err\n");

  for (const char* script : {"exit 1", "kill -KILL $$", "kill -TERM $$"}) {
    auto failed = exec(sh(script));
    ASSERT_TRUE(failed) << script;
    EXPECT_FALSE(failed->ok) << script;
  }
}

TEST_F(Process, OnlyAFailureToStartIsAnError) {
  auto missing = exec(cmd("kelpmoor-no-such-program"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "执行命令失败: No such file or directory (os error 2)");

  auto bad_dir = exec(sh("true").current_dir(dir / "missing"));
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(bad_dir.error(), "执行命令失败: No such file or directory (os error 2)");

  test::write_text(dir / "plain", "#!/bin/sh\n");
  auto not_executable = exec(cmd(dir / "plain"));
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error(), "执行命令失败: Permission denied (os error 13)");
}

TEST_F(Process, BothPipesAreReadWithoutDeadlock) {
  // Each stream gets far more than a pipe holds, interleaved.
  auto out =
      exec(sh("i=0; while [ $i -lt 2000 ]; do "
              "echo 0123456789012345678901234567890123456789012345678901234567890123456789; "
              "echo abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij >&2; "
              "i=$((i+1)); done"));
  ASSERT_TRUE(out && out->ok);
  EXPECT_EQ(out->stdout.size(), 2000u * 71);
  EXPECT_EQ(out->stderr.size(), 2000u * 71);
}

TEST_F(Process, StandardInputIsTheNullDeviceUnlessPiped) {
  auto null_in = exec(cmd("cat"));
  ASSERT_TRUE(null_in && null_in->ok);
  EXPECT_EQ(null_in->stdout, "");

  auto command = cmd("cat");
  command.in = util::Stdio::pipe;
  std::string big(1 << 20, 'z');
  auto piped = exec(command, big);
  ASSERT_TRUE(piped && piped->ok);
  EXPECT_EQ(piped->stdout, big);

  auto early = sh("exec 0<&-; echo closed");
  early.in = util::Stdio::pipe;
  auto closed = exec(early, big);
  ASSERT_TRUE(closed && closed->ok);
  EXPECT_EQ(closed->stdout, "closed\n");
}

TEST_F(Process, WorkingFolderAndExtraVariables) {
  auto out = exec(sh("pwd; printf '%s\\n' \"$EXTRA\"").current_dir(dir.path()).set_env("EXTRA", "x y"));
  ASSERT_TRUE(out && out->ok);
  EXPECT_EQ(out->stdout, dir.path().string() + "\nx y\n");
}

TEST_F(Process, TheThreeFormsPrepareTheSameCommand) {
  std::string text = "flutter";
  std::filesystem::path owned = "flutter";
  const std::filesystem::path& borrowed = owned;
  auto a = cmd(std::string_view(text)), b = cmd(std::filesystem::path(owned)), c = cmd(borrowed);
  EXPECT_EQ(a.program, b.program);
  EXPECT_EQ(a.program, c.program);
  EXPECT_EQ(a.env, b.env);
  EXPECT_EQ(a.env, c.env);
  EXPECT_EQ(a.in, util::Stdio::null);
  ASSERT_TRUE(a.env_value("PATH"));
  EXPECT_EQ(*a.env_value("PATH"), util::shell_env().path);
}

TEST_F(Process, FindExecutableTakesTheFirstRegularFileOnTheSearchPath) {
  namespace fs = std::filesystem;
  test::write_text(dir / "a" / "tool", "");  // not executable: still found
  test::write_text(dir / "b" / "tool", "");
  fs::create_directories(dir / "c" / "tool");  // a folder is passed over
  test::write_text(dir / "target", "");
  fs::create_directories(dir / "d");
  fs::create_symlink(dir / "target", dir / "d" / "linked");
  fs::create_symlink(dir / "nowhere", dir / "d" / "dangling");
  test::ScopedEnv path("PATH", (dir / "c").string() + ":" + (dir / "a").string() + ":" +
                                   (dir / "b").string() + ":" + (dir / "d").string());
  util::refresh_env();
  EXPECT_EQ(util::find_executable("tool"), dir / "a" / "tool");
  EXPECT_EQ(util::find_executable("linked"), dir / "d" / "linked");
  EXPECT_EQ(util::find_executable("dangling"), std::nullopt);
  EXPECT_EQ(util::find_executable("kelpmoor-no-such-program"), std::nullopt);
}

TEST_F(Process, WritingToAChildThatEndedFailsWithoutSigpipe) {
  util::Command c("/bin/true");
  c.in = util::Stdio::pipe;
  auto child = util::spawn(c);
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(util::wait_child(child->pid), true);
  sigset_t before, after;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  EXPECT_EQ(util::write_pipe(std::move(child->in), "probe\n"),
            std::unexpected(std::string("Broken pipe (os error 32)")));
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

}  // namespace
