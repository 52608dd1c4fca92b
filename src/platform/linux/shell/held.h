// The long strings of the answers the page holds. A record is answered again
// and again with the same quarter of a megabyte in it (a project's icon as a
// data URL on every reload); a long string the page already holds travels as
// the number of its slot instead of being carried, copied and parsed again.
//
// In the script an answer's text is an ASCII string literal. When long string
// values were cut out of it, the text holds "\u0000" and the index of the cut
// in their place, and the answer gains a fourth element, one [slot, fresh]
// per cut in the order of the text: `fresh` is the string (a string literal of
// the script, so the page parses it no more) that the page is to keep in
// `slot` from now on, or null for the one it keeps there.
// Text that holds U+0000 anywhere is never cut, so a placeholder cannot be
// mistaken for a value. The page's memory of the slots ends with the page,
// as this one does (clear on every page load).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::shell::gtk {

class Held {
 public:
  // Bounds of a string worth a slot, as the length of its JSON text with
  // the quotes.
  static constexpr std::size_t kLeast = 64 << 10;
  static constexpr std::size_t kMost = 8 << 20;
  static constexpr std::size_t kSlots = 4;

  // Appends an answer's JSON text to `script` as its string literal and,
  // when long strings were cut out, the list of cuts after a comma.
  void write(std::string& script, std::string_view text);
  void clear();

 private:
  struct Slot {
    std::string text;  // the string's JSON text
    std::uint64_t used = 0;
  };
  std::size_t slot_for(std::string_view string, bool& fresh);

  std::array<Slot, kSlots> slots_;
  std::uint64_t clock_ = 0;
};

}  // namespace platform::shell::gtk
