#include "project/read.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "project/android_text.h"
#include "project/gradle_code.h"
#include "project/patterns.h"
#include "util/files.h"
#include "util/properties.h"
#include "util/text.h"

namespace project {

namespace {

const char* const kNotProject = "所选目录不是 Flutter 项目（未找到 pubspec.yaml）";

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A search of a file's text that PCRE2 gave up on fails the reading, the file
// named: a value that the file may hold is never shown as absent.
template <class T>
Result<T> searched(Result<T> r, const fs::path& file) {
  return util::ctx(std::move(r), "无法搜索文件内容 {}", file);
}

// A file's text beside its path, which names the file when a search of it
// gives up.
struct Source {
  fs::path path;
  std::string text;

  // cap() of the text; `absent` when nothing matches.
  Result<std::string> value(const util::Regex& re, std::string_view absent = "") const {
    auto v = searched(cap(re, text), path);
    if (!v) return std::unexpected(v.error());
    return v->value_or(std::string(absent));
  }
};

// Each value the first match of its pattern in `file`, "" when none; the
// first search that gives up is the answer.
Status values(const Source& file, std::initializer_list<std::pair<const util::Regex*, std::string*>> wanted) {
  for (auto [re, value] : wanted) {
    auto found = file.value(*re);
    if (!found) return std::unexpected(found.error());
    *value = std::move(*found);
  }
  return {};
}

// The file's text, "" when it cannot be read (read_or_empty).
Source source(const fs::path& path, std::uint64_t limit = util::kMaxReadSize) {
  return Source{path, read_or_empty(path, limit)};
}

Result<Source> read_pubspec(const fs::path& folder) {
  fs::path file = folder / "pubspec.yaml";
  std::error_code ec;
  fs::file_status st = fs::status(file, ec);
  // Only a folder without the file is no project; a path that the system
  // cannot look at (too long, no access) fails with its reason.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    return fail("读取失败 {}: {}", file, util::errno_text(ec.value()));
  if (!fs::is_regular_file(st)) return fail("{}", kNotProject);
  auto text = util::ctx(read_utf8(file), "读取失败 {}", file);
  if (!text) return std::unexpected(text.error());
  return Source{file, std::move(*text)};
}

Result<PubspecMeta> parse_pubspec(const Source& pubspec) {
  static const util::Regex name_re(R"re((?m)^name:\s*(\S+))re");
  static const util::Regex version_re(R"re((?m)^version:\s*([^\s#]+))re");
  PubspecMeta meta;
  auto name = pubspec.value(name_re);
  if (!name) return std::unexpected(name.error());
  meta.name = std::move(*name);
  auto found = pubspec.value(version_re, "1.0.0+1");
  if (!found) return std::unexpected(found.error());
  const std::string& version = *found;
  if (auto plus = version.find('+'); plus != std::string::npos) {
    meta.version_name = version.substr(0, plus);
    meta.build_number = version.substr(plus + 1);
  } else {
    meta.version_name = version;
    meta.build_number = "1";
  }
  return meta;
}

Result<std::string> description(const Source& pubspec) {
  static const util::Regex re(R"re((?m)^description:\s*(.+)$)re");
  auto found = pubspec.value(re);
  if (!found) return std::unexpected(found.error());
  const std::string& d = *found;
  auto quote = [](char c) { return c == '"' || c == '\''; };
  std::size_t b = 0, e = d.size();
  while (b < e && quote(d[b])) ++b;
  while (e > b && quote(d[e - 1])) --e;
  return d.substr(b, e - b);
}

// The label as Android shows it: the manifest's value, or the string
// resource it refers to, each read as the asset packager reads it.
Result<std::string> android_label(const fs::path& folder, const Source& manifest) {
  auto label = searched(manifest_label(manifest.text), manifest.path);
  if (!label) return std::unexpected(label.error());
  std::string_view prefix = "@string/";
  if (label->size() < 8 || !label->starts_with(prefix)) return decode_android_attribute(*label);
  std::string name = label->substr(prefix.size());
  Source strings = source(folder / "android/app/src/main/res/values/strings.xml");
  auto text = strings.value(
      util::Regex(util::fmt(R"re(<string name="{}"[^>]*>(.*?)</string>)re", util::Regex::escape(name))));
  if (!text) return std::unexpected(text.error());
  return decode_android_string(*text);
}

// A build file's text beside what of it is code.
struct GradleText {
  GradleText(fs::path file, std::string script, bool kotlin)
      : path(std::move(file)), text(std::move(script)), code(gradle_code(text, kotlin)) {}
  fs::path path;
  std::string text, code;
};

// The path that the build file's properties loader names by a literal;
// nothing without such a loader. Only the first assignment in the code
// counts: one in a comment or a string is not run. A double quoted text
// with "$" in it is a template, a backslash an escape, and a control byte no
// path a build would name: no literal path.
Result<std::optional<fs::path>> loaded_properties_file(const fs::path& folder, const GradleText& gradle) {
  static const util::Regex loader_re(
      R"re((?<![\w$])keystorePropertiesFile\s*=(?!=)\s*(?:(rootProject\.)?file\(\s*(["'])(x*)\2\s*\))?)re");
  auto found = searched(loader_re.find(gradle.code), gradle.path);
  if (!found) return std::unexpected(found.error());
  const std::optional<util::Match>& m = *found;
  if (!m || !m->matched(3)) return std::nullopt;
  std::string_view named = std::string_view(gradle.text).substr(m->start(3), m->group(3).size());
  bool plain = std::ranges::none_of(named, [&](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f || c == '\\' || (c == '$' && m->group(2) == "\"");
  });
  if (!plain) return std::nullopt;
  fs::path path{std::string(named)};
  if (path.is_absolute()) return path;
  return m->matched(1) ? folder / "android" / path : folder / "android" / "app" / path;
}

// The signing properties file: the one the build file's loader names, else
// android/key.properties.
fs::path properties_file(const fs::path& folder, const std::optional<fs::path>& loaded) {
  return loaded.value_or(folder / "android/key.properties");
}

// The properties file as key → value, read as java.util.Properties reads it
// (which is how Gradle reads it), wherever it lies: what is shown is what
// the build gets.
std::optional<std::map<std::string, std::string>> read_properties(const fs::path& file) {
  auto bytes = util::read_file(file, kMaxKeyPropertiesSize);
  if (!bytes) return std::nullopt;
  return util::properties::parse(*bytes);
}

// The release-signing state, from the build file's text and the files it names.
Result<SigningStatus> signing_status(const fs::path& folder, const GradleText& gradle) {
  SigningStatus s;
  const auto loaded = loaded_properties_file(folder, gradle);
  if (!loaded) return std::unexpected(loaded.error());
  if (auto props = read_properties(properties_file(folder, *loaded))) {
    s.key_properties = true;
    if (auto it = props->find("keyAlias"); it != props->end()) s.key_alias = it->second;
    if (auto it = props->find("storeFile"); it != props->end()) {
      fs::path store = resolve_store_file(folder, it->second);
      s.store_file_exists = is_file(store);
      s.store_file = util::path_text(store);
    }
  }
  // "\s*=?\s*" written "\s*+(?:=\s*+)?": the same matches, without trying
  // every split of a long run of blanks between the two (which takes the
  // square of its length, or ends in PCRE2's match limit).
  static const util::Regex release_re(
      R"re(signingConfig\s*+(?:=\s*+)?signingConfigs\.(getByName\("release"\)|release))re");
  bool loads = gradle.text.find("key.properties") != std::string::npos || *loaded;
  if (loads) {
    auto uses = searched(release_re.is_match(gradle.text), gradle.path);
    if (!uses) return std::unexpected(uses.error());
    s.gradle_patched = *uses;
  }
  return s;
}

Result<AndroidInfo> android_info(const fs::path& folder, const GradleFile& gradle) {
  // Blanks, an optional "=" and blanks written as in the release pattern.
  static const util::Regex id_re(R"re(applicationId\s*+(?:=\s*+)?["']([^"']+)["'])re");
  static const util::Regex namespace_re(R"re(namespace\s*+(?:=\s*+)?["']([^"']+)["'])re");
  Source build = source(gradle.path, kMaxBuildFileSize);
  AndroidInfo a;
  if (auto s = values(build, {{&id_re, &a.application_id}, {&namespace_re, &a.namespace_}}); !s)
    return std::unexpected(s.error());
  auto label = android_label(folder, source(folder / "android/app/src/main/AndroidManifest.xml"));
  if (!label) return std::unexpected(label.error());
  a.label = std::move(*label);
  a.gradle_file = util::rel(folder, gradle.path);
  a.kotlin_dsl = gradle.kotlin_dsl;
  auto signing = signing_status(folder, GradleText(build.path, std::move(build.text), gradle.kotlin_dsl));
  if (!signing) return std::unexpected(signing.error());
  a.signing = std::move(*signing);
  return a;
}

Result<std::optional<IosInfo>> ios_info(const fs::path& folder) {
  const fs::path file = folder / "ios/Runner.xcodeproj/project.pbxproj";
  auto text = read_utf8(file, kMaxXcodeProjectSize);
  if (!text) return std::nullopt;
  const Source pbxproj{file, std::move(*text)};
  static const util::Regex display_re(R"re(<key>CFBundleDisplayName</key>\s*<string>(.*?)</string>)re");
  static const util::Regex team_re(R"re(DEVELOPMENT_TEAM = "?([A-Z0-9]+)"?;)re");
  IosInfo i;
  auto bundle = searched(ios_main_bundle_id(pbxproj.text), pbxproj.path);
  if (!bundle) return std::unexpected(bundle.error());
  i.bundle_id = std::move(*bundle);
  if (auto s = values(source(folder / "ios/Runner/Info.plist"), {{&display_re, &i.display_name}}); !s)
    return std::unexpected(s.error());
  i.display_name = util::xml_unescape(i.display_name);
  if (auto s = values(pbxproj, {{&team_re, &i.team_id}}); !s) return std::unexpected(s.error());
  return i;
}

Result<std::optional<MacInfo>> mac_info(const fs::path& folder) {
  const fs::path file = folder / "macos/Runner/Configs/AppInfo.xcconfig";
  auto text = read_utf8(file);
  if (!text) return std::nullopt;
  static const util::Regex bundle_re(R"re((?m)^PRODUCT_BUNDLE_IDENTIFIER\s*=\s*(.*)$)re");
  static const util::Regex name_re(R"re((?m)^PRODUCT_NAME\s*=\s*(.*)$)re");
  static const util::Regex copyright_re(R"re((?m)^PRODUCT_COPYRIGHT\s*=\s*(.*)$)re");
  MacInfo m;
  if (auto s =
          values(Source{file, std::move(*text)},
                 {{&bundle_re, &m.bundle_id}, {&name_re, &m.product_name}, {&copyright_re, &m.copyright}});
      !s)
    return std::unexpected(s.error());
  return m;
}

Result<std::optional<WinInfo>> win_info(const fs::path& folder) {
  const fs::path file = folder / "windows/CMakeLists.txt";
  auto text = read_utf8(file);
  if (!text) return std::nullopt;
  static const util::Regex binary_re(R"re(set\(BINARY_NAME "([^"]*)"\))re");
  static const util::Regex title_re(R"re(window\.Create\(L"((?:[^"\\]|\\.)*)")re");
  WinInfo w;
  if (auto s = values(Source{file, std::move(*text)}, {{&binary_re, &w.binary_name}}); !s)
    return std::unexpected(s.error());
  if (auto s = values(source(folder / "windows/runner/main.cpp"), {{&title_re, &w.window_title}}); !s)
    return std::unexpected(s.error());
  w.window_title = decode_cpp_wide(w.window_title);
  const Source rc = source(folder / "windows/runner/Runner.rc");
  for (auto [key, value] :
       {std::pair{"ProductName", &w.product_name}, std::pair{"CompanyName", &w.company_name},
        std::pair{"LegalCopyright", &w.copyright}}) {
    auto found = searched(rc_value(rc.text, key), rc.path);
    if (!found) return std::unexpected(found.error());
    *value = std::move(*found);
  }
  return w;
}

std::string app_name(const ProjectInfo& p) {
  for (const std::string* name :
       {p.android ? &p.android->label : nullptr, p.ios ? &p.ios->display_name : nullptr,
        p.macos ? &p.macos->product_name : nullptr, p.windows ? &p.windows->window_title : nullptr}) {
    if (name && !name->empty()) return *name;
  }
  return p.pub_name;
}

std::optional<std::string> icon(const fs::path& folder) {
  static const std::array<const char*, 4> candidates = {
      "ios/Runner/Assets.xcassets/AppIcon.appiconset/Icon-App-1024x1024@1x.png",
      "macos/Runner/Assets.xcassets/AppIcon.appiconset/app_icon_1024.png",
      "android/app/src/main/res/mipmap-xxxhdpi/ic_launcher.png",
      "web/icons/Icon-512.png",
  };
  for (const char* c : candidates) {
    // The first existing candidate decides, even when it cannot be read or
    // is too large to embed.
    if (is_file(folder / c)) {
      auto url = util::data_url(folder / c);
      if (!url) return std::nullopt;
      return std::move(*url);
    }
  }
  return std::nullopt;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Up to eight characters as a hexadecimal number (an optional leading "+").
std::optional<char32_t> parse_hex(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  char32_t v = 0;
  for (char c : s) {
    if (!is_hex(c)) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// The next `count` characters at `i` (fewer where the text ends) as a
// hexadecimal number; `i` moves past them whether or not they are one.
std::optional<char32_t> hex_digits(std::string_view s, std::size_t& i, int count) {
  std::size_t start = i;
  for (int k = 0; k < count && i < s.size(); ++k) util::next_code_point(s, i);
  return parse_hex(s.substr(start, i - start));
}

}  // namespace

Result<std::string> read_utf8(const fs::path& path, std::uint64_t limit) {
  auto bytes = util::read_file(path, limit);
  if (bytes && !util::is_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

std::string read_or_empty(const fs::path& path, std::uint64_t limit) {
  return read_utf8(path, limit).value_or("");
}

Result<std::optional<std::string>> cap(const util::Regex& re, std::string_view text) {
  auto m = re.find(text);
  if (!m) return std::unexpected(m.error());
  if (!*m) return std::nullopt;
  return std::string(util::trim((*m)->group(1)));
}

Result<std::optional<std::string>> cap(std::string_view pattern, std::string_view text) {
  return cap(util::Regex(pattern), text);
}

Result<PubspecMeta> pubspec_meta(const fs::path& folder) {
  auto pubspec = read_pubspec(folder);
  if (!pubspec) return std::unexpected(pubspec.error());
  return parse_pubspec(*pubspec);
}

Result<ProjectInfo> load(const std::string& folder_text) {
  fs::path folder(folder_text);
  auto pubspec = read_pubspec(folder);
  if (!pubspec) return std::unexpected(pubspec.error());
  auto meta = parse_pubspec(*pubspec);
  if (!meta) return std::unexpected(meta.error());
  auto about = description(*pubspec);
  if (!about) return std::unexpected(about.error());

  ProjectInfo p;
  p.path = folder_text;
  p.pub_name = meta->name;
  p.description = std::move(*about);
  p.version_name = meta->version_name;
  p.build_number = meta->build_number;
  for (const char* platform : {"android", "ios", "macos", "windows", "linux", "web"}) {
    if (is_dir(folder / platform)) p.platforms.emplace_back(platform);
  }
  if (auto gradle = gradle_file(folder)) {
    auto android = android_info(folder, *gradle);
    if (!android) return std::unexpected(android.error());
    p.android = std::move(*android);
  }
  auto ios = ios_info(folder);
  if (!ios) return std::unexpected(ios.error());
  p.ios = std::move(*ios);
  auto macos = mac_info(folder);
  if (!macos) return std::unexpected(macos.error());
  p.macos = std::move(*macos);
  auto windows = win_info(folder);
  if (!windows) return std::unexpected(windows.error());
  p.windows = std::move(*windows);
  p.app_name = app_name(p);
  p.icon = icon(folder);
  return p;
}

std::optional<GradleFile> gradle_file(const fs::path& folder) {
  fs::path kts = folder / "android/app/build.gradle.kts";
  if (is_file(kts)) return GradleFile{kts, true};
  fs::path groovy = folder / "android/app/build.gradle";
  if (is_file(groovy)) return GradleFile{groovy, false};
  return std::nullopt;
}

fs::path resolve_store_file(const fs::path& folder, std::string_view store_file) {
  fs::path value(store_file);
  if (value.is_absolute()) return value;
  return folder / "android" / "app" / value;
}

Result<fs::path> key_properties_file(const fs::path& folder) {
  std::optional<fs::path> loaded;
  if (auto gradle = gradle_file(folder)) {
    auto named = loaded_properties_file(
        folder, GradleText(gradle->path, read_or_empty(gradle->path, kMaxBuildFileSize), gradle->kotlin_dsl));
    if (!named) return std::unexpected(named.error());
    loaded = std::move(*named);
  }
  return properties_file(folder, loaded);
}

Result<std::optional<std::map<std::string, std::string>>> read_key_properties(const fs::path& folder) {
  auto file = key_properties_file(folder);
  if (!file) return std::unexpected(file.error());
  return read_properties(*file);
}

Result<std::string> rc_value(std::string_view rc, std::string_view key) {
  auto v = cap(util::fmt(R"re(VALUE "{}", "((?:[^"]|"")*)")re", key), rc);
  if (!v) return std::unexpected(v.error());
  return *v ? util::replace_all(**v, "\"\"", "\"") : "";
}

std::string decode_cpp_wide(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = util::next_code_point(s, i);
    if (c != U'\\') {
      util::append_utf8(out, c);
      continue;
    }
    if (i >= s.size()) break;  // a backslash at the very end
    char32_t next = util::next_code_point(s, i);
    if (next != U'u' && next != U'U') {
      util::append_utf8(out, next);
      continue;
    }
    auto v = hex_digits(s, i, next == U'u' ? 4 : 8);
    auto surrogate = [](char32_t c, char32_t from) { return c >= from && c <= from + 0x3FF; };
    // The two halves of a character beyond U+FFFF, as two \u escapes make
    // it (as this program wrote it once), make the one character.
    if (v && next == U'u' && surrogate(*v, 0xD800) && s.substr(i).starts_with("\\u")) {
      std::size_t after = i + 2;
      if (auto low = hex_digits(s, after, 4); low && surrogate(*low, 0xDC00)) {
        util::append_utf8(out, 0x10000 + ((*v - 0xD800) << 10) + (*low - 0xDC00));
        i = after;
        continue;
      }
    }
    if (v && *v <= 0x10FFFF && !surrogate(*v, 0xD800) && !surrogate(*v, 0xDC00)) util::append_utf8(out, *v);
  }
  return out;
}

Result<std::string> ios_main_bundle_id(std::string_view pbxproj) {
  std::string id;
  auto s = patterns::bundle_id_setting().for_each(pbxproj, [&](const util::Match& m) {
    if (m.group(1).ends_with("Tests")) return true;
    id = m.group(1);
    return false;
  });
  if (!s) return std::unexpected(s.error());
  return id;
}

Result<std::string> manifest_label(std::string_view manifest) {
  auto label = cap(patterns::manifest_label(), manifest);
  if (!label) return std::unexpected(label.error());
  return label->value_or("");
}

}  // namespace project
