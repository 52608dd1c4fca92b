// The Android SDK: command-line tools, licences and platform-tools.
#include "setup/install.h"
#include "setup/locate.h"
#include "setup/mirrors.h"
#include "setup/profile.h"
#include "setup/steps.h"
#include "signing/keytool.h"
#include "util/regex.h"
#include "util/text.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The SHA-1 that Google's repository manifest gives for the archive.
Result<Checksum> published_checksum(const builder::Job& job, std::string_view archive) {
  std::string manifest = util::fmt("{}/android/repository/repository2-1.xml", ANDROID_REPOSITORY);
  auto text = fetch_record(job, manifest, "获取校验值失败");
  if (!text) return std::unexpected(text.error());
  // Matches a checksum element, with or without type="sha1", that holds 40 hex digits and is
  // followed directly by the url element naming this archive. The name is escaped so that its dots
  // match only dots.
  util::Regex entry(
      util::fmt(R"(<checksum(?: type="sha1")?>\s*([0-9a-fA-F]{40})\s*</checksum>\s*<url>\s*{}\s*</url>)",
                util::Regex::escape(archive)));
  auto m = util::ctx(entry.find(*text), "获取校验值失败: {}", manifest);
  if (!m) return std::unexpected(m.error());
  // A search that ran but found no entry for the archive also fails, with the manifest's address
  // in the message.
  if (!*m) return fail("获取校验值失败: {}", manifest);
  return Checksum{"sha1", std::string((*m)->group(1))};
}

// Downloads the command-line tools for the host and puts them at
// cmdline-tools/latest.
Status install_cmdline_tools(const builder::Job& job, const fs::path& scratch, const fs::path& sdk,
                             const Host& host) {
  std::string name = util::fmt("commandlinetools-{}-{}_latest.zip", host.mac() ? "mac" : "linux", "13114758");
  auto checksum = published_checksum(job, name);
  if (!checksum) return std::unexpected(checksum.error());
  fs::path zip = scratch / "cmdline-tools.zip";
  auto checked =
      download_checked(job, util::fmt("{}/android/repository/{}", ANDROID_REPOSITORY, name), zip, *checksum);
  if (!checked) return std::unexpected(checked.error());

  fs::path tools = sdk / "cmdline-tools";
  std::error_code ec;
  fs::create_directories(tools, ec);
  if (ec) return fail("创建 SDK 目录失败: {}", ec.message());
  // The archive is removed before the unpack result is checked, so it is removed on failure as
  // well.
  auto staging = unpack(job, *checked, tools, host);
  fs::remove(zip, ec);
  if (!staging) return std::unexpected(staging.error());
  if (!is_dir(*staging / "cmdline-tools")) return fail("安装 cmdline-tools 失败: 压缩包里没有 cmdline-tools");
  // The cancel check comes before the old latest folder is deleted, so a cancelled job leaves a
  // working install in place.
  if (auto s = not_cancelled(job); !s) return s;
  fs::remove_all(tools / "latest", ec);
  fs::rename(*staging / "cmdline-tools", tools / "latest", ec);
  if (ec) return fail("安装 cmdline-tools 失败: {}", ec.message());
  return {};
}

}  // namespace

Result<InstallOutcome> install_android(const builder::Job& job, const fs::path& scratch, const Host& host) {
  fs::path fallback = host.mac() ? fs::path("Library") / "Android" / "sdk" : fs::path("Android") / "Sdk";
  fs::path sdk = find_android_sdk().value_or(fs::path(job.dir) / fallback);
  // Both folders present counts as installed; neither cmdline-tools nor the licences are looked at
  // again.
  if (is_dir(sdk / "platform-tools") && is_dir(sdk / "licenses"))
    return InstallOutcome::done(std::string(ALREADY_INSTALLED));

  auto keytool = signing::keytool();
  if (!keytool) return fail("需要先安装 JDK");
  // A keytool on the search path is often a link into the JDK (/usr/bin/keytool).
  std::error_code ec;
  fs::path real = fs::canonical(*keytool, ec);
  // Two levels above the resolved keytool: /usr/lib/jvm/jdk/bin/keytool gives /usr/lib/jvm/jdk.
  // When resolving fails, the path as found is used.
  fs::path java_home = (ec ? *keytool : real).parent_path().parent_path();
  if (java_home.empty()) return fail("找不到 JAVA_HOME");

  fs::path sdkmanager = sdk / "cmdline-tools" / "latest" / "bin" / "sdkmanager";
  // An error from the check counts as no sdkmanager, so the tools are downloaded.
  if (!fs::is_regular_file(sdkmanager, ec))
    if (auto s = install_cmdline_tools(job, scratch, sdk, host); !s) return std::unexpected(s.error());

  // Each sdkmanager run gets the SDK root and the JAVA_HOME derived above, so it runs on the
  // keytool's JDK.
  auto manager = [&](std::string what) {
    util::Command c = util::cmd(sdkmanager);
    c.arg(util::fmt("--sdk_root={}", sdk)).arg(std::move(what));
    c.set_env("JAVA_HOME", java_home.string());
    return c;
  };
  if (auto s = not_cancelled(job); !s) return std::unexpected(s.error());
  job.log("info", "接受 Android SDK 许可协议…");
  std::string answers;
  // Sixty "y" lines go to the licence prompts through the piped input.
  for (int i = 0; i < 60; ++i) answers += "y\n";
  if (auto ran = job.run(manager("--licenses"), util::Stdio::pipe, answers); !ran)
    return std::unexpected(ran.error());
  if (auto s = not_cancelled(job); !s) return std::unexpected(s.error());
  auto tools = job.run(manager("platform-tools"));
  if (!tools) return std::unexpected(tools.error());
  // The run started but did not succeed.
  if (!*tools) return fail("安装 platform-tools 失败");

  // ANDROID_HOME and the platform-tools folder are recorded through persist_env only after
  // platform-tools is installed.
  if (auto s = persist_env({{"ANDROID_HOME", util::path_text(sdk)}}, {sdk / "platform-tools"}); !s)
    return std::unexpected(s.error());
  return InstallOutcome::installed();
}

}  // namespace setup
