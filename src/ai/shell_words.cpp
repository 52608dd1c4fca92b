#include "ai/shell_words.h"

#include <algorithm>
#include <cstring>

namespace ai {

namespace {

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name(std::string_view s) {
  return !s.empty() && is_name_start(s[0]) && std::ranges::all_of(s, is_name_char);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ends_word(char c) { return is_blank(c) || (c != '\0' && std::strchr("\n;&|()<>", c)); }
bool is_special_parameter(char c) { return c != '\0' && std::strchr("@*#?$!-", c); }

constexpr std::string_view kUnbalanced = "命令里的引号没有配对";

class Reader {
 public:
  explicit Reader(std::string_view line) : s_(line) {}

  Result<std::vector<ShellCommand>> read() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (is_blank(c)) {
        end_word();
        ++i_;
      } else if (c == '\n' || c == ';' || c == '&' || c == '|') {
        end_command();
        ++i_;
      } else if (c == '(' || c == ')') {
        return fail("不允许使用括号（子 shell 或函数定义）");
      } else if (c == '<' || c == '>') {
        if (!duplicate_stderr()) return fail("不允许重定向写文件");
      } else if (c == '#' && !in_word_) {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '\'') {
        if (auto s = single_quoted(); !s) return std::unexpected(s.error());
      } else if (c == '"') {
        start();
        ++i_;
        if (auto s = double_quoted(); !s) return std::unexpected(s.error());
      } else if (c == '\\') {
        escaped();
      } else if (c == '`') {
        return fail("不允许使用命令替换");
      } else if (c == '$') {
        if (auto s = dollar(false); !s) return std::unexpected(s.error());
      } else if (c == '~' && !in_word_) {
        tilde();
      } else {
        if (c == '=') equals();
        literal(c, false, false);
        ++i_;
      }
    }
    end_command();
    return std::move(commands_);
  }

 private:
  void start() {
    if (in_word_) return;
    in_word_ = true;
    word_start_ = i_;
  }

  // A character that stands for itself; `quoted` inside quotes, `escaped`
  // after a backslash.
  void literal(char c, bool quoted, bool escaped) {
    start();
    settle_home(c == '/');
    word_.text += c;
    if (escaped) word_.written += '\\';
    word_.written += c;
    if (quoted || escaped) {
      plain_ = false;
      return;
    }
    if (c == '*' || c == '?' || c == '[') word_.pattern = true;
    if (c == '{' || c == '}') word_.braces = true;
  }

  // A word that began with $HOME is a home path when "/" or nothing follows.
  void settle_home(bool slash) {
    if (!pending_home_) return;
    pending_home_ = false;
    if (slash)
      word_.home = true;
    else
      word_.expands = true;
  }

  // The shell replaces `form` by a value: $HOME (as `home`), or any other.
  void expansion(std::string_view form, bool home, bool quoted) {
    start();
    settle_home(false);
    plain_ = false;
    word_.written += form;
    if (home && word_.text.empty() && !word_.expands) {
      pending_home_ = true;
      word_.text += '~';
      return;
    }
    word_.text += form;
    if (home) {
      word_.home_inside = true;
    } else {
      word_.expands = true;
      if (!quoted) word_.splits = true;
    }
  }

  // The first unquoted "=" of a word whose characters so far make a name.
  void equals() {
    if (seen_equals_) return;
    seen_equals_ = true;
    if (!in_word_ || !plain_) return;
    std::string_view name = word_.text;
    if (name.ends_with('+')) name.remove_suffix(1);
    if (is_name(name)) word_.assigns = name;
  }

  void end_word() {
    if (!in_word_) return;
    if (pending_home_) {
      pending_home_ = false;
      word_.home = true;
    }
    word_.raw = s_.substr(word_start_, i_ - word_start_);
    command_.words.push_back(std::move(word_));
    word_ = {};
    in_word_ = false;
    plain_ = true;
    seen_equals_ = false;
  }

  void end_command() {
    end_word();
    if (!command_.words.empty()) commands_.push_back(std::move(command_));
    command_ = {};
  }

  // Only 2>&1 (standard error onto standard output) is let through: the word
  // so far is the 2, and the 1 is a word of its own.
  bool duplicate_stderr() {
    bool two = in_word_ && s_.substr(word_start_, i_ - word_start_) == "2";
    bool form = s_.substr(i_, 3) == ">&1" && (i_ + 3 == s_.size() || ends_word(s_[i_ + 3]));
    if (!two || !form) return false;
    word_ = {};
    in_word_ = false;
    plain_ = true;
    seen_equals_ = false;
    i_ += 3;
    return true;
  }

  Status single_quoted() {
    start();
    std::size_t close = s_.find('\'', i_ + 1);
    if (close == std::string_view::npos) return fail("{}", kUnbalanced);
    for (std::size_t j = i_ + 1; j < close; ++j) literal(s_[j], true, false);
    i_ = close + 1;
    return {};
  }

