// CocoaPods through Homebrew.
#include "platform/dirs.h"
#include "setup/install.h"
#include "setup/mirrors.h"
#include "setup/private_dir.h"
#include "setup/steps.h"
#include "util/process.h"
#include "util/regex.h"
#include "util/text.h"

namespace setup {

namespace fs = std::filesystem;

// Points at the mirror's git copy of Homebrew's install repository and pairs it with the pinned
// revision and hash constants; install_cocoapods uses this as its default argument, and callers
// may pass another.
HomebrewInstaller homebrew_installer() {
  return {util::fmt("{}/git/homebrew/install.git", OPEN_SOURCE_MIRROR),
          std::string(HOMEBREW_INSTALL_REVISION), std::string(HOMEBREW_INSTALL_SHA256)};
}

namespace {

// Fetches the installer's revision into a new private folder and checks its
// install.sh; the folder holds it as "install/install.sh".
Result<PrivateDir> checked_homebrew_installer(const builder::Job& job, const HomebrewInstaller& installer) {
  // The destructor of PrivateDir deletes the folder, so every early return below removes whatever
  // git has fetched.
  auto dir = PrivateDir::make(platform::dirs::temp(), "vellacor-brew-");
  if (!dir) return fail("创建临时目录失败: {}", dir.error());
  std::string repo = (*dir / "install").string();
  // The steps run in this order: create an empty repository, fetch only the pinned revision at
  // depth one, then check out FETCH_HEAD. The working tree then holds exactly that revision, with
  // no branch involved.
  const std::vector<std::string> steps[] = {
      {"init", "-q", repo},
      {"-C", repo, "fetch", "-q", "--depth=1", installer.repository, installer.revision},
      {"-C", repo, "checkout", "-q", "FETCH_HEAD"},
  };
  for (const auto& args : steps) {
    // Cancellation is checked before each git command, so a cancelled job stops between steps.
    if (auto s = not_cancelled(job); !s) return std::unexpected(s.error());
    auto ran = util::ctx(job.run(util::cmd("git").arg_list(args)), "获取 Homebrew 安装程序失败: git");
    // An error here means git could not be run at all; a false value below means git ran and
    // failed.
    if (!ran) return std::unexpected(ran.error());
    if (!*ran) return fail("获取 Homebrew 安装程序失败: {} {}", installer.repository, installer.revision);
  }
  // If the hash does not match, dir goes out of scope and the checked-out tree is deleted before
  // the failure is returned.
  if (!verify(*dir / "install" / "install.sh", {"sha256", installer.sha256}))
    return fail("Homebrew 安装程序校验失败: {} {}", installer.repository, installer.revision);
  return dir;
}

}  // namespace

Result<InstallOutcome> install_cocoapods(const builder::Job& job, const HomebrewInstaller& installer) {
  // A pod anywhere on the search path ends the item with Done.
  if (util::find_executable("pod")) return InstallOutcome::done(std::string(ALREADY_INSTALLED));
  // The same three mirror variables are used on both paths: set in the brew command's environment,
  // or exported at the start of the Terminal script.
  const std::pair<std::string, std::string> mirrors[] = {
      {"HOMEBREW_API_DOMAIN", util::fmt("{}/homebrew-bottles/api", OPEN_SOURCE_MIRROR)},
      {"HOMEBREW_BOTTLE_DOMAIN", util::fmt("{}/homebrew-bottles", OPEN_SOURCE_MIRROR)},
      {"HOMEBREW_BREW_GIT_REMOTE", util::fmt("{}/git/homebrew/brew.git", OPEN_SOURCE_MIRROR)},
  };

  if (auto brew = util::find_executable("brew")) {
    util::Command c = util::cmd(*brew);
    c.arg("install").arg("cocoapods");
    // These Homebrew variables make it skip its automatic update and post-install cleanup for this
    // single install.
    c.set_env("HOMEBREW_NO_AUTO_UPDATE", "1");
    c.set_env("HOMEBREW_NO_INSTALL_CLEANUP", "1");
    for (const auto& [name, value] : mirrors) c.set_env(name, value);
    auto ran = job.run(std::move(c));
    if (!ran) return std::unexpected(ran.error());
    if (!*ran) return fail("brew install cocoapods 失败");
    return InstallOutcome::installed();
  }

  // Homebrew itself is missing: its checked installer runs in a Terminal
  // window, where the user can type the password, and the window removes the
  // installer's folder when it is done.
  auto dir = checked_homebrew_installer(job, installer);
  if (!dir) return std::unexpected(dir.error());
  // Only letters, digits, '/', '.', '_' and '-' are allowed. This lets the path sit inside single
  // quotes in the shell script, which in turn sits in AppleScript's double-quoted string, with no
  // escaping. A path with a space or a quote is rejected.
  static const util::Regex plain_path("^[A-Za-z0-9/._-]+$");
  auto plain = plain_path.accepts(util::path_text(dir->path()));
  if (!plain) return std::unexpected(plain.error());
  if (!*plain) return fail("临时目录的路径含有特殊字符: {}", dir->path());
  std::string exports;
  for (const auto& [name, value] : mirrors) exports += util::fmt("export {}={}; ", name, value);
  // The script runs install.sh with bash, then puts brew on PATH using shellenv from the
  // Apple-silicon prefix or else the Intel one, then installs CocoaPods. The rm -rf follows a ';',
  // so the folder is removed whether or not the steps before it succeed. The \" pairs become plain
  // quotes once AppleScript reads its string.
  std::string script = util::fmt(
      "{}/bin/bash '{}' && "
      "eval \\\"$(/opt/homebrew/bin/brew shellenv 2>/dev/null || /usr/local/bin/brew shellenv)\\\" && "
      "brew install cocoapods && echo && echo '✅ 安装完成，可以关闭这个窗口，回到Vellacor点「重新检测」'; "
      "rm -rf '{}'",
      exports, *dir / "install" / "install.sh", dir->path());
  std::string apple =
      util::fmt("tell application \"Terminal\"\nactivate\ndo script \"{}\"\nend tell", script);
  // osascript returns once Terminal has accepted the script, within the prompt deadline; the
  // installation itself goes on in the window.
  auto out = util::exec(util::cmd("osascript").arg("-e").arg(apple), util::deadlines().prompt);
  if (!out) return std::unexpected(out.error());
  if (!out->ok) return fail("打开终端失败: {}", util::trim(out->stderr));
  // The folder is released only after Terminal has accepted the script, because the script's rm
  // -rf now deletes it. Keeping ownership would delete install.sh before the window runs it.
  dir->release();
  return InstallOutcome::manual(
      "CocoaPods 依赖 Homebrew，已在「终端」中开始安装，请按提示输入开机密码，装完点「重新检测」");
}

}  // namespace setup
