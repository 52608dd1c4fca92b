// Wraps PCRE2 for UTF-8 patterns and subjects. Each pattern is compiled once, JIT-compiled where
// possible, and held as an opaque pointer. Every search goes through match_at with fresh match
// data and the calling thread's match context, which picks up the process-wide limit before each
// search. for_each walks the non-overlapping matches, and find_all and the replace functions are
// built on it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "util/regex.h"

#include <pcre2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace util {

namespace {

std::uint32_t default_match_limit() {
  std::uint32_t limit = 0;
  pcre2_config(PCRE2_CONFIG_MATCHLIMIT, &limit);
  return limit;
}

std::atomic<std::uint32_t>& match_limit() {
  // A function-local static, so the atomic is initialized once, on first use, whatever the order
  // of static initialization.
  static std::atomic<std::uint32_t> limit{default_match_limit()};
  return limit;
}

// One match context per thread, each thread's made on its first search; the
// match limit is brought up to date before each search.
struct MatchEnv {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;
  std::uint32_t limit = default_match_limit();  // the one a new context has, then the one set in it
  MatchEnv() {
    context = pcre2_match_context_create(nullptr);
    // The JIT stack starts at 32 KiB and may grow to 8 MiB; it is assigned only when both objects
    // were created.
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
  // A relaxed load is enough because only the value is used; a changed limit reaches each thread
  // on its next search. A thread whose context could not be made passes null, which gives PCRE2's
  // defaults.
  std::uint32_t limit = match_limit().load(std::memory_order_relaxed);
  if (env.context && env.limit != limit) {
    pcre2_set_match_limit(env.context, limit);
    env.limit = limit;
  }
  return env.context;
}

std::string error_text(int code) {
  PCRE2_UCHAR msg[256];
  pcre2_get_error_message(code, msg, sizeof msg);
  return reinterpret_cast<char*>(msg);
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
    std::fprintf(stderr, "bad pattern %.*s at %zu: %s\n", static_cast<int>(pattern.size()), pattern.data(),
                 static_cast<std::size_t>(offset), error_text(err).c_str());
    std::abort();
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is missing
  code_ = code;
}

Regex::~Regex() {
  if (code_) pcre2_code_free(as_code(code_));
}

Regex::Regex(Regex&& other) noexcept : code_(other.code_) { other.code_ = nullptr; }

Result<std::optional<Match>> Regex::match_at(std::string_view subject, std::size_t from,
                                             unsigned options) const {
  // The match data is sized from the pattern and freed below on every path. A Match copies the
  // offsets but keeps only a view of the subject, so the subject must outlive it.
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(as_code(code_), nullptr);
  int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                       options, md, match_context());
  Result<std::optional<Match>> out = std::nullopt;
  if (rc > 0) {
    uint32_t pairs = pcre2_get_ovector_count(md);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    // For a pattern with three groups the vector has 8 offsets; when rc is 2, entries 4 to 7 are
    // reset below.
    std::vector<std::size_t> offsets(ov, ov + 2 * pairs);
    // Groups beyond the highest one that matched are unset in the vector too.
    for (std::size_t i = 2 * static_cast<std::size_t>(rc); i < offsets.size(); ++i) offsets[i] = PCRE2_UNSET;
    out->emplace(subject, std::move(offsets));
  } else if (rc != PCRE2_ERROR_NOMATCH) {
    out = fail("{}", error_text(rc));
  }
  pcre2_match_data_free(md);
  return out;
}

Result<bool> Regex::is_match(std::string_view subject) const {
  auto m = find(subject);
  if (!m) return std::unexpected(m.error());
  return m->has_value();
}

Result<bool> Regex::accepts(std::string_view value) const {
  return ctx(is_match(value), "无法检查「{}」", value);
}

Result<std::optional<Match>> Regex::find(std::string_view subject, std::size_t from) const {
  return match_at(subject, from, 0);
}

Status Regex::for_each(std::string_view subject, const std::function<Result<bool>(const Match&)>& fn) const {
  std::size_t pos = 0;
  bool after_empty = false;
  // The condition is <= so that an empty match at the very end of the subject is still found.
  while (pos <= subject.size()) {
    // After an empty match the same position is retried anchored and non-empty, so the walk
    // neither repeats that match nor loops on it. For x* on "ab" this yields empty matches at 0, 1
    // and 2.
    auto m = match_at(subject, pos, after_empty ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0);
    if (!m) return std::unexpected(m.error());
    if (!*m) {
      if (!after_empty) break;
      // Step one character and search normally again.
      if (pos >= subject.size()) break;
      // Continuation bytes (10xxxxxx) are skipped, so the next search starts on a character
      // boundary.
      ++pos;
      while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
      after_empty = false;
      continue;
    }
    auto more = fn(**m);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    pos = (*m)->end();
    after_empty = (*m)->start() == (*m)->end();
  }
  return {};
}

Result<std::vector<Match>> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  auto s = for_each(subject, [&](const Match& m) {
    out.push_back(m);
    return true;
  });
  if (!s) return std::unexpected(s.error());
  return out;
}

Result<std::string> Regex::replace_with(std::string_view subject,
                                        const std::function<std::string(const Match&)>& fn, bool all) const {
  std::string out;
  std::size_t last = 0;
  // last is the end of the previous match, and the text between matches is copied unchanged.
  // Returning all from the callback stops the walk after the first match when all is false. For a+
  // on "baab" with "-", replace_all gives "b-b".
  auto s = for_each(subject, [&](const Match& m) {
    out.append(subject.substr(last, m.start() - last));
    out += fn(m);
    last = m.end();
    return all;
  });
  if (!s) return std::unexpected(s.error());
  out.append(subject.substr(last));
  return out;
}

Result<std::string> Regex::replace(std::string_view subject, std::string_view literal) const {
  return replace_with(subject, [&](const Match&) { return std::string(literal); }, false);
}

Result<std::string> Regex::replace_all(std::string_view subject, std::string_view literal) const {
  return replace_with(subject, [&](const Match&) { return std::string(literal); }, true);
}

std::uint32_t Regex::set_match_limit(std::uint32_t limit) { return match_limit().exchange(limit); }

std::string Regex::escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each character of the set gets a backslash. White space and # are in the set, so the result
    // stays literal under (?x) too. Other bytes, UTF-8 sequences included, are copied as they are.
    if (std::string_view("\\.+*?()|[]{}^$#&-~ \t\n\r\v\f/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace util
