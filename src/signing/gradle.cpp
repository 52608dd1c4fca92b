#include "signing/gradle.h"

#include <algorithm>
#include <array>
#include <vector>

#include "project/gradle_code.h"
#include "util/regex.h"
#include "util/text.h"

namespace signing {

namespace {

// A pattern of the build file's code (project::gradle_code), where the
// inside of a literal reads "x…"; where the pattern names a literal, its
// group `literal` must read `reads` in the build file itself.
struct Anchor {
  util::Regex pattern;
  std::size_t literal = 0;
  std::string_view reads = {};
};

// What differs between a Groovy and a Kotlin build file.
struct Dialect {
  std::string_view loader;
  std::string_view signing_configs;
  std::string_view signing_line;
  std::string_view release_open;  // the release block template's opening line
  // A release signing configuration of the project's own: for Groovy an
  // entry of a signingConfigs block, for Kotlin the pattern anywhere.
  bool own_release_is_entry;
  const Anchor& own_release;
  const Anchor& release;  // the release build type's opening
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
  static const Anchor groovy_release{util::Regex(R"re((?<![\w$])release\s*\{)re")};
  static const Anchor kotlin_own{util::Regex(R"re(create\("(x*)"\))re"), 1, "release"};
  static const Anchor kotlin_release{util::Regex(R"re((?<![\w$])(release|getByName\("(x*)"\))\s*\{)re"), 2,
                                     "release"};
  static const Dialect groovy{
      kGroovyLoader,  kGroovySigningConfigs, "signingConfig = signingConfigs.release", "release {", true,
      groovy_release, groovy_release};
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
  bool found = false;
  util::for_each_piece(text, '\n',
                       [&](std::string_view line) { found = found || util::trim(line) == wanted; });
  return found;
}

// The lines of a text; a final "\n" ends the last line rather than starting
// an empty one.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out = util::split(text, '\n');
  if (!out.empty() && out.back().empty() && text.ends_with('\n')) out.pop_back();
  return out;
}

long brace_step(char c) { return c == '{' ? 1 : c == '}' ? -1 : 0; }

// What a search of the text answers: a match or none; the failure is PCRE2
// giving up.
using Found = Result<std::optional<util::Match>>;

// A step of the patch: done, or the refusal that leaves the file for the user
// to edit; the failure is a search that gave up.
using Step = Result<Status>;

Step refuse(std::string_view message) { return Status(fail("{}", message)); }

// Whether the search found a match.
Result<bool> found(const Found& m) {
  if (!m) return std::unexpected(m.error());
  return m->has_value();
}

// The first match of the anchor in `code` (the code of `text`, or the start
// of it) from `from` on whose literal reads as it must and that `accept`
// takes. `accept` sees the matches in the order of their starts.
template <class Accept>
Found find_anchor(const Anchor& a, std::string_view text, std::string_view code, std::size_t from,
                  Accept accept) {
  for (Found m = a.pattern.find(code, from);; m = a.pattern.find(code, (*m)->start() + 1)) {
    if (!m || !*m) return m;
    const util::Match& match = **m;
    bool reads =
        a.literal == 0 || !match.matched(a.literal) ||
        text.substr(match.start(a.literal), match.end(a.literal) - match.start(a.literal)) == a.reads;
    if (!reads) continue;
    Result<bool> taken = accept(match);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return m;
  }
}

Found find_anchor(const Anchor& a, std::string_view text, std::string_view code) {
  return find_anchor(a, text, code, 0, [](const util::Match&) { return true; });
}

// The first match of `entry` that stands directly in the block between the
// braces at `open` and `close`, not in a block nested in it.
Found direct_entry(const Anchor& entry, std::string_view text, std::string_view code, std::size_t open,
                   std::size_t close) {
  long depth = 0;  // of the match's start in the block
  std::size_t counted = open;
  return find_anchor(entry, text, code.substr(0, close), open + 1, [&](const util::Match& m) {
    for (; counted < m.start(); ++counted) depth += brace_step(code[counted]);
    return depth == 1;
  });
}

// Whether some signingConfigs block declares an entry that `entry` matches.
// A block whose brace is never closed runs to the end of the code. One pass:
// the open braces before each match, and which of them open such a block.
Result<bool> has_signing_entry(std::string_view text, std::string_view code, const Anchor& entry) {
  static const util::Regex block(R"re((?<![\w$])signingConfigs\s*\{)re");
  Found next_block = block.find(code);
  std::vector<bool> opens_block;  // per open brace, innermost last
  std::size_t counted = 0;
  auto in_a_block = [&](const util::Match& m) -> Result<bool> {
    for (; counted < m.start(); ++counted) {
      if (code[counted] == '{') {
        bool opens = *next_block && (*next_block)->end() - 1 == counted;
        if (opens) {
          next_block = block.find(code, (*next_block)->end());
          if (!next_block) return std::unexpected(next_block.error());
        }
        opens_block.push_back(opens);
      } else if (code[counted] == '}' && !opens_block.empty()) {
        opens_block.pop_back();
      }
    }
    return !opens_block.empty() && opens_block.back();
  };
  if (!next_block) return std::unexpected(next_block.error());
  return found(find_anchor(entry, text, code, 0, in_a_block));
}

// The loader header, unless the code already names keystorePropertiesFile.
Step add_loader(std::string& text, std::string_view code, const Dialect& d) {
  if (contains(code, "keystorePropertiesFile")) return Status();
  static const util::Regex android_re(R"re((?m)^android\s*\{)re");
  Found m = android_re.find(code);
  if (!m) return std::unexpected(m.error());
  if (!*m) return refuse("build.gradle 中未找到 android { } 块");
  text.insert((*m)->start(), d.loader);
  return Status();
}

void add_kotlin_imports(std::string& text, std::string_view code) {
  std::vector<std::string> needed;
  for (std::string_view line : kKotlinImports)
    if (!has_line(code, line)) needed.emplace_back(line);
  if (!needed.empty()) text.insert(0, util::join(needed, "\n") + "\n\n");
}

Step add_signing_configs(std::string& text, std::string_view code, const Dialect& d) {
  // The signing configurations block of this patch, in either language.
  static const Anchor marker{util::Regex(R"re(keystoreProperties\[(["'])(x*)\1\])re"), 2, "keyAlias"};
  Found ours = find_anchor(marker, text, code);
  if (!ours) return std::unexpected(ours.error());
  if (*ours) return Status();
  Result<bool> own = d.own_release_is_entry ? has_signing_entry(text, code, d.own_release)
                                            : found(find_anchor(d.own_release, text, code));
  if (!own) return std::unexpected(own.error());
  if (*own) return refuse("检测到项目已有自定义的 release 签名配置，请手动修改 build.gradle");
  static const util::Regex build_types_line(R"re((?m)^[ \t]*buildTypes\s*\{)re");
  Found m = build_types_line.find(code);
  if (!m) return std::unexpected(m.error());
  if (!*m) return refuse("build.gradle 中未找到 buildTypes { } 块");
  std::size_t at = (*m)->start();
  text.insert(at, indent(d.signing_configs, line_indent(text, at)) + "\n");
  return Status();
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

Step sign_release(std::string& text, std::string_view code, const Dialect& d) {
  static const util::Regex build_types(R"re(buildTypes\s*\{)re");
  Found bt = build_types.find(code);
  if (!bt) return std::unexpected(bt.error());
  if (!*bt) return refuse("未找到 buildTypes");
  std::size_t open = (*bt)->end() - 1;
  auto close = matching_brace(code, open);
  if (!close) return refuse("buildTypes 括号不匹配");

  Found release = direct_entry(d.release, text, code, open, *close);
  if (!release) return std::unexpected(release.error());
  if (*release) {
    std::size_t r1 = (*release)->end() - 1;
    auto r2 = matching_brace(code, r1);
    if (!r2) return refuse("release 括号不匹配");
    // Possessive blanks: a long run of them costs one pass, not one per blank.
    static const util::Regex signing_line(R"re(signingConfig\s*+=?\s*+signingConfigs[.\w()\x22']*)re");
    Found line = signing_line.find(code.substr(0, *r2), r1);
    if (!line) return std::unexpected(line.error());
    if (*line) {
      text.replace((*line)->start(), (*line)->end() - (*line)->start(), d.signing_line);
    } else {
      std::string outer = line_indent(text, r1);
      std::string inner = outer + "    ";
      std::string_view rest = std::string_view(text).substr(r1 + 1, *r2 - r1 - 1);
      text.replace(r1, *r2 - r1,
                   "{\n" + inner + std::string(d.signing_line) + after_opening(rest, inner, outer));
    }
    return Status();
  }

  std::string j = line_indent(text, (*bt)->start());
  std::string block = util::fmt("    {}\n{}        {}\n{}    }\n{}", d.release_open, j, d.signing_line, j, j);
  // The new entry goes on a line of its own, also where the closing brace
  // does not stand on one ("buildTypes { debug {} }").
  std::size_t line_start = text.rfind('\n', *close);
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  if (text.find_first_not_of(" \t", line_start) < *close) block = "\n" + j + block;
  text.insert(*close, block);
  return Status();
}

}  // namespace

// Each step looks for its anchors in the code of the text as the steps
// before it left it; what it inserts or keeps comes from the text.
Result<Patch> patch_gradle(std::string_view original, bool kotlin) {
  const Dialect& d = dialect(kotlin);
  std::string text(original);
  auto run = [&](Step (*step)(std::string&, std::string_view, const Dialect&)) {
    return step(text, project::gradle_code(text, kotlin), d);
  };
  Step done = run(add_loader);
  if (done && *done) {
    if (kotlin) add_kotlin_imports(text, project::gradle_code(text, kotlin));
    done = run(add_signing_configs);
  }
  if (done && *done) done = run(sign_release);
  if (!done) return std::unexpected(done.error());
  if (!*done) return Patch(std::unexpected(done->error()));
  return Patch(std::move(text));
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
