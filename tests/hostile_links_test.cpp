// Projects as they arrive from a clone or a shared folder, with symbolic
// links: every command that writes into a project, for each kind of link on
// the way of a file it writes. A link that leads out of the project refuses
// the command before any file is written, and nothing outside changes; a
// link to a device node leaves the node a node; a link that stays inside
// keeps working. The node and the inside file stand beside the file, in
// "nodes/" and "shared/".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <functional>
#include <map>

#include "signing/keystore.h"
#include "support/build_fixture.h"
#include "support/pictures.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using util::json::Json;

const std::string kOut = "链接指向项目文件夹之外";

struct Outcome {
  bool ok = false;
  std::string text;  // the answer, the failure, or a build's log lines
};

// A command that writes into the project, with the project files it writes.
struct Writer {
  std::string what;
  std::string verb;  // how its messages begin
  std::vector<std::string> targets;
  std::function<void(const fs::path& project)> prepare;
  std::function<Outcome(const fs::path& project)> run;
  bool restores = false;  // leaves a file it changed as it was (a build's switch)
  // A refusal of its own for a target that is a link out, in place of the
  // writer's "{verb} {path}: 链接指向项目文件夹之外".
  std::map<std::string, std::string> own_refusal = {};
};

enum class Link { file_out, folder_out, android_out, device, inside };

struct Kind {
  Link link;
  std::string name;
};

const Kind kKinds[] = {
    {Link::file_out, "the file a link out"},     {Link::folder_out, "a folder on the way a link out"},
    {Link::android_out, "android/ a link out"},  {Link::device, "the file a link to a device node"},
    {Link::inside, "a link inside the project"},
};

Outcome outcome(const Result<std::string>& r) { return r ? Outcome{true, *r} : Outcome{false, r.error()}; }

class HostileLinks : public test::BuildFixture {
 protected:
  static void SetUpTestSuite() {
    keys_ = new test::TempDir();
    signing::KeystoreRequest r{
        (*keys_ / "upload.jks").string(), "upload", "secret", 1, "JKS", "Dev", "", "", "", "", ""};
    auto made = signing::generate(r);
    ASSERT_TRUE(made) << made.error();
  }
  static void TearDownTestSuite() { delete keys_; }
  static test::TempDir* keys_;

  // Where the link of `kind` goes for `target`, or nothing when the kind
  // does not apply to it: the part of the project that moves out (or into
  // "shared/"), made a link in its old place.
  static std::optional<fs::path> moved(Link link, const fs::path& target) {
    switch (link) {
      case Link::folder_out:
        if (!target.has_parent_path()) return std::nullopt;
        return target.parent_path();
      case Link::android_out:
        if (*target.begin() != "android") return std::nullopt;
        return fs::path("android");
      default:
        return target;
    }
  }

  // Runs the writer once for `target` with a link of `kind`, in a fresh
  // project beside a folder of outside files.
  void run_case(const Writer& w, const std::string& target, const Kind& kind, int n) {
    auto part = moved(kind.link, target);
    if (!part) return;
    SCOPED_TRACE(w.what + ": " + target + ", " + kind.name);
    const fs::path top = work / std::to_string(n);
    const fs::path project = top / "app", outside = top / "outside";
    fs::create_directories(top);
    fs::copy(test::fixtures() / "kotlin_app", project, fs::copy_options::recursive);
    fs::create_directories(outside);
    w.prepare(project);
    for (const std::string& t : w.targets)
      if (!fs::exists(project / t)) test::write_text(project / t, "placeholder\n");

    const fs::path file = project / target;
    const fs::path node = file.parent_path() / "nodes/null";
    const fs::path shared = file.parent_path() / "shared" / file.filename();
    std::string before = test::read_text(file);
    switch (kind.link) {
      case Link::device:
        fs::create_directories(node.parent_path());
        ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0)
            << "mknod: " << std::strerror(errno);
        fs::remove(file);
        fs::create_symlink("nodes/null", file);
        break;
      case Link::inside:
        test::write_text(shared, before);
        fs::remove(file);
        fs::create_symlink("shared" / file.filename(), file);
        break;
      default:
        fs::create_directories((outside / *part).parent_path());
        fs::rename(project / *part, outside / *part);
        fs::create_symlink(outside / *part, project / *part);
    }
    const auto outside_before = test::tree(outside);
    const auto project_before = test::tree(project);

