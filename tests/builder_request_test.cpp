/*
 * Tests builder::read, which fills a BuildRequest from JSON. The JSON may be an object keyed by
 * camelCase names or an array of the same values in field order, and endpoint changes may likewise
 * be objects or arrays. A successful read replaces the whole request, so absent keys fall back to
 * their defaults.
 */
#include <gtest/gtest.h>

#include "builder/request.h"

namespace {

using util::json::Json;

TEST(BuildRequest, DefaultsAndBothForms) {
  builder::BuildRequest r;
  r.clean = true;  // replaced whole by a successful read
  ASSERT_TRUE(builder::read(Json::object(), r));
  EXPECT_EQ(r.project_path, "");
  EXPECT_TRUE(r.targets.empty());
  EXPECT_FALSE(r.clean || r.pub_get || r.split_per_abi || r.obfuscate || r.ios_no_codesign || r.mac_dmg ||
               r.win_zip || r.restore_endpoints);
  for (const auto* t : {&r.flavor, &r.build_name, &r.build_number, &r.dart_defines, &r.extra_args,
                        &r.ios_export_method, &r.output_dir})
    EXPECT_EQ(*t, "");
  EXPECT_TRUE(r.endpoint_changes.empty());

  // The array form lists the values in the order of the object form's keys. Its endpoint change is
  // itself an array of file, line, old and new.
  Json values = Json::parse(R"([" /p ", ["apk", "ipa"], true, true, true, true, "prod", "2.0", "3", "A=1",
      "--x", "ad-hoc", true, true, true, "/out", [["lib/a.dart", 2, "http://a", "http://b"]], true])");
  Json object =
      Json::parse(R"({"projectPath": " /p ", "targets": ["apk", "ipa"], "clean": true, "pubGet": true,
      "splitPerAbi": true, "obfuscate": true, "flavor": "prod", "buildName": "2.0", "buildNumber": "3",
      "dartDefines": "A=1", "extraArgs": "--x", "iosExportMethod": "ad-hoc", "iosNoCodesign": true,
      "macDmg": true, "winZip": true, "outputDir": "/out",
      "endpointChanges": [{"file": "lib/a.dart", "line": 2, "old": "http://a", "new": "http://b"}],
      "restoreEndpoints": true, "later": null})");
  // The object's unknown key 'later', even with a null value, does not make the read fail.
  for (const Json& j : {values, object}) {
    builder::BuildRequest v;
    ASSERT_TRUE(builder::read(j, v)) << j.dump();
    EXPECT_EQ(v.project_path, " /p ");  // not trimmed
    EXPECT_EQ(v.targets, (std::vector<std::string>{"apk", "ipa"}));
    EXPECT_TRUE(v.clean && v.pub_get && v.split_per_abi && v.obfuscate && v.ios_no_codesign && v.mac_dmg &&
                v.win_zip && v.restore_endpoints);
    EXPECT_EQ(v.flavor + v.build_name + v.build_number + v.dart_defines + v.extra_args + v.ios_export_method +
                  v.output_dir,
              "prod2.03A=1--xad-hoc/out");
    ASSERT_EQ(v.endpoint_changes.size(), 1u);
    EXPECT_EQ(v.endpoint_changes[0].file, "lib/a.dart");
    EXPECT_EQ(v.endpoint_changes[0].line, 2u);
    EXPECT_EQ(v.endpoint_changes[0].new_value, "http://b");
  }
}

TEST(BuildRequest, NullIsAWrongTypeForEveryKey) {
  const char* keys[] = {"projectPath", "targets",         "clean",           "pubGet",      "splitPerAbi",
                        "obfuscate",   "flavor",          "buildName",       "buildNumber", "dartDefines",
                        "extraArgs",   "iosExportMethod", "iosNoCodesign",   "macDmg",      "winZip",
                        "outputDir",   "endpointChanges", "restoreEndpoints"};
  for (const char* key : keys) {
    builder::BuildRequest r;
    // Null for any known key fails with a type error instead of taking the default.
    auto s = builder::read(Json{{key, nullptr}}, r);
    ASSERT_FALSE(s) << key;
    EXPECT_TRUE(s.error().starts_with("invalid type: null, expected ")) << s.error();
  }
  builder::BuildRequest r;
  // A negative line number fails as an invalid value rather than as an invalid type.
  EXPECT_EQ(builder::read(Json::parse(R"({"endpointChanges": [{"line": -1}]})"), r).error().substr(0, 12),
            "invalid valu");
}

}  // namespace
