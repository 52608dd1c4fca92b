// The command bridge: the page calls a named command with JSON arguments and
// gets a compact JSON result or one message string.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "builder/state.h"
#include "platform/app_handle.h"
#include "platform/call_text.h"
#include "util/json.h"

namespace app {

using util::json::Json;
using util::json::Record;

// One call as the shell hands it over. `resolve` is called exactly once, with
// the result as compact JSON text or the failure message.
struct Call {
  std::string name;
  platform::Arguments args;
  std::shared_ptr<platform::AppHandle> app;
  std::shared_ptr<builder::BuildState> state;
  std::function<void(Result<std::string>)> resolve;
};

// The arguments of one call, read by key. A text anywhere in an argument
// that holds a NUL character fails the call, as a value of the wrong type does.
class Args {
 public:
  Args(const platform::Arguments& args, std::string_view command) : args_(args), command_(command) {}

  template <class T>
  Result<T> get(std::string_view key) const {
    if (auto bad = args_.unreadable.find(key); bad != args_.unreadable.end()) return invalid(key, bad->second);
    const Json& json = args_.values;
    auto it = json.is_object() ? json.find(key) : json.end();
    if (it == json.end())
      return invalid(key, util::fmt("command {} missing required key {}", command_, key));
    if (util::json::depth(*it) > util::json::kMaxDepth)
      return invalid(key, util::json::too_deep(util::json::kMaxDepth));
    // Refused before any command sees it: the system would cut the text at
    // the NUL and act on the rest (make "victim" for "victim\0.jks").
    if (auto place = util::json::nul_place(*it))
      return invalid(
          key, place->empty() ? "文本中含有 NUL 字符" : util::fmt("`{}` 的文本中含有 NUL 字符", *place));
    T value{};
    using util::json::read;  // records declare their reader beside them (found by argument type)
    if (auto s = read(*it, value); !s) return invalid(key, s.error());
    return value;
  }

 private:
  std::unexpected<std::string> invalid(std::string_view key, const std::string& why) const {
    return fail("invalid args `{}` for command `{}`: {}", key, command_, why);
  }
  const platform::Arguments& args_;
  std::string_view command_;
};

struct Context {
  Args args;
  std::shared_ptr<platform::AppHandle> app;
  std::shared_ptr<builder::BuildState> state;
};

struct Command {
  std::string_view name;
  bool at_once;  // runs on the delivering thread instead of the task pool
  Result<Record> (*body)(const Context&);
};

// The command table, in registration order.
const std::vector<Command>& commands();

// Returns false (and rejects the call with "Command {} not found") when the
// name matches no command. A body that throws fails its call with
// "内部错误: {the exception's text}"; the process goes on.
bool dispatch_command(Call call);
// The same over another table (the tests' own commands).
bool dispatch_command(Call call, const std::vector<Command>& table);

}  // namespace app
