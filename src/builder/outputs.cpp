#include "builder/outputs.h"

#include <unistd.h>

#include "builder/flutter_args.h"
#include "builder/output_files.h"
#include "platform/dirs.h"
#include "util/files.h"
#include "util/process.h"

namespace builder {

namespace {

using Files = std::vector<fs::path>;

// Runs one packing tool; a start or wait failure passes up, an unsuccessful
// exit gives `failed`.
Status run_tool(Job& job, std::string_view program, std::vector<std::string> args, std::string_view failed) {
  auto ok = job.run(util::cmd(program).arg_list(args));
  if (!ok) return std::unexpected(ok.error());
  if (!*ok) return fail("{}", failed);
  return {};
}

// Copies each file as "{stem}.{ext}" when it is the only one, else as
// "{stem}_{own stem}.{ext}".
Result<Files> copy_by_count(const Files& found, const fs::path& out_dir, std::string_view stem,
                            std::string_view ext) {
  Files out;
  for (const auto& f : found) {
    std::string name =
        found.size() == 1 ? util::fmt("{}.{}", stem, ext) : util::fmt("{}_{}.{}", stem, own_stem(f), ext);
    auto r = copy_to(f, out_dir / name);
    if (!r) return std::unexpected(r.error());
    out.push_back(*r);
  }
  return out;
}

Result<Files> deliver(Job& job, std::string_view target, const BuildRequest& request, const fs::path& project,
                      const fs::path& out_dir, std::string_view stem, fs::file_time_type since) {
  if (target == "apk") {
    Files out;
    for (const auto& f : new_files(project / "build/app/outputs/flutter-apk", "apk", since)) {
      std::string variant = apk_variant(own_stem(f));
      std::string name = variant.empty() ? util::fmt("{}.apk", stem) : util::fmt("{}_{}.apk", stem, variant);
      auto r = copy_to(f, out_dir / name);
      if (!r) return std::unexpected(r.error());
      out.push_back(*r);
    }
    return out;
  }
  if (target == "aab")
    return copy_by_count(new_files(project / "build/app/outputs/bundle", "aab", since), out_dir, stem, "aab");
  if (target == "ipa" && request.ios_no_codesign) {
    fs::path archive = project / "build/ios/archive/Runner.xcarchive";
    std::error_code ec;
    if (!fs::is_directory(archive, ec)) return Files{};
    fs::path zip = out_dir / util::fmt("{}_ios_unsigned.xcarchive.zip", stem);
    if (auto s = ditto_zip(job, archive, zip); !s) return std::unexpected(s.error());
    return Files{zip};
  }
  if (target == "ipa")
    return copy_by_count(new_files(project / "build/ios/ipa", "ipa", since), out_dir, stem, "ipa");
  if (target == "macos") {
    auto app = newest_dir_with_ext(project / "build/macos/Build/Products/Release", "app");
    if (!app) return fail("未找到 .app 产物");
    if (request.mac_dmg) {
      fs::path image = out_dir / util::fmt("{}_macos.dmg", stem);
      if (auto s = make_dmg(job, *app, image); !s) return std::unexpected(s.error());
      return Files{image};
    }
    fs::path zip = out_dir / util::fmt("{}_macos.zip", stem);
    if (auto s = ditto_zip(job, *app, zip); !s) return std::unexpected(s.error());
    return Files{zip};
  }
  return fail("未知的打包类型 {}", target);
}

}  // namespace

Result<Files> collect_outputs(Job& job, std::string_view target, const BuildRequest& request,
                              const fs::path& project, const fs::path& out_dir, std::string_view stem,
                              fs::file_time_type since) {
  auto files = deliver(job, target, request, project, out_dir, stem, since);
  if (files && files->empty()) return fail("{} 构建成功，但没有找到产物文件", label(target));
  return files;
}

// Archives and images are made under a temporary name in the output folder
// that takes the artifact's name once the tool has finished, so a full disk
// or a cancel leaves nothing half made under it.
Status ditto_zip(Job& job, const fs::path& source, const fs::path& dest) {
  return util::replace_file_by(dest, [&](const fs::path& tmp) {
    return run_tool(job, "ditto", {"-c", "-k", "--sequesterRsrc", "--keepParent", source.string(), tmp.string()},
                    "压缩失败");
  });
}

fs::path dmg_staging_dir() { return platform::dirs::temp() / util::fmt("kmb-dmg-{}", ::getpid()); }

Status make_dmg(Job& job, const fs::path& app, const fs::path& image) {
  job.log("info", "正在生成 DMG…");
  fs::path staging = dmg_staging_dir();
  std::error_code ec;
  fs::remove_all(staging, ec);  // what an earlier image of this process left
  ec.clear();
  fs::create_directories(staging, ec);
  if (ec) return fail("创建临时目录失败: {}", util::errno_text(ec.value()));
  // A failed copy leaves the staging folder until the next image.
  if (auto s = run_tool(job, "ditto", {app.string(), (staging / app.filename()).string()}, "复制 .app 失败");
      !s)
    return s;
  fs::create_directory_symlink("/Applications", staging / "Applications", ec);
  bool ran = false;  // a start or wait failure leaves the staging folder
  auto made = util::replace_file_by(image, [&](const fs::path& tmp) -> Status {
    auto ok = job.run(util::cmd("hdiutil").arg_list({"create", "-volname", util::path_text(app.stem()),
                                                     "-srcfolder", staging.string(), "-ov", "-format", "UDZO",
                                                     tmp.string()}));
    if (!ok) return std::unexpected(ok.error());
    ran = true;
    if (!*ok) return fail("生成 DMG 失败");
    return {};
  });
  if (ran) fs::remove_all(staging, ec);
  return made;
}

}  // namespace builder
