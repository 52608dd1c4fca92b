// Files that a cloned repository or a shared folder may hold in place of a
// project's own: a sparse file far larger than memory, a named pipe, a link
// to an endless device, a link to a folder, a dangling link. Every reader
// answers at once with its usual read failure, takes no memory to speak of,
// and the app goes on answering. The suite runs under a memory limit, so
// that a reader which reads without end fails it instead of the machine.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "support/harness.h"
#include "support/memory.h"
#include "support/pictures.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

#ifdef __SANITIZE_ADDRESS__
// The sanitizer reserves far more address space than a limit on it would
// allow: its own bounds on memory stand in for one.
extern "C" const char* __asan_default_options() {
  return "hard_rss_limit_mb=3072:max_allocation_size_mb=1024";
}
#endif

namespace {

namespace fs = std::filesystem;
using util::json::Json;
using namespace std::chrono_literals;

constexpr std::uint64_t kSparseSize = std::uint64_t{40} << 30;
const std::string kSparseSizeText = std::to_string(kSparseSize);
const std::string kNotProject = "所选目录不是 Flutter 项目（未找到 pubspec.yaml）";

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
         EXPECT_EQ(r.error(), "无法读取图片: " + refusal(k, "logo.png"));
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

}  // namespace
