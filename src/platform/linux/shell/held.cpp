#include "platform/linux/shell/held.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "util/json.h"

namespace platform::shell::gtk {

namespace {

// A long string value of an answer: where its JSON text is, and its value
// when the text holds escapes (otherwise the value is the text between the
// quotes).
struct Cut {
  std::size_t begin, end;
  std::optional<std::string> unescaped;
};

// Whether a string's JSON text is that of a string; `unescaped` takes its
// value when the text holds escapes.
bool is_string(std::string_view text, std::optional<std::string>& unescaped) {
  std::string_view inner = text.substr(1, text.size() - 2);
  if (std::ranges::none_of(inner, [](unsigned char c) { return c == '\\' || c < 0x20; })) return true;
  auto parsed = util::json::parse(text, 1);
  if (!parsed || !parsed->is_string()) return false;
  unescaped = std::move(parsed->get_ref<std::string&>());
  return true;
}

// The string values of a JSON text whose JSON text is kLeast to kMost bytes,
// in order. The text is the back end's own; a string that is not one stays
// in it, for the page to refuse as before.
std::vector<Cut> long_values(std::string_view text) {
  std::vector<Cut> found;
  std::size_t begin = 0;
  while ((begin = text.find('"', begin)) != std::string_view::npos) {
    std::size_t end = begin + 1;
    for (;;) {
      end = text.find('"', end);
      if (end == std::string_view::npos) return found;  // not closed
      std::size_t backslashes = 0;
      while (text[end - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) break;
      ++end;
    }
    ++end;
    std::size_t size = end - begin;
    if (size >= Held::kLeast && size <= Held::kMost) {
      std::size_t next = text.find_first_not_of(" \t\r\n", end);
      bool key = next != std::string_view::npos && text[next] == ':';
      std::optional<std::string> unescaped;
      if (!key && is_string(text.substr(begin, size), unescaped)) found.push_back({begin, end, std::move(unescaped)});
    }
    begin = end;
  }
  return found;
}

}  // namespace

std::size_t Held::slot_for(std::string_view string, bool& fresh) {
  std::size_t oldest = 0;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (slots_[i].text == string) {
      slots_[i].used = ++clock_;
      fresh = false;
      return i;
    }
    if (slots_[i].used < slots_[oldest].used) oldest = i;
  }
  slots_[oldest].text.assign(string);
  slots_[oldest].used = ++clock_;
  fresh = true;
  return oldest;
}

void Held::write(std::string& script, std::string_view text) {
  std::vector<Cut> cuts;
  if (text.size() >= kLeast && text.find("\\u0000") == std::string_view::npos) cuts = long_values(text);
  if (cuts.empty()) {
    util::json::append_ascii_string(script, text);
    return;
  }
  std::string rest;
  std::size_t from = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    rest.append(text.substr(from, cuts[i].begin - from));
    rest += "\"\\u0000" + std::to_string(i) + '"';
    from = cuts[i].end;
  }
  rest.append(text.substr(from));
  util::json::append_ascii_string(script, rest);
  script += ",[";
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const Cut& cut = cuts[i];
    std::string_view string = text.substr(cut.begin, cut.end - cut.begin);
    bool fresh;
    std::size_t slot = slot_for(string, fresh);
    script += i ? ",[" : "[";
    script += std::to_string(slot);
    script += ',';
    if (!fresh) script += "null";
    else if (cut.unescaped) util::json::append_ascii_string(script, *cut.unescaped);
    else util::json::append_ascii_string(script, string.substr(1, string.size() - 2));
    script += ']';
  }
  script += ']';
}

void Held::clear() {
  for (Slot& slot : slots_) slot = {};
  clock_ = 0;
}

}  // namespace platform::shell::gtk
