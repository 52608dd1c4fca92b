/*
 * Turns a ConfigUpdate into text edits of a Flutter project's platform files. save checks the
 * values, loads the project as it stands, then queues one labelled step for each value given on
 * each platform the project has. Every target file passes Edit::check before any step runs. Each
 * step rewrites the file's current text in memory through a Transform, and Edit::write writes the
 * changed texts only after every step has succeeded. A search that fails inside a Transform
 * therefore ends the save before any file is written.
 */
#include "project/save.h"

#include <algorithm>
#include <cstdio>

#include "project/android_text.h"
#include "project/patterns.h"
#include "project/read.h"
#include "util/files.h"
#include "util/regex.h"
#include "util/text.h"

namespace project {

namespace {

using Transform = std::function<Result<std::string>(std::string_view)>;

// Group 1, the literal text, group 2.
std::string around(const util::Match& m, std::string_view middle) {
  // Keeps the match's opening and closing parts and swaps what lies between them; for example
  // `<string name="a">` + `Foo` + `</string>`.
  return std::string(m.group(1)) + std::string(middle) + std::string(m.group(2));
}

// Replaces the whole version line, build number included. When there is no version line, the new
// line goes right after the first `name:` line.
Result<std::string> version_line(std::string_view text, const std::string& line) {
  static const util::Regex version_re(R"re((?m)^version:.*$)re");
  static const util::Regex name_re(R"re((?m)^name:.*$)re");
  auto versioned = version_re.is_match(text);
  if (!versioned) return std::unexpected(versioned.error());
  if (*versioned) return version_re.replace(text, line);
  return name_re.replace_with(
      text, [&](const util::Match& m) { return std::string(m.text()) + "\n" + line; }, false);
}

// Keeps the key and any `=`, so both Groovy and Kotlin DSL files match, and rewrites only the
// first value, always in double quotes: `applicationId 'com.a.b'` becomes `applicationId
// "com.x.y"`.
Result<std::string> application_id(std::string_view text, const std::string& id) {
  // The blanks matched possessively, as the reader's patterns do: the same
  // matches, without trying every split of a long run of them.
  static const util::Regex re(R"re((applicationId\s*+(?:=\s*+)?)["'][^"']*["'])re");
  return re.replace_with(
      text, [&](const util::Match& m) { return std::string(m.group(1)) + "\"" + id + "\""; }, false);
}

Result<std::string> string_resource(std::string_view text, std::string_view resource,
                                    const std::string& escaped) {
  // The pattern is built on each call because the resource name varies; it is escaped so that a
  // dot in it matches only a dot. Without (?s), the dot does not cross line breaks, so a value
  // that spans lines is not matched.
  util::Regex re(util::fmt(R"re((<string name="{}"[^>]*>).*?(</string>))re", util::Regex::escape(resource)));
  return re.replace_with(
      text, [&](const util::Match& m) { return around(m, escaped); }, false);
}

Result<std::string> manifest_label(std::string_view text, const std::string& escaped) {
  // (?s) lets the opening application tag span lines; `[^>]*?` stops at its first `>`, so a label
  // on any other element is never touched.
  static const util::Regex re(R"re((?s)(<application[^>]*?android:label=")[^"]*("))re");
  return re.replace_with(
      text, [&](const util::Match& m) { return around(m, escaped); }, false);
}

Result<std::string> display_name(std::string_view text, const std::string& escaped) {
  static const util::Regex re(R"re((<key>CFBundleDisplayName</key>\s*<string>).*?(</string>))re");
  auto named = re.is_match(text);
  if (!named) return std::unexpected(named.error());
  if (*named)
    return re.replace_with(
        text, [&](const util::Match& m) { return around(m, escaped); }, false);
  // No CFBundleDisplayName yet, so the key is inserted after the first "<dict>\n". A text without
  // that exact sequence (for example with CRLF line ends) comes back unchanged, and apply then
  // records no change.
  std::string s(text);
  std::string_view dict = "<dict>\n";
  if (auto at = s.find(dict); at != std::string::npos)
    s.replace(at, dict.size(),
              "<dict>\n\t<key>CFBundleDisplayName</key>\n\t<string>" + escaped + "</string>\n");
  return s;
}

Result<std::string> development_team(std::string_view text, const std::string& team) {
  static const util::Regex team_re(R"re(DEVELOPMENT_TEAM = "?[A-Z0-9]*"?;)re");
  static const util::Regex bundle_re(R"re((?m)^(\s*)(PRODUCT_BUNDLE_IDENTIFIER = [^;]+;)$)re");
  auto teamed = team_re.is_match(text);
  if (!teamed) return std::unexpected(teamed.error());
  // Every existing DEVELOPMENT_TEAM setting, quoted or bare, gets the new value.
  if (*teamed) return team_re.replace_all(text, "DEVELOPMENT_TEAM = " + team + ";");
  // With no team set, a DEVELOPMENT_TEAM line is inserted before every PRODUCT_BUNDLE_IDENTIFIER
  // line.
  return bundle_re.replace_with(
      text,
      [&](const util::Match& m) {
        std::string indent(m.group(1));
        // The indent is repeated on both lines: "\t\tPRODUCT_BUNDLE_IDENTIFIER = a.b;" becomes
        // "\t\tDEVELOPMENT_TEAM = X;\n\t\tPRODUCT_BUNDLE_IDENTIFIER = a.b;".
        return indent + "DEVELOPMENT_TEAM = " + team + ";\n" + indent + std::string(m.group(2));
      },
      true);
}

Result<std::string> window_title(std::string_view text, const std::string& encoded) {
  // The old literal may hold escaped quotes (`\\.`). The new content arrives already escaped by
  // encode_cpp_wide.
  static const util::Regex re(R"re((window\.Create\(L)"(?:[^"\\]|\\.)*")re");
  return re.replace_with(
      text, [&](const util::Match& m) { return std::string(m.group(1)) + "\"" + encoded + "\""; }, false);
}

Result<std::string> binary_name(std::string_view text, const std::string& name) {
  static const util::Regex re(R"re(set\(BINARY_NAME "[^"]*"\))re");
  // Needs no escaping, because validate allows only letters, digits, `_` and `-` in the name.
  return re.replace(text, "set(BINARY_NAME \"" + name + "\")");
}

// The test host's path stands inside a quoted string of the Xcode project,
// where a bare double quote would end the string and a backslash starts an
// escape; both are escaped, for the old name as for the new one.
std::string test_host(std::string_view name) {
  std::string quoted = util::replace_all(util::replace_all(name, "\\", "\\\\"), "\"", "\\\"");
  // The leading "/" and the closing quote pin the match to the whole path. Renaming "Foo" so
  // leaves a host ending in "FooBar" untouched; a name a"b gives /a\"b.app/Contents/MacOS/a\"b".
  return "/" + quoted + ".app/Contents/MacOS/" + quoted + "\"";
}

Transform rc(std::vector<std::pair<std::string, std::string>> values) {
  // The pairs apply in order, each to the text the previous one left; the first failed search is
  // returned.
  return [values = std::move(values)](std::string_view text) -> Result<std::string> {
    std::string s(text);
    for (const auto& [key, value] : values) {
      auto set = set_rc(s, key, value);
      if (!set) return set;
      s = std::move(*set);
    }
    return s;
  };
}

Transform xcconfig(std::string key, std::string value) {
  return [key = std::move(key), value = std::move(value)](std::string_view t) {
    return set_xcconfig(t, key, value);
  };
}

// `from` is the bundle ID loaded from the project, so derived test-target IDs move along with it.
Transform bundle_ids(std::string from, std::string to) {
  return [from = std::move(from), to = std::move(to)](std::string_view t) {
    return replace_bundle_ids(t, from, to);
  };
}

}  // namespace

Status validate(const ConfigUpdate& u) {
  static const util::Regex version_re(R"re(^\d+(\.\d+){0,3}$)re");
  static const util::Regex build_re(R"re(^\d+$)re");
  static const util::Regex android_re(R"re(^[a-zA-Z][a-zA-Z0-9_]*(\.[a-zA-Z][a-zA-Z0-9_]*)+$)re");
  static const util::Regex bundle_re(R"re(^[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)+$)re");
  static const util::Regex team_re(R"re(^[A-Z0-9]{10}$)re");
  static const util::Regex binary_re(R"re(^[A-Za-z0-9_\-]+$)re");
  const std::string bundle_message = "{} Bundle ID 格式不正确，只能包含字母、数字、- 和 .（不能有下划线）";
  const struct {
    const std::string& value;
    const util::Regex& re;
    std::string message;
  } checks[] = {
      {u.version_name, version_re, "版本号格式应为 1.0.0"},
      {u.build_number, build_re, "构建号只能是数字"},
      {u.android_application_id, android_re,
       "安卓包名格式不正确，例如 com.company.app（每段以字母开头，可含字母数字下划线）"},
      {u.ios_bundle_id, bundle_re, util::fmt(bundle_message, "iOS")},
      {u.macos_bundle_id, bundle_re, util::fmt(bundle_message, "macOS")},
      {u.ios_team_id, team_re, "Team ID 应为 10 位大写字母或数字"},
      {u.windows_binary_name, binary_re, "Windows 可执行文件名只能包含英文字母、数字、_ 和 -"},
  };
  for (const auto& c : checks) {
    if (c.value.empty()) continue;
    auto well_formed = c.re.accepts(c.value);
    if (!well_formed) return std::unexpected(well_formed.error());
    if (!*well_formed) return fail("{}", c.message);
  }
  return {};
}

Status Edit::check(const fs::path& file) const { return util::ctx(files_.check(file), "写入失败 {}", file); }

Status Edit::apply(std::string_view label, const fs::path& file, const Transform& transform) {
  // Two paths to one file (a link that stays inside the project) share its text.
  const fs::path real = util::resolve(file).value_or(file);
  auto changed = std::ranges::find(changed_, real, &Change::real);
  std::string read;
  if (changed == changed_.end()) {
    auto text = read_utf8(file);
    // A missing, unreadable or non-UTF-8 file is skipped: the step succeeds and adds no change
    // line.
    if (!text) return {};
    read = std::move(*text);
  }
  // Later edits to the same file build on the text the earlier edits produced, not on the disk
  // copy.
  std::string_view text = changed == changed_.end() ? read : changed->text;
  auto result = util::ctx(transform(text), "无法搜索文件内容 {}", file);
  if (!result) return std::unexpected(result.error());
  // An edit that changes nothing adds no line and causes no write.
  if (*result == text) return {};
  if (changed == changed_.end())
    changed_.push_back(Change{file, real, std::move(*result)});
  else
    changed->text = std::move(*result);
  lines_.push_back(util::fmt("{} → {}", label, util::rel(folder_, file)));
  return {};
}

Status Edit::write() const {
  for (const Change& c : changed_)
    if (auto s = files_.write(c.file, c.text); !s) return s;
  return {};
}

Result<std::vector<std::string>> save(const std::string& folder_text, const ConfigUpdate& u) {
  // Validation runs before any file is read.
  if (auto s = validate(u); !s) return std::unexpected(s.error());
  auto loaded = load(folder_text);
  if (!loaded) return std::unexpected(loaded.error());
  // The loaded info supplies the values the update omits: the old build number and the old bundle
  // IDs to move.
  const ProjectInfo& info = *loaded;
  const fs::path folder(folder_text);
  // The name is trimmed, so an all-blank name counts as not given.
  const std::string name(util::trim(u.app_name));
  const bool named = !name.empty();
  const std::string escaped = util::xml_escape(name);

  Edit edit(folder);
  // Each step runs one edit; the first failure ends the save.
  std::vector<std::function<Status()>> steps;
  std::vector<fs::path> files;
  // When `when` is false, the file is neither queued for checking nor edited. The steps hold
  // `edit` by reference; it outlives them within this call.
  auto add = [&](bool when, std::string label, fs::path file, Transform t) {
    if (!when) return;
    files.push_back(file);
    steps.push_back([&edit, label = std::move(label), file = std::move(file), t = std::move(t)] {
      return edit.apply(label, file, t);
    });
  };

  if (!u.version_name.empty()) {
    // A build number alone changes nothing, because the line is written only with a version name.
    // Example: version "1.2.0" with no build number, loaded build "7", gives "version: 1.2.0+7".
    std::string line =
        "version: " + u.version_name + "+" + (u.build_number.empty() ? info.build_number : u.build_number);
    add(true, "版本号", folder / "pubspec.yaml",
        [line](std::string_view t) { return version_line(t, line); });
  }
  if (info.android) {
    if (!u.android_application_id.empty()) {
      if (auto gradle = gradle_file(folder)) {
        std::string id = u.android_application_id;
        add(true, "安卓包名", gradle->path, [id](std::string_view t) { return application_id(t, id); });
      }
    }
    if (named) {
      const fs::path manifest = folder / "android/app/src/main/AndroidManifest.xml";
      // The label is read from the manifest as it is on disk. A missing manifest gives "", which
      // picks the manifest branch, and apply then skips the missing file.
      auto label =
          util::ctx(project::manifest_label(read_or_empty(manifest)), "无法搜索文件内容 {}", manifest);
      if (!label) return std::unexpected(label.error());
      if (label->size() >= 8 && label->starts_with("@string/")) {
        // "@string/app_name" leaves "app_name", the resource to edit in strings.xml.
        std::string resource = label->substr(8);
        add(true, "安卓应用名", folder / "android/app/src/main/res/values/strings.xml",
            [resource, text = encode_android_string(name)](std::string_view t) {
              return string_resource(t, resource, text);
            });
      } else {
        add(true, "安卓应用名", folder / "android/app/src/main/AndroidManifest.xml",
            [text = encode_android_attribute(name)](std::string_view t) { return manifest_label(t, text); });
      }
    }
  }
  if (info.ios) {
    const fs::path pbxproj = folder / "ios/Runner.xcodeproj/project.pbxproj";
    add(named, "iOS 显示名称", folder / "ios/Runner/Info.plist",
        [escaped](std::string_view t) { return display_name(t, escaped); });
    add(!u.ios_bundle_id.empty(), "iOS Bundle ID", pbxproj, bundle_ids(info.ios->bundle_id, u.ios_bundle_id));
    std::string team = u.ios_team_id;
    add(!team.empty(), "iOS Team ID", pbxproj,
        [team](std::string_view t) { return development_team(t, team); });
  }
  if (info.macos) {
    const fs::path xc = folder / "macos/Runner/Configs/AppInfo.xcconfig";
    const fs::path pbxproj = folder / "macos/Runner.xcodeproj/project.pbxproj";
    const std::string& old_name = info.macos->product_name;
    add(named, "macOS 应用名", xc, xcconfig("PRODUCT_NAME", name));
    // This step is added only when the old name is known and differs. It runs on the same pbxproj
    // as the bundle-ID step and sees that step's result.
    add(named && !old_name.empty() && old_name != name, "macOS 测试宿主", pbxproj,
        [from = test_host(old_name), to = test_host(name)](std::string_view t) -> Result<std::string> {
          return util::replace_all(t, from, to);
        });
    bool bundle = !u.macos_bundle_id.empty();
    add(bundle, "macOS Bundle ID", xc, xcconfig("PRODUCT_BUNDLE_IDENTIFIER", u.macos_bundle_id));
    add(bundle, "macOS 测试 Bundle ID", pbxproj, bundle_ids(info.macos->bundle_id, u.macos_bundle_id));
    add(!u.copyright.empty(), "macOS 版权", xc, xcconfig("PRODUCT_COPYRIGHT", u.copyright));
  }
  if (info.windows) {
    const fs::path rc_file = folder / "windows/runner/Runner.rc";
    add(named, "Windows 窗口标题", folder / "windows/runner/main.cpp",
        [encoded = encode_cpp_wide(name)](std::string_view t) { return window_title(t, encoded); });
    add(named, "Windows 产品名", rc_file, rc({{"ProductName", name}, {"FileDescription", name}}));
    add(!u.company_name.empty(), "Windows 公司名", rc_file, rc({{"CompanyName", u.company_name}}));
    add(!u.copyright.empty(), "Windows 版权", rc_file, rc({{"LegalCopyright", u.copyright}}));
    std::string binary = u.windows_binary_name;
    bool given = !binary.empty();
    add(given, "Windows 可执行文件名", folder / "windows/CMakeLists.txt",
        [binary](std::string_view t) { return binary_name(t, binary); });
    add(given, "Windows 文件信息", rc_file,
        rc({{"InternalName", binary}, {"OriginalFilename", binary + ".exe"}}));
  }

  // Every file is checked before any step runs, so a refused path ends the save before any text is
  // read.
  for (const fs::path& file : files)
    if (auto s = edit.check(file); !s) return std::unexpected(s.error());
  for (const auto& step : steps) {
    if (auto s = step(); !s) return std::unexpected(s.error());
  }
  if (auto s = edit.write(); !s) return std::unexpected(s.error());
  return edit.lines();
}

Result<std::string> set_xcconfig(std::string_view text, std::string_view key, std::string_view value) {
  // The key becomes part of the pattern unescaped; the callers here pass plain identifiers.
  util::Regex re(util::fmt(R"re((?m)^{}\s*=.*$)re", key));
  std::string line = util::fmt("{} = {}", key, value);
  auto set = re.is_match(text);
  if (!set) return std::unexpected(set.error());
  if (*set) return re.replace(text, line);
  // A missing key goes at the end, after trailing whitespace is dropped. For example "A = 1\n\n"
  // becomes "A = 1\nPRODUCT_NAME = X\n".
  return util::fmt("{}\n{}\n", util::trim_end(text), line);
}

Result<std::string> replace_bundle_ids(std::string_view text, std::string_view from, std::string_view to) {
  // An unknown old ID (empty) means there is nothing to match against.
  if (from.empty()) return std::string(text);
  const std::string prefix = std::string(from) + ".";
  return patterns::bundle_id_setting().replace_with(
      text,
      [&](const util::Match& m) {
        std::string_view v = m.group(1);
        if (v == from) return util::fmt("PRODUCT_BUNDLE_IDENTIFIER = {};", to);
        // The dot in the prefix keeps look-alikes out. With from "com.a.app":
        // "com.a.app.RunnerTests" becomes "{to}.RunnerTests", while "com.a.application" is left
        // alone.
        if (v.starts_with(prefix))
          return util::fmt("PRODUCT_BUNDLE_IDENTIFIER = {}{};", to, v.substr(from.size()));
        return std::string(m.text());
      },
      true);
}

Result<std::string> set_rc(std::string_view text, std::string_view key, std::string_view value) {
  util::Regex re(util::fmt(R"re((VALUE "{}", )"(?:[^"]|"")*")re", key));
  // RC strings escape a quote by doubling it: Acme "X" becomes "Acme ""X""".
  std::string quoted = "\"" + util::replace_all(value, "\"", "\"\"") + "\"";
  return re.replace_with(
      text, [&](const util::Match& m) { return std::string(m.group(1)) + quoted; }, false);
}

std::string encode_cpp_wide(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    // Each iteration consumes one whole code point, so multi-byte characters are never split.
    char32_t c = util::next_code_point(name, i);
    if (c == U'"') {
      out += "\\\"";
    } else if (c == U'\\') {
      out += "\\\\";
    } else if (c > 0x7F) {
      // A universal character name: \u and four digits, or \U and eight
      // beyond U+FFFF (a compiler refuses surrogate halves in \u).
      char buf[16];
      if (c > 0xFFFF)
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
      else
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      // Other ASCII characters, control characters included, are copied as they are.
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace project
