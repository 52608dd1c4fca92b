// The scan's patterns, compiled once per process on first use and shared
// read-only by every thread afterwards.
#pragma once

#include "util/regex.h"

namespace endpoints {

struct Patterns {
  util::Regex quoted_url{R"re('((?:https?|wss?)://[^'\s]+)'|"((?:https?|wss?)://[^"\s]+)")re"};
  util::Regex not_api_name{
      R"re((?i)privacy|agreement|terms|policy|protocol|help|about|download|share|website|homepage|avatar|image|icon|logo|store|market)re"};
  util::Regex trailing_assign{R"re((\w+)\s*[:=]\s*$)re"};
  util::Regex host{R"re(^[a-z]+://([^/:?#]+)(:\d+)?([^?#]*))re"};
  util::Regex assign{R"re((\w+)\s*[:=][^:=]*$)re"};
  // DEFINE, fromEnvironment\(\s*['"](\w+)['"][^)]*defaultValue\s*:\s*$, by
  // its two ends; between them it takes anything but ")".
  util::Regex define_lookup{R"re(fromEnvironment\(\s*['"](\w+)['"])re"};
  util::Regex define_default{R"re(defaultValue\s*:\s*$)re"};
  util::Regex map_key{R"re(['"]([\w.-]+)['"]\s*:\s*$)re"};
  util::Regex api_name{
      R"re((?i)api|base|host|server|domain|endpoint|gateway|backend|socket|^ws|_ws|wsurl|baseurl|request)re"};
  util::Regex env_line{R"re(^\s*(?:export\s+)?([A-Za-z_][\w.]*)\s*=\s*['"]?((?:https?|wss?)://[^'"\s#]+))re"};
  util::Regex yaml_line{R"re(^\s*([\w.-]+)\s*:\s*['"]?((?:https?|wss?)://[^'"\s#]+))re"};
};

// Function-local static: the first caller compiles, racing callers wait.
inline const Patterns& patterns() {
  static const Patterns p;
  return p;
}

}  // namespace endpoints
