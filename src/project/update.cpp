/*
 * Builds a ConfigUpdate from JSON, mapping each camelCase key to its field through a record
 * reader.
 */
#include "project/update.h"

namespace project {

Status read(const util::json::Json& j, ConfigUpdate& out) {
  ConfigUpdate u;
  // Fills a fresh value and copies it to `out` only when every field was read, so a failed read
  // leaves `out` as it was.
  auto s = util::json::RecordReader(j, "ConfigUpdate")
               .field("appName", u.app_name)
               .field("versionName", u.version_name)
               .field("buildNumber", u.build_number)
               .field("androidApplicationId", u.android_application_id)
               .field("iosBundleId", u.ios_bundle_id)
               .field("iosTeamId", u.ios_team_id)
               .field("macosBundleId", u.macos_bundle_id)
               .field("windowsBinaryName", u.windows_binary_name)
               .field("companyName", u.company_name)
               .field("copyright", u.copyright)
               .done();
  if (s) out = std::move(u);
  return s;
}

}  // namespace project
