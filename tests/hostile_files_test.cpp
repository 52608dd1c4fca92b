// Files that a cloned repository or a shared folder may hold in place of a
// project's own: a sparse file far larger than memory, a named pipe, a link
// to an endless device, a link to a folder, a dangling link. Every reader
// answers at once with its usual read failure, takes no memory to speak of,
// and the app goes on answering. The suite runs under a memory limit, so
// that a reader which reads without end fails it instead of the machine.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "endpoints/walk.h"
#include "project/read.h"
#include "settings/settings.h"
#include "setup/profile.h"
#include "support/harness.h"
#include "support/memory.h"
#include "support/pictures.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

#ifdef __SANITIZE_ADDRESS__
// The sanitizer reserves far more address space than a limit on it would
// allow: its own bounds on memory stand in for one. Its quarantine keeps
// freed memory resident for a while; kept small, the peaks measured are the
// app's rather than the quarantine's.
extern "C" const char* __asan_default_options() {
  return "hard_rss_limit_mb=3072:max_allocation_size_mb=1024:quarantine_size_mb=16";
}
#endif

namespace {

namespace fs = std::filesystem;
using util::json::Json;
using namespace std::chrono_literals;

constexpr std::uint64_t kSparseSize = std::uint64_t{40} << 30;
const std::string kSparseSizeText = std::to_string(kSparseSize);
const std::string kNotProject = "所选目录不是 Flutter 项目（未找到 pubspec.yaml）";

// What a reader of the largest file it takes may add to the process's peak.
// Under the sanitizer every byte of the heap has an eighth of a byte of
// shadow besides.
#ifdef __SANITIZE_ADDRESS__
constexpr std::uint64_t kRiseKiB = 300 * 1024 * 9 / 8;
#else
constexpr std::uint64_t kRiseKiB = 300 * 1024;
#endif

// One kind of hostile file, made at a path.
struct Kind {
  std::string name;
  std::function<void(const fs::path&)> make;
  std::string refusal;  // what util::read_file says of it, "{name}" for the file's name
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"a sparse file over the bound",
       [](const fs::path& p) {
         std::ofstream(p).put('x');
         fs::resize_file(p, kSparseSize);
       },
       "{name} 过大（" + kSparseSizeText + " 字节），超过读取上限 256 MiB"},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "{name} 不是普通文件（命名管道）"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "{name} 不是普通文件（字符设备）"},
      {"a link to a folder", [](const fs::path& p) { fs::create_directory_symlink(p.parent_path(), p); },
       "{name} 不是普通文件（文件夹）"},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "nowhere", p); },
       "No such file or directory (os error 2)"},
  };
  return k;
}

bool sparse(const Kind& k) { return k.name == kinds()[0].name; }

class HostileFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifndef __SANITIZE_ADDRESS__
    rlimit limit{std::uint64_t{4} << 30, std::uint64_t{4} << 30};
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
#endif
  }

  void SetUp() override {
    fs::copy(test::fixtures() / "kotlin_app", root, fs::copy_options::recursive);
    test::write_text(root / "lib/config.dart", "const baseUrl = 'https://api.example.cn/v1';\n");
    test::write_text(root / ".env", "API_URL=https://api.example.cn/env\n");
    test::write_png(picture, test::gradient(64, 48));
  }

  // The answer of a call, which must come within 2 s and leave the process's
  // peak no more than a few MiB above what it held before.
  Result<std::string> answer(const std::string& name, const Json& args) {
    auto before = test::resident_kib();
    test::reset_peak();
    auto started = std::chrono::steady_clock::now();
    auto r = bridge.call(name, args.dump(), 2s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << name;
    auto peak = test::peak_kib();
    EXPECT_LT(peak, before + 8 * 1024) << name << ": peak " << peak << " KiB, before " << before;
    return r;
  }

  // The app still answers: the untouched fixture loads.
  void still_answering() {
    auto r = bridge.call("load_project", Json{{"path", clean.string()}}.dump(), 30s);
    ASSERT_TRUE(r) << r.error();
  }

  test::TempDir dir;
  fs::path root = dir / "app";
  fs::path clean = test::fixtures() / "kotlin_app";
  fs::path picture = dir / "logo.png";
  test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
  test::Bridge bridge;
};

