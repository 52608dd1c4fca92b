/*
 * Exercises util's file helpers. util::write is tested for making missing folders, keeping
 * permission bits, refusing anything that is not a regular file, following links, and keeping the
 * old contents whole when a write fails or its process dies part-way. Those tests also check which
 * temporary files beside the target it leaves or removes. util::resolve's link following, the path
 * checks rel, lies_within and resolves_within, XML escaping, data URLs, whole-file reads and the
 * Ctx error prefix are tested too. Each test works in its own TempDir, and the tests that drop
 * root or must be killed do so in a forked child.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <set>

#include "support/harness.h"
#include "util/files.h"

namespace {

using test::TempDir;

TEST(Write, CreatesMissingFolders) {
  TempDir t;
  // Neither a nor a/b exists in the fresh TempDir, so the write has to create both folders before
  // the file.
  auto p = t / "a" / "b" / "c.txt";
  ASSERT_TRUE(util::write(p, "hi"));
  EXPECT_EQ(test::read_text(p), "hi");
}

TEST(Write, BareFileNameGoesToWorkingFolder) {
  TempDir t;
  auto old = std::filesystem::current_path();
  // The working folder is put back before the check so that a failed expectation does not leave
  // the rest of the run inside the TempDir.
  std::filesystem::current_path(t.path());
  EXPECT_TRUE(util::write("bare.txt", "x"));
  std::filesystem::current_path(old);
  EXPECT_EQ(test::read_text(t / "bare.txt"), "x");
}

TEST(Write, KeepsPermissionBitsAndLeavesNoTemporaryFile) {
  TempDir t;
  auto p = t / "run.sh";
  test::write_text(p, "old");
  ::chmod(p.c_str(), 0750);
  // The new bytes go through a replacement file, yet the result must carry the old file's 0750
  // rather than the mode a freshly created file would get.
  ASSERT_TRUE(util::write(p, "new"));
  struct stat st {};
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  // Exactly one entry means the replacement took run.sh's place and no temporary file stayed
  // beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), {}), 1);
}

TEST(Write, FailureLeavesOldFileWhole) {
  TempDir t;
  auto p = t / "settings.json";
  std::string old = "{\"old\":1}";
  test::write_text(p, old);
  // A file-size limit makes the write fail half-way, also for root.
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // With SIGXFSZ ignored, passing the size limit makes the write return an error instead of ending
  // the test process. The limit and the handler are restored before the ASSERT below can return
  // early.
  auto prev = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // A 16-byte soft limit, so the 4096-byte write gets part-way and then fails.
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto r = util::write(p, std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, prev);
  ASSERT_FALSE(r);
  // Only the prefix is fixed: the message starts with the target's path, and whatever reason the
  // system gives follows it.
  EXPECT_EQ(r.error().rfind("写入失败 " + p.string() + ": ", 0), 0u) << r.error();
  EXPECT_EQ(test::read_text(p), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), {}), 1);
}

TEST(Write, ReadOnlyFileIsNotReplaced) {
  TempDir t;
  auto p = t / "pubspec.yaml";
  test::write_text(p, "old");
  // The user's own read-only file in a folder the user may write; root writes
  // anything, so the writer drops to an ordinary user in a child.
  const uid_t nobody = 65534;
  ::chmod(t.path().c_str(), 0777);
  ::chown(p.c_str(), nobody, nobody);
  ::chmod(p.c_str(), 0444);
  // Root's change of user stays in the child, which reports through its exit status: 0 when
  // refused with the write message, 1 when the file was replaced, 2 for another message, 3 when it
  // could not become nobody.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is changed before the user, since after setuid to nobody the process could no
    // longer change its group; a test not run as root skips both.
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(3);
    auto r = util::write(p, "new");
    ::_exit(r ? 1 : r.error().rfind("写入失败 " + p.string() + ": ", 0) == 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced, 2: other message, 3: could not drop root";
  EXPECT_EQ(test::read_text(p), "old");
  // The refused write left no temporary file beside pubspec.yaml.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), {}), 1);
}

// Writes 4 KiB to `p` in a child that a file-size limit kills half-way, as
// a crash would; true when it died so.
bool killed_mid_write(const std::filesystem::path& p) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // No core file is left by the kill. SIGXFSZ goes back to its default so that passing the
    // 16-byte limit ends the child by a signal, the way a crash would.
    struct rlimit none {
    }, small{16, 16};
    ::setrlimit(RLIMIT_CORE, &none);
    ::signal(SIGXFSZ, SIG_DFL);
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)util::write(p, std::string(4096, 'x'));
    ::_exit(0);
  }
  int status = 0;
  // An _exit(0) means the write returned without the limit killing it, so only a death by signal
  // counts.
  return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
}

TEST(Write, DeathMidWriteLeavesOldFileWholeAndNewBytesPrivate) {
  TempDir t;
  auto p = t / "key.properties";
  test::write_text(p, "storePassword=old");
  ::chmod(p.c_str(), 0600);
  ASSERT_TRUE(killed_mid_write(p));
  EXPECT_EQ(test::read_text(p), "storePassword=old");
  int others = 0;
  for (const auto& e : std::filesystem::directory_iterator(t.path())) {
    if (e.path() == p) continue;
    ++others;
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
  }
  // The dead write leaves exactly one unfinished temporary, and the loop above required it to be
  // 0600.
  EXPECT_EQ(others, 1) << "the unfinished temporary file";
}

// A write removes what interrupted writes of the same file left behind,
// and nothing else.
TEST(Write, RemovesStaleTemporaryFilesOfTheSameFile) {
  TempDir t;
  auto p = t / "settings.json";
  test::write_text(p, "{}");
  // The leftover's real name becomes the first case, so the test does not rely on its exact
  // suffix.
  ASSERT_TRUE(killed_mid_write(p));
  std::string left;
  for (const auto& e : std::filesystem::directory_iterator(t.path()))
    if (e.path() != p) left = e.path().filename();
  ASSERT_TRUE(left.starts_with(".settings.json.tmp")) << left;

  // old moves the file's times an hour back; removed is whether the next write of settings.json is
  // expected to delete it.
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  // Only the dot-prefixed name with .tmp followed by digits alone, and aged, is expected to go. A
  // fresh one may still be in use. A name with no digits, a letter among them, no leading dot,
  // another suffix, another file's name or a trailing extension stays.
  const Case cases[] = {
      {left, true, true},
      {".settings.json.tmp7", true, true},
      {".settings.json.tmp123456", false, false},  // may be another write under way
      {".settings.json.tmp", true, false},
      {".settings.json.tmp12a", true, false},
      {"settings.json.tmp123", true, false},
      {".settings.json.bak123", true, false},
      {".other.json.tmp123", true, false},
      {".settings.json.tmp99.json", true, false},
  };
  for (const Case& c : cases) {
    if (c.name != left) test::write_text(t / c.name, "partial");
    if (c.old) {
      // utimensat takes access time then modification time; both are set an hour back.
      struct timespec hour_ago[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (t / c.name).c_str(), hour_ago, 0), 0);
    }
  }
  ASSERT_TRUE(util::write(p, "{\"new\":1}"));
  EXPECT_EQ(test::read_text(p), "{\"new\":1}");
  for (const Case& c : cases) EXPECT_EQ(!std::filesystem::exists(t / c.name), c.removed) << c.name;
}

TEST(Write, SymbolicLinkStaysALink) {
  TempDir t;
  test::write_text(t / "real.yaml", "old");
  // The link is relative, and writing through it must reach real.yaml without replacing the link
  // by a regular file.
  std::filesystem::create_symlink("real.yaml", t / "link.yaml");
  ASSERT_TRUE(util::write(t / "link.yaml", "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(t / "link.yaml"));
  EXPECT_EQ(test::read_text(t / "real.yaml"), "new");
}

TEST(Write, FolderThatCannotBeCreated) {
  TempDir t;
  test::write_text(t / "file", "x");
  // t/file is a regular file, so the folder sub cannot be made under it; the message names
  // t/file/sub.
  auto r = util::write(t / "file" / "sub" / "x.txt", "y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("创建目录失败 " + (t / "file" / "sub").string() + ": ", 0), 0u) << r.error();
}

TEST(Write, TargetThatIsAFolderFailsWithWriteMessage) {
  TempDir t;
  std::filesystem::create_directories(t / "dir" / "inner");
  // A folder, even one with contents, is refused with the write message, and its contents stay.
  auto r = util::write(t / "dir", "y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "写入失败 " + (t / "dir").string() + ": 不是普通文件（文件夹）");
  EXPECT_TRUE(std::filesystem::is_directory(t / "dir" / "inner"));
}

// A pipe, a device or a socket is never replaced by a regular file, whether
// it is named itself or a link leads to it (a dotfiles folder, /dev/null):
// nothing is made beside it either.
TEST(Write, TargetThatIsNoRegularFileStaysWhatItIs) {
  TempDir t;
  namespace fs = std::filesystem;
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);
  // Making a character device needs privilege, so node records whether it worked and that case is
  // skipped otherwise.
  bool node = ::mknod((t / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = (t / "sock").string();
  // sun_path must hold the path and its terminating zero; addr was zero-initialised, so copying
  // the characters alone leaves it terminated.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // kind is the description the error message gives for that type of file.
  struct Case {
    std::string target, kind;
  } cases[] = {{"fifo", "命名管道"}, {"null", "字符设备"}, {"sock", "套接字"}};
  for (const Case& c : cases) {
    if (c.target == "null" && !node) continue;  // mknod needs the right to make devices
    // Each non-regular target is written both by its own name and through an absolute link to it.
    fs::create_symlink(t / c.target, t / ("link-" + c.target));
    for (const std::string& name : {c.target, "link-" + c.target}) {
      auto r = util::write(t / name, "y");
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error(), "写入失败 " + (t / name).string() + ": 不是普通文件（" + c.kind + "）");
    }
    struct stat st {};
    // lstat checks the node itself, so a replacement by a regular file would show here.
    ASSERT_EQ(::lstat((t / c.target).c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << c.target;
    EXPECT_TRUE(fs::is_symlink(t / ("link-" + c.target)));
  }
  ::close(sock);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(t.path())) names.insert(e.path().filename().string());
  // No dot-named entry may remain, since the temporary files the other tests see start with a dot.
  for (const std::string& n : names) EXPECT_FALSE(n.starts_with(".")) << "a temporary file: " << n;
}

TEST(Write, DanglingLinkGetsItsTargetWritten) {
  TempDir t;
  // A link into a folder that does not exist yet: the write creates dotfiles and the file, and the
  // link stays a link.
  std::filesystem::create_symlink(t / "dotfiles/settings.json", t / "settings.json");
  ASSERT_TRUE(util::write(t / "settings.json", "{}"));
  EXPECT_TRUE(std::filesystem::is_symlink(t / "settings.json"));
  EXPECT_EQ(test::read_text(t / "dotfiles/settings.json"), "{}");
}

TEST(Resolve, FollowsEveryLinkAsFarAsItExists) {
  TempDir t;
  namespace fs = std::filesystem;
  // canonical makes the base match resolve's output even when the TempDir's own path passes
  // through a link.
  const fs::path r = fs::canonical(t.path());
  fs::create_directories(r / "a/b");
  test::write_text(r / "a/b/f", "");
  fs::create_symlink("a/b", r / "rel");        // relative, to a folder
  fs::create_symlink(r / "a/b/f", r / "abs");  // absolute, to a file
  fs::create_symlink("../b/f", r / "a/b/up");  // relative with ".."
  fs::create_symlink(r / "gone/new.txt", r / "dangling");
  fs::create_symlink("dangling", r / "chain");
  fs::create_symlink("loop1", r / "loop2");
  fs::create_symlink("loop2", r / "loop1");
  test::write_text(r / "file", "");
  // Traced case: rel/missing/../x follows rel to a/b, keeps missing since it does not exist, and
  // ".." removes it, giving a/b/x.
  struct Case {
    std::string path, want;  // "" where it fails
  } cases[] = {
      {"a/b/f", "a/b/f"},
      {"rel/f", "a/b/f"},
      {"abs", "a/b/f"},
      {"a/b/up", "a/b/f"},
      {"rel/../b/f", "a/b/f"},  // the link is followed before ".."
      {"dangling", "gone/new.txt"},
      {"chain", "gone/new.txt"},
      {"rel/missing/../x", "a/b/x"},
      {"file/below", "file/below"},  // what cannot be looked at is taken as written
      {"./a//b/./f", "a/b/f"},
      {"loop1", ""},
      {"loop2/x", ""},
  };
  for (const Case& c : cases) {
    auto got = util::resolve(r / c.path);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.path;
      // Both loop cases fail with the system's message for too many levels of links.
      EXPECT_EQ(got.error(), "Too many levels of symbolic links (os error 40)");
    } else {
      ASSERT_TRUE(got) << c.path << ": " << got.error();
      EXPECT_EQ(*got, r / c.want) << c.path;
    }
  }
  // A relative path is taken from the working folder.
  auto here = util::resolve("x");
  ASSERT_TRUE(here);
  // A relative path gets the current working folder put in front of it.
  EXPECT_EQ(*here, fs::current_path() / "x");
}

TEST(Rel, ComponentMatching) {
  struct Case {
    const char *base, *path, *want;
  } cases[] = {
      {"/home/u/app", "/home/u/app/lib/main.dart", "lib/main.dart"},
      {"/home/u/app", "/home/u/apple/lib/main.dart", "/home/u/apple/lib/main.dart"},
      {"/home/u/app", "/etc/hosts", "/etc/hosts"},
      {"/home/u/app", "/home/u/app", ""},
      {"/home/u/app/", "/home/u/app/pubspec.yaml", "pubspec.yaml"},
      // A backslash is part of a name here, not a separator.
      {"proj", "proj/a\\b.txt", "a\\b.txt"},
      {"/p/back\\slash", "/p/back\\slash/lib/we\\ird.dart", "lib/we\\ird.dart"},
      {"/p/back", "/p/back\\slash/x", "/p/back\\slash/x"},
  };
  // rel compares whole components: /home/u/apple is not under /home/u/app and comes back
  // unchanged, while equal paths give "".
  for (const auto& c : cases) EXPECT_EQ(util::rel(c.base, c.path), c.want) << c.base << " " << c.path;
}

TEST(Within, NormalisedComponentsAndLinks) {
  TempDir t;
  std::filesystem::create_directories(t / "p/android/app");
  test::write_text(t / "elsewhere/key.properties", "");
  // out leads outside p/android, while back leads back into app.
  std::filesystem::create_symlink(t / "elsewhere", t / "p/android/app/out");
  std::filesystem::create_symlink("../app", t / "p/android/app/back");
  std::filesystem::create_symlink(t / "elsewhere/key.properties", t / "p/android/key.properties");
  std::filesystem::create_symlink(t / "elsewhere/new.properties", t / "p/android/app/dangling");
  struct Case {
    std::string path;
    bool lies, resolves;
  } cases[] = {
      {"p/android/key.properties", true, false},  // a link out of the folder
      {"p/android/app/key.properties", true, true},
      {"p/android/app/../../android/app/k", true, true},
      {"p/android/./k", true, true},
      {"p/android", false, false},
      {"p/android/", false, false},
      {"p/android/..", false, false},
      {"p/androidx/k", false, false},
      {"p/android/../k", false, false},
      {"p/android/app/out/key.properties", true, false},
      {"p/android/app/out/../k", true, false},  // the link is followed before ".."
      {"p/android/app/back/k", true, true},
      {"p/android/app/missing/deeper/k", true, true},
      {"p/android/app/dangling", true, false},  // a link to a file yet to be made elsewhere
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::lies_within(t / "p/android", t / c.path), c.lies) << c.path;
    EXPECT_EQ(util::resolves_within(t / "p/android", t / c.path), c.resolves) << c.path;
  }
  EXPECT_TRUE(util::lies_within("/p/app/", "/p/app/android/key.properties"));
  EXPECT_TRUE(util::lies_within("proj", "proj/android/key.properties"));
  // A relative path is not within an absolute base, even when their ends look alike.
  EXPECT_FALSE(util::lies_within("/p/app", "proj/android/key.properties"));
  EXPECT_FALSE(util::lies_within("/p/app", "/elsewhere/key.properties"));
}

TEST(Xml, EscapeOrderAndApostrophe) {
  // Ampersands are escaped first, so the entities written for < and > are not escaped again; an
  // apostrophe stays as it is.
  EXPECT_EQ(util::xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  EXPECT_EQ(util::xml_escape("&lt;"), "&amp;lt;");
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"&amp;lt;", "&lt;"},
      {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
      {"&#38;", "&#38;"},
      {"plain", "plain"},
  };
  // Each named entity is replaced once, so &amp;lt; gives &lt;, and a numeric reference stays as
  // written.
  for (const auto& c : cases) EXPECT_EQ(util::xml_unescape(c.in), c.want) << c.in;
}

TEST(DataUrl, MediaTypesAndWhyNone) {
  TempDir t;
  struct Case {
    const char *name, *content;
    // The media type follows the extension in any case of letters, and gif and ico are given as
    // image/png. Padding shows in the examples: "ab" encodes to YWI= and "a" to YQ==.
    Result<std::string> want;
  } cases[] = {
      {"a.JPG", "abc", "data:image/jpeg;base64,YWJj"},
      {"a.jpeg", "ab", "data:image/jpeg;base64,YWI="},
      {"a.WebP", "a", "data:image/webp;base64,YQ=="},
      {"a.gif", "abc", "data:image/png;base64,YWJj"},
      {"a.ico", "abc", "data:image/png;base64,YWJj"},
      {"empty.png", "", "data:image/png;base64,"},
      // No media type without an extension; the reason is for the log.
      {"noext", "abc", std::unexpected("noext 没有扩展名")},
  };
  for (const auto& c : cases) {
    test::write_text(t / c.name, c.content);
    EXPECT_EQ(util::data_url(t / c.name), c.want) << c.name;
  }
  // A missing file yields the system's message, with no prefix.
  EXPECT_EQ(util::data_url(t / "missing.png"), std::unexpected("No such file or directory (os error 2)"));
  // A picture is embedded up to its own bound, below the read bound.
  std::ofstream(t / "huge.png").put('x');
  // resize_file gives the file its size without writing the bytes; one byte past kMaxPictureSize
  // is enough to be refused.
  std::filesystem::resize_file(t / "huge.png", util::kMaxPictureSize + 1);
  EXPECT_EQ(util::data_url(t / "huge.png"),
            std::unexpected("huge.png 过大（" + std::to_string(util::kMaxPictureSize + 1) +
                            " 字节），超过读取上限 32 MiB"));
}

// Read whole whatever size the file reports: a large one, and one of the
// system's that reports none.
TEST(ReadFile, WholeFileWhateverItsReportedSize) {
  TempDir t;
  std::string big;
  // 300000 bytes cycling through 251 byte values, so a dropped or repeated block would change the
  // result.
  for (int i = 0; i < 300000; ++i) big += char(i * 7 % 251);
  test::write_text(t / "big.bin", big);
  EXPECT_EQ(util::read_file(t / "big.bin"), big);
  test::write_text(t / "empty", "");
  EXPECT_EQ(util::read_file(t / "empty"), "");
  // Files under /proc report a size of 0 yet hold more, so the read has to continue to end of
  // file.
  auto maps = util::read_file("/proc/self/maps");
  ASSERT_TRUE(maps);
  EXPECT_GT(maps->size(), 4096u);
  EXPECT_TRUE(maps->ends_with("\n"));
}

TEST(Ctx, PrefixesFailuresOnly) {
  Result<int> ok = 5;
  // A success passes through unchanged, and the prefix is formatted only for a failure, joined to
  // the error with ": ".
  EXPECT_EQ(*util::Ctx::ctx(ok, "读取失败 {}", "x"), 5);
  Result<int> bad = std::unexpected<std::string>("boom");
  EXPECT_EQ(util::Ctx::ctx(bad, "读取失败 {}", "/a/b").error(), "读取失败 /a/b: boom");
  EXPECT_EQ(util::ctx(Status(std::unexpected<std::string>("x")), "序列化设置失败").error(),
            "序列化设置失败: x");
}

}  // namespace
