#include "signing/apply.h"

#include "project/read.h"
#include "signing/gradle.h"
#include "signing/keystore.h"
#include "util/files.h"
#include "util/project_writer.h"
#include "util/properties.h"
#include "util/text.h"

namespace signing {

namespace {

fs::path gitignore_file(const fs::path& root) { return root / "android/.gitignore"; }

// A file of the project as the result lines name it.
std::string shown(const fs::path& root, const fs::path& file) {
  return util::rel(root.lexically_normal(), file.lexically_normal());
}

}  // namespace

Result<std::string> key_properties(const fs::path& root, const std::string& store_file,
                                   const std::string& alias, const std::string& store_password,
                                   const std::string& key_password) {
  std::string store = util::rel(root / "android" / "app", fs::path(store_file));
  const std::pair<std::string_view, const std::string*> values[] = {
      {"storePassword", &store_password},
      {"keyPassword", key_password.empty() ? &store_password : &key_password},
      {"keyAlias", &alias},
      {"storeFile", &store}};
  std::string text;
  for (const auto& [key, value] : values) {
    auto escaped = util::properties::escape_value(*value);
    if (!escaped) {
      auto file = project::key_properties_file(root);
      if (!file) return std::unexpected(file.error());
      return fail("无法写入 {}：{} 不是有效的 UTF-8 文本", shown(root, *file), key);
    }
    text += util::fmt("{}={}\n", key, *escaped);
  }
  return text;
}

Result<std::vector<std::string>> apply(const fs::path& root, const std::string& store_file,
                                       const std::string& alias, const std::string& store_password,
                                       const std::string& key_password) {
  auto gradle = project::gradle_file(root);
  if (!gradle) return fail("项目中没有 android/app/build.gradle(.kts)");
  // The build file says where the key file goes; only the android folder is
  // ours to write, and no link may lead out of it.
  auto loaded = project::key_properties_file(root);
  if (!loaded) return std::unexpected(loaded.error());
  const fs::path& props_file = *loaded;
  if (!util::lies_within(root / "android", props_file) ||
      !util::resolves_within(root / "android", props_file)) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(props_file, ec);
    return fail("build.gradle 读取的 key.properties 不在项目的 android 目录内，不会写入: {}",
                ec ? props_file.lexically_normal() : real);
  }
  // Nor may any file it writes lead out of the project (android/ itself a link).
  const util::ProjectWriter files(root);
  for (const fs::path& file : {props_file, gradle->path, gitignore_file(root)})
    if (auto s = files.check(file); !s) return fail("写入失败 {}: {}", file, s.error());
  auto keystore = info(store_file, store_password, alias);
  if (!keystore) return std::unexpected(keystore.error());

  auto props = key_properties(root, store_file, keystore->alias, store_password, key_password);
  if (!props) return std::unexpected(props.error());

  // The build file is read and patched before anything is written: one whose
  // text cannot be searched changes nothing. One that cannot be read, or that
  // the patch refuses, still gets the key file; the rest is the user's.
  auto text =
      util::ctx(project::read_utf8(gradle->path, project::kMaxBuildFileSize), "读取失败 {}", gradle->path);
  Result<Patch> patched = text;
  if (text) patched = util::ctx(patch_gradle(*text, gradle->kotlin_dsl), "无法搜索文件内容 {}", gradle->path);
  if (!patched) return std::unexpected(patched.error());

  std::vector<std::string> lines;
  // The passwords stand in it in plain text: for its owner's eyes only.
  if (auto s = files.write(props_file, *props, util::Access::owner_only); !s)
    return std::unexpected(s.error());
  lines.push_back(util::fmt("已写入 {}", shown(root, props_file)));

  if (!*patched) return std::unexpected(patched->error());
  const std::string& result = **patched;
  std::string build_file = shown(root, gradle->path);
  if (result != *text) {
    if (auto s = files.write(gradle->path, result); !s) return std::unexpected(s.error());
    lines.push_back(util::fmt("已配置 release 签名 → {}", build_file));
  } else {
    lines.push_back(util::fmt("{} 已包含签名配置，无需修改", build_file));
  }
  ensure_gitignore(root, lines);
  return lines;
}

void ensure_gitignore(const fs::path& root, std::vector<std::string>& lines) {
  fs::path file = gitignore_file(root);
  std::string old;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) {
    auto text = project::read_utf8(file);
    if (!text) return;
    old = std::move(*text);
  }
  std::vector<std::string> missing = {"key.properties", "**/*.jks", "**/*.keystore"};
  util::for_each_piece(old, '\n', [&](std::string_view line) { std::erase(missing, util::trim(line)); });
  if (missing.empty()) return;
  std::string text = std::string(util::trim_end(old)) + "\n" + util::join(missing, "\n") + "\n";
  // A file that cannot be written does not fail the apply, but the user
  // learns that the passwords' file is not kept out of version control.
  if (auto s = util::ProjectWriter(root).write(file, text); s)
    lines.emplace_back("已将签名文件加入 android/.gitignore，避免泄露");
  else
    lines.push_back(util::fmt(
        "⚠ 未能把签名文件加入 android/.gitignore，key.properties 中的密码可能被提交：{}", s.error()));
}

}  // namespace signing
