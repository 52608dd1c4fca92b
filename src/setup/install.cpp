/*
 * Routes an item id to its installer and holds the Xcode steps. Non-Mac hosts are turned away from
 * Xcode and CocoaPods before anything is created. Every other id gets a private scratch folder,
 * which is deleted when the call returns, after the chosen installer is done. Xcode moves through
 * three stages: usable already, present but not set up, or missing.
 */
#include "setup/install.h"

#include "platform/dirs.h"
#include "setup/private_dir.h"
#include "setup/steps.h"
#include "signing/keytool.h"
#include "util/process.h"
#include "util/text.h"

namespace setup {

namespace fs = std::filesystem;

// Uses the host this program runs on.
Result<InstallOutcome> install(const builder::Job& job, std::string_view id) {
  return install(job, id, this_host());
}

Result<InstallOutcome> install(const builder::Job& job, std::string_view id, const Host& host) {
  // This check comes before the scratch folder is made, so a refused item leaves nothing behind.
  if (!host.mac()) {
    if (id == "xcode") return fail("Xcode 只能安装在 macOS 上，本机不是 Mac");
    if (id == "cocoapods") return fail("CocoaPods 和它需要的 Homebrew 只能安装在 macOS 上，本机不是 Mac");
  }
  auto scratch = PrivateDir::make(platform::dirs::temp(), "vellacor-setup-");
  if (!scratch) return fail("创建临时目录失败: {}", scratch.error());

  if (id == "jdk") {
    // A keytool that can be found counts as an installed JDK, so nothing is downloaded.
    if (signing::keytool()) return InstallOutcome::done(std::string(ALREADY_INSTALLED));
    return download_jdk(job, scratch->path(), host);
  }
  if (id == "flutter") return install_flutter(job, scratch->path(), host);
  if (id == "android") return install_android(job, scratch->path(), host);
  // Git and the Visual Studio tools are Windows items, so on Mac and Linux they are reported as
  // done without any work.
  if (id == "git" || id == "vs") return InstallOutcome::done("只在 Windows 上需要");
  if (id == "xcode") return install_xcode(job);
  if (id == "cocoapods") return install_cocoapods(job);
  return fail("未知的安装项 {}", id);
}

Result<InstallOutcome> install_xcode(const builder::Job& job) {
  // Xcode is usable only if xcodebuild -version finishes within the probe deadline and reports
  // success; a failure to run falls through to the checks below.
  if (auto out = util::exec(util::cmd("xcodebuild").arg("-version"), util::deadlines().probe); out && out->ok)
    return InstallOutcome::done(std::string(ALREADY_INSTALLED));
  std::error_code ec;
  // The app is present but xcodebuild is not usable yet, so it only needs selecting, licence
  // acceptance and its first launch.
  if (fs::is_directory("/Applications/Xcode.app", ec)) return xcode_first_launch(job);

  // The App Store opens on its own; only the start of `open` is waited for.
  util::Command open = util::cmd("open").arg("macappstore://apps.apple.com/app/id497799835");
  open.out = util::Stdio::null;
  open.err = util::Stdio::null;
  bool opened = false;
  // opened is true only if open was spawned and exited successfully; a spawn failure or a failed
  // wait leaves it false.
  if (auto child = util::spawn(open)) opened = util::wait_child(child->pid).value_or(false);
  if (!opened)
    return InstallOutcome::manual(
        "Xcode 只能从 App Store 安装（约 10GB），没能打开 App Store，请自行打开 App Store 搜索 "
        "Xcode。装好后回来点「配置」");
  return InstallOutcome::manual(
      "Xcode 只能从 App Store 安装（约 10GB），已为你打开 App Store。装好后回来点「配置」");
}

Result<InstallOutcome> xcode_first_launch(const builder::Job& job) {
  job.log("info", "需要管理员权限来切换到 Xcode 并接受许可协议，请在弹窗中输入开机密码");
  auto out = util::exec(
      util::cmd("osascript")
          .arg("-e")
          .arg("do shell script \"xcode-select -s /Applications/Xcode.app/Contents/Developer && "
               "xcodebuild -license accept && xcodebuild -runFirstLaunch\" with administrator privileges"),
      util::deadlines().prompt);
  if (!out) return std::unexpected(out.error());
  if (out->ok) return InstallOutcome::installed();
  // Stderr containing "-128" is reported as a cancelled authorization; any other failure reports
  // osascript's trimmed stderr.
  if (out->stderr.find("-128") != std::string::npos) return fail("已取消授权");
  return fail("{}", util::trim(out->stderr));
}

}  // namespace setup
