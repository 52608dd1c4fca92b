/*
 * Builds one oversized input per reader of the app and writes such inputs to disk. largest_files
 * pairs each reader's file with its size bound, the head, repeated line and tail that fill it, and
 * a callable that makes the app read it. Most callables go through the bridge. The shell profile
 * entry calls setup::persist_env directly. fill then writes a file to exactly its bound without
 * holding it in memory. Most callables capture `bridge` by reference, so the list must not outlive
 * it. Each reads the fixture copy under `dir`, which the caller prepares before calling.
 */
#include "support/largest_files.h"

#include <fstream>

#include "endpoints/walk.h"
#include "project/read.h"
#include "settings/settings.h"
#include "setup/profile.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace test {

using util::json::Json;
using namespace std::chrono_literals;

// `load` parses the whole project and serves most entries. `scan` serves the endpoint entries.
// Each bridge call here is given 60 seconds.
std::vector<LargestFile> largest_files(const fs::path& dir, Bridge& bridge) {
  const fs::path root = dir / "app", home = dir / "home", picture = dir / "logo.png";
  auto load = [&bridge, root] { return bridge.call("load_project", Json{{"path", root.string()}}.dump(), 60s); };
  auto scan = [&bridge, root] {
    return bridge.call("scan_endpoints", Json{{"path", root.string()}}.dump(), 60s);
  };
  // Read before any filling, so the oversized build file ends with the fixture's real
  // configuration, padded ahead of it by lines of 63 spaces.
  const std::string gradle_text = read_text(root / "android/app/build.gradle.kts");
  return {
      {"pubspec.yaml", root / "pubspec.yaml", util::kMaxReadSize, "", "  flutter_lints: ^5.0.0\n",
       "name: big_app\nversion: 2.3.4+5\n", load},
      {"AndroidManifest.xml", root / "android/app/src/main/AndroidManifest.xml", util::kMaxReadSize,
       "<manifest>\n", "        <meta-data android:name=\"k\" android:value=\"v\" />\n",
       "<application android:label=\"Big\"></application></manifest>\n", load},
      {"strings.xml", root / "android/app/src/main/res/values/strings.xml", util::kMaxReadSize,
       "<resources>\n", "    <string name=\"s\">v</string>\n",
       "<string name=\"app_name\">Big</string></resources>\n",
       [load, root] {
         // For this load only, the manifest is swapped for one whose label is @string/app_name, so
         // the label is looked up in strings.xml. The fixture's manifest is written back whether
         // the load succeeded or not.
         const fs::path manifest = root / "android/app/src/main/AndroidManifest.xml";
         const std::string own = read_text(manifest);
         write_text(manifest, "<application android:label=\"@string/app_name\">\n");
         auto r = load();
         write_text(manifest, own);
         return r;
       }},
      {"build.gradle.kts", root / "android/app/build.gradle.kts", project::kMaxBuildFileSize, "signingConfig",
       std::string(63, ' ') + "\n", gradle_text, load},
      {"android/key.properties", root / "android/key.properties", project::kMaxKeyPropertiesSize, "",
       "key{}=value\n", "keyAlias=upload\n", load},
      {"project.pbxproj", root / "ios/Runner.xcodeproj/project.pbxproj", project::kMaxXcodeProjectSize, "",
       "\t\t\t\tPRODUCT_BUNDLE_IDENTIFIER = com.example.app.RunnerTests;\n",
       "PRODUCT_BUNDLE_IDENTIFIER = com.big.app;\nDEVELOPMENT_TEAM = ABCDE12345;\n", load},
      {"Info.plist", root / "ios/Runner/Info.plist", util::kMaxReadSize, "",
       "\t<key>CFBundleName</key>\n\t<string>x</string>\n",
       "<key>CFBundleDisplayName</key><string>Big</string>\n", load},
      {"AppInfo.xcconfig", root / "macos/Runner/Configs/AppInfo.xcconfig", util::kMaxReadSize, "",
       "// The application's settings\n", "PRODUCT_NAME = Big\n", load},
      {"windows/CMakeLists.txt", root / "windows/CMakeLists.txt", util::kMaxReadSize, "",
       "set(CMAKE_CXX_STANDARD 17)\n", "set(BINARY_NAME \"big\")\n", load},
      {"runner/main.cpp", root / "windows/runner/main.cpp", util::kMaxReadSize, "", "  // The window.\n",
       "window.Create(L\"Big\", origin, size);\n", load},
      {"Runner.rc", root / "windows/runner/Runner.rc", util::kMaxReadSize, "",
       "            VALUE \"Comments\", \"x\" \"\\0\"\n", "VALUE \"ProductName\", \"Big\"\n", load},
      {"the app icon", root / "ios/Runner/Assets.xcassets/AppIcon.appiconset/Icon-App-1024x1024@1x.png",
       util::kMaxPictureSize, "", "0123456789abcdef", "", load},
      {"read_image", picture, util::kMaxPictureSize, "", "0123456789abcdef", "",
       [&bridge, picture] {
         // Unlike the project entries, this reads a standalone picture outside the app folder.
         return bridge.call("read_image", Json{{"path", picture.string()}}.dump(), 60s);
       }},
      {"root .env", root / ".env", endpoints::kMaxRootFileSize, "", "API_{}=https://api.example.cn/v1\n", "",
       scan},
      {"lib/*.dart", root / "lib/big.dart", endpoints::kMaxFolderFileSize,
       "const api = String.fromEnvironment('API', ", "defaultValue: 'https://api.example.cn/v1', ", ");\n",
       scan},
      {"settings.json", dir / "data/kelpmoor/settings.json", settings::kMaxFileSize,
       "{\"projectPrefs\":{\"/p\":{", "\"k{}\":0,", "\"end\":1}}}",
       [&bridge] { return bridge.call("get_settings", "{}", 60s); }},
      {"shell profile", home / ".zshrc", setup::kMaxProfileSize,
       "export PATH=\"/usr/bin:$PATH\"\n" + std::string(setup::PROFILE_START) + "\nexport PATH=\"", ":",
       "$PATH\"\n" + std::string(setup::PROFILE_END) + "\n",
       [home]() -> Result<std::string> {
         // HOME and SHELL hold only for this call and are restored by the ScopedEnv destructors.
         // There is no bridge reply, so success yields an empty string.
         ScopedEnv home_env{"HOME", home.string()}, shell{"SHELL", "/bin/zsh"};
         if (auto s = setup::persist_env({{"ANDROID_HOME", "/sdk"}}, {"/sdk/platform-tools"}); !s)
           return std::unexpected(s.error());
         return "";
       }},
  };
}

