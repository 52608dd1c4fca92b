#include <gtest/gtest.h>

#include "builder/flutter_args.h"

namespace {

using Args = std::vector<std::string>;

TEST(FlutterArgs, PerTargetAndOption) {
  // Starts from a default-constructed request and lets the case's lambda change only the fields it
  // is about, so every other field keeps its default.
  auto req = [](auto set) {
    builder::BuildRequest r;
    set(r);
    return r;
  };
  struct Case {
    const char* name;
    const char* target;
    builder::BuildRequest request;
    Args want;
  } cases[] = {
      {"worked example",
       "apk",
       req([](auto& r) {
         r.split_per_abi = true;
         r.flavor = " prod ";
         r.obfuscate = true;
         r.dart_defines = "API=x\n# MODE=debug\nMODE=release";
         r.extra_args = "--target-platform android-arm64";
       }),
       {"build", "apk", "--split-per-abi", "--release", "--build-name=1.2.0", "--build-number=7",
        "--flavor=prod", "--obfuscate", "--split-debug-info=build/debug-info/apk", "--dart-define=API=x",
        "--dart-define=MODE=release", "--target-platform", "android-arm64"}},
      {"plain apk", "apk", {}, {"build", "apk", "--release", "--build-name=1.2.0", "--build-number=7"}},
      {"aab with flavour",
       "aab",
       req([](auto& r) { r.flavor = "prod"; }),
       {"build", "appbundle", "--release", "--build-name=1.2.0", "--build-number=7", "--flavor=prod"}},
      {"blank flavour is none",
       "apk",
       req([](auto& r) { r.flavor = " \t "; }),
       {"build", "apk", "--release", "--build-name=1.2.0", "--build-number=7"}},
      {"no flavour for macos",
       "macos",
       req([](auto& r) { r.flavor = "prod"; }),
       {"build", "macos", "--release", "--build-name=1.2.0", "--build-number=7"}},
      {"ipa export method untrimmed",
       "ipa",
       req([](auto& r) { r.ios_export_method = "ad-hoc "; }),
       {"build", "ipa", "--export-method=ad-hoc ", "--release", "--build-name=1.2.0", "--build-number=7"}},
      {"no-codesign wins over export method",
       "ipa",
       req([](auto& r) {
         // With no-codesign set, the export method is not passed at all, while the flavor still
         // applies to ipa.
         r.ios_no_codesign = true;
         r.ios_export_method = "ad-hoc";
         r.flavor = "prod";
       }),
       {"build", "ipa", "--no-codesign", "--release", "--build-name=1.2.0", "--build-number=7",
        "--flavor=prod"}},
      {"defines: comments, blanks, CRLF, no '='",
       "macos",
       req([](auto& r) {
         // Lines are trimmed, CR included. Blank lines, lines starting with '#' and lines with no
         // '=' are dropped, and the inner space of 'a b' survives.
         r.dart_defines = "\r\n  KEY=a b  \r\nKEY\n#KEY=1\n\n   \nLAST=1";
         r.obfuscate = true;
       }),
       {"build", "macos", "--release", "--build-name=1.2.0", "--build-number=7", "--obfuscate",
        "--split-debug-info=build/debug-info/macos", "--dart-define=KEY=a b", "--dart-define=LAST=1"}},
      {"extra args with quotes",
       "aab",
       req([](auto& r) { r.extra_args = "  --name=\"a b\" c ''  "; }),
       {"build", "appbundle", "--release", "--build-name=1.2.0", "--build-number=7", "--name=a b", "c", ""}},
      {"other id builds as itself",
       "linux",
       req([](auto& r) { r.flavor = "prod"; }),
       {"build", "linux", "--release", "--build-name=1.2.0", "--build-number=7"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(builder::flutter_args(c.target, c.request, "1.2.0", "7"), c.want) << c.name;
}

// Known ids map to display names; any other id, such as linux, comes back unchanged.
TEST(Label, KnownTargetsAndOthers) {
  EXPECT_EQ(builder::label("apk"), "Android APK");
  EXPECT_EQ(builder::label("aab"), "Android AAB");
  EXPECT_EQ(builder::label("ipa"), "iOS IPA");
  EXPECT_EQ(builder::label("macos"), "macOS");
  EXPECT_EQ(builder::label("windows"), "Windows");
  EXPECT_EQ(builder::label("linux"), "linux");
}

}  // namespace
