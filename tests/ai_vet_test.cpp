// Command vetting: every rule with the lines that pass and the lines it
// refuses, in one table.
#include <gtest/gtest.h>

#include "ai/vet.h"

namespace {

constexpr const char* kPass = "";

struct Case {
  const char* line;
  const char* refusal;  // kPass when the line passes
};

const Case kCases[] = {
    // Rule 1: nothing to run.
    {"", "命令为空"},
    {" \t\n ", "命令为空"},
    // Rule 2: substitution anywhere, even inside quotes.
    {"flutter doctor $(whoami)", "不允许使用命令替换"},
    {"echo `id`", "不允许使用命令替换"},
    {"echo '$(x)'", "不允许使用命令替换"},
    {"setx A %(x)", "不允许使用命令替换"},
    {"echo $HOME", kPass},
    // Rule 3: redirection, except 2>&1.
    {"flutter doctor 2>&1", kPass},
    {"flutter doctor 2>&1 | which flutter", kPass},
    {"flutter doctor > out.txt", "不允许重定向写文件"},
    {"flutter doctor >> log", "不允许重定向写文件"},
    {"java -version 2>/dev/null", "不允许重定向写文件"},
    {"flutter doctor < in", "不允许重定向写文件"},
    {"echo '>'", "不允许重定向写文件"},
    {"sudo ls > x", "不允许重定向写文件"},  // rule 3 comes before the program
    // Rule 4: every segment is vetted.
    {"flutter clean && flutter pub get", kPass},
    {"flutter clean; curl x", "不允许执行 curl（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"flutter clean || sudo rm -rf build", "需要管理员权限，请复制到终端自己执行"},
    {"flutter clean & bash", "不允许执行 bash（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"flutter doctor\npython3 x.py", "不允许执行 python3（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"yes | sdkmanager --licenses", kPass},
    {"flutter doctor | sh", "不允许执行 sh（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"cd ios && pod install", kPass},
    {"flutter clean &&", kPass},  // an empty segment passes
    {";;", kPass},
    // Rule 6: leading assignments.
    {"ANDROID_HOME=/x flutter doctor", kPass},
    {"A=1 B_C=2 dart --version", kPass},
    {"PUB_HOSTED_URL=https://pub.flutter-io.cn", kPass},
    {"=x flutter doctor", kPass},
    {"java_home=x flutter doctor", "不允许执行 java_home=x（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"VAR1=x flutter doctor", "不允许执行 VAR1=x（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"android_home=/x flutter doctor", "不允许执行 x（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"-A=x flutter", "不允许执行 -A=x（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"A=1 curl x", "不允许执行 curl（只能用 Flutter / Android / Xcode 等工具链命令）"},
    // Rule 7: set and export, whatever follows.
    {"export PATH=/x:$PATH", kPass},
    {"set -e", kPass},
    {"export pubspec.yaml", kPass},
    {"/bin/export X", "不允许执行 export（只能用 Flutter / Android / Xcode 等工具链命令）"},
    // Rules 8 and 9: the program name.
    {"flutter.bat doctor", kPass},
    {"C:\\tools\\flutter.exe doctor", kPass},
    {"flutter.exe.bat doctor", kPass},
    {"flutter.bat.exe doctor",
     "不允许执行 flutter.bat（只能用 Flutter / Android / Xcode 等工具链命令）"},  // .bat goes first
    {"/usr/local/bin/pod install", kPass},
    {"./gradlew --stop", kPass},
    {"android/gradlew.bat clean", kPass},
    {"Flutter doctor", "不允许执行 Flutter（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"/usr/bin/yes pubspec.yaml", kPass},
    {"\"flutter\" doctor", kPass},  // quotes removed
    // Rule 10: administrator rights.
    {"sudo xcode-select -s /Applications/Xcode.app", "需要管理员权限，请复制到终端自己执行"},
    {"/usr/bin/sudo ls", "需要管理员权限，请复制到终端自己执行"},
    {"A=1 sudo.exe x", "需要管理员权限，请复制到终端自己执行"},
    // Rule 11: the 22 programs.
    {"dart pub add x", kPass},
    {"gem install cocoapods", kPass},
    {"brew install cocoapods", kPass},
    {"xcodebuild -runFirstLaunch", kPass},
    {"xcrun simctl list", kPass},
    {"avdmanager list", kPass},
    {"keytool -list", kPass},
    {"gradle --version", kPass},
    {"winget install Git.Git", kPass},
    {"echo hi", kPass},
    {"which flutter", kPass},
    {"where flutter", kPass},
    {"curl -O x.zip", "不允许执行 curl（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"sed -i s/a/b/ x", "不允许执行 sed（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"chmod +x gradlew", "不允许执行 chmod（只能用 Flutter / Android / Xcode 等工具链命令）"},
    // Rule 12: project files, trailing slashes removed, the program word not looked at.
    {"git checkout pubspec.yaml", "不允许改动项目文件 pubspec.yaml"},
    {"echo lib/main.dart", "不允许改动项目文件 lib/main.dart"},
    {"rm -rf android/app/build.gradle/", "不允许改动项目文件 android/app/build.gradle"},
    {"rm android/build.gradle.kts", "不允许改动项目文件 android/build.gradle.kts"},
    {"xcrun x ios/Runner/Info.plist", "不允许改动项目文件 ios/Runner/Info.plist"},
    {"pod deintegrate ios/Podfile", "不允许改动项目文件 ios/Podfile"},
    {"echo key.properties", "不允许改动项目文件 key.properties"},
    {"echo AndroidManifest.xml project.pbxproj", "不允许改动项目文件 AndroidManifest.xml"},
    {"echo pubspec.yaml.bak", kPass},
    {"gradlew.dart --version", "不允许执行 gradlew.dart（只能用 Flutter / Android / Xcode 等工具链命令）"},
    // Rule 13: rm deletes caches only.
    {"rm -rf ~/.gradle/caches/", kPass},
    {"rm -rf build", kPass},
    {"rm -rf ios/Pods Podfile.lock", kPass},
    {"rm -rf ~/.gradle/caches/transforms-3", kPass},
    {"rm -rf $HOME/Library/Caches/CocoaPods", kPass},
    {"rm -rf ~/Library/Developer/Xcode/DerivedData", kPass},
    {"rm -r .dart_tool ~/.pub-cache ~/.android/cache ~/.gradle/daemon ~/.gradle/wrapper macos/Pods Pods",
     kPass},
    {"rm -rf .", "rm 只能删除缓存目录，不能删除 ."},
    {"rm -rf /", "rm 只能删除缓存目录，不能删除 "},
    {"rm -rf ../build", "rm 只能删除缓存目录，不能删除 ../build"},
    {"rm -rf build/*", "rm 只能删除缓存目录，不能删除 build/*"},
    {"rm -rf build lib", "rm 只能删除缓存目录，不能删除 lib"},
    {"rm -rf mybuild", "rm 只能删除缓存目录，不能删除 mybuild"},
    {"rm -rf ~/.gradle", "rm 只能删除缓存目录，不能删除 ~/.gradle"},
    {"rm -rf", "rm 没有指定路径"},
    {"rm", "rm 没有指定路径"},
    // Rule 13: git config only.
    {"git config --global http.postBuffer 524288000", kPass},
    {"git --version", kPass},
    {"git pull", "git 只允许 git config"},
    {"git", "git 只允许 git config"},
    {"git -C x config a b", "git 只允许 git config"},
    // Rule 13: no dependency edits or new projects through flutter.
    {"flutter upgrade", kPass},
    {"flutter", kPass},
    {"flutter pub get", kPass},
    {"flutter pub", kPass},
    {"flutter pub add http", "不允许修改项目依赖或创建项目"},
    {"flutter pub remove http", "不允许修改项目依赖或创建项目"},
    {"flutter pub upgrade", "不允许修改项目依赖或创建项目"},
    {"flutter create .", "不允许修改项目依赖或创建项目"},
    {"flutter --verbose create .", kPass},
};

TEST(CheckCommand, AllowsAndRefusesByTheRules) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    auto r = ai::check_command(c.line);
    if (*c.refusal == '\0') {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.refusal);
    }
  }
}

}  // namespace
