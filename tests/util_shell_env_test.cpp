/*
 * These tests cover reading the environment of the user's login shell. login_script prints PATH
 * and a fixed list of variables between marker strings. parse_login_output picks these out of
 * whatever the start-up files print around them. merge_search_path joins the login path, the
 * process's own PATH and fixed folders. refresh_env stores that result, which shell_env returns
 * and exec hands to child processes, so refresh_env must run before shell_env is read. The
 * LoginShell fixture supplies a temporary HOME with its own start-up files, and it sets this
 * process's own environment for the length of each test.
 */
#include <gtest/gtest.h>

#include "support/harness.h"
#include "util/process.h"
#include "util/shell_env.h"

namespace {

using util::EnvPairs;

// One printf per value: PATH between __KMB__ markers, each other variable as NAME=value between
// __KMV__ markers. The captured pairs later come out in this order, not in the order the start-up
// files export them.
TEST(LoginScript, IsTheOneLineWithBothMarkers) {
  EXPECT_EQ(util::login_script(),
            "printf '__KMB__%s__KMB__' \"$PATH\"; "
            "printf '__KMV__PUB_HOSTED_URL=%s__KMV__' \"$PUB_HOSTED_URL\"; "
            "printf '__KMV__FLUTTER_STORAGE_BASE_URL=%s__KMV__' \"$FLUTTER_STORAGE_BASE_URL\"; "
            "printf '__KMV__JAVA_HOME=%s__KMV__' \"$JAVA_HOME\"; "
            "printf '__KMV__ANDROID_HOME=%s__KMV__' \"$ANDROID_HOME\"; "
            "printf '__KMV__ANDROID_SDK_ROOT=%s__KMV__' \"$ANDROID_SDK_ROOT\"; "
            "printf '__KMV__LANG=%s__KMV__' \"$LANG\";");
}

// A PATH pair that is not closed gives no result, and a variable with an empty value, such as
// LANG= in the first case, is left out. Text outside the markers is ignored.
TEST(LoginOutput, MarkersIsolateTheValues) {
  struct Case {
    std::string output;
    std::optional<std::pair<std::string, EnvPairs>> want;
  } cases[] = {
      {"hello\n__KMB__/a:/b__KMB____KMV__JAVA_HOME=/j__KMV____KMV__LANG=__KMV__bye\n",
       std::pair{std::string("/a:/b"), EnvPairs{{"JAVA_HOME", "/j"}}}},
      {"__KMB____KMB__", std::pair{std::string(), EnvPairs{}}},
      {"__KMB__/a", std::nullopt},
      {"no markers at all", std::nullopt},
      {"__KMV__JAVA_HOME=/j__KMV__", std::nullopt},
      // A value never holds a line break: the lazy match stops at the first marker.
      {"__KMB__p__KMB____KMV__LANG= a b __KMV____KMV__JAVA_HOME=x\ny__KMV__",
       std::pair{std::string("p"), EnvPairs{{"LANG", " a b "}}}},
  };
  // value() requires that the search itself succeeded; the optional inside is what gets compared.
  for (const auto& c : cases) EXPECT_EQ(util::parse_login_output(c.output).value(), c.want) << c.output;
  // An output that cannot be searched gives no search path without its variables.
  test::ScopedMatchLimit low(0);
  // With the match limit at zero the search fails. Rather than a PATH without its variables, the
  // caller gets the regex error.
  auto gave_up = util::parse_login_output(cases[0].output);
  ASSERT_FALSE(gave_up);
  EXPECT_EQ(gave_up.error(), "match limit exceeded");
}

// The order is login entries, then own entries, then the fixed folders, keeping only the first
// copy and dropping empty entries. Trace: "/l1::/usr/bin:/l1:" gives /l1 and /usr/bin; the own
// path adds /o1, /o2 and /bin; the tail then skips /usr/bin and /bin. Without a home, the folders
// under it are omitted.
TEST(SearchPath, MergesInOrderWithoutEmptyOrRepeatedEntries) {
  const std::string fixed_tail =
      "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:"
      "/h/development/flutter/bin:/h/flutter/bin:/h/.pub-cache/bin:/h/.rbenv/shims:/h/.gem/bin";
  EXPECT_EQ(util::merge_search_path("", std::nullopt, "/h"), fixed_tail);
  EXPECT_EQ(util::merge_search_path("/l1::/usr/bin:/l1:", std::string("/o1:/l1::/o2:/bin:"), "/h"),
            "/l1:/usr/bin:/o1:/o2:/bin:/opt/homebrew/bin:/usr/local/bin:/usr/sbin:/sbin:"
            "/h/development/flutter/bin:/h/flutter/bin:/h/.pub-cache/bin:/h/.rbenv/shims:/h/.gem/bin");
  EXPECT_EQ(util::merge_search_path("/h/flutter/bin", std::nullopt, "/h"),
            "/h/flutter/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:"
            "/h/development/flutter/bin:/h/.pub-cache/bin:/h/.rbenv/shims:/h/.gem/bin");
  EXPECT_EQ(util::merge_search_path("", std::nullopt, std::nullopt),
            "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
}

// A fake home folder whose bash and zsh start-up files print banners around
// the script's output and export some of the captured variables.
struct LoginShell : ::testing::Test {
  test::TempDir home;
  // HOME points the login shell at the fake start-up files below.
  test::ScopedEnv home_env{"HOME", home.path().string()};
  // A fixed own PATH, so the merged path is known in advance.
  test::ScopedEnv own_path{"PATH", "/own/bin:/usr/bin:/bin"};
  // Each entry unsets one captured variable, so any captured value can only come from the start-up
  // files. Each one restores its variable when the fixture is destroyed.
  std::vector<std::unique_ptr<test::ScopedEnv>> cleared;

  void SetUp() override {
    for (auto name : util::kCapturedVars)
      cleared.push_back(std::make_unique<test::ScopedEnv>(std::string(name), std::nullopt));
    // The banners before and after the script (through the EXIT trap) test the markers. The empty
    // PATH entry, the value with a space and the empty ANDROID_HOME test what is kept.
    test::write_text(home / ".bash_profile",
                     "echo bash banner before\n"
                     "trap 'echo bash banner after' EXIT\n"
                     "export PATH=\"/bash/bin::/usr/bin:$PATH\"\n"
                     "export JAVA_HOME=/opt/jdk-bash\n"
                     "export PUB_HOSTED_URL='https://pub.example/a b'\n"
                     "export ANDROID_HOME=\n"
                     "export LANG=de_DE.UTF-8\n");
    // The zsh files set other variables than bash, so the pairs show which shell ran.
    test::write_text(home / ".zshrc",
                     "echo zsh banner before\n"
                     "export PATH=\"/zsh/bin:$PATH\"\n"
                     "export ANDROID_SDK_ROOT=/sdk-zsh\n"
                     "export FLUTTER_STORAGE_BASE_URL=https://storage.example\n");
    test::write_text(home / ".zlogout", "echo zsh banner after\n");
  }
};

TEST_F(LoginShell, BashAndZshGiveTheirPathAndNonEmptyVariables) {
  {
    test::ScopedEnv shell("SHELL", "/bin/bash");
    auto env = util::login_shell_env();
    ASSERT_TRUE(env);
    // The login path comes back unmerged, with the empty entry from .bash_profile still in it.
    EXPECT_TRUE(env->first.starts_with("/bash/bin::/usr/bin:")) << env->first;
    EXPECT_EQ(env->second, (EnvPairs{{"PUB_HOSTED_URL", "https://pub.example/a b"},
                                     {"JAVA_HOME", "/opt/jdk-bash"},
                                     {"LANG", "de_DE.UTF-8"}}));
  }
  // With SHELL unset the shell is /bin/zsh.
  test::ScopedEnv shell("SHELL", std::nullopt);
  auto env = util::login_shell_env();
  ASSERT_TRUE(env);
  EXPECT_TRUE(env->first.starts_with("/zsh/bin:")) << env->first;
  EXPECT_EQ(env->second, (EnvPairs{{"FLUTTER_STORAGE_BASE_URL", "https://storage.example"},
                                   {"ANDROID_SDK_ROOT", "/sdk-zsh"}}));
}

TEST_F(LoginShell, RefreshMergesTheLoginPathFirst) {
  test::ScopedEnv shell("SHELL", "/bin/bash");
  util::refresh_env();
  auto env = util::shell_env();
  // The login path is read again here only to build the expected merge.
  std::string login = util::login_shell_env()->first;
  EXPECT_EQ(env.path, util::merge_search_path(login, "/own/bin:/usr/bin:/bin", home.path()));
  // The merge drops the "::" entry that the raw login path kept.
  EXPECT_TRUE(env.path.starts_with("/bash/bin:/usr/bin:")) << env.path;
  // Three pairs: ANDROID_HOME was exported empty, so it is not counted.
  EXPECT_EQ(env.vars.size(), 3u);
}

TEST_F(LoginShell, AShellThatCannotStartStillLeavesAValue) {
  // An empty SHELL and a missing program both fail to start a login shell.
  for (const char* shell : {"", "/nonexistent/shell"}) {
    test::ScopedEnv s("SHELL", shell);
    EXPECT_FALSE(util::login_shell_env()) << shell;
    util::refresh_env();
    auto env = util::shell_env();
    // Even then refresh_env sets a path: the own PATH plus the fixed folders, with no variables.
    EXPECT_EQ(env.path, util::merge_search_path("", "/own/bin:/usr/bin:/bin", home.path())) << shell;
    EXPECT_TRUE(env.vars.empty()) << shell;
  }
}

TEST_F(LoginShell, OnlyTheFirstMebibyteOfTheShellsOutputCounts) {
  test::ScopedEnv shell("SHELL", "/bin/bash");
  struct Case {
    std::size_t banner;  // bytes a start-up file prints before the script runs
    bool found;
  } cases[] = {{util::kLoginOutputBytes - 4096, true}, {util::kLoginOutputBytes, false}};
  for (const auto& c : cases) {
    test::write_text(home / ".bash_profile",
                     util::fmt("head -c {} /dev/zero | tr '\\0' .\nexport JAVA_HOME=/opt/jdk\n", c.banner));
    auto env = util::login_shell_env();
    ASSERT_EQ(env.has_value(), c.found) << c.banner;
    if (env) {
      EXPECT_EQ(env->second, (EnvPairs{{"JAVA_HOME", "/opt/jdk"}}));
    }
  }
}

TEST_F(LoginShell, ChildrenGetTheMergedPathAndOnlyMissingVariables) {
  test::ScopedEnv shell("SHELL", "/bin/bash");
  util::refresh_env();
  const std::string merged = util::shell_env().path;
  // The merge must have changed PATH, or the child check below could pass on the inherited PATH
  // alone.
  ASSERT_NE(merged, "/own/bin:/usr/bin:/bin");

  auto child_env = [](const char* name) {
    // "${name-unset}" prints "unset" only for a variable that does not exist, so an empty variable
    // and a missing one can be told apart.
    auto out = util::exec(util::cmd("sh").arg("-c").arg(std::string("printf %s \"${") + name + "-unset}\""),
                          test::kToolDeadline);
    EXPECT_TRUE(out && out->ok);
    return out ? out->stdout : std::string();
  };
  EXPECT_EQ(child_env("PATH"), merged);
  EXPECT_EQ(child_env("PUB_HOSTED_URL"), "https://pub.example/a b");
  EXPECT_EQ(child_env("ANDROID_HOME"), "unset");  // empty in the shell: not captured
  {
    test::ScopedEnv mine("JAVA_HOME", "/mine");
    test::ScopedEnv empty("PUB_HOSTED_URL", "");
    // A value this process already has is kept in place of the login shell's.
    EXPECT_EQ(child_env("JAVA_HOME"), "/mine");
    EXPECT_EQ(child_env("PUB_HOSTED_URL"), "");  // present though empty: kept
  }
  struct Lang {
    std::optional<std::string> own;
    std::string child;
  } langs[] = {{std::nullopt, "en_US.UTF-8"}, {"", "en_US.UTF-8"}, {"C", "C"}, {"\xff", "en_US.UTF-8"}};
  for (const auto& l : langs) {
    test::ScopedEnv lang("LANG", l.own);
    EXPECT_EQ(child_env("LANG"), l.child) << l.own.value_or("(unset)");
  }
}

}  // namespace
