// API addresses in a Flutter project's sources: the scan that finds them and
// the apply that switches them. The scan only reads; the apply checks every
// change before it reads any file, then rewrites each affected file once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace endpoints {

namespace fs = std::filesystem;

// One address found by the scan.
struct Endpoint {
  std::string file;        // relative to the project root, "/" as separator
  std::uint64_t line = 0;  // 1-based
  std::string name;        // the guessed setting name, "" when none
  std::string value;       // the address as written
  std::string kind;        // "dart", "json", "yaml", "env" or "define"
  bool likely = false;     // looks like an API address
  std::string snippet;     // the trimmed line, at most 160 characters
};

// Keys in the order file, line, name, value, kind, likely, snippet.
util::json::Record to_json(const Endpoint& e);

// The project's addresses, likely ones first, then by file and line.
// Fails only with "不是 Flutter 项目" when the root holds no pubspec.yaml. A
// file whose text PCRE2 gives up searching is passed over whole, as one that
// cannot be read.
Result<std::vector<Endpoint>> scan(const fs::path& root);

// Both fail with PCRE2's message where it gives up a search.
Result<bool> looks_like_api(std::string_view name, std::string_view value);
// True when the address is not to be reported (no host, or a well-known
// public domain or one of its sub-domains).
Result<bool> ignored(std::string_view value);

// One requested replacement. JSON keys "file", "line", "old", "new", all
// optional; the array form lists them in that order.
struct Change {
  std::string file;        // relative to the project root, "/" as separator
  std::uint64_t line = 0;  // where `old` is expected; 0 lets the apply search
  std::string old_value;   // "old": the address now in the file
  std::string new_value;   // "new": the address to write

  // The list that undoes `changes`: same files and lines, old and new swapped.
  static std::vector<Change> inverse(const std::vector<Change>& changes);
};

// Reads a Change by the record rules; messages name "struct Change".
Status read(const util::json::Json& j, Change& out);

// Writes the changes into the project's files and answers one summary line
// per change ("{file}:{line}  {old} → {new}"). Every change, and every file
// to write (none may lead out of the project, "写入失败 {path}: 链接指向项目文件夹之外"),
// is checked before any file is read; a failure while writing leaves earlier
// files written. `written`, when given, receives the changes of every file
// written, each with the line that it changed, also when a later file fails.
Result<std::vector<std::string>> apply(const fs::path& root, const std::vector<Change>& changes,
                                       std::vector<Change>* written = nullptr);

// A file that a restore could not put back: why, and the addresses to put
// back by hand, "{file}:{line}  {switched} → {original}" each.
struct Unrestored {
  std::string message;
  std::vector<std::string> by_hand;
};

// Puts back what an apply wrote (its `written`): the inverse, file by file,
// each on its own, so that a file that cannot be written keeps no other one
// switched. Answers the files that stay switched, in file order.
std::vector<Unrestored> restore(const fs::path& root, const std::vector<Change>& written);

}  // namespace endpoints