    Outcome got = w.run(project);

    EXPECT_EQ(test::tree(outside), outside_before) << "outside changed";
    switch (kind.link) {
      case Link::file_out:
        EXPECT_FALSE(got.ok);
        EXPECT_NE(got.text.find(w.own_refusal.contains(target) ? w.own_refusal.at(target)
                                                               : util::fmt("{} {}: {}", w.verb, file, kOut)),
                  std::string::npos)
            << got.text;
        EXPECT_EQ(test::tree(project), project_before) << "a file was written";
        break;
      case Link::folder_out:
      case Link::android_out:
        // The first file the command would write through the link names it.
        EXPECT_FALSE(got.ok);
        EXPECT_NE(got.text.find(util::fmt("{} {}/", w.verb, project / *part)), std::string::npos) << got.text;
        EXPECT_NE(got.text.find(": " + kOut), std::string::npos) << got.text;
        EXPECT_EQ(test::tree(project), project_before) << "a file was written";
        break;
      case Link::device: {
        struct stat st {};
        ASSERT_EQ(::lstat(node.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the node was replaced";
        EXPECT_TRUE(fs::is_symlink(file));
        break;
      }
      case Link::inside:
        EXPECT_TRUE(got.ok) << got.text;
        EXPECT_TRUE(fs::is_symlink(file)) << "the link was replaced";
        if (w.restores)
          EXPECT_EQ(test::read_text(shared), before);
        else
          EXPECT_NE(test::read_text(shared), before) << "not written through the link";
        break;
    }
  }

  void run_table(const Writer& w) {
    for (const std::string& target : w.targets)
      for (const Kind& kind : kKinds) {
        run_case(w, target, kind, ++cases_);
        if (HasFatalFailure()) return;
      }
  }

  int cases_ = 0;

  Outcome call(const std::string& name, const Json& args) { return outcome(b.call(name, args.dump())); }

  void write_sources(const fs::path& project) {
    test::write_text(project / "lib/api.dart", "const api = 'https://api.example.com';\n");
    test::write_text(project / ".env", "API_URL=https://env.example.com\n");
  }
  Json changes() {
    return Json::array({{"lib/api.dart", 1, "https://api.example.com", "https://api2.example.com"},
                        {".env", 1, "https://env.example.com", "https://env2.example.com"}});
  }
};

test::TempDir* HostileLinks::keys_ = nullptr;

TEST_F(HostileLinks, SaveProjectConfig) {
  const Json update = test::full_update();
  auto save = [&](const fs::path& p) {
    return call("save_project_config", {{"path", p.string()}, {"update", update}});
  };
  run_table({"save_project_config",
             "写入失败",
             {"pubspec.yaml", "android/app/build.gradle.kts", "android/app/src/main/AndroidManifest.xml",
              "ios/Runner/Info.plist", "ios/Runner.xcodeproj/project.pbxproj",
              "macos/Runner/Configs/AppInfo.xcconfig", "macos/Runner.xcodeproj/project.pbxproj",
              "windows/CMakeLists.txt", "windows/runner/main.cpp", "windows/runner/Runner.rc"},
             [](const fs::path&) {},
             save});
  // The app name in a string resource.
  run_table({"save_project_config",
             "写入失败",
             {"android/app/src/main/res/values/strings.xml"},
             [](const fs::path& p) {
               fs::path manifest = p / "android/app/src/main/AndroidManifest.xml";
               test::write_text(manifest,
                                util::replace_all(test::read_text(manifest), "android:label=\"kotlin_app\"",
                                                  "android:label=\"@string/app_name\""));
               test::write_text(
                   p / "android/app/src/main/res/values/strings.xml",
                   "<resources>\n    <string name=\"app_name\">kotlin_app</string>\n</resources>\n");
             },
             save});
}

TEST_F(HostileLinks, ApplyEndpoints) {
  run_table({"apply_endpoints",
             "写入失败",
             {"lib/api.dart", ".env"},
             [&](const fs::path& p) { write_sources(p); },
             [&](const fs::path& p) {
               return call("apply_endpoints", {{"path", p.string()}, {"changes", changes()}});
             }});
}

TEST_F(HostileLinks, SwitchForOneBuildAndItsRestore) {
  Writer w{"start_build",
           "写入失败",
           {"lib/api.dart", ".env"},
           [&](const fs::path& p) { write_sources(p); },
           [&](const fs::path& p) {
             fs::remove(home / "tools.log");
             Json done = build(request(
                 {{"targets", {"apk"}}, {"endpointChanges", changes()}, {"restoreEndpoints", true}}, p));
             Outcome o{done["success"].get<bool>(), util::join(log_lines(), "\n")};
             // A refused switch ends the build before flutter runs.
             if (!o.ok) {
               EXPECT_EQ(test::read_text(home / "tools.log").find("flutter\t"), std::string::npos);
             }
             return o;
           }};
  w.restores = true;
  run_table(w);
}

TEST_F(HostileLinks, GenerateIcons) {
  const std::string catalogue = "ios/Runner/Assets.xcassets/AppIcon.appiconset";
  const std::string ios_png = catalogue + "/Icon-App-20x20@2x.png";
  const std::string mac_png = "macos/Runner/Assets.xcassets/AppIcon.appiconset/app_icon_16.png";
  run_table(
      {"generate_icons",
       "保存失败",
       {"android/app/src/main/res/mipmap-hdpi/ic_launcher.png", "android/app/src/main/res/values/colors.xml",
        "android/app/src/main/res/mipmap-anydpi-v26/ic_launcher.xml", ios_png, mac_png,
        "windows/runner/resources/app_icon.ico", "web/favicon.png"},
       [&](const fs::path& p) {
         test::write_png(p / "logo.png", test::gradient(64, 64));
         test::write_text(
             p / "android/app/src/main/res/values/colors.xml",
             "<resources>\n    <color name=\"ic_launcher_background\">#000000</color>\n</resources>\n");
         // Not the project's to delete once its folder leads elsewhere.
         test::write_text(p / catalogue / "unrelated.png", "keep me\n");
       },
       [&](const fs::path& p) {
         Json options = {{"source", (p / "logo.png").string()},
                         {"platforms", {"android", "ios", "macos", "windows", "web"}},
                         {"background", "#112233"},
                         {"androidAdaptive", true},
                         {"macRounded", false}};
         return call("generate_icons", {{"path", p.string()}, {"options", options}});
       }});
}

TEST_F(HostileLinks, ApplySigning) {
  run_table({"apply_signing",
             "写入失败",
             {"android/key.properties", "android/app/build.gradle.kts", "android/.gitignore"},
             [](const fs::path& p) { test::write_text(p / "android/.gitignore", "# ignored\n"); },
             [&](const fs::path& p) {
               return call("apply_signing", {{"path", p.string()},
                                             {"storeFile", (*keys_ / "upload.jks").string()},
                                             {"alias", "upload"},
                                             {"storePassword", "secret"},
                                             {"keyPassword", ""}});
             },
             false,
             // The key file's own rule: it is written inside android/ alone.
             {{"android/key.properties",
               "build.gradle 读取的 key.properties 不在项目的 android 目录内，不会写入"}}});
}

}  // namespace
