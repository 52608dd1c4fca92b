// The text of one call of the page: `{"cmd": name, "args": {...}}`, with an
// `id` when the page wants its answer as an event of the page bridge. Each
// argument is read on its own, so that a value that cannot be read (text
// holding a lone UTF-16 surrogate, nesting past the JSON depth bound) fails
// only the command that asks for it, with that command's own message.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace platform {

struct Arguments {
  util::json::Json values = util::json::Json::object();  // the arguments that could be read
  std::map<std::string, std::string, std::less<>> unreadable;  // key -> why it could not be read
};

struct CallText {
  std::string cmd;
  std::optional<std::uint64_t> id;
  Arguments args;
};

// The arguments in the text of one JSON object (a key given twice: the last
// one counts). Fails when the text is not an object.
Result<Arguments> read_arguments(std::string_view text);

// One call; fails with "a call needs {cmd, args}" when the text is not an
// object with a text `cmd`, an object (or no) `args` and no `id` but a whole
// number.
Result<CallText> read_call(std::string_view text);

}  // namespace platform
