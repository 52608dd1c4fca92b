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
Result<Checksum> published_checksum(std::string_view archive) {
  std::string manifest = util::fmt("{}/android/repository/repository2-1.xml", ANDROID_REPOSITORY);
  auto text = util::ctx(fetch(manifest), "获取校验值失败");
  if (!text) return std::unexpected(text.error());
  util::Regex entry(
      util::fmt(R"(<checksum(?: type="sha1")?>\s*([0-9a-fA-F]{40})\s*</checksum>\s*<url>\s*{}\s*</url>)",
                util::Regex::escape(archive)));
  auto m = entry.find(*text);
  if (!m) return fail("获取校验值失败: {}", manifest);
  return Checksum{"sha1", std::string(m->group(1))};
}

// Downloads the command-line tools and puts them at cmdline-tools/latest.
Status install_cmdline_tools(const builder::Job& job, const fs::path& scratch, const fs::path& sdk) {
  std::string name = util::fmt("commandlinetools-{}-{}_latest.zip", "mac", "13114758");
  fs::path zip = scratch / "cmdline-tools.zip";
  if (auto s = download(job, util::fmt("{}/android/repository/{}", ANDROID_REPOSITORY, name), zip); !s)
    return s;
  auto checksum = published_checksum(name);
  if (!checksum) return std::unexpected(checksum.error());
  if (auto s = verify(zip, *checksum); !s) return s;

  fs::path unpack = scratch / "cmdline-tools-unpack";
  std::error_code ec;
  fs::remove_all(unpack, ec);
  if (auto s = extract(job, zip, unpack); !s) return s;
  fs::remove_all(sdk / "cmdline-tools" / "latest", ec);
  fs::create_directories(sdk / "cmdline-tools", ec);
  if (ec) return fail("创建 SDK 目录失败: {}", ec.message());
  fs::rename(unpack / "cmdline-tools", sdk / "cmdline-tools" / "latest", ec);
  if (ec) return fail("安装 cmdline-tools 失败: {}", ec.message());
  fs::remove(zip, ec);
  return {};
}

}  // namespace

Result<InstallOutcome> install_android(const builder::Job& job, const fs::path& scratch) {
  fs::path sdk = find_android_sdk().value_or(fs::path(job.dir) / "Library" / "Android" / "sdk");
  if (is_dir(sdk / "platform-tools") && is_dir(sdk / "licenses"))
    return InstallOutcome::done(std::string(ALREADY_INSTALLED));

  auto keytool = signing::keytool();
  if (!keytool) return fail("需要先安装 JDK");
  fs::path java_home = keytool->parent_path().parent_path();
  if (java_home.empty()) return fail("找不到 JAVA_HOME");

  fs::path sdkmanager = sdk / "cmdline-tools" / "latest" / "bin" / "sdkmanager";
  std::error_code ec;
  if (!fs::is_regular_file(sdkmanager, ec))
    if (auto s = install_cmdline_tools(job, scratch, sdk); !s) return std::unexpected(s.error());

  auto manager = [&](std::string what) {
    util::Command c = util::cmd(sdkmanager);
    c.arg(util::fmt("--sdk_root={}", sdk)).arg(std::move(what));
    c.set_env("JAVA_HOME", java_home.string());
    return c;
  };
  job.log("info", "接受 Android SDK 许可协议…");
  std::string answers;
  for (int i = 0; i < 60; ++i) answers += "y\n";
  if (auto ran = job.run(manager("--licenses"), util::Stdio::pipe, answers); !ran)
    return std::unexpected(ran.error());
  auto tools = job.run(manager("platform-tools"));
  if (!tools) return std::unexpected(tools.error());
  if (!*tools) return fail("安装 platform-tools 失败");

  if (auto s = persist_env({{"ANDROID_HOME", util::path_text(sdk)}}, {sdk / "platform-tools"}); !s)
    return std::unexpected(s.error());
  return InstallOutcome::installed();
}

}  // namespace setup
