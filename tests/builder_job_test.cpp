#include "builder/job.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "support/harness.h"

namespace {

using builder::Job;
using util::Command;

struct Line {
  std::string line, level;
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Line& l) { return os << "{" << l.line << ", " << l.level << "}"; }

struct JobFixture : ::testing::Test {
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  std::shared_ptr<builder::BuildState> state = std::make_shared<builder::BuildState>();
  test::TempDir dir;
  Job job{app, dir.path().string(), state, "build"};

  std::vector<Line> lines(std::string_view level = {}) {
    std::vector<Line> out;
    for (const auto& e : app->events("build:log")) {
      auto j = e.json();
      Line l{j["line"], j["level"]};
      if (level.empty() || l.level == level) out.push_back(l);
    }
    return out;
  }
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
  EXPECT_EQ(all[0], (Line{"$ sh -c for i in 1 2 3; do echo out$i; echo err$i >&2; done", "cmd"}));
  EXPECT_EQ(lines("info"), (std::vector<Line>{{"out1", "info"}, {"out2", "info"}, {"out3", "info"}}));
  EXPECT_EQ(lines("stderr"), (std::vector<Line>{{"err1", "stderr"}, {"err2", "stderr"}, {"err3", "stderr"}}));
  EXPECT_EQ(app->events().size(), 7u);
  EXPECT_FALSE(state->child);
}

TEST_F(JobFixture, RunsInTheJobFolderAsLeaderOfItsOwnGroup) {
  auto r = job.run(sh("pwd; [ \"$(ps -o pgid= -p $$ | tr -d ' ')\" = \"$$\" ] && echo leader"));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(lines("info"), (std::vector<Line>{{dir.path().string(), "info"}, {"leader", "info"}}));
}

}  // namespace
