#define PCRE2_CODE_UNIT_WIDTH 8
#include "util/regex.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace util {

namespace {

struct MatchEnv {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;
  MatchEnv() {
    context = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    if (context && stack) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~MatchEnv() {
    if (stack) pcre2_jit_stack_free(stack);
    if (context) pcre2_match_context_free(context);
  }
};

pcre2_match_context* match_context() {
  thread_local MatchEnv env;
  return env.context;
}

pcre2_code* as_code(void* p) { return static_cast<pcre2_code*>(p); }

}  // namespace

bool Match::matched(std::size_t i) const {
  return i < size() && offsets_[2 * i] != PCRE2_UNSET;
}

std::string_view Match::group(std::size_t i) const {
  if (!matched(i)) return {};
  return subject_.substr(offsets_[2 * i], offsets_[2 * i + 1] - offsets_[2 * i]);
}

Regex::Regex(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF,
                                   &err, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(err, msg, sizeof msg);
    std::fprintf(stderr, "bad pattern %.*s at %zu: %s\n", static_cast<int>(pattern.size()), pattern.data(),
                 static_cast<std::size_t>(offset), reinterpret_cast<char*>(msg));
    std::abort();
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is missing
  code_ = code;
}

Regex::~Regex() {
  if (code_) pcre2_code_free(as_code(code_));
}

Regex::Regex(Regex&& other) noexcept : code_(other.code_) { other.code_ = nullptr; }

std::optional<Match> Regex::match_at(std::string_view subject, std::size_t from, unsigned options) const {
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(as_code(code_), nullptr);
  int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                       options, md, match_context());
  std::optional<Match> out;
  if (rc > 0) {
    uint32_t pairs = pcre2_get_ovector_count(md);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::vector<std::size_t> offsets(ov, ov + 2 * pairs);
    // Groups beyond the highest one that matched are unset in the vector too.
    for (std::size_t i = 2 * static_cast<std::size_t>(rc); i < offsets.size(); ++i) offsets[i] = PCRE2_UNSET;
    out.emplace(subject, std::move(offsets));
  }
  pcre2_match_data_free(md);
  return out;
}

std::optional<Match> Regex::find(std::string_view subject, std::size_t from) const {
  if (from > subject.size()) return std::nullopt;
  return match_at(subject, from, 0);
}

void Regex::for_each(std::string_view subject, const std::function<bool(const Match&)>& fn) const {
  std::size_t pos = 0;
  bool after_empty = false;
  while (pos <= subject.size()) {
    std::optional<Match> m;
    if (after_empty) {
      m = match_at(subject, pos, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED);
      if (!m) {
        // Step one character and search normally again.
        if (pos >= subject.size()) break;
        ++pos;
        while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
        after_empty = false;
        continue;
      }
    } else {
      m = match_at(subject, pos, 0);
      if (!m) break;
    }
    if (!fn(*m)) return;
    pos = m->end();
    after_empty = m->start() == m->end();
  }
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  for_each(subject, [&](const Match& m) {
    out.push_back(m);
    return true;
  });
  return out;
}

std::string Regex::replace_with(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                                bool all) const {
  std::string out;
  std::size_t last = 0;
  for_each(subject, [&](const Match& m) {
    out.append(subject.substr(last, m.start() - last));
    out += fn(m);
    last = m.end();
    return all;
  });
  out.append(subject.substr(last));
  return out;
}

std::string Regex::replace(std::string_view subject, std::string_view literal) const {
  return replace_with(subject, [&](const Match&) { return std::string(literal); }, false);
}

std::string Regex::replace_all(std::string_view subject, std::string_view literal) const {
  return replace_with(subject, [&](const Match&) { return std::string(literal); }, true);
}

std::string Regex::escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\.+*?()|[]{}^$#&-~ \t\n\r\v\f/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace util
