// CocoaPods through Homebrew.
#include "setup/install.h"
#include "setup/mirrors.h"
#include "util/process.h"
#include "util/text.h"

namespace setup {

Result<InstallOutcome> install_cocoapods(const builder::Job& job) {
  if (util::find_executable("pod")) return InstallOutcome::done(std::string(ALREADY_INSTALLED));
  const std::pair<std::string, std::string> mirrors[] = {
      {"HOMEBREW_API_DOMAIN", util::fmt("{}/homebrew-bottles/api", OPEN_SOURCE_MIRROR)},
      {"HOMEBREW_BOTTLE_DOMAIN", util::fmt("{}/homebrew-bottles", OPEN_SOURCE_MIRROR)},
      {"HOMEBREW_BREW_GIT_REMOTE", util::fmt("{}/git/homebrew/brew.git", OPEN_SOURCE_MIRROR)},
  };

  if (auto brew = util::find_executable("brew")) {
    util::Command c = util::cmd(*brew);
    c.arg("install").arg("cocoapods");
    c.set_env("HOMEBREW_NO_AUTO_UPDATE", "1");
    c.set_env("HOMEBREW_NO_INSTALL_CLEANUP", "1");
    for (const auto& [name, value] : mirrors) c.set_env(name, value);
    auto ran = job.run(std::move(c));
    if (!ran) return std::unexpected(ran.error());
    if (!*ran) return fail("brew install cocoapods 失败");
    return InstallOutcome::installed();
  }

  // Homebrew itself is missing: it installs in a Terminal window, where the
  // user can type the password.
  std::string exports;
  for (const auto& [name, value] : mirrors) exports += util::fmt("export {}={}; ", name, value);
  std::string script = util::fmt(
      "{}cd /tmp && rm -rf brew-install && git clone --depth=1 {}/git/homebrew/install.git brew-install && "
      "/bin/bash brew-install/install.sh && "
      "eval \\\"$(/opt/homebrew/bin/brew shellenv 2>/dev/null || /usr/local/bin/brew shellenv)\\\" && "
      "brew install cocoapods && echo && echo '✅ 安装完成，可以关闭这个窗口，回到Vellacor点「重新检测」'",
      exports, OPEN_SOURCE_MIRROR);
  std::string apple =
      util::fmt("tell application \"Terminal\"\nactivate\ndo script \"{}\"\nend tell", script);
  auto out = util::exec(util::cmd("osascript").arg("-e").arg(apple));
  if (!out) return std::unexpected(out.error());
  if (!out->ok) return fail("打开终端失败: {}", util::trim(out->stderr));
  return InstallOutcome::manual(
      "CocoaPods 依赖 Homebrew，已在「终端」中开始安装，请按提示输入开机密码，装完点「重新检测」");
}

}  // namespace setup
