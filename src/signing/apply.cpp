#include "signing/apply.h"

#include "project/read.h"
#include "signing/gradle.h"
#include "signing/keystore.h"
#include "util/files.h"
#include "util/properties.h"
#include "util/text.h"

namespace signing {

Result<std::string> key_properties(const fs::path& root, const std::string& store_file, const std::string& alias,
                                   const std::string& store_password, const std::string& key_password) {
  std::string store = util::rel(root / "android" / "app", fs::path(store_file));
  const std::pair<std::string_view, const std::string*> values[] = {
      {"storePassword", &store_password},
      {"keyPassword", key_password.empty() ? &store_password : &key_password},
      {"keyAlias", &alias},
      {"storeFile", &store}};
  std::string text;
  for (const auto& [key, value] : values) {
    auto escaped = util::properties::escape_value(*value);
    if (!escaped) return fail("无法写入 android/key.properties：{} 不是有效的 UTF-8 文本", key);
    text += util::fmt("{}={}\n", key, *escaped);
  }
  return text;
}

Result<std::vector<std::string>> apply(const fs::path& root, const std::string& store_file,
                                       const std::string& alias, const std::string& store_password,
                                       const std::string& key_password) {
  auto gradle = project::gradle_file(root);
  if (!gradle) return fail("项目中没有 android/app/build.gradle(.kts)");
  auto keystore = info(store_file, store_password, alias);
  if (!keystore) return std::unexpected(keystore.error());

  auto props = key_properties(root, store_file, keystore->alias, store_password, key_password);
  if (!props) return std::unexpected(props.error());
  std::vector<std::string> lines;
  // The passwords stand in it in plain text: for its owner's eyes only.
  if (auto s = util::write_private(root / "android/key.properties", *props); !s)
    return std::unexpected(s.error());
  lines.emplace_back("已写入 android/key.properties");

  auto text = util::ctx(project::read_utf8(gradle->path), "读取失败 {}", gradle->path);
  if (!text) return std::unexpected(text.error());
  auto patched = patch_gradle(*text, gradle->kotlin_dsl);
  if (!patched) return std::unexpected(patched.error());
  std::string shown = util::rel(root, gradle->path);
  if (*patched != *text) {
    if (auto s = util::write(gradle->path, *patched); !s) return std::unexpected(s.error());
    lines.push_back(util::fmt("已配置 release 签名 → {}", shown));
  } else {
    lines.push_back(util::fmt("{} 已包含签名配置，无需修改", shown));
  }
  ensure_gitignore(root, lines);
  return lines;
}

void ensure_gitignore(const fs::path& root, std::vector<std::string>& lines) {
  fs::path file = root / "android/.gitignore";
  std::string old;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) {
    auto text = project::read_utf8(file);
    if (!text) return;
    old = std::move(*text);
  }
  std::vector<std::string> missing;
  for (std::string_view pattern : {"key.properties", "**/*.jks", "**/*.keystore"}) {
    bool listed = false;
    for (const std::string& line : util::split(old, '\n')) listed = listed || util::trim(line) == pattern;
    if (!listed) missing.emplace_back(pattern);
  }
  if (missing.empty()) return;
  std::string text = std::string(util::trim_end(old)) + "\n" + util::join(missing, "\n") + "\n";
  if (util::write(file, text)) lines.emplace_back("已将签名文件加入 android/.gitignore，避免泄露");
}

}  // namespace signing
