// Regular expressions: PCRE2 with UTF, Unicode classes and `$` only at the
// very end of the subject (unless the pattern says (?m)). Replacement text is
// always literal; to build one from groups use replace_with.
//
// A search that PCRE2 gives up on (its match limit, the JIT stack, a start
// beyond the subject) is a failure with PCRE2's own message, such as "match
// limit exceeded": no search answers "no match" for a text it did not search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace util {

class Match {
 public:
  Match(std::string_view subject, std::vector<std::size_t> offsets)
      : subject_(subject), offsets_(std::move(offsets)) {}
  std::size_t start() const { return offsets_[0]; }
  std::size_t end() const { return offsets_[1]; }
  std::string_view text() const { return group(0); }
  // Number of groups, the whole match included.
  std::size_t size() const { return offsets_.size() / 2; }
  bool matched(std::size_t i) const;
  std::size_t start(std::size_t i) const { return offsets_[2 * i]; }
  std::size_t end(std::size_t i) const { return offsets_[2 * i + 1]; }
  // The group's text; empty when the group did not take part.
  std::string_view group(std::size_t i) const;

 private:
  std::string_view subject_;
  std::vector<std::size_t> offsets_;
};

class Regex {
 public:
  // Patterns are the program's own: one that does not compile is a
  // programming error and aborts with the pattern and PCRE2's message.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  Regex(Regex&& other) noexcept;

  Result<bool> is_match(std::string_view subject) const;
  // is_match for a value that the program checks (an input, a name, a
  // checksum), worded for its caller: "无法检查「{value}」: {PCRE2's message}".
  Result<bool> accepts(std::string_view value) const;
  Result<std::optional<Match>> find(std::string_view subject, std::size_t from = 0) const;
  // Non-overlapping matches from left to right.
  Result<std::vector<Match>> find_all(std::string_view subject) const;
  // Calls `fn` with each of them until it answers false; a failure of `fn`
  // ends the walk and is its answer.
  Status for_each(std::string_view subject, const std::function<Result<bool>(const Match&)>& fn) const;

  Result<std::string> replace(std::string_view subject, std::string_view literal) const;
  Result<std::string> replace_all(std::string_view subject, std::string_view literal) const;
  Result<std::string> replace_with(std::string_view subject,
                                   const std::function<std::string(const Match&)>& fn, bool all) const;

  // A pattern that matches `text` literally.
  static std::string escape(std::string_view text);

  // PCRE2's match limit for every search of every thread from the next one
  // on; answers the limit it replaces. It bounds what one search may cost,
  // and lets tests make a search give up. PCRE2's own default to start with.
  static std::uint32_t set_match_limit(std::uint32_t limit);

 private:
  Result<std::optional<Match>> match_at(std::string_view subject, std::size_t from, unsigned options) const;
  void* code_ = nullptr;
};

}  // namespace util
