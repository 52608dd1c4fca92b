// Regular expressions: PCRE2 with UTF, Unicode classes and `$` only at the
// very end of the subject (unless the pattern says (?m)). Replacement text is
// always literal; to build one from groups use replace_with.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  bool is_match(std::string_view subject) const { return find(subject).has_value(); }
  std::optional<Match> find(std::string_view subject, std::size_t from = 0) const;
  // Non-overlapping matches from left to right.
  std::vector<Match> find_all(std::string_view subject) const;
  void for_each(std::string_view subject, const std::function<bool(const Match&)>& fn) const;

  std::string replace(std::string_view subject, std::string_view literal) const;
  std::string replace_all(std::string_view subject, std::string_view literal) const;
  std::string replace_with(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                           bool all) const;

  // A pattern that matches `text` literally.
  static std::string escape(std::string_view text);

 private:
  std::optional<Match> match_at(std::string_view subject, std::size_t from, unsigned options) const;
  void* code_ = nullptr;
};

}  // namespace util
