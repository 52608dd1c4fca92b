#include <gtest/gtest.h>

#include "remote/remote.h"
#include "support/harness.h"
#include "util/process.h"
#include "util/shell_env.h"

namespace {

namespace fs = std::filesystem;
using test::Bridge;

std::string error_of(const Result<std::string>& r) { return r ? "(no failure)" : r.error(); }

// A home folder of the test's own; ssh-keygen is the real one.
struct LocalKey : ::testing::Test {
  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path().string()};
  test::ScopedEnv path_env{"PATH", "/usr/bin:/bin"};
  test::ScopedEnv shell_env{"SHELL", "/nonexistent/shell"};
  fs::path key = home / ".ssh/id_ed25519";

  void SetUp() override { util::refresh_env(); }
};

TEST_F(LocalKey, MadeWhenMissingThenReused) {
  EXPECT_EQ(remote::key_path(), key);
  EXPECT_EQ(remote::public_key_path(), home / ".ssh/id_ed25519.pub");
  Bridge b;
  auto made = b.call("remote_public_key");
  ASSERT_TRUE(made) << made.error();
  std::string pub = test::read_text(home / ".ssh/id_ed25519.pub");
  EXPECT_TRUE(pub.starts_with("ssh-ed25519 ")) << pub;
  EXPECT_TRUE(pub.ends_with(" vellacor-builder\n")) << pub;
  EXPECT_EQ(*made, util::json::dump(util::json::Json(pub.substr(0, pub.size() - 1))));

  // The private key has no pass phrase: ssh-keygen derives the public key
  // from it without asking.
  auto derived = util::exec(util::Command("ssh-keygen").arg_list({"-y", "-P", "", "-f", key.string()}),
                            test::kToolDeadline);
  ASSERT_TRUE(derived && derived->ok) << (derived ? derived->stderr : derived.error());
  EXPECT_TRUE(pub.starts_with(derived->stdout.substr(0, derived->stdout.find(' ', 12)))) << derived->stdout;

  EXPECT_EQ(b.call("remote_public_key"), made);
}

TEST_F(LocalKey, AnExistingPublicKeyIsReturnedTrimmed) {
  test::write_text(home / ".ssh/id_ed25519.pub", "\n ssh-ed25519 AAAAC3Nza old@laptop \r\n");
  EXPECT_EQ(remote::public_key(), "ssh-ed25519 AAAAC3Nza old@laptop");
  EXPECT_FALSE(fs::exists(key));
}

TEST_F(LocalKey, APrivateKeyWithoutItsPublicHalfIsNotOverwritten) {
  test::write_text(key, "the user's own private key\n");
  auto r = remote::public_key();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "生成 SSH 密钥失败：已有私钥 " + key.string() + "，但缺少它的公钥 " + key.string() +
                           ".pub。这把私钥保持原样，没有生成新的密钥");
  EXPECT_EQ(test::read_text(key), "the user's own private key\n");
  EXPECT_FALSE(fs::exists(key.string() + ".pub"));
  // A link there, even a dangling one, is the user's too.
  fs::remove(key);
  fs::create_symlink(home / "elsewhere", key);
  EXPECT_TRUE(remote::public_key().error().starts_with("生成 SSH 密钥失败：已有私钥 "));
  EXPECT_TRUE(fs::is_symlink(key));
}

// The key files are looked at as names: a link there is an existing key file,
// read through, and a dangling one cannot be read. Nothing is generated for
// either, so the private key never ends up without its public half.
TEST_F(LocalKey, KeyFilesThatAreLinksAreExistingKeys) {
  const fs::path pub = home / ".ssh/id_ed25519.pub";
  const fs::path dotfiles = home / "dotfiles";
  const std::string no_file = "No such file or directory (os error 2)";
  struct Case {
    std::string name;
    fs::path pub_target;  // where the public key's link points
    bool private_key;     // a private key beside it already
    std::string answer;   // the public key, or the failure
  };
  const Case cases[] = {
      {"a link into a folder that is gone", home / "unmounted/id.pub", false,
       "读取失败 " + pub.string() + ": " + no_file},
      {"a dangling link into a folder that is there", dotfiles / "gone.pub", false,
       "读取失败 " + pub.string() + ": " + no_file},
      {"a dangling one beside a private key", dotfiles / "gone.pub", true,
       "读取失败 " + pub.string() + ": " + no_file},
      {"a link into a dotfiles folder", dotfiles / "id.pub", false, "ssh-ed25519 AAAAC3Nza me@dotfiles"},
  };
  test::write_text(dotfiles / "id.pub", "ssh-ed25519 AAAAC3Nza me@dotfiles\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home / ".ssh");
    fs::create_directories(home / ".ssh");
    fs::create_symlink(c.pub_target, pub);
    if (c.private_key) test::write_text(key, "the user's own private key\n");
    const bool target_there = fs::exists(c.pub_target);
    auto r = remote::public_key();
    EXPECT_EQ(r ? *r : r.error(), c.answer);
    // ssh-keygen did not run: no key was made, none replaced.
    EXPECT_EQ(fs::read_symlink(pub), c.pub_target);
    EXPECT_EQ(fs::exists(c.pub_target), target_there);
    if (c.private_key)
      EXPECT_EQ(test::read_text(key), "the user's own private key\n");
    else
      EXPECT_FALSE(fs::exists(fs::symlink_status(key)));
  }
}

TEST_F(LocalKey, FolderFailures) {
  test::write_text(home / "file", "");
  {
    test::ScopedEnv h("HOME", (home / "file").string());
    auto r = remote::public_key();
    EXPECT_EQ(error_of(r), "创建 .ssh 目录失败: Not a directory (os error 20)");
  }
  // A public key path that is a folder cannot be read.
  fs::create_directories(home / ".ssh/id_ed25519.pub");
  auto r = remote::public_key();
  EXPECT_EQ(error_of(r), "读取失败 " + (home / ".ssh/id_ed25519.pub").string() +
                             ": id_ed25519.pub 不是普通文件（文件夹）");
}

}  // namespace
