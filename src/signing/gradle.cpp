#include "signing/gradle.h"

#include <algorithm>
#include <array>
#include <vector>

#include "project/gradle_code.h"
#include "util/regex.h"
#include "util/text.h"

namespace signing {

namespace {

// What differs between a Groovy and a Kotlin build file.
struct Dialect {
  std::string_view loader;
  std::string_view signing_configs;
  std::string_view signing_line;
  std::string_view release_open;  // the release block template's opening line
  // A release signing configuration of the project's own: for Groovy an
  // entry of a signingConfigs block, for Kotlin the pattern anywhere.
  bool own_release_is_entry;
  const util::Regex& own_release;
  const util::Regex& release;  // the release build type's opening
};

constexpr std::string_view kGroovyLoader =
    "def keystoreProperties = new Properties()\n"
    "def keystorePropertiesFile = rootProject.file('key.properties')\n"
    "if (keystorePropertiesFile.exists()) {\n"
    "    keystoreProperties.load(new FileInputStream(keystorePropertiesFile))\n"
    "}\n"
    "\n";

constexpr std::string_view kKotlinLoader =
    "val keystoreProperties = Properties()\n"
    "val keystorePropertiesFile = rootProject.file(\"key.properties\")\n"
    "if (keystorePropertiesFile.exists()) {\n"
    "    keystoreProperties.load(FileInputStream(keystorePropertiesFile))\n"
    "}\n"
    "\n";

constexpr std::string_view kGroovySigningConfigs =
    "signingConfigs {\n"
    "    release {\n"
    "        keyAlias keystoreProperties['keyAlias']\n"
    "        keyPassword keystoreProperties['keyPassword']\n"
    "        storeFile keystoreProperties['storeFile'] ? file(keystoreProperties['storeFile']) : null\n"
    "        storePassword keystoreProperties['storePassword']\n"
    "    }\n"
    "}\n";

constexpr std::string_view kKotlinSigningConfigs =
    "signingConfigs {\n"
    "    create(\"release\") {\n"
    "        keyAlias = keystoreProperties[\"keyAlias\"] as String?\n"
    "        keyPassword = keystoreProperties[\"keyPassword\"] as String?\n"
    "        storeFile = (keystoreProperties[\"storeFile\"] as String?)?.let { file(it) }\n"
    "        storePassword = keystoreProperties[\"storePassword\"] as String?\n"
    "    }\n"
    "}\n";

constexpr std::array<std::string_view, 2> kKotlinImports = {"import java.util.Properties",
                                                            "import java.io.FileInputStream"};

const Dialect& dialect(bool kotlin_dsl) {
  // Names match whole: "prerelease {" is no release entry.
  static const util::Regex groovy_release(R"re((?<![\w$])release\s*\{)re");
  static const util::Regex kotlin_own(R"re(create\("release"\))re");
  static const util::Regex kotlin_release(R"re((?<![\w$])(release|getByName\("release"\))\s*\{)re");
  static const Dialect groovy{kGroovyLoader,
                              kGroovySigningConfigs,
                              "signingConfig = signingConfigs.release",
                              "release {",
                              true,
                              groovy_release,
                              groovy_release};
  static const Dialect kotlin{kKotlinLoader,
                              kKotlinSigningConfigs,
                              "signingConfig = signingConfigs.getByName(\"release\")",
                              "getByName(\"release\") {",
                              false,
                              kotlin_own,
                              kotlin_release};
  return kotlin_dsl ? kotlin : groovy;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool has_line(std::string_view text, std::string_view wanted) {
  for (const std::string& line : util::split(text, '\n'))
    if (util::trim(line) == wanted) return true;
  return false;
}

// The lines of a text; a final "\n" ends the last line rather than starting
// an empty one.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out = util::split(text, '\n');
  if (!out.empty() && out.back().empty() && text.ends_with('\n')) out.pop_back();
  return out;
}

// How deep `pos` lies inside the block whose brace is at `open`: 1 directly
// in it, more inside a block nested in it, 0 or less after its end.
long depth_at(std::string_view text, std::size_t open, std::size_t pos) {
  long depth = 0;
  for (std::size_t i = open; i < pos; ++i) depth += text[i] == '{' ? 1 : text[i] == '}' ? -1 : 0;
  return depth;
}

// The first match of `entry` that stands directly in the block between the
// braces at `open` and `close`, not in a block nested in it.
std::optional<util::Match> direct_entry(const util::Regex& entry, std::string_view text, std::size_t open,
                                        std::size_t close) {
  std::string_view body = text.substr(0, close);
  for (auto m = entry.find(body, open + 1); m; m = entry.find(body, m->start() + 1))
    if (depth_at(text, open, m->start()) == 1) return m;
  return std::nullopt;
}

// Whether some signingConfigs block declares an entry that `entry` matches.
// A block whose brace is never closed runs to the end of the text.
bool has_signing_entry(std::string_view text, const util::Regex& entry) {
  static const util::Regex block(R"re((?<![\w$])signingConfigs\s*\{)re");
  for (auto m = block.find(text); m; m = block.find(text, m->end())) {
    std::size_t open = m->end() - 1;
    if (direct_entry(entry, text, open, matching_brace(text, open).value_or(text.size()))) return true;
  }
  return false;
}

// The loader header, unless the code already names keystorePropertiesFile
// (a loader in a comment or a string is not run, so it does not count).
Status add_loader(std::string& text, const Dialect& d, bool kotlin) {
  if (contains(project::gradle_code(text, kotlin), "keystorePropertiesFile")) return {};
  static const util::Regex android_re(R"re((?m)^android\s*\{)re");
  auto m = android_re.find(text);
  if (!m) return fail("build.gradle 中未找到 android { } 块");
  text.insert(m->start(), d.loader);
  return {};
}

void add_kotlin_imports(std::string& text) {
  std::vector<std::string> needed;
  for (std::string_view line : kKotlinImports)
    if (!has_line(text, line)) needed.emplace_back(line);
  if (!needed.empty()) text.insert(0, util::join(needed, "\n") + "\n\n");
}

Status add_signing_configs(std::string& text, const Dialect& d) {
  if (contains(text, "keystoreProperties[\"keyAlias\"]") || contains(text, "keystoreProperties['keyAlias']"))
    return {};
  if (d.own_release_is_entry ? has_signing_entry(text, d.own_release) : d.own_release.is_match(text))
    return fail("检测到项目已有自定义的 release 签名配置，请手动修改 build.gradle");
  static const util::Regex build_types_line(R"re((?m)^([ \t]*)buildTypes\s*\{)re");
  auto m = build_types_line.find(text);
  if (!m) return fail("build.gradle 中未找到 buildTypes { } 块");
  text.insert(m->start(), indent(d.signing_configs, m->group(1)) + "\n");
  return {};
}

// The text that follows an opening brace, pushed onto a line of its own
// (with `indentation`) when it holds more than the brace's line break:
// "release { minifyEnabled true }" must not become one line with the
// signing line in front.
std::string after_opening(std::string_view rest, std::string_view indentation,
                          std::string_view closing_indentation) {
  std::string_view tail = rest.substr(std::min(rest.find_first_not_of(" \t"), rest.size()));
  if (tail.starts_with('\n') || tail.starts_with("\r\n")) return std::string(rest);
  if (tail.empty()) return "\n" + std::string(closing_indentation);
  return "\n" + std::string(indentation) + std::string(tail);
}

Status sign_release(std::string& text, const Dialect& d) {
  static const util::Regex build_types(R"re(buildTypes\s*\{)re");
  auto bt = build_types.find(text);
  if (!bt) return fail("未找到 buildTypes");
  std::size_t open = bt->end() - 1;
  auto close = matching_brace(text, open);
  if (!close) return fail("buildTypes 括号不匹配");

  if (auto release = direct_entry(d.release, text, open, *close)) {
    std::size_t r1 = release->end() - 1;
    auto r2 = matching_brace(text, r1);
    if (!r2) return fail("release 括号不匹配");
    std::string region = text.substr(r1, *r2 - r1);
    static const util::Regex signing_line(R"re(signingConfig\s*=?\s*signingConfigs[.\w()\x22']*)re");
    if (signing_line.is_match(region)) {
      region = signing_line.replace(region, d.signing_line);
    } else {
      std::string outer = line_indent(text, r1);
      std::string inner = outer + "    ";
      region = "{\n" + inner + std::string(d.signing_line) + after_opening(region.substr(1), inner, outer);
    }
    text.replace(r1, *r2 - r1, region);
    return {};
  }

  std::string j = line_indent(text, bt->start());
  std::string block = util::fmt("    {}\n{}        {}\n{}    }\n{}", d.release_open, j, d.signing_line, j, j);
  // The new entry goes on a line of its own, also where the closing brace
  // does not stand on one ("buildTypes { debug {} }").
  std::size_t line_start = text.rfind('\n', *close);
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  if (text.find_first_not_of(" \t", line_start) < *close) block = "\n" + j + block;
  text.insert(*close, block);
  return {};
}

}  // namespace

Result<std::string> patch_gradle(std::string_view original, bool kotlin) {
  const Dialect& d = dialect(kotlin);
  std::string text(original);
  if (auto s = add_loader(text, d, kotlin); !s) return std::unexpected(s.error());
  if (kotlin) add_kotlin_imports(text);
  if (auto s = add_signing_configs(text, d); !s) return std::unexpected(s.error());
  if (auto s = sign_release(text, d); !s) return std::unexpected(s.error());
  return text;
}

std::string indent(std::string_view block, std::string_view indentation) {
  std::string out;
  for (const std::string& line : lines(block)) {
    if (!line.empty()) out.append(indentation);
    out += line;
    out += '\n';
  }
  return out;
}

std::string line_indent(std::string_view text, std::size_t pos) {
  std::size_t nl = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  std::size_t start = (nl == std::string_view::npos || pos == 0) ? 0 : nl + 1;
  std::size_t end = std::min(text.find_first_not_of(" \t", start), text.size());
  return std::string(text.substr(start, end - start));
}

std::optional<std::size_t> matching_brace(std::string_view text, std::size_t open) {
  long depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}') {
      if (depth == 1) return i;
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace signing
