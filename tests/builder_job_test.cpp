/*
 * Exercises builder::Job and builder::pump. Job runs a util::Command in its folder and logs the
 * command line and each line of the child's stdout and stderr as events named after the job's
 * kind. pump turns a byte stream into such log lines. JobFixture gives each test a recording app,
 * a fresh BuildState and a temporary folder, and lines() reads the log events back. The tests
 * cover output order, process groups, standard input, exit status, start failures, capture
 * deadlines, and the splitting, classing and cutting of lines.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "builder/job.h"
#include "builder/watch.h"
#include "support/harness.h"
#include "support/processes.h"
#include "util/text.h"

namespace {

using builder::Job;
using util::Command;

// One logged event as its text and level (cmd, info, stderr, progress and others). The == and <<
// operators let gtest compare and print lists of them.
struct Line {
  std::string line, level;
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << "{" << l.line << ", " << l.level << "}";
}

struct JobFixture : ::testing::Test {
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  std::shared_ptr<builder::BuildState> state = std::make_shared<builder::BuildState>();
  test::TempDir dir;
  Job job{app, dir.path().string(), state, "build"};

  // Keeps the events in order. An empty level keeps every line; any other level keeps only lines
  // of that level.
  std::vector<Line> lines(std::string_view level = {}) {
    std::vector<Line> out;
    for (const auto& e : app->events("build:log")) {
      auto j = e.json();
      Line l{j["line"], j["level"]};
      if (level.empty() || l.level == level) out.push_back(l);
    }
    return out;
  }
  // Wraps a script in /bin/sh -c. The logged command line shows it as 'sh -c' followed by the
  // unquoted script.
  static Command sh(std::string script) {
    Command c("/bin/sh");
    c.arg("-c").arg(std::move(script));
    return c;
  }
};

TEST_F(JobFixture, LogsTheCommandLineThenEachPipesLinesInOrder) {
  auto r = job.run(sh("for i in 1 2 3; do echo out$i; echo err$i >&2; done"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  auto all = lines();
  ASSERT_FALSE(all.empty());
  // The first event is the command line, prefixed with '$ ' and at level cmd. Stdout lines come as
  // info and stderr lines as stderr, each in its own pipe's order.
  EXPECT_EQ(all[0], (Line{"$ sh -c for i in 1 2 3; do echo out$i; echo err$i >&2; done", "cmd"}));
  EXPECT_EQ(lines("info"), (std::vector<Line>{{"out1", "info"}, {"out2", "info"}, {"out3", "info"}}));
  EXPECT_EQ(lines("stderr"), (std::vector<Line>{{"err1", "stderr"}, {"err2", "stderr"}, {"err3", "stderr"}}));
  // One command line plus three lines from each pipe makes 7 events, so nothing else is logged.
  EXPECT_EQ(app->events().size(), 7u);
  EXPECT_FALSE(state->child);
}

TEST_F(JobFixture, RunsInTheJobFolderAsLeaderOfItsOwnGroup) {
  // The script prints its folder, then checks that its process group id equals its own pid, which
  // holds only for a group leader.
  auto r = job.run(sh("pwd; [ \"$(ps -o pgid= -p $$ | tr -d ' ')\" = \"$$\" ] && echo leader"));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(lines("info"), (std::vector<Line>{{dir.path().string(), "info"}, {"leader", "info"}}));
}

// Writes `bytes` into a pipe and pumps it, as a child's output would be.
std::vector<Line> pumped(std::string_view bytes) {
  // A writer thread feeds the pipe while pump reads it on this thread, so input larger than the
  // pipe's buffer cannot block. Closing the write end gives pump its end of file.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fds[1]);
  });
  test::RecordingApp app;
  builder::pump(app, "setup:log", util::Fd(fds[0]), "info");
  writer.join();
  std::vector<Line> out;
  for (const auto& e : app.events()) {
    EXPECT_EQ(e.name, "setup:log");
    auto j = e.json();
    out.push_back({j["line"], j["level"]});
  }
  return out;
}

// A line ends at LF or CR. Trailing white space, Unicode spaces included, is trimmed while leading
// space stays, and blank lines are dropped. A line is progress when it ends in a number followed
// by one or more '%', as in '###### 45.6%', '-3e2%' or 'nan%'; a space before the '%', or text
// after it, makes it info. Bytes that are not UTF-8 become U+FFFD, and a trailing replacement is
// never trimmed as white space, so '50% \xff' stays info.
TEST(Pump, SplitsLinesAndFramesAndTellsProgressLines) {
  struct Case {
    std::string bytes;
    std::vector<Line> lines;
  } cases[] = {
      {"###### 45.6%\n", {{"###### 45.6%", "progress"}}},
      {"100%\n", {{"100%", "progress"}}},
      {"  12.5%%\n", {{"  12.5%%", "progress"}}},
      {"12.5 %\n", {{"12.5 %", "info"}}},
      {"-3e2%\n", {{"-3e2%", "progress"}}},
      {"inf%\nnan%\n", {{"inf%", "progress"}, {"nan%", "progress"}}},
      {"50% done\n", {{"50% done", "info"}}},
      {"#####\n", {{"#####", "info"}}},
      {"%\n", {{"%", "info"}}},
      {"ab%\n", {{"ab%", "info"}}},
      {"50%\u00a0\u3000\n", {{"50%", "progress"}}},
      {"50% \xff\n", {{"50% \uFFFD", "info"}}},
      {"\n   \n\t\r\n", {}},
      {"  two blanks  \n", {{"  two blanks", "info"}}},
      {"#  10%\r##  20%\r### 30%\rdone\n",
       {{"#  10%", "progress"}, {"##  20%", "progress"}, {"### 30%", "progress"}, {"done", "info"}}},
      {"a\r\r b\r\n", {{"a", "info"}, {" b", "info"}}},
      {"no final line feed", {{"no final line feed", "info"}}},
      {"\xff\xfe ok\n", {{"\uFFFD\uFFFD ok", "info"}}},
      {"\xe4\xb8\xad\xe6\x96\x87\n", {{"\xe4\xb8\xad\xe6\x96\x87", "info"}}},
      {"tab\there \"quoted\" \\ \x01\n", {{"tab\there \"quoted\" \\ \x01", "info"}}},
      // Bytes that are not UTF-8 at the end read as their replacement, also
      // where a cut sequence taken whole would be white space.
      {"a \xe2\x80\x80\x80\n", {{"a \u2000\uFFFD", "info"}}},
      {"a\xe3\x80 \r50%\xc2\n", {{"a\uFFFD", "info"}, {"50%\uFFFD", "info"}}},
      {"\xff \t\r\n", {{"\uFFFD", "info"}}},
      {" 7%\xe3\x80\x80\xe3\x80\x80\n", {{" 7%", "progress"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(pumped(c.bytes), c.lines) << c.bytes;
}

// A line longer than kLogPiece bytes is logged as consecutive pieces of at most kLogPiece each.
// Every piece but the last has at least kLogPiece - 3 bytes, since a cut backs up to the start of
// a UTF-8 character of up to four bytes.
TEST(Pump, ALongLineArrivesInPiecesThatSplitNoCharacter) {
  struct Case {
    const char* what;
    std::string line;
  } cases[] = {
      {"ten MiB of one byte", std::string(10 * 1024 * 1024, 'x')},
      // 65,536 is no multiple of 3: a cut at the bound would split a character.
      {"three-byte characters", util::replace_all(std::string(200 * 1024, '.'), ".", "中")},
      {"a mix", util::replace_all(std::string(100 * 1024, '.'), ".", "a€😀é")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto lines = pumped(c.line + "\nafter\n");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), (Line{"after", "info"}));
    lines.pop_back();
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LE(lines[i].line.size(), builder::kLogPiece);
      if (i + 1 < lines.size()) {
        EXPECT_GE(lines[i].line.size(), builder::kLogPiece - 3);  // full but for a cut character
      }
      joined += lines[i].line;
    }
    // Equal size and equal content show that no byte was lost or replaced at the cuts.
    EXPECT_EQ(joined.size(), c.line.size());
    EXPECT_TRUE(joined == c.line);  // no replacement character anywhere
  }
}

TEST_F(JobFixture, WaitsForABackgroundGrandchildHoldingThePipes) {
  // The subshell outlives sh and keeps both pipes open. run waits for their end of file, so the
  // late lines still arrive and stay in their pipes' order.
  auto r = job.run(sh("(sleep 1; echo late; echo late-err >&2) & echo early"));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(lines("info"), (std::vector<Line>{{"early", "info"}, {"late", "info"}}));
  EXPECT_EQ(lines("stderr"), (std::vector<Line>{{"late-err", "stderr"}}));
}

TEST_F(JobFixture, FeedsStandardInput) {
  // With a stdin pipe, the given bytes are written to the child and its input is then closed, so
  // cat ends.
  auto r = job.run(Command("cat"), util::Stdio::pipe, "yes\nno\n");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(lines("info"), (std::vector<Line>{{"yes", "info"}, {"no", "info"}}));
}

TEST_F(JobFixture, APipeWithNothingToFeedReadsEndOfFile) {
  // A pipe with no bytes to feed is closed at once, so cat reads end of file instead of waiting.
  auto r = job.run(sh("cat; echo eof"), util::Stdio::pipe);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(lines("info"), (std::vector<Line>{{"eof", "info"}}));
}

TEST_F(JobFixture, BytesWithoutAPipeAreDropped) {
  // With null stdin the bytes have nowhere to go, and cat sees no input.
  auto r = job.run(sh("cat; echo eof"), util::Stdio::null, "ignored\n");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(lines("info"), (std::vector<Line>{{"eof", "info"}}));
}

TEST_F(JobFixture, AChildThatClosesItsInputEarlyEndsTheFeedQuietly) {
  std::string lots(8 * 1024 * 1024, 'y');
  // The shell closes its stdin before the 8 MiB can be written. The run still succeeds, so the
  // broken feed is not reported as an error.
  auto r = job.run(sh("exec 0<&-; echo closed"), util::Stdio::pipe, lots);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(lines("info"), (std::vector<Line>{{"closed", "info"}}));
}

TEST_F(JobFixture, ExitStatusAndSignalsGiveFalse) {
  // A nonzero exit or a death by signal is still a successful run, but its value is false, and
  // state->child is cleared each time.
  for (const char* script : {"exit 3", "kill -KILL $$", "kill -TERM $$"}) {
    auto r = job.run(sh(script));
    ASSERT_TRUE(r) << script;
    EXPECT_FALSE(*r) << script;
    EXPECT_FALSE(state->child);
  }
}

TEST_F(JobFixture, StartFailuresAreMessagesAfterTheLoggedCommandLine) {
  // A failed start returns an error made of a fixed prefix and the system's message. The command
  // line is logged before the attempt, and no output lines follow it.
  auto missing = job.run(Command("kelpmoor-no-such-program").arg("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "启动命令失败: No such file or directory (os error 2)");
  EXPECT_EQ(lines(), (std::vector<Line>{{"$ kelpmoor-no-such-program x", "cmd"}}));

  test::write_text(dir / "plain", "echo hi\n");
  auto not_executable = job.run(Command(dir / "plain"));
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error(), "启动命令失败: Permission denied (os error 13)");

  // A missing working folder fails the same way a missing program does.
  Job elsewhere{app, (dir / "missing").string(), state, "build"};
  auto bad_dir = elsewhere.run(sh("echo never"));
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(bad_dir.error(), "启动命令失败: No such file or directory (os error 2)");
  EXPECT_FALSE(state->child);
  EXPECT_TRUE(lines("info").empty());
}

// Each script writes its process id to "pid" first.
TEST_F(JobFixture, CaptureEndsTheGroupOfAChildPastItsDeadline) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    const char* script;
  } cases[] = {
      {"it sleeps", "echo $$ > pid; sleep 600"},
      {"it prints without end", "echo $$ > pid; yes"},
      {"a grandchild ignores SIGTERM", "echo $$ > pid; (trap '' TERM; sleep 600) & wait"},
      {"a process outside the group holds the pipes",
       "echo $$ > pid; setsid sh -c 'echo $$ > escaped; exec sleep 600' & wait"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "pid");
    std::filesystem::remove(dir / "escaped");
    auto started = std::chrono::steady_clock::now();
    auto out = job.capture(sh(c.script), 1 << 20, 1s);
    auto took = std::chrono::steady_clock::now() - started;
    // Past the deadline, capture fails with a message naming the program and the seconds. It
    // returns after at least the deadline and long before the script would end, with the child's
    // whole group gone, including a grandchild that ignores SIGTERM.
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "sh 在 1 秒内没有结束，已终止");
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 60s);  // long before the child's own end
    EXPECT_FALSE(state->child);
    EXPECT_TRUE(test::group_gone(std::stoi(test::read_text(dir / "pid"))));
    // The setsid process has left the group and survives capture, so the test kills it itself.
    if (std::filesystem::exists(dir / "escaped"))
      ::kill(std::stoi(test::read_text(dir / "escaped")), SIGKILL);
  }
}

TEST_F(JobFixture, LogNamesTheEventAfterTheKind) {
  // log emits the line at the given level as an event named '<kind>:log', with a JSON payload
  // holding line before level. A literal and a std::string are both accepted.
  Job setup{app, dir.path().string(), state, "setup"};
  setup.log("step", "▶ 安装");
  std::string owned = "done";
  setup.log("ok", owned);
  auto events = app->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "setup:log");
  EXPECT_EQ(events[0].payload, R"({"line":"▶ 安装","level":"step"})");
  EXPECT_EQ(events[1].payload, R"({"line":"done","level":"ok"})");
}

}  // namespace
