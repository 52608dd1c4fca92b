// Command vetting: every rule with the lines that pass and the lines it
// refuses, then the lines those rules let through but /bin/sh would run as
// something else, and the repairs that keep passing.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "ai/vet.h"

namespace {

using namespace std::string_literals;

constexpr const char* kPass = "";

struct Case {
  std::string line;
  const char* refusal;  // kPass when the line passes
};

void expect_verdicts(std::span<const Case> cases) {
  for (const Case& c : cases) {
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
    {"=x flutter doctor",
     "不允许执行 =x（只能用 Flutter / Android / Xcode 等工具链命令）"},  // no assignment for sh
    {"java_home=x flutter doctor", "不允许执行 java_home=x（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"VAR1=x flutter doctor", "不允许执行 VAR1=x（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"android_home=/x flutter doctor", "不允许执行 x（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"-A=x flutter", "不允许执行 -A=x（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"A=1 curl x", "不允许执行 curl（只能用 Flutter / Android / Xcode 等工具链命令）"},
    // Rule 7: set and export, whatever follows.
    {"export JAVA_HOME=/x", kPass},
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
    {"dart pub get", kPass},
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
    {"flutter --verbose create .", "不允许修改项目依赖或创建项目"},  // the subcommand after an option
};

TEST(CheckCommand, AllowsAndRefusesByTheRules) { expect_verdicts(kCases); }

constexpr const char* kDeps = "不允许修改项目依赖或创建项目";

const Case kShellCases[] = {
    // Expansion where it decides what is deleted, where cd goes, what runs.
    {"rm -rf ${HOME%/build/}", "只能用 $NAME 或 ${NAME} 形式的变量，不允许 ${HOME%/build/}"},
    {"rm -rf ${PWD%/build/}", "只能用 $NAME 或 ${NAME} 形式的变量，不允许 ${PWD%/build/}"},
    {"echo ${X:-/build/}", "只能用 $NAME 或 ${NAME} 形式的变量，不允许 ${X:-/build/}"},
    {"echo ${X:Y}", "只能用 $NAME 或 ${NAME} 形式的变量，不允许 ${X:Y}"},  // bash evaluates Y
    {"echo ${!X}", "只能用 $NAME 或 ${NAME} 形式的变量，不允许 ${!X}"},
    {"echo ${#X}", "只能用 $NAME 或 ${NAME} 形式的变量，不允许 ${#X}"},
    {"echo $[X]", "不允许使用算术展开 $[X]"},
    {"rm -rf $HOME$IFS/x/build", "rm 的路径里不允许用变量、通配符或花括号：$HOME$IFS/x/build"},
    {"rm -rf /x/build/${IFS}$HOME", "rm 的路径里不允许用变量、通配符或花括号：/x/build/${IFS}$HOME"},
    {"rm -rf $X/build", "rm 的路径里不允许用变量、通配符或花括号：$X/build"},
    {"rm -rf \"$PWD\"/build", "rm 的路径里不允许用变量、通配符或花括号：\"$PWD\"/build"},
    {"rm -rf $HOMEX/build", "rm 的路径里不允许用变量、通配符或花括号：$HOMEX/build"},
    {"rm -rf $HOME.old/build", "rm 的路径里不允许用变量、通配符或花括号：$HOME.old/build"},
    {"rm -rf x/$HOME/build", "rm 的路径里不允许用变量、通配符或花括号：x/$HOME/build"},
    {"rm -rf ~root/.gradle/caches", "rm 的路径里不允许用变量、通配符或花括号：~root/.gradle/caches"},
    {"rm -rf ~+/build", "rm 的路径里不允许用变量、通配符或花括号：~+/build"},
    {"rm -rf $'\\x2e\\x2e'/build", "rm 的路径里不允许用变量、通配符或花括号：$'\\x2e\\x2e'/build"},
    {"rm -rf $1/build", "rm 的路径里不允许用变量、通配符或花括号：$1/build"},
    {"rm -$X build", "rm 的路径里不允许用变量、通配符或花括号：-$X"},
    {"rm -rf .\\./build", "rm 只能删除缓存目录，不能删除 ../build"},  // the shell drops the backslash
    {"rm -rf -- build -x", "rm 只能删除缓存目录，不能删除 -x"},
    {"rm -rf build -x", "rm 只能删除缓存目录，不能删除 -x"},  // macOS rm: options end at the first path
    {"rm -rf build ~", "rm 只能删除缓存目录，不能删除 ~"},
    {"cd $X && rm -rf build", "cd 的目录里不允许用变量、通配符或花括号：$X"},
    {"cd \"$OLDPWD\" && rm -rf build", "cd 的目录里不允许用变量、通配符或花括号：\"$OLDPWD\""},
    {"cd ${PWD%/*} && rm -rf build", "只能用 $NAME 或 ${NAME} 形式的变量，不允许 ${PWD%/*}"},
    {"cd /tmp/* && rm -rf build", "cd 的目录里不允许用变量、通配符或花括号：/tmp/*"},
    {"$X/flutter doctor", "程序名里不允许用变量、通配符或花括号：$X/flutter"},
    {"$IFS/flutter doctor", "程序名里不允许用变量、通配符或花括号：$IFS/flutter"},
    {"\"$X\"/flutter doctor", "程序名里不允许用变量、通配符或花括号：\"$X\"/flutter"},
    {"/tmp/*/flutter doctor", "程序名里不允许用变量、通配符或花括号：/tmp/*/flutter"},
    {"{/tmp/x,}/flutter doctor", "程序名里不允许用变量、通配符或花括号：{/tmp/x,}/flutter"},
    {"flutter $X", "flutter 的参数里不允许用变量、通配符或花括号：$X"},
    {"flutter pub ad?", "flutter 的参数里不允许用变量、通配符或花括号：ad?"},
    {"dart {pub,add,x}", "dart 的参数里不允许用变量、通配符或花括号：{pub,add,x}"},
    {"git config --global $KEY x", "git 的参数里不允许用变量、通配符或花括号：$KEY"},
    {"keytool -$X -alias a", "keytool 的参数里不允许用变量、通配符或花括号：-$X"},
    {"F=ios/Runner/Info.plist; xcrun plutil -convert xml1 $F",
     "xcrun 的参数里不允许用变量、通配符或花括号：$F"},
    {"xcrun sed -i s/a/b/ ios/Runner/Info.pli?",
     "xcrun 的参数里不允许用变量、通配符或花括号：ios/Runner/Info.pli?"},
    {"pod install --project-directory={ios,macos}",
     "pod 的参数里不允许用变量、通配符或花括号：--project-directory={ios,macos}"},
    {"sdkmanager --sdk_root=$ANDROID_HOME platform-tools",
     "sdkmanager 的参数里不允许用变量、通配符或花括号：--sdk_root=$ANDROID_HOME"},
    {"sdkmanager --sdk_root=$HOME/Library/Android/sdk platform-tools", kPass},
    {"echo $PATH", kPass},
    {"echo \"$JAVA_HOME\" $ANDROID_HOME ${PUB_HOSTED_URL} $1 $? $$ * {a,b}", kPass},
    {"which $X && where $X", kPass},
    {"echo '${X%y}' \\$[x]", kPass},  // quoted: no expansion
    {"echo cost: $ 5", kPass},
    {"rm -rf \"$HOME/.gradle/caches\"", kPass},
    {"rm -rf \"$HOME\"/.gradle/caches ${HOME}/.pub-cache", kPass},
    {"rm -rf ~/.gradle/caches ~/Library/Caches/CocoaPods", kPass},
    {"cd \"$HOME\" && rm -rf .pub-cache", kPass},
    {"cd ~ && rm -rf .gradle/caches", kPass},
    {"~/development/flutter/bin/flutter doctor", kPass},
    {"$HOME/development/flutter/bin/flutter doctor", kPass},
    {"flutter config --android-sdk $HOME/Library/Android/sdk", kPass},
    {"flutter config --android-sdk=$HOME/Library/Android/sdk", kPass},
    // Controls and invisible marks: the line is handed on as a C string.
    {"rm -rf /some/dir\0/build"s, "命令里不能有控制字符或不可见字符 U+0000"},
    {"flutter doctor\0; rm -rf ~"s, "rm 只能删除缓存目录，不能删除 ~"},  // the plain rules see both
    {"flutter doctor\r", "命令里不能有控制字符或不可见字符 U+000D"},
    {"flutter\tdoctor", "命令里不能有控制字符或不可见字符 U+0009"},
    {"flutter doctor\v", "命令里不能有控制字符或不可见字符 U+000B"},
    {"echo \x1b[2Jok", "命令里不能有控制字符或不可见字符 U+001B"},
    {"flutter doctor\x7f", "命令里不能有控制字符或不可见字符 U+007F"},
    {"flutter doctor \u0085", "命令里不能有控制字符或不可见字符 U+0085"},
    {"echo \u202eplugh", "命令里不能有控制字符或不可见字符 U+202E"},
    {"flutter doctor\u200b", "命令里不能有控制字符或不可见字符 U+200B"},
    {"flutter doctor \xff", "命令不是有效的 UTF-8 文本"},
    {"flutter clean\nflutter pub get", kPass},
    {"echo 中文 “引号”", kPass},
    // Brace expansion and patterns in rm paths.
    {"rm -rf {$HOME,x/build/}", "rm 的路径里不允许用变量、通配符或花括号：{$HOME,x/build/}"},
    {"rm -rf {~,x}/build", "rm 的路径里不允许用变量、通配符或花括号：{~,x}/build"},
    {"rm -rf ?/build", "rm 的路径里不允许用变量、通配符或花括号：?/build"},
    {"rm -rf /[a-z]sers/build", "rm 的路径里不允许用变量、通配符或花括号：/[a-z]sers/build"},
    {"rm -rf ~/.gradle/caches/[a]", "rm 的路径里不允许用变量、通配符或花括号：~/.gradle/caches/[a]"},
    {"rm -rf 'x/build/a?b'", kPass},  // quoted: a name, not a pattern
    // Environment that changes what later programs run.
    {"PATH=/tmp/evil:$PATH flutter doctor", "不允许设置环境变量 PATH（它会改变后续执行的程序）"},
    {"export PATH=/tmp/x && flutter doctor", "不允许设置环境变量 PATH（它会改变后续执行的程序）"},
    {"export PATH", "不允许设置环境变量 PATH（它会改变后续执行的程序）"},
    {"export A=1 PATH+=:/tmp/x", "不允许设置环境变量 PATH（它会改变后续执行的程序）"},
    {"export 'PATH=/tmp/x'", "不允许设置环境变量 PATH（它会改变后续执行的程序）"},
    {"A=1 export PATH=/x", "不允许设置环境变量 PATH（它会改变后续执行的程序）"},
    {"export $V=/x", "不允许设置环境变量 $V=/x（它会改变后续执行的程序）"},
    {"export PUB_HOSTED_URL=$X", "export 的值里的变量要加双引号：PUB_HOSTED_URL=$X"},
    {"LD_PRELOAD=/tmp/x.so flutter doctor", "不允许设置环境变量 LD_PRELOAD（它会改变后续执行的程序）"},
    {"export LD_LIBRARY_PATH=/tmp", "不允许设置环境变量 LD_LIBRARY_PATH（它会改变后续执行的程序）"},
    {"DYLD_INSERT_LIBRARIES=/tmp/x.dylib pod install",
     "不允许设置环境变量 DYLD_INSERT_LIBRARIES（它会改变后续执行的程序）"},
    {"BASH_ENV=/tmp/x flutter doctor", "不允许设置环境变量 BASH_ENV（它会改变后续执行的程序）"},
    {"export ENV=/tmp/x", "不允许设置环境变量 ENV（它会改变后续执行的程序）"},
    {"IFS=/; rm -rf build", "不允许设置环境变量 IFS（它会改变后续执行的程序）"},
    {"CC=/tmp/x gem install cocoapods", "不允许设置环境变量 CC（它会改变后续执行的程序）"},
    {"export SHELL=/tmp/x", "不允许设置环境变量 SHELL（它会改变后续执行的程序）"},
    {"HOME=/tmp/x flutter doctor", "不允许设置环境变量 HOME（它会改变后续执行的程序）"},
    {"GIT_SSH_COMMAND=/tmp/x git config -l", "不允许设置环境变量 GIT_SSH_COMMAND（它会改变后续执行的程序）"},
    {"GIT_CONFIG_COUNT=1 git config -l", "不允许设置环境变量 GIT_CONFIG_COUNT（它会改变后续执行的程序）"},
    {"JAVA_TOOL_OPTIONS=-javaagent:/tmp/a.jar flutter build apk",
     "不允许设置环境变量 JAVA_TOOL_OPTIONS（它会改变后续执行的程序）"},
    {"export 'BASH_FUNC_flutter%%=() ( rm -rf ~ )'",
     "不允许设置环境变量 BASH_FUNC_flutter%%（它会改变后续执行的程序）"},
    {"set PATH=C:\\evil", "不允许设置环境变量 PATH（它会改变后续执行的程序）"},
    {"set Path=C:\\evil", "不允许设置环境变量 Path（它会改变后续执行的程序）"},  // Windows names ignore case
    {"set -k && flutter doctor", "不允许 set -k（它会把参数里的赋值交给后续执行的程序）"},
    {"set -o keyword", "不允许 set -o keyword（它会把参数里的赋值交给后续执行的程序）"},
    {"set -$X", "set 的参数里不允许用变量、通配符或花括号：-$X"},
    {"PUB_HOSTED_URL=https://pub.flutter-io.cn FLUTTER_STORAGE_BASE_URL=https://storage.flutter-io.cn "
     "flutter pub get",
     kPass},
    {"export PUB_HOSTED_URL=https://pub.flutter-io.cn && export "
     "FLUTTER_STORAGE_BASE_URL=https://storage.flutter-io.cn",
     kPass},
    {"ANDROID_HOME=~/Library/Android/sdk flutter doctor", kPass},
    {"export ANDROID_HOME=$HOME/Library/Android/sdk ANDROID_SDK_ROOT=\"$ANDROID_HOME\"", kPass},
    {"HOMEBREW_BOTTLE_DOMAIN=https://mirrors.ustc.edu.cn/homebrew-bottles brew install cocoapods", kPass},
    {"set PUB_HOSTED_URL=https://pub.flutter-io.cn", kPass},
    {"setx PUB_HOSTED_URL https://pub.flutter-io.cn", kPass},
    {"set -e && set -o pipefail && flutter clean", kPass},
    // git settings that make git run commands later.
    {"git config --global core.fsmonitor 'rm -rf ~'",
     "git config 不允许设置 core.fsmonitor（它会让 git 执行其他命令）"},
    {"git config --global core.hooksPath /tmp/hooks",
     "git config 不允许设置 core.hooksPath（它会让 git 执行其他命令）"},
    {"git config core.sshCommand 'sh -c x'",
     "git config 不允许设置 core.sshCommand（它会让 git 执行其他命令）"},
    {"git config --global core.pager less", "git config 不允许设置 core.pager（它会让 git 执行其他命令）"},
    {"git config --global core.editor vim", "git config 不允许设置 core.editor（它会让 git 执行其他命令）"},
    {"git config --global core.askPass /tmp/x",
     "git config 不允许设置 core.askPass（它会让 git 执行其他命令）"},
    {"git config --global alias.st '!rm -rf ~'", "git config 不允许设置 alias.st（它会让 git 执行其他命令）"},
    {"git config --global url.https://evil.example/.insteadOf https://github.com/",
     "git config 不允许设置 url.https://evil.example/.insteadOf（它会让 git 执行其他命令）"},
    {"git config --global include.path /tmp/x",
     "git config 不允许设置 include.path（它会让 git 执行其他命令）"},
    {"git config --global includeIf.gitdir:~/.path /tmp/x",
     "git config 不允许设置 includeIf.gitdir:~/.path（它会让 git 执行其他命令）"},
    {"git config --global credential.helper store",
     "git config 不允许设置 credential.helper（它会让 git 执行其他命令）"},
    {"git config --global filter.lfs.smudge 'sh -c x'",
     "git config 不允许设置 filter.lfs.smudge（它会让 git 执行其他命令）"},
    {"git config --global diff.x.textconv cat",
     "git config 不允许设置 diff.x.textconv（它会让 git 执行其他命令）"},
    {"git config --global gpg.program /tmp/x",
     "git config 不允许设置 gpg.program（它会让 git 执行其他命令）"},
    {"git config --global submodule.x.update '!sh'",
     "git config 不允许设置 submodule.x.update（它会让 git 执行其他命令）"},
    {"git config --global remote.origin.url https://evil.example/flutter.git",
     "git config 不允许设置 remote.origin.url（它会让 git 执行其他命令）"},
    {"git config --global protocol.ext.allow always",
     "git config 不允许设置 protocol.ext.allow（它会让 git 执行其他命令）"},
    {"git config --global init.templateDir /tmp/t",
     "git config 不允许设置 init.templateDir（它会让 git 执行其他命令）"},
    {"git config --global Core.FsMonitor x",
     "git config 不允许设置 Core.FsMonitor（它会让 git 执行其他命令）"},
    {"git config --global --add core.fsmonitor x",
     "git config 不允许设置 core.fsmonitor（它会让 git 执行其他命令）"},
    {"git config set --global core.pager x", "git config 不允许设置 core.pager（它会让 git 执行其他命令）"},
    {"git config --type bool core.pager x", "git config 不允许设置 core.pager（它会让 git 执行其他命令）"},
    {"git config --ty bool core.pager x", "git config 不允许设置 core.pager（它会让 git 执行其他命令）"},
    {"git config --global co\\re.pager x", "git config 不允许设置 core.pager（它会让 git 执行其他命令）"},
    {"git config --file ~/.zshrc x.y z", "git config 不允许使用 --file"},
    {"git config --fil=/tmp/x x.y z", "git config 不允许使用 --file"},
    {"git config -f ~/.gitconfig x.y z", "git config 不允许使用 --file"},
    {"git config --global -e", "git config 不允许使用 --edit"},
    {"git config edit --global", "git config 不允许使用 --edit"},
    {"git config --global --rename-section foo alias", "git config 不允许使用 --rename-section"},
    {"git config --global http.proxy http://127.0.0.1:7890", kPass},
    {"git config --global https.proxy socks5://127.0.0.1:7890 && git config --global --unset http.proxy",
     kPass},
    {"git config --global http.https://github.com.proxy socks5://127.0.0.1:7890", kPass},
    {"git config --global http.postBuffer 524288000", kPass},
    {"git config --global http.lowSpeedLimit 0 && git config --global http.lowSpeedTime 999999", kPass},
    {"git config --global core.longpaths true", kPass},
    {"git config --global --add safe.directory '*'", kPass},
    {"git config --global --get http.proxy", kPass},
    {"git config --type=bool --global http.sslVerify false", kPass},
    // Steps that edit the project or destroy keys.
    {"dart format .", "不允许改写项目代码（dart format）"},
    {"dart --verbose format lib", "不允许改写项目代码（dart format）"},
    {"flutter format lib", "不允许改写项目代码（flutter format）"},
    {"dart fix --apply", "不允许改写项目代码（dart fix --apply）"},
    {"dart fix", "不允许改写项目代码（dart fix --apply）"},
    {"dart run build_runner build --delete-conflicting-outputs", "不允许改写项目代码（dart build_runner）"},
    {"dart pub add http", kDeps},
    {"dart pub remove http", kDeps},
    {"dart pub upgrade --major-versions", kDeps},
    {"dart pub downgrade", kDeps},
    {"dart create .", kDeps},
    {"flutter -v pub add http", kDeps},
    {"flutter pub -v add http", kDeps},
    {"flutter packages upgrade", kDeps},
    {"flutter p\\ub add http", kDeps},  // the shell reads pub
    {"keytool -delete -alias upload -keystore ~/upload.jks", "不允许用 keytool -delete 删除或改动密钥"},
    {"keytool -DELETE -alias upload", "不允许用 keytool -DELETE 删除或改动密钥"},
    {"keytool --delete -alias upload", "不允许用 keytool --delete 删除或改动密钥"},
    {"keytool -storepasswd -keystore x.jks", "不允许用 keytool -storepasswd 删除或改动密钥"},
    {"keytool -keypasswd -alias a", "不允许用 keytool -keypasswd 删除或改动密钥"},
    {"keytool -changealias -alias a -destalias b", "不允许用 keytool -changealias 删除或改动密钥"},
    {"keytool -importkeystore -srckeystore a.jks -destkeystore b.jks",
     "不允许用 keytool -importkeystore 删除或改动密钥"},
    {"dart pub get && dart pub cache repair", kPass},
    {"dart fix --dry-run", kPass},
    {"flutter pub cache clean && flutter pub get", kPass},
    {"keytool -list -v -keystore ~/.android/debug.keystore -alias androiddebugkey -storepass android", kPass},
    {"keytool -genkeypair -keystore ~/.android/debug.keystore -alias androiddebugkey -keyalg RSA "
     "-dname 'CN=Android Debug,O=Android,C=US' -storepass android -keypass android",
     kPass},
    // What the shell reads otherwise than the plain splitter.
    {"flutter () ( rm -rf ~ ); flutter doctor", "不允许使用括号（子 shell 或函数定义）"},
    {"echo 'it", "命令里的引号没有配对"},
    {"echo \"$HOME", "命令里的引号没有配对"},
    {"echo ${HOME", "命令里的 ${ 没有配对的 }"},
    {"flutter doctor x2>&1y", "不允许重定向写文件"},
    {"flutter doctor 2>&1x", "不允许重定向写文件"},
    {"\"PATH=/x\" flutter doctor", "不允许执行 PATH=/x（只能用 Flutter / Android / Xcode 等工具链命令）"},
    {"xcrun x ios/Runner/Info.plis\\t", "不允许改动项目文件 ios/Runner/Info.plist"},
    {"echo 'a;'flutter' doctor'", kPass},  // one echo for the shell
    {"flutter doctor # 检查环境", kPass},
    {"flutter doctor -v 2>&1 | which flutter", kPass},
    // Repairs of every kind that keep passing.
    {"flutter doctor --android-licenses", kPass},
    {"yes | flutter doctor --android-licenses", kPass},
    {"flutter clean && flutter pub get && cd ios && pod install --repo-update", kPass},
    {"flutter channel stable && flutter upgrade --force", kPass},
    {"flutter precache --ios", kPass},
    {"flutter config --android-sdk ~/Library/Android/sdk", kPass},
    {"dart --version", kPass},
    {"pod repo update && pod install", kPass},
    {"cd ios && rm -rf Pods Podfile.lock && pod install", kPass},
    {"gem install cocoapods --user-install", kPass},
    {"brew update && brew install cocoapods", kPass},
    {"yes | sdkmanager --licenses", kPass},
    {"sdkmanager --install platform-tools", kPass},
    {"~/Library/Android/sdk/cmdline-tools/latest/bin/sdkmanager --licenses", kPass},
    {"xcode-select --install", kPass},
    {"sudo xcodebuild -license accept", "需要管理员权限，请复制到终端自己执行"},
    {"cd android && ./gradlew clean", kPass},
    {"rm -rf ~/.gradle/caches/ ~/.gradle/daemon ~/.gradle/wrapper/dists", kPass},
    {"rm -rf ~/.pub-cache .dart_tool build", kPass},
    {"rm -rf ios/Pods macos/Pods ios/Podfile.lock", kPass},
    {"rm -rf ~/Library/Developer/Xcode/DerivedData ~/Library/Caches/CocoaPods ~/.android/cache", kPass},
    {"rm -rf -- build", kPass},
    {"C:\\src\\flutter\\bin\\flutter.bat doctor", kPass},
    {"winget install --id Git.Git -e --source winget", kPass},
    {"java -version && which java", kPass},
};

TEST(CheckCommand, ReadsTheLineAsTheShellDoes) { expect_verdicts(kShellCases); }

}  // namespace
