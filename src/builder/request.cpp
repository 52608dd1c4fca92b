/*
 * Fills a `BuildRequest` from the page's JSON by mapping each camel-case key to its field through
 * one record reader.
 */
#include "builder/request.h"

namespace builder {

Status read(const util::json::Json& j, BuildRequest& r) {
  BuildRequest v;
  auto s = util::json::RecordReader(j, "BuildRequest")
               .field("projectPath", v.project_path)
               .field("targets", v.targets)
               .field("clean", v.clean)
               .field("pubGet", v.pub_get)
               .field("splitPerAbi", v.split_per_abi)
               .field("obfuscate", v.obfuscate)
               .field("flavor", v.flavor)
               .field("buildName", v.build_name)
               .field("buildNumber", v.build_number)
               .field("dartDefines", v.dart_defines)
               .field("extraArgs", v.extra_args)
               .field("iosExportMethod", v.ios_export_method)
               .field("iosNoCodesign", v.ios_no_codesign)
               .field("macDmg", v.mac_dmg)
               .field("winZip", v.win_zip)
               .field("outputDir", v.output_dir)
               .field("endpointChanges", v.endpoint_changes)
               .field("restoreEndpoints", v.restore_endpoints)
               .done();
  // Fields are read into a fresh value and moved into `r` only after every field succeeded, so a
  // failed read leaves the caller's request untouched.
  if (!s) return s;
  r = std::move(v);
  return {};
}

}  // namespace builder
