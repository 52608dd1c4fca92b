// The chat client: one POST of OpenAI-style chat completions to the
// configured service, answered with the text of the first choice, and the
// connection test of the settings view. The API key travels only in the
// Authorization header; no message carries it.
#pragma once

#include <cstddef>
#include <string>

#include "settings/settings.h"
#include "util/json.h"
#include "util/result.h"

namespace ai {

// The most of a reply's body that is read: no real answer comes near it. A
// reply that announces or sends more is cut off there.
inline constexpr std::size_t kMaxReplySize = 8 << 20;

// The most of a refusal's detail (the service's explanation or the body)
// that a message quotes, in bytes of UTF-8.
inline constexpr std::size_t kMaxDetailSize = 2048;

// Sends `messages` (a JSON list of {role, content}) to "{base URL}/chat/completions"
// and returns the first choice's message content unchanged. `json_mode` adds
// response_format {"type":"json_object"}; `timeout_seconds` bounds the whole
// exchange. Redirects are followed five times at most, to http and https
// only; the key goes to the base URL's own origin only. Blocking; logs
// nothing.
Result<std::string> chat(const settings::AiSettings& ai, const util::json::Json& messages, bool json_mode,
                         int timeout_seconds);

// Loads the settings and asks for a one-line answer (30 seconds at most):
// "{model}：{trimmed answer}".
Result<std::string> test_connection();

}  // namespace ai
