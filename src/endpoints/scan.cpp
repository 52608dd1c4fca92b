// The endpoint scan: finds the addresses in the candidate files line by line.
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <optional>

#include "endpoints/endpoints.h"
#include "endpoints/patterns.h"
#include "endpoints/walk.h"
#include "util/files.h"
#include "util/text.h"

namespace endpoints {

namespace {

constexpr std::size_t ENOUGH = 400;
constexpr std::size_t SNIPPET_CHARS = 160;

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
    if (cp >= 'A' && cp <= 'Z')
      cp += 'a' - 'A';
    else if (cp >= 0x80 && utf8)
      cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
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
  for (std::string_view suffix :
       {".g.dart", ".freezed.dart", ".gr.dart", ".mocks.dart", ".pb.dart", ".config.dart"})
    if (name.ends_with(suffix)) return true;
  return name.starts_with("app_localizations") || name.starts_with("messages_");
}

std::optional<FileKind> kind_of(std::string_view lower) {
  const Patterns& p = patterns();
  if (lower.ends_with(".dart")) {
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

// Group 1 of the first match of `re` in `text`; nothing when there is none.
Result<std::optional<std::string>> group_1(const util::Regex& re, std::string_view text) {
  auto m = re.find(text);
  if (!m) return std::unexpected(m.error());
  if (!*m) return std::nullopt;
  return std::string((*m)->group(1));
}

std::string snippet(std::string_view line) {
  std::string_view t = util::trim(line);
  std::size_t i = 0;
  for (std::size_t n = 0; n < SNIPPET_CHARS && i < t.size(); ++n) util::next_code_point(t, i);
  return std::string(t.substr(0, i));
}

// The setting names of the quoted addresses of one line, taken from the text
// before each opening quote (the prefix) or, when that is blank, from the
// end of the previous non-blank line. Every name pattern ends where the
// prefix ends; searched through the whole prefix, a line would cost its
// length for each of its addresses. Each is searched only where its match can
// lie, so that a line costs its length once:
// - ASSIGN and MAP_KEY hold one ":" or "=", the prefix's last: they lie
//   after the one before it;
// - DEFINE holds no ")": it begins with the first fromEnvironment lookup
//   after the prefix's last ")" (later ones end later), and its tail from
//   "defaultValue" on lies after the last ":" or "=" but one. It matches when
//   that lookup ends before that tail begins.
class LineNames {
 public:
  LineNames(std::string_view line, std::string_view previous)
      : line_(line), previous_(previous), blank_up_to_(line.size() - util::trim_start(line).size()) {}

  // The name for the address whose opening quote is at `quote`; quotes come
  // in ascending order. Sets `define` when the address is the default of a
  // fromEnvironment lookup.
  Result<std::string> name(std::size_t quote, bool& define) {
    const Patterns& p = patterns();
    advance_to(quote);
    define = false;
    std::string_view prefix = line_.substr(0, quote);
    std::string_view tail = prefix.substr(before_last_ == npos ? 0 : before_last_ + 1);
    auto default_key = p.define_default.find(tail);
    if (!default_key) return std::unexpected(default_key.error());
    if (*default_key) {
      if (auto s = look_up(close_ == npos ? 0 : close_ + 1); !s) return std::unexpected(s.error());
      if (lookup_ && lookup_->end() <= tail.data() - line_.data() + (*default_key)->start()) {
        define = true;
        return std::string(lookup_->group(1));
      }
    }
    for (const util::Regex* re : {&p.map_key, &p.assign}) {
      auto name = group_1(*re, tail);
      if (!name) return std::unexpected(name.error());
      if (*name) return std::move(**name);
    }
    if (quote > blank_up_to_) return "";
    auto name = group_1(p.trailing_assign, previous_);
    if (!name) return std::unexpected(name.error());
    return name->value_or("");
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;

  void advance_to(std::size_t quote) {
    for (; seen_ < quote; ++seen_) {
      char c = line_[seen_];
      if (c == ':' || c == '=') {
        before_last_ = last_;
        last_ = seen_;
      } else if (c == ')') {
        close_ = seen_;
      }
    }
  }

  // Puts the first lookup at or after `from` in `lookup_`; `from` only grows.
  Status look_up(std::size_t from) {
    if (!looked_ || (lookup_ && lookup_->start() < from)) {
      auto m = patterns().define_lookup.find(line_, from);
      if (!m) return std::unexpected(m.error());
      lookup_ = std::move(*m);
      looked_ = true;
    }
    return {};
  }

  std::string_view line_, previous_;
  std::size_t blank_up_to_;         // the line's leading white space ends here
  std::size_t seen_ = 0;            // the line is looked at up to here
  std::size_t last_ = npos;         // the last ":" or "=" looked at
  std::size_t before_last_ = npos;  // the one before it
  std::size_t close_ = npos;        // the last ")"
  bool looked_ = false;
  std::optional<util::Match> lookup_;
};

class FileScan {
 public:
  FileScan(std::string file, const FileKind& kind, std::vector<Endpoint>& out)
      : file_(std::move(file)), kind_(kind), out_(out) {}

  // The file's addresses; the first search that gives up ends it.
  Status run(std::string_view text) {
    std::uint64_t number = 0;
    std::string_view previous;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = std::min(text.find('\n', start), text.size());
      std::string_view line = text.substr(start, end - start);
      if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
      start = end + 1;
      ++number;
      std::string_view trimmed = util::trim_start(line);
      // Every address holds "://": lines without it cannot give an entry.
      if (!comment_line(trimmed) && line.find("://") != std::string_view::npos) {
        Status s;
        if (kind_.line_pattern)
          s = line_form(number, line);
        else if (!trimmed.starts_with("import "))
          s = quoted_form(number, line, previous);
        if (!s) return s;
      }
      if (!trimmed.empty()) previous = line;
    }
    return {};
  }

 private:
  Status quoted_form(std::uint64_t number, std::string_view line, std::string_view previous) {
    LineNames names(line, previous);
    return patterns().quoted_url.for_each(line, [&](const util::Match& m) -> Result<bool> {
      std::string_view value = m.matched(1) ? m.group(1) : m.group(2);
      auto taken = reported(value);
      if (!taken) return std::unexpected(taken.error());
      if (!*taken) return true;
      bool define = false;
      auto name = names.name(m.start(), define);
      if (!name) return std::unexpected(name.error());
      if (auto s = add(number, line, std::move(*name), value,
                       define && kind_.kind == "dart" ? "define" : kind_.kind);
          !s)
        return std::unexpected(s.error());
      return true;
    });
  }

  Status line_form(std::uint64_t number, std::string_view line) {
    auto found = kind_.line_pattern->find(line);
    if (!found) return std::unexpected(found.error());
    if (!*found) return {};
    const util::Match& m = **found;
    std::string_view value = m.group(2);
    auto taken = reported(value);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return {};
    return add(number, line, std::string(m.group(1)), value, kind_.kind);
  }

  // Whether an address is reported: not an interpolation, not ignored.
  static Result<bool> reported(std::string_view value) {
    if (value.find('$') != std::string_view::npos) return false;
    auto skip = ignored(value);
    if (!skip) return skip;
    return !*skip;
  }

  Status add(std::uint64_t number, std::string_view line, std::string name, std::string_view value,
             std::string_view kind) {
    auto likely = looks_like_api(name, value);
    if (!likely) return std::unexpected(likely.error());
    // Made once for all the addresses of a line: trimming a long line for
    // each of them would cost its length each time.
    if (snippet_line_ != number) {
      snippet_ = snippet(line);
      snippet_line_ = number;
    }
    out_.push_back(
        Endpoint{file_, number, std::move(name), std::string(value), std::string(kind), *likely, snippet_});
    return {};
  }

  std::string file_;
  std::string snippet_;
  std::uint64_t snippet_line_ = 0;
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
  std::string text;  // one buffer for every file
  walk_candidates(root, [&](const Candidate& c) {
    auto kind = kind_of(lower_name(c.name));
    // A file without "://" holds no address: the UTF-8 check can wait.
    if (kind && read_candidate(c, text) && text.find("://") != std::string::npos && util::is_utf8(text)) {
      const std::size_t before = found.size();
      // A text that PCRE2 gives up searching is passed over whole, as one
      // that cannot be read.
      if (!FileScan(util::rel(root, root / c.folder / c.name), *kind, found).run(text))
        found.erase(found.begin() + static_cast<std::ptrdiff_t>(before), found.end());
    }
    return found.size() < ENOUGH;
  });
  std::stable_sort(found.begin(), found.end(), [](const Endpoint& a, const Endpoint& b) {
    if (a.likely != b.likely) return a.likely;
    if (a.file != b.file) return a.file < b.file;
    return a.line < b.line;
  });
  return found;
}

}  // namespace endpoints
