/*
 * Exercises util's process running: argument splitting, capture of output and exit status, the
 * errors that come only from starting, output bounds, deadlines that end the child's process
 * group, groups and sessions, standard input and error routing, cmd's forms, the PATH search and
 * writing to a child that has ended. The Process fixture empties SHELL and refreshes util's
 * environment before each test. Most runs go through exec, which gives util::exec the harness's
 * tool deadline.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/harness.h"
#include "support/processes.h"
#include "util/process.h"
#include "util/shell_env.h"
#include "util/text.h"

namespace {

using namespace std::chrono_literals;
using util::cmd;

// A run that no test here lets come near its deadline.
Result<util::Output> exec(util::Command c, std::string_view input = {}) {
  return util::exec(std::move(c), test::kToolDeadline, input);
}

// Quotes group and are removed, a quote of the other kind inside them is literal, a backslash is
// an ordinary character, and an unclosed quote runs to the end.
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
  // The members are built before SetUp, so SHELL is already empty when refresh_env reads the
  // environment.
  void SetUp() override { util::refresh_env(); }
  static util::Command sh(const std::string& script) { return cmd("/bin/sh").arg("-c").arg(script); }
};

TEST_F(Process, ExecCapturesBothStreamsAndTheStatus) {
  // \377 is a byte that is not valid UTF-8: stdout shows it as U+FFFD, while stdout_bytes keeps
  // the raw byte.
  auto out = exec(sh("printf 'out\\377\\n'; printf 'err\\n' >&2"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->ok);
  EXPECT_EQ(out->stdout, "out\uFFFD\n");
  EXPECT_EQ(out->stdout_bytes, "out\xff\n");
  EXPECT_EQ(out->stderr, "err\n");

  // A non-zero exit and a death by signal both return an Output with ok false rather than an
  // error.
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

  // A missing working folder is reported with the same message as a missing program.
  auto bad_dir = exec(sh("true").current_dir(dir / "missing"));
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(bad_dir.error(), "执行命令失败: No such file or directory (os error 2)");

  test::write_text(dir / "plain", "#!/bin/sh\n");
  // The file exists but has no execute permission, which gives Permission denied.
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
  // Each line is 70 characters plus a newline, and 2000 of them make 142000 bytes per stream.
  EXPECT_EQ(out->stdout.size(), 2000u * 71);
  EXPECT_EQ(out->stderr.size(), 2000u * 71);
}

TEST_F(Process, ExecKeepsAtMostItsBoundOfEachStreamAndReadsTheRest) {
  // The bound is 65536 bytes. Output cut at it sets ok false although every script exits with 0,
  // and the note is appended to stderr.
  constexpr std::size_t keep = 64 * 1024;
  struct Case {
    const char* what;
    std::string script;
    std::size_t out_size, err_size;
    bool cut;
  } cases[] = {
      {"exactly the bound", "head -c 65536 /dev/zero; head -c 65536 /dev/zero >&2", keep, keep, false},
      // Far more than a pipe holds: the child ends only if the rest is read.
      {"standard output past it", "head -c 8388608 /dev/zero; echo end >&2", keep, 4, true},
      {"standard error past it", "echo start; head -c 8388608 /dev/zero >&2", 6, keep, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = util::exec(sh(c.script), util::Bounds(60s, keep));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_bytes.size(), c.out_size);
    EXPECT_LE(out->stdout_bytes.capacity(), keep);  // grown no further than the bound
    EXPECT_EQ(out->ok, !c.cut);                     // every script exits with 0
    std::string note = "\n输出超过 65536 字节，其余部分未读取";
    // The expected sizes come from the scripts: "echo end" writes 4 bytes and "echo start" writes
    // 6, with the note added only when a stream was cut.
    EXPECT_EQ(out->stderr.size(), c.err_size + (c.cut ? note.size() : 0));
    EXPECT_EQ(out->stderr.ends_with(note), c.cut);
  }
}

// Each script writes its process id to "pid" before it stops answering; the
// deadline then ends the child, whatever it is doing, with all it started.
TEST_F(Process, ExecEndsTheGroupOfAChildPastItsDeadline) {
  struct Case {
    const char* what;
    std::string script;
  } cases[] = {
      {"it sleeps", "echo $$ > pid; sleep 600"},
      {"it prints without end", "echo $$ > pid; yes"},
      {"it has closed its pipes", "echo $$ > pid; exec >&- 2>&-; sleep 600"},
      {"it ended, a grandchild holds the pipes", "echo $$ > pid; (sleep 600; echo never) &"},
      {"a grandchild ignores SIGTERM", "echo $$ > pid; (trap '' TERM; sleep 600) & wait"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "pid");
    auto started = std::chrono::steady_clock::now();
    // With a 1-second deadline against 600-second sleeps, only the deadline can end these runs.
    auto out = util::exec(sh(c.script).current_dir(dir.path()), 1s);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "sh 在 1 秒内没有结束，已终止");
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 60s);  // long before the child's own end
    pid_t pid = std::stoi(test::read_text(dir / "pid"));
    // The shell's pid is also its group's id, as the group test below shows, so the whole group is
    // checked, grandchildren included.
    EXPECT_TRUE(test::group_gone(pid));
  }
}

TEST_F(Process, ExecGivesUpOnPipesHeldOutsideTheGroupAtTheDeadline) {
  auto started = std::chrono::steady_clock::now();
  // setsid moves the inner shell into a new session, outside the child's group. It keeps the pipes
  // open through sleep, and exec still has to return soon after the deadline.
  auto out = util::exec(
      sh("setsid sh -c 'echo $$ > escaped; exec sleep 600' & echo $$ > pid; wait").current_dir(dir.path()),
      1s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "sh 在 1 秒内没有结束，已终止");
  EXPECT_TRUE(test::group_gone(std::stoi(test::read_text(dir / "pid"))));
  // Waits up to 500 × 10 ms for the escaped shell to write its pid.
  for (int i = 0; i < 500 && !std::filesystem::exists(dir / "escaped"); ++i)
    std::this_thread::sleep_for(10ms);
  pid_t escaped = std::stoi(test::read_text(dir / "escaped"));
  // The escaped process is still alive after exec gave up, so it is killed here by hand.
  EXPECT_TRUE(test::group_of(escaped));  // out of the group's reach
  ::kill(escaped, SIGKILL);
}

// The child leads a process group of its own in the program's session, or a
// session of its own, without a terminal, when it asks for one.
TEST_F(Process, ExecRunsTheChildAsLeaderOfAGroupOrOfASession) {
  // getsid(0) gives this program's session, which a child without a session of its own shares.
  const std::string own_session = std::to_string(::getsid(0));
  for (bool session : {false, true}) {
    SCOPED_TRACE(session ? "own session" : "own group");
    auto c = sh("echo $$; ps -o pgid=,sid= -p $$");
    c.own_session = session;
    auto out = exec(c);
    ASSERT_TRUE(out && out->ok) << (out ? out->stderr : out.error());
    auto lines = util::split(out->stdout, '\n');
    ASSERT_GE(lines.size(), 2u);
    std::string pid = lines[0];
    // ps prints the group id and the session id. The group id is the child's pid in both modes,
    // and the session id is its pid only when it asked for a session of its own.
    EXPECT_EQ(util::split_args(lines[1]), (std::vector<std::string>{pid, session ? pid : own_session}));
  }
}

TEST_F(Process, ExecLeavesStandardErrorThatGoesToTheNullDevice) {
  auto c = sh("echo out; echo err >&2");
  // With standard error sent to the null device nothing is captured for it, so stderr stays empty.
  c.err = util::Stdio::null;
  auto out = exec(c);
  ASSERT_TRUE(out && out->ok);
  EXPECT_EQ(out->stdout, "out\n");
  EXPECT_EQ(out->stderr, "");
}

TEST_F(Process, StandardInputIsTheNullDeviceUnlessPiped) {
  // cmd leaves standard input on the null device, so cat reads end of file at once and exits.
  auto null_in = exec(cmd("cat"));
  ASSERT_TRUE(null_in && null_in->ok);
  EXPECT_EQ(null_in->stdout, "");

  auto command = cmd("cat");
  command.in = util::Stdio::pipe;
  // 1 MiB is far more than a pipe holds, so the input has to be written while the output is read.
  std::string big(1 << 20, 'z');
  auto piped = exec(command, big);
  ASSERT_TRUE(piped && piped->ok);
  EXPECT_EQ(piped->stdout, big);

  // The child closes its input before reading any, and the unwritten rest of the 1 MiB must not
  // fail the run.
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
  // cmd fills PATH from shell_env's search path.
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
  // The order on PATH is c, a, b, d. c's tool is a folder and is passed over, so a's
  // non-executable tool wins over b's.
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
  // /bin/true exits without reading, so once it has been waited for, nothing holds the read end of
  // its pipe.
  auto child = util::spawn(c);
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(util::wait_child(child->pid), true);
  sigset_t before, after;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  EXPECT_EQ(util::write_pipe(std::move(child->in), "probe\n"),
            std::unexpected(std::string("Broken pipe (os error 32)")));
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  // The write reports EPIPE as an error, leaves the thread's signal mask as it was, and leaves no
  // SIGPIPE pending.
  EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

}  // namespace
