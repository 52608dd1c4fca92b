#include "project/gradle_code.h"

#include <cstring>
#include <vector>

namespace project {

namespace {

// Literals nested in templates nested in literals, and so on: a script that
// nests deeper is no build script; the rest of it counts as a literal.
constexpr std::size_t kMaxNesting = 256;

struct Frame {
  bool code;       // template code (or the script itself), else a string literal
  char quote = 0;  // the literal's quote
  bool triple = false;
  bool raw = false;        // no escapes (Kotlin's """ strings)
  std::size_t braces = 0;  // open braces of template code
};

class Masker {
 public:
  Masker(std::string_view script, bool kotlin) : in_(script), out_(script), kotlin_(kotlin) {
    stack_.push_back({true});
  }

  std::string run() {
    while (i_ < in_.size()) {
      if (stack_.size() > kMaxNesting) {
        hide(in_.size() - i_, 'x');
        break;
      }
      if (stack_.back().code)
        code();
      else
        literal();
    }
    return std::move(out_);
  }

 private:
  bool at(std::string_view s) const { return in_.substr(i_).starts_with(s); }
  bool top() const { return stack_.size() == 1; }

  // Masks the next n bytes with `with`, line feeds kept.
  void hide(std::size_t n, char with) {
    const std::size_t end = i_ + n;
    while (i_ < end) {
      const void* lf = std::memchr(in_.data() + i_, '\n', end - i_);
      std::size_t stop = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - in_.data()) : end;
      std::memset(out_.data() + i_, with, stop - i_);
      i_ = stop == end ? end : stop + 1;
    }
  }
  // The bytes from i_ up to the next one of `stops` (or the end), which
  // mean nothing where they stand: passed or masked as a run, not one by one.
  std::size_t plain_run(std::string_view stops) const {
    std::size_t next = in_.find_first_of(stops, i_);
    return (next == std::string_view::npos ? in_.size() : next) - i_;
  }
  // Steps over n bytes of code: kept in the script, masked inside a literal.
  void pass(std::size_t n) {
    if (top())
      i_ += n;
    else
      hide(n, 'x');
  }

  void open_literal(char quote, bool triple) {
    std::size_t n = triple ? 3 : 1;
    pass(n);
    stack_.push_back({false, quote, triple, triple && quote == '"' && kotlin_});
  }

  void code() {
    Frame& f = stack_.back();
    char comment = top() ? ' ' : 'x';
    // Only a comment, a literal or (in a template) a brace begins here.
    if (std::size_t n = plain_run(top() ? "/\"'" : "/\"'{}")) {
      pass(n);
    } else if (at("//")) {
      std::size_t end = in_.find('\n', i_);
      hide((end == std::string_view::npos ? in_.size() : end) - i_, comment);
    } else if (at("/*")) {
      hide(block_comment_length(), comment);
    } else if (at("\"\"\"")) {
      open_literal('"', true);
    } else if (!kotlin_ && at("'''")) {
      open_literal('\'', true);
    } else if (in_[i_] == '"' || in_[i_] == '\'') {
      open_literal(in_[i_], false);
    } else if (in_[i_] == '}' && !top() && f.braces == 0) {
      hide(1, 'x');  // the end of a template: back in its literal
      stack_.pop_back();
    } else {
      if (in_[i_] == '{') ++f.braces;
      if (in_[i_] == '}' && f.braces > 0) --f.braces;
      pass(1);
    }
  }

  // The length of the block comment at i_: to its first "*/" in Groovy, to
  // the one that closes it in Kotlin, where they nest; to the end when open.
  std::size_t block_comment_length() const {
    std::size_t depth = 0;
    for (std::size_t j = i_; j + 1 < in_.size(); ++j) {
      if (in_[j] == '/' && in_[j + 1] == '*' && (depth == 0 || kotlin_)) {
        ++depth;
        ++j;
      } else if (in_[j] == '*' && in_[j + 1] == '/') {
        if (--depth == 0) return j + 2 - i_;
        ++j;
      }
    }
    return in_.size() - i_;
  }

  void literal() {
    const Frame f = stack_.back();
    const char c = in_[i_];
    // Only the quote, a line feed, an escape or a template ends a run.
    const char stops[] = {f.quote, '\n', '\\', '$', '\0'};
    bool closes = f.triple ? at(std::string(3, f.quote)) : c == f.quote;
    if (std::size_t n = plain_run(stops)) {
      hide(n, 'x');
    } else if (closes) {
      stack_.pop_back();
      pass(f.triple ? 3 : 1);
    } else if (c == '\n' && !f.triple) {
      stack_.pop_back();  // left open: it ends with its line
    } else if (c == '\\' && !f.raw) {
      hide(i_ + 1 < in_.size() ? 2 : 1, 'x');
    } else if (c == '$' && f.quote == '"' && at("${")) {
      hide(2, 'x');
      stack_.push_back({true});
    } else {
      hide(1, 'x');
    }
  }

  std::string_view in_;
  std::string out_;
  bool kotlin_;
  std::size_t i_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace

std::string gradle_code(std::string_view script, bool kotlin) { return Masker(script, kotlin).run(); }

}  // namespace project
