// Switching addresses: the Change record, its inverse and the apply.
#include <algorithm>
#include <map>
#include <optional>

#include "endpoints/endpoints.h"
#include "util/files.h"
#include "util/project_writer.h"
#include "util/text.h"

namespace endpoints {

Status read(const util::json::Json& j, Change& out) {
  return util::json::RecordReader(j, "Change")
      .field("file", out.file)
      .field("line", out.line)
      .field("old", out.old_value)
      .field("new", out.new_value)
      .done();
}

std::vector<Change> Change::inverse(const std::vector<Change>& changes) {
  std::vector<Change> out;
  out.reserve(changes.size());
  for (const Change& c : changes) out.push_back(Change{c.file, c.line, c.new_value, c.old_value});
  return out;
}

namespace {

bool forbidden_char(char32_t cp) {
  return util::is_space(cp) || cp == '"' || cp == '$' || cp == '\'' || cp == '\\' || cp == '`';
}

Status check(const Change& c) {
  const std::string& addr = c.new_value;
  bool scheme = addr.starts_with("http://") || addr.starts_with("https://") || addr.starts_with("ws://") ||
                addr.starts_with("wss://");
  if (!scheme || addr.size() < 9) return fail("「{}」不是有效地址，需要以 http:// 或 https:// 开头", addr);
  for (std::size_t i = 0; i < addr.size();)
    if (forbidden_char(util::next_code_point(addr, i)))
      return fail("「{}」包含空格、引号或 $ 等不允许的字符", addr);
  fs::path file(c.file);
  bool outside = file.has_root_path();
  for (const fs::path& part : file) outside = outside || part == "..";
  if (outside) return fail("非法文件路径 {}", c.file);
  return {};
}

// Lines each with its own terminator; joined without a separator they give
// the text back byte for byte.
std::vector<std::string> cut_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
    lines.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Index of the line that holds `old`: the requested one, else the only one.
// An empty `old` is found nowhere: every line would hold it.
std::optional<std::size_t> target_line(const std::vector<std::string>& lines, const Change& c) {
  if (c.old_value.empty()) return std::nullopt;
  if (c.line >= 1 && c.line <= lines.size() && lines[c.line - 1].find(c.old_value) != std::string::npos)
    return c.line - 1;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(c.old_value) == std::string::npos) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

// Replaces the first quoted form of `old` that the line holds: single
// quotes, else double quotes, else the bare address. The text is literal.
void replace_in(std::string& line, const Change& c) {
  for (std::string_view quote : {"'", "\"", ""}) {
    std::string from = std::string(quote) + c.old_value + std::string(quote);
    std::size_t at = line.find(from);
    if (at == std::string::npos) continue;
    line.replace(at, from.size(), std::string(quote) + c.new_value + std::string(quote));
    return;
  }
}

std::string summary_line(const Change& c) {
  return util::fmt("{}:{}  {} → {}", c.file, c.line, c.old_value, c.new_value);
}

// Rewrites one file; `done`, when given, receives its changes, each with the
// line it changed, once the file is written.
Result<std::vector<std::string>> apply_file(const util::ProjectWriter& files, const fs::path& root,
                                            const std::string& file,
                                            const std::vector<const Change*>& changes,
                                            std::vector<Change>* done) {
  fs::path path = root / file;
  auto text = util::ctx(util::read_file(path), "读取失败 {}", path);
  if (!text) return std::unexpected(text.error());
  if (!util::is_utf8(*text))
    return util::ctx(Result<std::vector<std::string>>(fail("不是有效的 UTF-8 文本")), "读取失败 {}", path);
  std::vector<std::string> lines = cut_lines(*text);
  std::vector<Change> applied;
  std::vector<std::string> summary;
  for (const Change* c : changes) {
    auto index = target_line(lines, *c);
    if (!index) return fail("{} 里找不到 {}（文件可能已被修改，请重新扫描）", c->file, c->old_value);
    replace_in(lines[*index], *c);
    applied.push_back(Change{c->file, *index + 1, c->old_value, c->new_value});
    summary.push_back(summary_line(applied.back()));
  }
  std::string joined;
  for (const std::string& line : lines) joined += line;
  if (auto s = files.write(path, joined); !s) return std::unexpected(s.error());
  if (done) done->insert(done->end(), applied.begin(), applied.end());
  return summary;
}

}  // namespace

Result<std::vector<std::string>> apply(const fs::path& root, const std::vector<Change>& changes,
                                       std::vector<Change>* written) {
  std::map<std::string, std::vector<const Change*>> by_file;
  for (const Change& c : changes) {
    if (c.old_value == c.new_value) continue;
    if (auto s = check(c); !s) return std::unexpected(s.error());
    by_file[c.file].push_back(&c);
  }
  // No file is written when one of them may not be: a link that leads out of
  // the project, a device.
  const util::ProjectWriter files(root);
  for (const auto& entry : by_file)
    if (auto s = files.check(root / entry.first); !s)
      return fail("写入失败 {}: {}", root / entry.first, s.error());
  std::vector<std::string> summary;
  for (const auto& [file, file_changes] : by_file) {
    auto lines = apply_file(files, root, file, file_changes, written);
    if (!lines) return std::unexpected(lines.error());
    summary.insert(summary.end(), lines->begin(), lines->end());
  }
  return summary;
}

std::vector<Unrestored> restore(const fs::path& root, const std::vector<Change>& written) {
  std::vector<Change> inverse = Change::inverse(written);
  std::vector<Unrestored> left;
  // An apply writes its changes file by file, so each file's stand together.
  for (auto first = inverse.begin(); first != inverse.end();) {
    auto last = std::find_if(first, inverse.end(), [&](const Change& c) { return c.file != first->file; });
    std::vector<Change> one_file(first, last);
    if (auto s = endpoints::apply(root, one_file); !s) {
      Unrestored u{s.error(), {}};
      for (const Change& c : one_file) u.by_hand.push_back(summary_line(c));
      left.push_back(std::move(u));
    }
    first = last;
  }
  return left;
}

}  // namespace endpoints
