/*
 * Tests the shell start-up block that setup writes and the environment it sets. merge_profile is
 * checked as a pure text function: a table of cases, each merged twice to show that a second merge
 * is a no-op. persist_env is then run in a home of its own, set up by the Persist fixture with a
 * fixed PATH and no JAVA_HOME or ANDROID_HOME. The tests cover which start-up file it picks from
 * SHELL and the files already there, what it does to this process's own variables, and what it
 * refuses to overwrite. Real bash login shells confirm the written block is actually sourced.
 * mirror_env is checked on a single command.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "setup/mirrors.h"
#include "setup/profile.h"
#include "support/harness.h"
#include "util/environ.h"
#include "util/shell_env.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

// Start and end marker lines; merge treats only the text between a start line and a later end line
// as its block.
const std::string S = "# >>> Vellacor Flutter 环境 >>>";
const std::string E = "# <<< Vellacor Flutter 环境 <<<";

TEST(ProfileBlock, MergesWithTheOldBlock) {
  struct Case {
    std::string name;
    std::string text;
    setup::EnvVars vars;
    std::vector<std::string> folders;
    std::string want;
    // False where the merged output itself contains a marker pair that a second merge would read
    // differently.
    bool stable = true;  // a second merge finds the block and changes nothing
  } cases[] = {
      {"empty profile becomes the block alone", "", {{"A", "1"}}, {}, S + "\nexport A=\"1\"\n" + E + "\n"},
      {"appended after the profile's own text with one line break",
       "export X=1\nalias ll='ls -l'\n\n\n",
       {{"ANDROID_HOME", "/sdk"}},
       {"/sdk/platform-tools"},
       "export X=1\nalias ll='ls -l'\n" + S +
           "\nexport ANDROID_HOME=\"/sdk\"\nexport PATH=\"/sdk/platform-tools:$PATH\"\n" + E + "\n"},
      {"a given variable replaces the old one and goes last; comments inside go",
       "head\n\n\n" + S +
           "\n# written by an older run\nexport ANDROID_HOME=\"/old\"\nexport JAVA_HOME=\"/j\"\n" +
           "export PATH=\"/f1:$PATH\"\n" + E + "\n\n\ntail\n",
       {{"ANDROID_HOME", "/new"}},
       {},
       "head\n" + S + "\nexport JAVA_HOME=\"/j\"\nexport ANDROID_HOME=\"/new\"\nexport PATH=\"/f1:$PATH\"\n" +
           E + "\ntail\n"},
      {"a listed folder changes nothing; new folders go to the front, the second before the first",
       S + "\nexport PATH=\"/a:/b:$PATH\"\n" + E + "\n",
       {},
       {"/b", "/c", "/d"},
       S + "\nexport PATH=\"/d:/c:/a:/b:$PATH\"\n" + E + "\n"},
      {"quotes, carriage returns, empty path pieces and lines without = or export",
       S + "\r\n  export Q=\"\"v\"\"  \r\nexport NOEQ\r\nset X=1\r\nexport PATH=\"/a::$PATH\"\r\n" + E,
       {},
       {},
       S + "\nexport Q=\"v\"\nexport PATH=\"/a::$PATH\"\n" + E + "\n"},
      {"an end marker before the start marker is no block",
       E + "\nexport OLD=\"1\"\n" + S + "\n",
       {{"A", "1"}},
       {},
       E + "\nexport OLD=\"1\"\n" + S + "\n" + S + "\nexport A=\"1\"\n" + E + "\n",
       false},
      {"values are written as given, a command substitution included",
       "",
       {{"JAVA_HOME", "$(/usr/libexec/java_home -v 17 2>/dev/null)"}},
       {},
       S + "\nexport JAVA_HOME=\"$(/usr/libexec/java_home -v 17 2>/dev/null)\"\n" + E + "\n"},
      {"the mirror pair in order, then its folder",
       "# mine\n",
       {{"PUB_HOSTED_URL", "https://pub.flutter-io.cn"},
        {"FLUTTER_STORAGE_BASE_URL", "https://storage.flutter-io.cn"}},
       {"/h/development/flutter/bin"},
       "# mine\n" + S + "\nexport PUB_HOSTED_URL=\"https://pub.flutter-io.cn\"\n" +
           "export FLUTTER_STORAGE_BASE_URL=\"https://storage.flutter-io.cn\"\n" +
           "export PATH=\"/h/development/flutter/bin:$PATH\"\n" + E + "\n"},
  };
  // Each case is merged once against its expected text, then merged again on that result to show
  // it is stable.
  for (const auto& c : cases) {
    std::string once = setup::merge_profile(c.text, c.vars, c.folders);
    EXPECT_EQ(once, c.want) << c.name;
    if (c.stable) {
      // Same inputs on the merged text must give it back unchanged.
      EXPECT_EQ(setup::merge_profile(once, c.vars, c.folders), once) << c.name;
    }
  }
}

// HOME points at a temporary folder and PATH is fixed to "/usr/bin:/bin", so the expected PATH
// values below are exact; nullopt unsets the two variables for the test.
struct Persist : ::testing::Test {
  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path().string()};
  test::ScopedEnv path_env{"PATH", "/usr/bin:/bin"};
  test::ScopedEnv java_home{"JAVA_HOME", std::nullopt};
  test::ScopedEnv android_home{"ANDROID_HOME", std::nullopt};
};

// For bash the first existing of .bash_profile, .bash_login and .profile is used, and
// .bash_profile is created when none exists; any other shell, or no SHELL, uses .zshrc.
TEST_F(Persist, ProfileFollowsTheProgramsShell) {
  struct Case {
    std::optional<std::string> shell;
    std::vector<std::string> existing;  // start-up files already in the home
    std::string file;
  } cases[] = {
      {"/bin/bash", {}, ".bash_profile"},
      {"/usr/local/bin/bash", {}, ".bash_profile"},
      // The one a bash login shell reads: a new ~/.bash_profile would hide it.
      {"/bin/bash", {".profile"}, ".profile"},
      {"/bin/bash", {".bash_login", ".profile"}, ".bash_login"},
      {"/bin/bash", {".bash_profile", ".bash_login", ".profile"}, ".bash_profile"},
      {"/bin/zsh", {".profile"}, ".zshrc"},
      {"/usr/bin/fish", {}, ".zshrc"},
      {std::nullopt, {}, ".zshrc"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv shell("SHELL", c.shell);
    // Each case starts from a home without any of the four files.
    for (const char* f : {".bash_profile", ".bash_login", ".profile", ".zshrc"}) fs::remove(home / f);
    for (const auto& f : c.existing) test::write_text(home / f, "# " + f + "\n");
    ASSERT_TRUE(setup::persist_env({{"A", "1"}}, {}));
    // When the chosen file already existed, its one line stays in front of the block.
    std::string head = std::ranges::count(c.existing, c.file) ? "# " + c.file + "\n" : "";
    EXPECT_EQ(test::read_text(home / c.file), head + S + "\nexport A=\"1\"\n" + E + "\n")
        << c.shell.value_or("unset") << " " << c.file;
    // Files other than the chosen one are never touched.
    for (const auto& f : c.existing) {
      if (f != c.file) {
        EXPECT_EQ(test::read_text(home / f), "# " + f + "\n");
      }
    }
    std::size_t files = 0;
    for (const char* f : {".bash_profile", ".bash_login", ".profile", ".zshrc"})
      files += fs::exists(home / f);
    // Exactly one new file appears, and only when the chosen one did not exist.
    EXPECT_EQ(files, c.existing.size() + (std::ranges::count(c.existing, c.file) ? 0 : 1));
  }
}

// A Debian user whose only start-up file is ~/.profile keeps what it sets:
// a real bash login shell reads the user's lines and the block alike.
TEST_F(Persist, ABashUserKeepsTheirProfile) {
  // With only .profile present, bash's login shell reads it, so writing there rather than to a new
  // .bash_profile keeps the user's lines in effect.
  test::ScopedEnv shell("SHELL", "/bin/bash");
  const std::string own = "# ~/.profile\nexport MY_TOOL=\"mine\"\nPATH=\"$HOME/my-bin:$PATH\"\n";
  test::write_text(home / ".profile", own);
  // Run twice: the second run finds the block and changes nothing, as the exact text below shows.
  for (int round = 0; round < 2; ++round)
    ASSERT_TRUE(setup::persist_env({{"ANDROID_HOME", "/sdk"}}, {"/sdk/platform-tools"}));
  EXPECT_FALSE(fs::exists(home / ".bash_profile"));
  EXPECT_EQ(
      test::read_text(home / ".profile"),
      own + S + "\nexport ANDROID_HOME=\"/sdk\"\nexport PATH=\"/sdk/platform-tools:$PATH\"\n" + E + "\n");

  // -i -l -c runs an interactive login shell, which sources the profile; "@@" marks where printf's
  // output starts so anything the start-up prints before it is skipped.
  util::Command bash("/bin/bash");
  bash.arg_list({"-ilc", "printf '@@%s|%s|%s' \"$MY_TOOL\" \"$ANDROID_HOME\" \"$PATH\""});
  bash.in = util::Stdio::null;
  auto out = util::exec(bash, test::kToolDeadline);
  ASSERT_TRUE(out && out->ok) << (out ? out->stderr : out.error());
  auto fields = util::split(out->stdout.substr(out->stdout.find("@@") + 2), '|');
  ASSERT_EQ(fields.size(), 3u) << out->stdout;
  EXPECT_EQ(fields[0], "mine");
  EXPECT_EQ(fields[1], "/sdk");
  // The block follows the user's lines, so its PATH prepend runs last and puts
  // "/sdk/platform-tools" in front of "my-bin".
  EXPECT_TRUE(fields[2].starts_with("/sdk/platform-tools:" + home.path().string() + "/my-bin:")) << fields[2];
}

TEST_F(Persist, SetsTheProgramsEnvironmentButNoCommandSubstitution) {
  test::ScopedEnv shell("SHELL", "/bin/bash");
  ASSERT_TRUE(setup::persist_env({{"ANDROID_HOME", "/sdk"}, {"JAVA_HOME", "$(/usr/libexec/java_home -v 17)"}},
                                 {"/f1", "/f2"}));
  // The process's own environment gets plain values at once; the JAVA_HOME holding "$(...)" cannot
  // be evaluated here, so it is not set at all.
  EXPECT_EQ(util::own_var("ANDROID_HOME"), "/sdk");
  EXPECT_FALSE(util::has_own_var("JAVA_HOME"));
  // The process's PATH takes the folders in the order given, "/f1" first.
  EXPECT_EQ(util::own_var("PATH"), "/f1:/f2:/usr/bin:/bin");

  // A child sees the same.
  auto out = util::exec(util::Command("/usr/bin/env"), test::kToolDeadline);
  // A child started after the call inherits exactly these variables.
  ASSERT_TRUE(out && out->ok);
  EXPECT_NE(out->stdout.find("\nANDROID_HOME=/sdk\n"), std::string::npos) << out->stdout;
  EXPECT_NE(out->stdout.find("PATH=/f1:/f2:/usr/bin:/bin\n"), std::string::npos);
  EXPECT_EQ(out->stdout.find("JAVA_HOME="), std::string::npos);

  // A real login shell reads the block back.
  auto login = util::login_shell_env();
  // The block prepends each folder in turn, so a login shell sees the reverse order, "/f2:/f1:".
  ASSERT_TRUE(login);
  EXPECT_TRUE(login->first.starts_with("/f2:/f1:")) << login->first;
  util::EnvPairs vars = login->second;
  // LANG is dropped before the comparison; what remains must be ANDROID_HOME alone.
  std::erase_if(vars, [](const auto& v) { return v.first == "LANG"; });
  EXPECT_EQ(vars, (util::EnvPairs{{"ANDROID_HOME", "/sdk"}}));
}

TEST_F(Persist, AFailedWriteKeepsTheEnvironment) {
  test::ScopedEnv shell("SHELL", "/bin/zsh");
  // A profile linked to a file of the system's that may be read but not
  // replaced, even by root.
  fs::create_symlink("/proc/version", home / ".zshrc");
  // The symlink points at a read-only system file, so replacing the profile fails.
  auto s = setup::persist_env({{"ANDROID_HOME", "/sdk"}}, {"/f"});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("写入失败 ")) << s.error();
  // The process's variables are set even though the file could not be written.
  EXPECT_EQ(util::own_var("ANDROID_HOME"), "/sdk");
  EXPECT_EQ(util::own_var("PATH"), "/f:/usr/bin:/bin");
}

// A profile that is there but cannot be read is not replaced by the block
// alone: the user's own lines would be lost.
TEST_F(Persist, AProfileThatCannotBeReadStaysAsItIs) {
  // Each case puts a different kind of unreadable thing at .zshrc; the error names what was found
  // or the size and bound.
  test::ScopedEnv shell("SHELL", "/bin/zsh");
  const fs::path profile = home / ".zshrc";
  struct Case {
    std::string what, reason;
    std::function<void()> make;
  } cases[] = {
      {"a folder", ".zshrc 不是普通文件（文件夹）", [&] { fs::create_directories(profile); }},
      {"a named pipe", ".zshrc 不是普通文件（命名管道）",
       [&] { ASSERT_EQ(::mkfifo(profile.c_str(), 0600), 0); }},
      {"a link to a device", ".zshrc 不是普通文件（字符设备）",
       [&] { fs::create_symlink("/dev/zero", profile); }},
      {"a file over the bound", ".zshrc 过大（1048577 字节），超过读取上限 1 MiB",
       [&] {
         test::write_text(profile, "export X=1\n");
         fs::resize_file(profile, setup::kMaxProfileSize + 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(profile);
    c.make();
    // symlink_status looks at the link itself, so the device case checks the link is still a link.
    auto before = fs::symlink_status(profile).type();
    auto s = setup::persist_env({{"ANDROID_HOME", "/sdk"}}, {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "读取失败 " + profile.string() + ": " + c.reason);
    EXPECT_EQ(fs::symlink_status(profile).type(), before);
  }
  // The oversized file from the last case is left at its size, not truncated or replaced.
  EXPECT_EQ(fs::file_size(profile), setup::kMaxProfileSize + 1);
}

TEST_F(Persist, AnUnsetPathLeavesAnEmptyTail) {
  // With PATH unset, the process's new PATH keeps an empty piece after the folder, "/f:", while
  // the block still refers to $PATH.
  test::ScopedEnv shell("SHELL", "/bin/zsh");
  test::ScopedEnv no_path("PATH", std::nullopt);
  ASSERT_TRUE(setup::persist_env({}, {"/f"}));
  EXPECT_EQ(util::own_var("PATH"), "/f:");
  EXPECT_EQ(test::read_text(home / ".zshrc"), S + "\nexport PATH=\"/f:$PATH\"\n" + E + "\n");
}

TEST(MirrorEnv, OverridesTheCommandsValues) {
  util::Command c = util::cmd("flutter");
  // A value already set on the command is overwritten by the mirror's.
  c.set_env("PUB_HOSTED_URL", "https://pub.dev");
  setup::mirror_env(c);
  EXPECT_EQ(*c.env_value("PUB_HOSTED_URL"), setup::PUB_HOSTED_URL);
  EXPECT_EQ(*c.env_value("FLUTTER_STORAGE_BASE_URL"), setup::FLUTTER_STORAGE_BASE_URL);
}

}  // namespace
