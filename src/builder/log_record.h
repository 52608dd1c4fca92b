// The payload of the log events "build:log", "setup:log" and "ai:log",
// {"line":"…","level":"…"}, written straight as compact JSON text.
#pragma once

#include <string>
#include <string_view>

#include "platform/app_handle.h"

namespace builder {

// Appends the record of one line (UTF-8) to `out`; the level is one of
// info, warn, error, step, ok, cmd, stderr, progress.
void append_log_record(std::string& out, std::string_view line, std::string_view level);

// Emits one log line; the record is written into a buffer that the thread
// keeps, and handed over as text the shell need not check.
void emit_log_line(platform::AppHandle& app, std::string_view event, std::string_view line,
                   std::string_view level);

}  // namespace builder
