#include "project/gradle_code.h"

#include <algorithm>
#include <array>
#include <vector>

namespace project {

namespace {

// Literals nested in templates nested in literals, and so on: a script that
// nests deeper is no build script; the rest of it counts as a literal.
constexpr std::size_t kMaxNesting = 256;

struct Frame {
  bool code;       // template code (or the script itself), else a string literal
  char quote = 0;  // the literal's quote; "/" for Groovy's slashy strings
  bool triple = false;
  bool raw = false;        // no escapes (Kotlin's """ strings)
  bool dollar = false;     // a Groovy dollar-slashy string, $/…/$
  std::size_t braces = 0;  // open braces of template code
  // Code: whether the last token ends an operand (a slash after it
  // divides), and the brackets open in it, innermost last.
  bool operand = false;
  std::string brackets = {};
};

// Bytes of names and numbers; every byte of a multi-byte character counts.
bool word_byte(char c) {
  auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '_' || c == '$' ||
         b >= 0x80;
}

// Keywords that an expression follows: a slash after them opens a string.
bool expression_keyword(std::string_view word) {
  static constexpr std::array<std::string_view, 5> kWords = {"return", "case", "assert", "throw", "in"};
  return std::ranges::find(kWords, word) != kWords.end();
}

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
  // Comments are blank in the script, "x" in a template's code.
  char comment() const { return top() ? ' ' : 'x'; }

  // Masks the next n bytes with `with`, line feeds kept.
  void hide(std::size_t n, char with) {
    for (std::size_t end = i_ + n; i_ < end; ++i_)
      if (in_[i_] != '\n') out_[i_] = with;
  }
  // Steps over n bytes of code: kept in the script, masked inside a literal.
  void pass(std::size_t n) {
    if (top())
      i_ += n;
    else
      hide(n, 'x');
  }

  // Steps over the n bytes that open a literal; after its end the code has
  // an operand.
  void open_literal(std::size_t n, Frame literal) {
    stack_.back().operand = true;
    pass(n);
    stack_.push_back(std::move(literal));
  }

  void code() {
    Frame& f = stack_.back();
    const char c = in_[i_];
    if (c == '/' && at("//")) {
      std::size_t end = in_.find('\n', i_);
      hide((end == std::string_view::npos ? in_.size() : end) - i_, comment());
    } else if (c == '/' && at("/*")) {
      hide(block_comment_length(), comment());
    } else if (c == '"' || c == '\'') {
      if (at("\"\"\""))
        open_literal(3, {.code = false, .quote = '"', .triple = true, .raw = kotlin_});
      else if (!kotlin_ && at("'''"))
        open_literal(3, {.code = false, .quote = '\'', .triple = true});
      else
        open_literal(1, {.code = false, .quote = c});
    } else if (!kotlin_ && !f.operand && (c == '/' || (c == '$' && at("$/")))) {
      // Groovy: a slash with no operand before it to divide opens a slashy
      // string.
      bool dollar = c == '$';
      open_literal(dollar ? 2 : 1, {.code = false, .quote = '/', .dollar = dollar});
    } else if (c == '}' && !top() && f.braces == 0) {
      hide(1, 'x');  // the end of a template: back in its literal
      stack_.pop_back();
    } else if (word_byte(c)) {
      std::size_t n = 1;
      while (i_ + n < in_.size() && word_byte(in_[i_ + n])) ++n;
      f.operand = !expression_keyword(in_.substr(i_, n));
      pass(n);
    } else if (c == ' ' || c == '\t') {
      pass(std::min(in_.find_first_not_of(" \t", i_), in_.size()) - i_);
    } else if ((c == '+' || c == '-') && i_ + 1 < in_.size() && in_[i_ + 1] == c) {
      f.operand = true;  // ++ and --
      pass(2);
    } else {
      punctuation(f, c);
      pass(1);
    }
  }

  // What a byte of code that is no name, blank, literal or comment does to
  // the operand and the open brackets. A line feed ends a statement, except
  // in parentheses or brackets.
  static void punctuation(Frame& f, char c) {
    switch (c) {
      case '{':
        ++f.braces;
        [[fallthrough]];
      case '(':
      case '[':
        f.brackets.push_back(c);
        f.operand = false;
        break;
      case '}':
        if (f.braces > 0) --f.braces;
        [[fallthrough]];
      case ')':
      case ']':
        if (!f.brackets.empty()) f.brackets.pop_back();
        f.operand = true;
        break;
      case '\n':
        if (f.brackets.empty() || f.brackets.back() == '{') f.operand = false;
        break;
      case '\r':
      case '\f':
        break;
      default:
        f.operand = false;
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

  // The bytes of the closing quote at i_, 0 when none stands there.
  std::size_t closing(const Frame& f) const {
    if (f.dollar) return at("/$") ? 2 : 0;
    if (f.triple) return at(f.quote == '"' ? "\"\"\"" : "'''") ? 3 : 0;
    return in_[i_] == f.quote ? 1 : 0;
  }

  // The bytes of the escape at i_, 0 when none stands there: a backslash and
  // the next byte in quotes (none in raw strings), a backslash before a
  // slash in slashy strings, and "$$" and "$/" in dollar-slashy ones.
  std::size_t escape(const Frame& f) const {
    if (f.quote == '/') return at("\\/") || (f.dollar && (at("$$") || at("$/"))) ? 2 : 0;
    if (in_[i_] != '\\' || f.raw) return 0;
    return i_ + 1 < in_.size() ? 2 : 1;
  }

  void literal() {
    const Frame& f = stack_.back();
    // What can mean nothing here is masked in one go.
    const char meaningful[] = {f.quote, '\n', '\\', '$', '\0'};
    if (std::size_t end = std::min(in_.find_first_of(meaningful, i_), in_.size()); end != i_) {
      hide(end - i_, 'x');
      return;
    }
    const char c = in_[i_];
    if (std::size_t n = closing(f)) {
      stack_.pop_back();
      pass(n);
    } else if (c == '\n' && !f.triple && f.quote != '/') {
      stack_.pop_back();  // left open: it ends with its line
    } else if (std::size_t n = escape(f)) {
      hide(n, 'x');
    } else if (f.quote != '\'' && at("${")) {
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