  // After the opening quote: until the closing one.
  Status double_quoted() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c == '\\' && i_ + 1 < s_.size() && std::strchr("$`\"\\\n", s_[i_ + 1])) {
        if (s_[i_ + 1] != '\n') literal(s_[i_ + 1], true, true);
        i_ += 2;
      } else if (c == '`') {
        return fail("不允许使用命令替换");
      } else if (c == '$') {
        if (auto s = dollar(true); !s) return s;
      } else {
        literal(c, true, false);
        ++i_;
      }
    }
    return fail("{}", kUnbalanced);
  }

  // A backslash outside quotes: the next character stands for itself; before
  // a line feed both go (a continued line); at the very end it stays.
  void escaped() {
    if (i_ + 1 == s_.size()) {
      literal('\\', true, false);
      ++i_;
    } else if (s_[i_ + 1] == '\n') {
      i_ += 2;
    } else {
      literal(s_[i_ + 1], false, true);
      i_ += 2;
    }
  }

  Status dollar(bool quoted) {
    char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
    if (next == '{') return braced(quoted);
    if (next == '(') return fail("不允许使用命令替换");
    if (next == '[') {
      std::size_t close = s_.find(']', i_);
      return fail("不允许使用算术展开 {}",
                  s_.substr(i_, close == std::string_view::npos ? close : close + 1 - i_));
    }
    if (next == '\'' && !quoted) {
      // $'…': backslash escapes of any character.
      std::size_t j = i_ + 2;
      while (j < s_.size() && s_[j] != '\'') j += s_[j] == '\\' ? 2 : 1;
      if (j >= s_.size()) return fail("{}", kUnbalanced);
      expansion(s_.substr(i_, j + 1 - i_), false, true);
      i_ = j + 1;
      return {};
    }
    if (next == '"' && !quoted) {
      // $"…": the text inside goes through a translation table.
      start();
      settle_home(false);
      word_.expands = true;
      plain_ = false;
      ++i_;
      return {};
    }
    if (is_name_start(next)) {
      std::size_t j = i_ + 1;
      while (j < s_.size() && is_name_char(s_[j])) ++j;
      expansion(s_.substr(i_, j - i_), s_.substr(i_ + 1, j - i_ - 1) == "HOME", quoted);
      i_ = j;
      return {};
    }
    if (is_digit(next) || is_special_parameter(next)) {
      expansion(s_.substr(i_, 2), false, quoted);
      i_ += 2;
      return {};
    }
    literal('$', quoted, false);
    ++i_;
    return {};
  }

  // ${NAME} and ${1}, ${@}, …; every operator form is refused: their words
  // are expanded again, and bash evaluates offsets and subscripts as
  // arithmetic, which can run commands.
  Status braced(bool quoted) {
    std::size_t j = i_ + 2;
    int depth = 1;
    for (; j < s_.size(); ++j) {
      if (s_[j] == '\\') {
        ++j;
      } else if (s_[j] == '{') {
        ++depth;
      } else if (s_[j] == '}' && --depth == 0) {
        break;
      }
    }
    if (j >= s_.size()) return fail("命令里的 ${{ 没有配对的 }}");
    std::string_view form = s_.substr(i_, j + 1 - i_);
    std::string_view inside = s_.substr(i_ + 2, j - i_ - 2);
    bool plain = is_name(inside) || (!inside.empty() && std::ranges::all_of(inside, is_digit)) ||
                 (inside.size() == 1 && is_special_parameter(inside[0]));
    if (!plain) return fail("只能用 $NAME 或 ${{NAME}} 形式的变量，不允许 {}", form);
    expansion(form, inside == "HOME", quoted);
    i_ = j + 1;
    return {};
  }

  // ~ at the start of a word: alone or before "/" it is the home folder;
  // ~user, ~+ and ~- are other folders.
  void tilde() {
    std::size_t j = i_ + 1;
    while (j < s_.size() && !ends_word(s_[j]) && !std::strchr("/'\"\\$`", s_[j])) ++j;
    start();
    plain_ = false;
    bool alone = j == i_ + 1 && (j == s_.size() || s_[j] == '/' || ends_word(s_[j]));
    std::string_view form = s_.substr(i_, j - i_);
    word_.text += form;
    word_.written += form;
    if (alone)
      word_.home = true;
    else
      word_.expands = true;
    i_ = j;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<ShellCommand> commands_;
  ShellCommand command_;
  ShellWord word_;
  std::size_t word_start_ = 0;
  bool in_word_ = false;
  bool plain_ = true;  // every character of the word so far unquoted and literal
  bool seen_equals_ = false;
  bool pending_home_ = false;  // the word began with $HOME; what follows decides
};

}  // namespace

Result<std::vector<ShellCommand>> shell_commands(std::string_view line) { return Reader(line).read(); }

}  // namespace ai
