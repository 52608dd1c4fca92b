// ConfigUpdate: the fields of the project's identity that the user changed.
// Every value is text; an empty (or missing) one leaves that value as it is.
#pragma once

#include <string>

#include "util/json.h"

namespace project {

struct ConfigUpdate {
  std::string app_name;
  std::string version_name;
  std::string build_number;
  std::string android_application_id;
  std::string ios_bundle_id;
  std::string ios_team_id;
  std::string macos_bundle_id;
  std::string windows_binary_name;
  std::string company_name;
  std::string copyright;
};

// An object (missing keys empty, unknown keys ignored) or an array in field order.
Status read(const util::json::Json& j, ConfigUpdate& out);

}  // namespace project