std::string refusal(const Kind& k, const std::string& name) {
  return util::replace_all(k.refusal, "{name}", name);
}

// Each reader with each kind of file in the place it reads.
TEST_F(HostileFiles, EveryReaderAnswersAtOnce) {
  struct Reader {
    std::string what;
    std::string file;  // relative to the project, or "picture"
    std::function<void(const Kind&, const fs::path&)> check;
  };
  const fs::path gradle = root / "android/app/build.gradle.kts";
  const std::string gradle_text = test::read_text(gradle);
  const std::vector<Reader> readers = {
      {"load_project: pubspec.yaml", "pubspec.yaml",
       [&](const Kind& k, const fs::path& file) {
         auto r = answer("load_project", {{"path", root.string()}});
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error(),
                   sparse(k) ? "读取失败 " + file.string() + ": " + refusal(k, "pubspec.yaml") : kNotProject);
       }},
      {"load_project: AndroidManifest.xml", "android/app/src/main/AndroidManifest.xml",
       [&](const Kind&, const fs::path&) {
         auto r = answer("load_project", {{"path", root.string()}});
         ASSERT_TRUE(r) << r.error();
         EXPECT_EQ(Json::parse(*r)["android"]["label"], "");
       }},
      {"load_project: android/key.properties", "android/key.properties",
       [&](const Kind&, const fs::path&) {
         auto r = answer("load_project", {{"path", root.string()}});
         ASSERT_TRUE(r) << r.error();
         EXPECT_EQ(Json::parse(*r)["android"]["signing"]["keyProperties"], false);
       }},
      {"load_project: the file the loader names", "android/app/key.properties",
       [&](const Kind&, const fs::path&) {
         test::write_text(gradle, "val keystorePropertiesFile = file(\"key.properties\")\n" + gradle_text);
         auto r = answer("load_project", {{"path", root.string()}});
         test::write_text(gradle, gradle_text);
         ASSERT_TRUE(r) << r.error();
         EXPECT_EQ(Json::parse(*r)["android"]["signing"]["keyProperties"], false);
       }},
      {"load_project: the app icon",
       "ios/Runner/Assets.xcassets/AppIcon.appiconset/Icon-App-1024x1024@1x.png",
       [&](const Kind&, const fs::path&) {
         auto r = answer("load_project", {{"path", root.string()}});
         ASSERT_TRUE(r) << r.error();
         EXPECT_TRUE(Json::parse(*r)["icon"].is_null());
       }},
      {"scan_endpoints: the root .env", ".env",
       [&](const Kind&, const fs::path&) {
         auto r = answer("scan_endpoints", {{"path", root.string()}});
         ASSERT_TRUE(r) << r.error();
         auto list = Json::parse(*r);
         ASSERT_EQ(list.size(), 1u) << *r;
         EXPECT_EQ(list[0]["file"], "lib/config.dart");
       }},
      {"project_keystore_info: key.properties", "android/key.properties",
       [&](const Kind&, const fs::path&) {
         EXPECT_EQ(answer("project_keystore_info", {{"path", root.string()}}), "null");
       }},
      {"project_keystore_info: the keystore it names", "android/app/upload.jks",
       [&](const Kind& k, const fs::path& file) {
         test::write_text(root / "android/key.properties", "storeFile=upload.jks\nstorePassword=secret\n");
         auto r = answer("project_keystore_info", {{"path", root.string()}});
         fs::remove(root / "android/key.properties");
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error(), sparse(k) ? "读取失败 " + file.string() + ": " + refusal(k, "upload.jks")
                                        : "签名文件不存在: " + file.string());
       }},
      {"read_image", "picture",
       [&](const Kind&, const fs::path& file) {
         auto r = answer("read_image", {{"path", file.string()}});
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error(), "无法读取图片");
       }},
      {"generate_icons: the source picture", "picture",
       [&](const Kind& k, const fs::path& file) {
         Json options = {{"source", file.string()},
                         {"platforms", {"android", "ios", "macos", "windows", "web"}},
                         {"background", "#ffffff"},
                         {"androidAdaptive", true},
                         {"macRounded", true}};
         auto r = answer("generate_icons", {{"path", root.string()}, {"options", options}});
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error(), "无法读取图片 " + file.string() + ": " + refusal(k, "logo.png"));
       }},
      {"get_settings: the settings file", "settings",
       [&](const Kind&, const fs::path&) {
         auto r = answer("get_settings", Json::object());
         ASSERT_TRUE(r) << r.error();
         EXPECT_EQ(Json::parse(*r)["ai"]["provider"], "deepseek");
       }},
  };
  for (const Reader& reader : readers) {
    for (const Kind& kind : kinds()) {
      SCOPED_TRACE(reader.what + ", " + kind.name);
      fs::path file = reader.file == "picture"    ? picture
                      : reader.file == "settings" ? dir / "data/kelpmoor/settings.json"
                                                  : root / reader.file;
      fs::path saved = dir / "saved";
      bool existed = fs::exists(file);
      if (existed) fs::rename(file, saved);
      fs::create_directories(file.parent_path());
      kind.make(file);
      reader.check(kind, file);
      fs::remove(file);
      if (existed) fs::rename(saved, file);
      still_answering();
      if (HasFatalFailure()) return;
    }
  }
}

