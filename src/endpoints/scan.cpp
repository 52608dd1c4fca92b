// The endpoint scan: collects the candidate files, then finds the addresses
// in them line by line.
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <optional>

#include "endpoints/endpoints.h"
#include "endpoints/patterns.h"
#include "util/files.h"
#include "util/text.h"

namespace endpoints {

namespace {

constexpr std::uintmax_t SIZE_LIMIT = 512 * 1024;
constexpr std::size_t ENOUGH = 400;
constexpr std::size_t SNIPPET_CHARS = 160;
constexpr std::string_view WALKED[] = {"lib", "assets", "config", "configs", "env", "environment"};

// Files of a walked folder, recursively: hidden entries are passed over (a
// hidden folder is not entered), links are neither followed nor kept, and
// files over the size limit are left out. Unreadable entries are skipped.
void walk(const fs::path& top, std::vector<fs::path>& out) {
  std::vector<fs::path> pending{top};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      if (entry.path().filename().native().starts_with('.')) continue;
      std::error_code entry_ec;
      fs::file_type type = entry.symlink_status(entry_ec).type();
      if (entry_ec) continue;
      if (type == fs::file_type::directory) {
        pending.push_back(entry.path());
      } else if (type == fs::file_type::regular) {
        std::uintmax_t size = entry.file_size(entry_ec);
        if (!entry_ec && size <= SIZE_LIMIT) out.push_back(entry.path());
      }
    }
  }
}

// Environment files in the root itself: ".env", ".env.production", ".envrc"
// and the like, links to files included, with no size limit.
void root_env_files(const fs::path& root, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = util::lossy_utf8(it->path().filename().native());
    if (!name.starts_with(".env")) continue;
    std::error_code entry_ec;
    if (it->status(entry_ec).type() == fs::file_type::regular && !entry_ec) out.push_back(it->path());
  }
}

std::vector<fs::path> candidate_files(const fs::path& root) {
  std::vector<fs::path> files;
  for (std::string_view folder : WALKED) walk(root / folder, files);
  root_env_files(root, files);
  // fs::path orders component by component: lib/a/x.dart before lib/a.dart.
  std::sort(files.begin(), files.end());
  return files;
}

// Lower-cases a file name code point by code point, with the one mapping
// that turns a single code point into two (U+0130 → "i̇").
std::string lower_name(std::string_view name) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string text = util::lossy_utf8(name);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = util::next_code_point(text, i);
    if (cp == 0x130) {
      out += "i\xCC\x87";
      continue;
    }
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    else if (cp >= 0x80 && utf8) cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    util::append_utf8(out, cp);
  }
  return out;
}

// How a file is scanned: quoted addresses anywhere in a line (Dart, JSON), or
// one NAME=address / key: address line pattern (environment, YAML).
struct FileKind {
  std::string_view kind;
  const util::Regex* line_pattern = nullptr;  // null for the quoted form
};

bool generated_dart(std::string_view name) {
  for (std::string_view suffix : {".g.dart", ".freezed.dart", ".gr.dart", ".mocks.dart", ".pb.dart", ".config.dart"})
    if (name.ends_with(suffix)) return true;
  return name.starts_with("app_localizations") || name.starts_with("messages_");
}

std::optional<FileKind> kind_of(std::string_view lower) {
  const Patterns& p = patterns();
  if (lower.ends_with(".dart") && lower.size() > 4) {
    if (generated_dart(lower)) return std::nullopt;
    return FileKind{"dart"};
  }
  if (lower.ends_with(".json")) return FileKind{"json"};
  if (lower.ends_with(".yaml") || lower.ends_with(".yml")) return FileKind{"yaml", &p.yaml_line};
  if (lower.starts_with(".env") || lower.ends_with(".env") || lower.ends_with(".properties"))
    return FileKind{"env", &p.env_line};
  return std::nullopt;
}

bool comment_line(std::string_view trimmed) {
  return trimmed.starts_with("//") || trimmed.starts_with("/*") || trimmed.starts_with('#') ||
         trimmed.starts_with('*');
}