// Without "{}" in `line`, it is first gathered into a chunk of at least 1 MiB so most writes are
// large, and single lines finish the rest. With "{}", each numbered line is built in turn and
// writing stops at the first that would not fit.
bool fill(const fs::path& p, std::uint64_t size, std::string_view head, std::string_view line,
          std::string_view tail) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  // Example: size 100, head and tail of 10 bytes and a 7-byte line give room 80. The chunk is
  // larger than 80, so 11 lines (77 bytes) are written, then 3 line feeds.
  const std::uint64_t room = size - head.size() - tail.size();
  std::uint64_t used = 0;
  out << head;
  if (line.find("{}") == std::string_view::npos) {
    std::string chunk;
    while (chunk.size() < (1 << 20)) chunk += line;
    for (; used + chunk.size() <= room; used += chunk.size()) out << chunk;
    for (; used + line.size() <= room; used += line.size()) out << line;
  } else {
    for (std::size_t i = 0;; ++i) {
      // Numbered lines grow as the number gains digits (key9 to key10), so each one's size is
      // checked before it is written.
      std::string next = util::replace_all(line, "{}", std::to_string(i));
      if (used + next.size() > room) break;
      out << next;
      used += next.size();
    }
  }
  // Line feeds take up whatever the lines left over, which makes the total exactly `size`.
  out << std::string(room - used, '\n') << tail;
  return out.good();
}

}  // namespace test