// Writes `head`, `line` over and over ("{}" in it numbers the lines from 0),
// line feeds up to the size and `tail`: a file of exactly `size` bytes,
// written in pieces, so that the test itself never holds it.
void fill(const fs::path& p, std::uint64_t size, std::string_view head, std::string_view line,
          std::string_view tail) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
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
      std::string next = util::replace_all(line, "{}", std::to_string(i));
      if (used + next.size() > room) break;
      out << next;
      used += next.size();
    }
  }
  out << std::string(room - used, '\n') << tail;
  ASSERT_TRUE(out.good()) << p;
}

// Each reader with the largest file it takes, made of what costs its parse
// the most: it answers within 5 s, and the process's peak rises by at most
// 300 MiB. The figures are printed.
TEST_F(HostileFiles, EveryReaderCostsAFewTimesItsLargestFile) {
  struct Reader {
    std::string what;
    fs::path file;
    std::uint64_t bound;
    std::string head;
    std::string line;  // repeated to fill the file; "{}" numbers it
    std::string tail;
    std::function<Result<std::string>()> call;
    std::function<void(const std::string&)> check;
  };
  auto load = [&] { return bridge.call("load_project", Json{{"path", root.string()}}.dump(), 60s); };
  auto loaded = [](std::function<void(const Json&)> check) {
    return [check](const std::string& answer) { check(Json::parse(answer)); };
  };
  auto scan = [&] { return bridge.call("scan_endpoints", Json{{"path", root.string()}}.dump(), 60s); };
  const fs::path home = dir / "home";
  const std::string gradle_text = test::read_text(root / "android/app/build.gradle.kts");
  const std::vector<Reader> readers = {
      {"pubspec.yaml", root / "pubspec.yaml", util::kMaxReadSize, "", "  flutter_lints: ^5.0.0\n",
       "name: big_app\nversion: 2.3.4+5\n", load, loaded([](const Json& p) {
         EXPECT_EQ(p["pubName"], "big_app");
         EXPECT_EQ(p["versionName"], "2.3.4");
       })},
      {"AndroidManifest.xml", root / "android/app/src/main/AndroidManifest.xml", util::kMaxReadSize,
       "<manifest>\n", "        <meta-data android:name=\"k\" android:value=\"v\" />\n",
       "<application android:label=\"Big\"></application></manifest>\n", load,
       loaded([](const Json& p) { EXPECT_EQ(p["android"]["label"], "Big"); })},
      {"strings.xml", root / "android/app/src/main/res/values/strings.xml", util::kMaxReadSize,
       "<resources>\n", "    <string name=\"s\">v</string>\n",
       "<string name=\"app_name\">Big</string></resources>\n",
       [&] {
         const fs::path manifest = root / "android/app/src/main/AndroidManifest.xml";
         const std::string own = test::read_text(manifest);
         test::write_text(manifest, "<application android:label=\"@string/app_name\">\n");
         auto r = load();
         test::write_text(manifest, own);
         return r;
       },
       loaded([](const Json& p) { EXPECT_EQ(p["android"]["label"], "Big"); })},
      {"build.gradle.kts", root / "android/app/build.gradle.kts", project::kMaxBuildFileSize, "signingConfig",
       std::string(63, ' ') + "\n", gradle_text, load,
       loaded([](const Json& p) { EXPECT_EQ(p["android"]["applicationId"], "com.example.kotlin_app"); })},
      {"android/key.properties", root / "android/key.properties", project::kMaxKeyPropertiesSize, "",
       "key{}=value\n", "keyAlias=upload\n", load,
       loaded([](const Json& p) { EXPECT_EQ(p["android"]["signing"]["keyAlias"], "upload"); })},
      {"project.pbxproj", root / "ios/Runner.xcodeproj/project.pbxproj", project::kMaxXcodeProjectSize, "",
       "\t\t\t\tPRODUCT_BUNDLE_IDENTIFIER = com.example.app.RunnerTests;\n",
       "PRODUCT_BUNDLE_IDENTIFIER = com.big.app;\nDEVELOPMENT_TEAM = ABCDE12345;\n", load,
       loaded([](const Json& p) {
         EXPECT_EQ(p["ios"]["bundleId"], "com.big.app");
         EXPECT_EQ(p["ios"]["teamId"], "ABCDE12345");
       })},
      {"Info.plist", root / "ios/Runner/Info.plist", util::kMaxReadSize, "",
       "\t<key>CFBundleName</key>\n\t<string>x</string>\n",
       "<key>CFBundleDisplayName</key><string>Big</string>\n", load,
       loaded([](const Json& p) { EXPECT_EQ(p["ios"]["displayName"], "Big"); })},
      {"AppInfo.xcconfig", root / "macos/Runner/Configs/AppInfo.xcconfig", util::kMaxReadSize, "",
       "// The application's settings\n", "PRODUCT_NAME = Big\n", load,
       loaded([](const Json& p) { EXPECT_EQ(p["macos"]["productName"], "Big"); })},
      {"windows/CMakeLists.txt", root / "windows/CMakeLists.txt", util::kMaxReadSize, "",
       "set(CMAKE_CXX_STANDARD 17)\n", "set(BINARY_NAME \"big\")\n", load,
       loaded([](const Json& p) { EXPECT_EQ(p["windows"]["binaryName"], "big"); })},
      {"runner/main.cpp", root / "windows/runner/main.cpp", util::kMaxReadSize, "", "  // The window.\n",
       "window.Create(L\"Big\", origin, size);\n", load,
       loaded([](const Json& p) { EXPECT_EQ(p["windows"]["windowTitle"], "Big"); })},
      {"Runner.rc", root / "windows/runner/Runner.rc", util::kMaxReadSize, "",
       "            VALUE \"Comments\", \"x\" \"\\0\"\n", "VALUE \"ProductName\", \"Big\"\n", load,
       loaded([](const Json& p) { EXPECT_EQ(p["windows"]["productName"], "Big"); })},
      {"the app icon", root / "ios/Runner/Assets.xcassets/AppIcon.appiconset/Icon-App-1024x1024@1x.png",
       util::kMaxPictureSize, "", "0123456789abcdef", "", load, loaded([](const Json& p) {
         EXPECT_TRUE(p["icon"].get<std::string>().starts_with("data:image/png"));
       })},
      {"read_image", picture, util::kMaxPictureSize, "", "0123456789abcdef", "",
       [&] {
         return bridge.call("read_image", Json{{"path", picture.string()}}.dump(), 60s);
       },
       [](const std::string& answer) { EXPECT_TRUE(answer.starts_with("\"data:image/png;base64,")); }},
      {"root .env", root / ".env", endpoints::kMaxRootFileSize, "", "API_{}=https://api.example.cn/v1\n", "",
       scan, [](const std::string& answer) { EXPECT_GE(Json::parse(answer).size(), 25000u); }},
      {"lib/*.dart", root / "lib/big.dart", endpoints::kMaxFolderFileSize,
       "const api = String.fromEnvironment('API', ", "defaultValue: 'https://api.example.cn/v1', ", ");\n",
       scan,
       [](const std::string& answer) {
         std::size_t defines = 0;
         for (const Json& e : Json::parse(answer))
           defines += e["file"] == "lib/big.dart" && e["name"] == "API" && e["kind"] == "define";
         EXPECT_GE(defines, 11000u);
       }},
      {"settings.json", dir / "data/kelpmoor/settings.json", settings::kMaxFileSize,
       "{\"projectPrefs\":{\"/p\":{", "\"k{}\":0,", "\"end\":1}}}",
       [&] { return bridge.call("get_settings", "{}", 60s); },
       [](const std::string& answer) { EXPECT_EQ(Json::parse(answer)["projectPrefs"]["/p"]["end"], 1); }},
      {"shell profile", home / ".zshrc", setup::kMaxProfileSize,
       "export PATH=\"/usr/bin:$PATH\"\n" + std::string(setup::PROFILE_START) + "\nexport PATH=\"", ":",
       "$PATH\"\n" + std::string(setup::PROFILE_END) + "\n",
       [&]() -> Result<std::string> {
         test::ScopedEnv home_env{"HOME", home.string()}, shell{"SHELL", "/bin/zsh"};
         if (auto s = setup::persist_env({{"ANDROID_HOME", "/sdk"}}, {"/sdk/platform-tools"}); !s)
           return std::unexpected(s.error());
         return "";
       },
       [&](const std::string&) {
         EXPECT_TRUE(test::read_text(home / ".zshrc")
                         .starts_with("export PATH=\"/usr/bin:$PATH\"\n" + std::string(setup::PROFILE_START) +
                                      "\nexport ANDROID_HOME=\"/sdk\"\nexport PATH=\"/sdk/platform-tools::"));
       }},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.what);
    fs::path saved = dir / "saved";
    bool existed = fs::exists(r.file);
    if (existed) fs::rename(r.file, saved);
    still_answering();  // before the file is made: the call's own work is measured alone
    fill(r.file, r.bound, r.head, r.line, r.tail);
    ::malloc_trim(0);
    auto before = test::resident_kib();
    test::reset_peak();
    auto started = std::chrono::steady_clock::now();
    auto answer = r.call();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    auto rise = test::peak_kib() - before;
    std::printf("  %-36s %9.3f MiB  %6.2f s  +%6.1f MiB\n", r.what.c_str(), r.bound / 1048576.0, took.count(),
                rise / 1024.0);
    EXPECT_LT(took, 5s);
    EXPECT_LT(rise, kRiseKiB);
    if (answer)
      r.check(*answer);
    else
      ADD_FAILURE() << answer.error();
    fs::remove(r.file);
    if (existed) fs::rename(saved, r.file);
  }
}

}  // namespace