std::string snippet(std::string_view line) {
  std::string_view t = util::trim(line);
  std::size_t i = 0;
  for (std::size_t n = 0; n < SNIPPET_CHARS && i < t.size(); ++n) util::next_code_point(t, i);
  return std::string(t.substr(0, i));
}

// The setting name of a quoted address, from the text before its opening
// quote or, when that is blank, from the end of the previous non-blank line.
// Sets `define` when the address is the default of a fromEnvironment lookup.
std::string guess_name(std::string_view prefix, std::string_view previous, bool& define) {
  const Patterns& p = patterns();
  define = false;
  if (auto m = p.define.find(prefix)) {
    define = true;
    return std::string(m->group(1));
  }
  if (auto m = p.map_key.find(prefix)) return std::string(m->group(1));
  if (auto m = p.assign.find(prefix)) return std::string(m->group(1));
  if (!util::trim(prefix).empty()) return "";
  if (auto m = p.trailing_assign.find(previous)) return std::string(m->group(1));
  return "";
}

class FileScan {
 public:
  FileScan(std::string file, const FileKind& kind, std::vector<Endpoint>& out)
      : file_(std::move(file)), kind_(kind), out_(out) {}

  void run(std::string_view text) {
    std::uint64_t number = 0;
    std::string_view previous;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = std::min(text.find('\n', start), text.size());
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      ++number;
      std::string_view trimmed = util::trim_start(line);
      // Every address holds "://": lines without it cannot give an entry.
      if (!comment_line(trimmed) && line.find("://") != std::string_view::npos) {
        if (kind_.line_pattern) line_form(number, line);
        else if (!trimmed.starts_with("import ")) quoted_form(number, line, previous);
      }
      if (!trimmed.empty()) previous = line;
    }
  }

 private:
  void quoted_form(std::uint64_t number, std::string_view line, std::string_view previous) {
    patterns().quoted_url.for_each(line, [&](const util::Match& m) {
      std::string_view value = m.matched(1) ? m.group(1) : m.group(2);
      if (value.find('$') != std::string_view::npos || ignored(value)) return true;
      bool define = false;
      std::string name = guess_name(line.substr(0, m.start()), previous, define);
      add(number, line, std::move(name), value, define && kind_.kind == "dart" ? "define" : kind_.kind);
      return true;
    });
  }

  void line_form(std::uint64_t number, std::string_view line) {
    auto m = kind_.line_pattern->find(line);
    if (!m) return;
    std::string_view value = m->group(2);
    if (value.find('$') != std::string_view::npos || ignored(value)) return;
    add(number, line, std::string(m->group(1)), value, kind_.kind);
  }

  void add(std::uint64_t number, std::string_view line, std::string name, std::string_view value,
           std::string_view kind) {
    bool likely = looks_like_api(name, value);
    out_.push_back(Endpoint{file_, number, std::move(name), std::string(value), std::string(kind), likely,
                            snippet(line)});
  }

  std::string file_;
  FileKind kind_;
  std::vector<Endpoint>& out_;
};

}  // namespace

util::json::Record to_json(const Endpoint& e) {
  util::json::Record r = util::json::Record::object();
  r["file"] = e.file;
  r["line"] = e.line;
  r["name"] = e.name;
  r["value"] = e.value;
  r["kind"] = e.kind;
  r["likely"] = e.likely;
  r["snippet"] = e.snippet;
  return r;
}

Result<std::vector<Endpoint>> scan(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_regular_file(root / "pubspec.yaml", ec)) return fail("不是 Flutter 项目");
  std::vector<Endpoint> found;
  for (const fs::path& path : candidate_files(root)) {
    if (auto kind = kind_of(lower_name(path.filename().native()))) {
      auto text = util::read_file(path);
      // A file without "://" holds no address; the UTF-8 check can wait.
      if (text && text->find("://") != std::string::npos && util::is_utf8(*text))
        FileScan(util::rel(root, path), *kind, found).run(*text);
    }
    if (found.size() >= ENOUGH) break;
  }
  std::stable_sort(found.begin(), found.end(), [](const Endpoint& a, const Endpoint& b) {
    if (a.likely != b.likely) return a.likely;
    if (a.file != b.file) return a.file < b.file;
    return a.line < b.line;
  });
  return found;
}

}  // namespace endpoints
