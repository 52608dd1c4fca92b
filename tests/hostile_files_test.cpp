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
#include <ctime>
#include <fstream>
#include <functional>
#include <map>

#include "endpoints/walk.h"
#include "project/read.h"
#include "settings/settings.h"
#include "setup/profile.h"
#include "support/harness.h"
#include "support/largest_files.h"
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

  // The answer of a call, which must come (a reader that waits for the end of
  // a pipe never does) and leave the process's peak no more than a few MiB
  // above what it held before.
  Result<std::string> answer(const std::string& name, const Json& args) {
    auto before = test::resident_kib();
    test::reset_peak();
    auto r = bridge.call(name, args.dump(), 60s);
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

// Processor time of the whole process: the calls run on the dispatcher's threads.
double process_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Each reader with the largest file it takes, made of what costs its parse
// the most: the process's peak rises by at most 300 MiB, and the call's
// processor time grows with the file, not faster: the whole file costs at
// most four times as much per byte as a sixteenth of it, where a parse that
// takes the square of the size would cost sixteen. The figures are printed;
// bench/largest_files times the calls against a plain read of their files.
TEST_F(HostileFiles, EveryReaderCostsAFewTimesItsLargestFile) {
  constexpr std::uint64_t kPart = 16;
  constexpr double kMostPerByte = 4;
  auto loaded = [](std::function<void(const Json&)> check) {
    return [check](const std::string& answer) { check(Json::parse(answer)); };
  };
  const fs::path home = dir / "home";
  const std::map<std::string, std::function<void(const std::string&)>> checks = {
      {"pubspec.yaml", loaded([](const Json& p) {
         EXPECT_EQ(p["pubName"], "big_app");
         EXPECT_EQ(p["versionName"], "2.3.4");
       })},
      {"AndroidManifest.xml", loaded([](const Json& p) { EXPECT_EQ(p["android"]["label"], "Big"); })},
      {"strings.xml", loaded([](const Json& p) { EXPECT_EQ(p["android"]["label"], "Big"); })},
      {"build.gradle.kts",
       loaded([](const Json& p) { EXPECT_EQ(p["android"]["applicationId"], "com.example.kotlin_app"); })},
      {"android/key.properties",
       loaded([](const Json& p) { EXPECT_EQ(p["android"]["signing"]["keyAlias"], "upload"); })},
      {"project.pbxproj", loaded([](const Json& p) {
         EXPECT_EQ(p["ios"]["bundleId"], "com.big.app");
         EXPECT_EQ(p["ios"]["teamId"], "ABCDE12345");
       })},
      {"Info.plist", loaded([](const Json& p) { EXPECT_EQ(p["ios"]["displayName"], "Big"); })},
      {"AppInfo.xcconfig", loaded([](const Json& p) { EXPECT_EQ(p["macos"]["productName"], "Big"); })},
      {"windows/CMakeLists.txt", loaded([](const Json& p) { EXPECT_EQ(p["windows"]["binaryName"], "big"); })},
      {"runner/main.cpp", loaded([](const Json& p) { EXPECT_EQ(p["windows"]["windowTitle"], "Big"); })},
      {"Runner.rc", loaded([](const Json& p) { EXPECT_EQ(p["windows"]["productName"], "Big"); })},
      {"the app icon", loaded([](const Json& p) {
         EXPECT_TRUE(p["icon"].get<std::string>().starts_with("data:image/png"));
       })},
      {"read_image",
       [](const std::string& answer) { EXPECT_TRUE(answer.starts_with("\"data:image/png;base64,")); }},
      {"root .env", [](const std::string& answer) { EXPECT_GE(Json::parse(answer).size(), 25000u); }},
      {"lib/*.dart",
       [](const std::string& answer) {
         std::size_t defines = 0;
         for (const Json& e : Json::parse(answer))
           defines += e["file"] == "lib/big.dart" && e["name"] == "API" && e["kind"] == "define";
         EXPECT_GE(defines, 11000u);
       }},
      {"settings.json",
       [](const std::string& answer) { EXPECT_EQ(Json::parse(answer)["projectPrefs"]["/p"]["end"], 1); }},
      {"shell profile",
       [&](const std::string&) {
         EXPECT_TRUE(test::read_text(home / ".zshrc")
                         .starts_with("export PATH=\"/usr/bin:$PATH\"\n" + std::string(setup::PROFILE_START) +
                                      "\nexport ANDROID_HOME=\"/sdk\"\nexport PATH=\"/sdk/platform-tools::"));
       }},
  };
  for (const test::LargestFile& r : test::largest_files(dir.path(), bridge)) {
    SCOPED_TRACE(r.what);
    fs::path saved = dir / "saved";
    bool existed = fs::exists(r.file);
    if (existed) fs::rename(r.file, saved);
    still_answering();  // before the file is made: the call's own work is measured alone

    ASSERT_TRUE(test::fill(r.file, r.bound / kPart, r.head, r.line, r.tail));
    double started = process_seconds();
    auto part = r.call();
    const double part_seconds = process_seconds() - started;
    ASSERT_TRUE(part) << part.error();

    ASSERT_TRUE(test::fill(r.file, r.bound, r.head, r.line, r.tail));
    ::malloc_trim(0);
    auto before = test::resident_kib();
    test::reset_peak();
    started = process_seconds();
    auto answer = r.call();
    const double whole_seconds = process_seconds() - started;
    auto rise = test::peak_kib() - before;
    std::printf("  %-24s %9.3f MiB  processor %7.3f s, a sixteenth %7.3f s  +%6.1f MiB\n", r.what.c_str(),
                r.bound / 1048576.0, whole_seconds, part_seconds, rise / 1024.0);
    EXPECT_LT(whole_seconds, kMostPerByte * kPart * part_seconds);
    EXPECT_LT(rise, kRiseKiB);
    if (answer)
      checks.at(r.what)(*answer);
    else
      ADD_FAILURE() << answer.error();
    fs::remove(r.file);
    if (existed) fs::rename(saved, r.file);
  }
}

}  // namespace
