#include "builder/log_record.h"

#include "util/json.h"

namespace builder {

void append_log_record(std::string& out, std::string_view line, std::string_view level) {
  out += "{\"line\":";
  util::json::append_string(out, line);
  out += ",\"level\":";
  util::json::append_string(out, level);
  out += '}';
}

void emit_log_line(platform::AppHandle& app, std::string_view event, std::string_view line,
                   std::string_view level) {
  thread_local std::string record;
  record.clear();
  append_log_record(record, line, level);
  (void)app.emit_written(event, record);
  // A very long line does not keep its buffer for the life of the thread.
  if (record.capacity() > 64 * 1024) std::string().swap(record);
}

}  // namespace builder
