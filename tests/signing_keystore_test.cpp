/*
 * Tests the signing keystore module: making keystores through keytool, reading an entry's
 * fingerprints, owner and dates back, turning keytool output into short messages, and the text
 * helpers behind the arguments. Reading tests check the module against what the real keytool and
 * the openssl tool print for the same store, and a suite fixture builds those stores once. The
 * RecordedKeytool fixture points JAVA_HOME at a recording keytool whose runs still write real
 * files. Tests can then check each run's exact arguments and that passwords travel only through
 * child environment variables. Plain tests cover the pure helpers, key.properties lookup and a
 * keytool that cannot start.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "signing/keystore.h"
#include "support/harness.h"
#include "support/recording_keytool.h"
#include "util/process.h"
#include "util/regex.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using signing::KeystoreRequest;

// Fills every field so that each test overrides only what it checks. The organization value holds
// a comma, so every generated name exercises escaping.
KeystoreRequest request(const fs::path& output, std::string store_type = "PKCS12") {
  KeystoreRequest r;
  r.output = output.string();
  r.alias = "upload";
  r.password = "secret";
  r.validity_years = 25;
  r.store_type = std::move(store_type);
  r.cn = "Li Lei";
  r.ou = "Mobile";
  r.o = "Acme, Inc.";
  r.l = "Hangzhou";
  r.st = "Zhejiang";
  r.c = "CN";
  return r;
}

// Runs the real keytool directly (not through the code under test).
util::Output keytool(const std::vector<std::string>& args, const std::string& password = "") {
  // Always uses the real keytool's path, so a fixture's JAVA_HOME does not affect these direct
  // runs.
  util::Command c(test::RecordingKeytool::real());
  // English output keeps the prefix and substring searches below stable. Callers name TEST_PASS in
  // "-storepass:env", so the password never appears on the command line.
  c.arg("-J-Duser.language=en").arg_list(args).set_env("TEST_PASS", password);
  // Null stdin makes a prompt fail at once instead of waiting for input.
  c.in = util::Stdio::null;
  // A non-zero exit still returns an Output whose ok field callers test.
  return *util::exec(std::move(c), test::kToolDeadline);
}

// The fingerprint keytool itself prints for the entry ("SHA1", "SHA256").
std::string printed_fingerprint(const std::string& store, const std::string& password,
                                const std::string& alias, std::string_view kind) {
  // The verbose listing of one alias prints lines such as "SHA256: AB:CD:…". The first trimmed
  // line that starts with the kind plus ": " is returned without its prefix.
  auto out =
      keytool({"-list", "-v", "-keystore", store, "-storepass:env", "TEST_PASS", "-alias", alias}, password);
  for (const std::string& line : util::split(out.stdout, '\n')) {
    std::string_view l = util::trim(line);
    std::string prefix = std::string(kind) + ": ";
    if (l.starts_with(prefix)) return std::string(l.substr(prefix.size()));
  }
  // Returns empty when no line matches, so the comparison against the module's value then fails.
  return "";
}

// The certificate's MD5 as the openssl tool computes it from keytool's PEM export.
std::string openssl_md5(const std::string& store, const std::string& password, const std::string& alias,
                        const fs::path& scratch) {
  // Each alias gets its own PEM file inside the caller's scratch folder.
  fs::path pem = scratch / (alias + ".pem");
  // "-rfc" writes PEM text, the form openssl x509 reads by default.
  keytool({"-exportcert", "-rfc", "-keystore", store, "-storepass:env", "TEST_PASS", "-alias", alias, "-file",
           pem.string()},
          password);
  util::Command c("openssl");
  c.arg_list({"x509", "-noout", "-fingerprint", "-md5", "-in", pem.string()});
  auto out = util::exec(std::move(c), test::kToolDeadline);
  std::string text(util::trim(out->stdout));
  // openssl prints a label, '=', then colon-separated hex, so everything after the first '=' is
  // the fingerprint.
  return text.substr(text.find('=') + 1);
}

// Keystores shared by the reading tests: a JKS one with two private keys and
// a PKCS12 one, both made once by the code under test.
class Keystores : public ::testing::Test {
 protected:
  // Runs once before the suite's tests. The "jks" spelling also exercises store-type
  // normalisation. The second entry is added by the real keytool, with the store password reused
  // as its key password.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    auto jks = signing::generate(request(*dir_ / "keys/two.jks", "jks"));
    ASSERT_TRUE(jks) << jks.error();
    auto second = keytool(
        {"-genkeypair", "-keystore", jks->store_file, "-alias", "second", "-keyalg", "RSA", "-storepass:env",
         "TEST_PASS", "-keypass:env", "TEST_PASS", "-dname", "CN=Second", "-noprompt"},
        "secret");
    ASSERT_TRUE(second.ok) << second.stderr;
    auto p12 = signing::generate(request(*dir_ / "keys/one.p12"));
    ASSERT_TRUE(p12) << p12.error();
  }
  static void TearDownTestSuite() { delete dir_; }
  // Paths are rebuilt from dir_, so they match the request paths given to generate.
  static std::string jks() { return (*dir_ / "keys/two.jks").string(); }
  static std::string p12() { return (*dir_ / "keys/one.p12").string(); }
  // Static and heap-held so that the stores outlive each test object; it is deleted in
  // TearDownTestSuite.
  static test::TempDir* dir_;

  // A separate temp folder for each test, for exported certificates and broken files.
  test::TempDir scratch;
};

test::TempDir* Keystores::dir_ = nullptr;

// Both store types must give the same values that keytool and openssl print themselves.
TEST_F(Keystores, ReadsFingerprintsOwnerAndValidityAsKeytoolPrintsThem) {
  for (const std::string& store : {jks(), p12()}) {
    auto info = signing::info(store, "secret", "upload");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->store_file, store);
    EXPECT_EQ(info->alias, "upload");
    EXPECT_EQ(info->sha1, printed_fingerprint(store, "secret", "upload", "SHA1"));
    EXPECT_EQ(info->sha256, printed_fingerprint(store, "secret", "upload", "SHA256"));
    EXPECT_EQ(info->md5, openssl_md5(store, "secret", "upload", scratch.path()));
    // 16 digest bytes give 32 hex digits plus 15 colons, which makes 47 characters.
    EXPECT_EQ(info->md5.size(), 47u);
    EXPECT_EQ(info->md5_plain, util::to_lower_ascii(util::replace_all(info->md5, ":", "")));
    EXPECT_EQ(info->md5_plain.size(), 32u);
    // The owner appears as keytool prints it, with the comma value quoted, not in the backslash
    // form passed when creating.
    EXPECT_EQ(info->owner, "CN=Li Lei, OU=Mobile, O=\"Acme, Inc.\", L=Hangzhou, ST=Zhejiang, C=CN");
    // As keytool prints them, e.g. "Tue Dec 15 10:54:39 UTC 2026".
    EXPECT_TRUE(
        util::Regex(R"(^\w{3} \w{3} \d\d \d\d:\d\d:\d\d \S+ \d{4}$)").is_match(info->valid_from).value())
        << info->valid_from;
    EXPECT_TRUE(
        util::Regex(R"(^\w{3} \w{3} \d\d \d\d:\d\d:\d\d \S+ \d{4}$)").is_match(info->valid_until).value())
        << info->valid_until;
  }
}

TEST_F(Keystores, BlankAliasTakesTheFirstPrivateKeyAndListsThemAll) {
  // In keytool's listing order, which is not the order of creation.
  std::string listing =
      keytool({"-list", "-keystore", jks(), "-storepass:env", "TEST_PASS"}, "secret").stdout;
  std::vector<std::string> listed = {"upload", "second"};
  // Short-listing entries start a line as "alias, date, kind", so comparing the two positions
  // gives keytool's order.
  if (listing.find("\nsecond, ") < listing.find("\nupload, ")) std::swap(listed[0], listed[1]);
  // Both empty and blank-only aliases mean no alias, so the first private key in listing order is
  // chosen.
  for (std::string alias : {"", "   "}) {
    auto info = signing::info(jks(), "secret", alias);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->aliases, listed);
    EXPECT_EQ(info->alias, listed[0]);
  }
  // A named alias is trimmed before lookup.
  auto second = signing::info(jks(), "secret", "  second ");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->alias, "second");
  EXPECT_EQ(second->owner, "CN=Second");
  // The named alias reaches a distinct key, not the first one again.
  EXPECT_NE(second->sha256, signing::info(jks(), "secret", "upload")->sha256);
}

TEST_F(Keystores, ReadingFailures) {
  // A folder with a keystore-like name must be reported the same way as an absent file.
  fs::create_directories(scratch / "folder.jks");
  test::write_text(scratch / "garbage.jks", "this is not a keystore at all");
  struct Case {
    std::string store, password, alias, message;
  } cases[] = {
      {jks(), "wrong-password", "upload", "密钥库密码错误"},
      {p12(), "wrong-password", "", "密钥库密码错误"},
      {jks(), "secret", "nobody", "别名不存在"},
      {p12(), "secret", "nobody", "别名不存在"},
      {(scratch / "missing.jks").string(), "secret", "",
       "签名文件不存在: " + (scratch / "missing.jks").string()},
      {(scratch / "folder.jks").string(), "secret", "",
       "签名文件不存在: " + (scratch / "folder.jks").string()},
  };
  // Password errors and unknown aliases map to fixed texts for both store types. A missing file or
  // a folder maps to the not-found text followed by the path.
  for (const auto& c : cases) {
    auto info = signing::info(c.store, c.password, c.alias);
    ASSERT_FALSE(info) << c.store << " " << c.alias;
    EXPECT_EQ(info.error(), c.message) << c.store << " " << c.alias;
  }
  // Anything else is keytool's own text, with no blank lines.
  auto garbage = signing::info((scratch / "garbage.jks").string(), "secret", "");
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("keytool error: ")) << garbage.error();
  // Blank lines are removed from keytool's raw text.
  EXPECT_EQ(garbage.error().find("\n\n"), std::string::npos);
}

TEST_F(Keystores, OnlyTrustedCertificatesHaveNoPrivateKey) {
  std::string cert = (scratch / "upload.cer").string(), trust = (scratch / "trust.p12").string();
  // The upload certificate is exported and then imported as the only entry of a new store. That
  // entry is a trusted certificate with no private key.
  ASSERT_TRUE(keytool({"-exportcert", "-keystore", p12(), "-storepass:env", "TEST_PASS", "-alias", "upload",
                       "-file", cert},
                      "secret")
                  .ok);
  ASSERT_TRUE(keytool({"-importcert", "-noprompt", "-keystore", trust, "-storetype", "PKCS12",
                       "-storepass:env", "TEST_PASS", "-alias", "ca", "-file", cert},
                      "secret")
                  .ok);
  // A blank-alias search skips the certificate entry, so reading fails instead of returning it.
  auto info = signing::info(trust, "secret", "");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "签名文件中没有私钥条目");
}

// Keytool through the recording stand-in: what it was given.
const std::string kPkcs12Ascii =
    "PKCS12 格式的签名文件密码只能使用英文字母、数字、空格和英文符号；含中文等其他字符的密码请选择 JKS 格式";

// Members initialise in declaration order: dir first, then the recorder installed under it, then
// JAVA_HOME pointing at the recorder. JAVA_HOME is restored when the test ends.
class RecordedKeytool : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Kept for running keytool outside the recorder.
  std::string real = test::RecordingKeytool::real().string();
  test::RecordingKeytool recorder{dir / "jdk"};
  test::ScopedEnv java_home{"JAVA_HOME", recorder.home().string()};

  // Every argument of every run, joined with blanks, for searching.
  std::string all_args() {
    // One line per run, so a single search covers every argument of every run.
    std::string all;
    for (const auto& run : recorder.runs()) all += util::join(run, " ") + "\n";
    return all;
  }
};

TEST_F(RecordedKeytool, GeneratesWithTheDocumentedArgumentsAndNoPassword) {
  // The mixed-case "jKs" must come out as JKS in the arguments.
  KeystoreRequest r = request(dir / "new/folders/release.jks", "jKs");
  r.alias = "  upload  ";
  r.password = " pa55word ";  // blanks belong to it
  auto info = signing::generate(r);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->alias, "upload");
  // The missing parent folders were created.
  EXPECT_TRUE(fs::is_regular_file(dir / "new/folders/release.jks"));

  auto runs = recorder.runs();
  ASSERT_EQ(runs.size(), 4u);  // create, list, export, detailed list
  // The alias is trimmed and 25 years becomes 25 × 365 = 9125 days. Both passwords are given only
  // as variable names. The name escapes the comma as "\,".
  EXPECT_EQ(runs[0],
            (std::vector<std::string>{"-J-Duser.language=en",
                                      "-J-Duser.country=US",
                                      "-genkeypair",
                                      "-keystore",
                                      r.output,
                                      "-storetype",
                                      "JKS",
                                      "-alias",
                                      "upload",
                                      "-keyalg",
                                      "RSA",
                                      "-keysize",
                                      "2048",
                                      "-validity",
                                      "9125",
                                      "-storepass:env",
                                      "KELPMOOR_STORE_PASSWORD",
                                      "-keypass:env",
                                      "KELPMOOR_KEY_PASSWORD",
                                      "-dname",
                                      "CN=Li Lei, OU=Mobile, O=Acme\\, Inc., L=Hangzhou, ST=Zhejiang, C=CN",
                                      "-noprompt"}));
  // The second run lists the new store in verbose form with no alias.
  EXPECT_EQ(runs[1],
            (std::vector<std::string>{"-J-Duser.language=en", "-J-Duser.country=US", "-list", "-v",
                                      "-keystore", r.output, "-storepass:env", "KELPMOOR_STORE_PASSWORD"}));
  // The two locale flags take indices 0 and 1, so index 2 is the command.
  EXPECT_EQ(runs[2][2], "-exportcert");
  EXPECT_EQ(runs[3][3], "-v");
  EXPECT_EQ(all_args().find("pa55word"), std::string::npos);
  // The variables were set on the children only.
  EXPECT_EQ(std::getenv("KELPMOOR_STORE_PASSWORD"), nullptr);
  EXPECT_EQ(std::getenv("KELPMOOR_KEY_PASSWORD"), nullptr);

  // The password was kept whole: without its blanks it is wrong.
  EXPECT_TRUE(signing::info(r.output, " pa55word ", ""));
  EXPECT_EQ(signing::info(r.output, "pa55word", "").error(), "密钥库密码错误");
  EXPECT_EQ(all_args().find("pa55word"), std::string::npos);
}

TEST_F(RecordedKeytool, RequestFieldsShapeTheArguments) {
  // Years of 0 raise to 365 days, and 100 and 250 cap at 36500. A blank CN falls back to the alias
  // "app" and an empty OU is left out. '+' and '=' get escaped, and a trimmed CJK name or "R&D" is
  // kept as is. An empty store type becomes PKCS12.
  struct Case {
    std::string store_type;
    std::uint32_t years;
    std::string cn, ou;
    std::string want_type, want_days, want_dname;
  } cases[] = {
      {"PKCS12", 0, "  ", "", "PKCS12", "365", "CN=app, O=Acme\\, Inc., L=Hangzhou, ST=Zhejiang, C=CN"},
      {"", 100, "  王小明  ", " R&D ", "PKCS12", "36500",
       "CN=王小明, OU=R&D, O=Acme\\, Inc., L=Hangzhou, ST=Zhejiang, C=CN"},
      {"JKS", 250, "a+b=c", "", "JKS", "36500",
       "CN=a\\+b\\=c, O=Acme\\, Inc., L=Hangzhou, ST=Zhejiang, C=CN"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs a new output path, because existing files are refused.
    KeystoreRequest r = request(dir / ("k" + std::to_string(n++)));
    r.alias = "app";
    r.store_type = c.store_type;
    r.validity_years = c.years;
    r.cn = c.cn;
    r.ou = c.ou;
    auto info = signing::generate(r);
    ASSERT_TRUE(info) << info.error();
    // Each generate makes four runs, so the fourth from the end is this case's create run.
    auto gen = recorder.runs().end()[-4];
    // Indices 6, 14 and 20 hold the store type, the day count and the name, as in the full vector
    // checked above.
    EXPECT_EQ(gen[6], c.want_type);
    EXPECT_EQ(gen[14], c.want_days);
    EXPECT_EQ(gen[20], c.want_dname);
  }
}

TEST_F(RecordedKeytool, RefusalsComeBeforeKeytoolRuns) {
  fs::create_directories(dir / "existing-folder");
  test::write_text(dir / "existing.jks", "keep me");
  const std::string alias_rule = "别名不能为空，且只能使用英文";
  // The alias must be non-blank ASCII, and a password needs at least six characters, not bytes.
  // Every case uses the default PKCS12 type whatever the file extension, so non-ASCII and tab
  // passwords are refused. Existing files and folders are never overwritten.
  struct Case {
    std::string alias, password, output, message;
  } cases[] = {
      {"   ", "secret", "a.jks", alias_rule},
      {"", "secret", "a.jks", alias_rule},
      {"上传", "secret", "a.jks", alias_rule},
      {"upload", "12345", "a.jks", "密码至少 6 位"},
      {"upload", "密码12", "a.jks", "密码至少 6 位"},  // 4 characters in 8 bytes
      // PKCS12 (the default) takes printable ASCII alone; JKS takes any password.
      {"upload", "中文密码很安全", "a.p12", kPkcs12Ascii},
      {"upload", "pässwörd", "a.p12", kPkcs12Ascii},
      {"upload", "tab\there", "a.p12", kPkcs12Ascii},
      {"upload", "secret", "existing.jks",
       "文件已存在，为防止覆盖已有签名，请换一个文件名: " + (dir / "existing.jks").string()},
      {"upload", "secret", "existing-folder",
       "文件已存在，为防止覆盖已有签名，请换一个文件名: " + (dir / "existing-folder").string()},
  };
  for (const auto& c : cases) {
    KeystoreRequest r = request(dir / c.output);
    r.alias = c.alias;
    r.password = c.password;
    auto info = signing::generate(r);
    ASSERT_FALSE(info) << c.alias << " " << c.password;
    EXPECT_EQ(info.error(), c.message);
  }
  // No refusal launched keytool, and the existing file's text is unchanged.
  EXPECT_TRUE(recorder.runs().empty());
  EXPECT_EQ(test::read_text(dir / "existing.jks"), "keep me");
  EXPECT_FALSE(fs::exists(dir / "a.jks"));
  EXPECT_FALSE(fs::exists(dir / "a.p12"));

  // A parent that is a file cannot become a folder.
  KeystoreRequest r = request(dir / "existing.jks/inner.jks");
  // The parent path is a regular file, so creating folders fails with the OS error text, still
  // before any keytool run.
  auto blocked = signing::generate(r);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "创建目录失败: Not a directory (os error 20)");
  EXPECT_TRUE(recorder.runs().empty());
}

// PKCS12 keystores take ASCII passwords only; a JKS one takes any, and
// keytool opens it with that password.
TEST_F(RecordedKeytool, SixCharactersAreEnoughEvenWhenNotAscii) {
  KeystoreRequest r = request(dir / "cn.jks", "JKS");
  r.password = "密码密码密码";
  auto info = signing::generate(r);
  ASSERT_TRUE(info) << info.error();
  // The non-ASCII password appeared in no argument.
  EXPECT_EQ(all_args().find("密码"), std::string::npos);

  // The real keytool opens the store with that password. The UTF-8 locale accompanies the
  // non-ASCII variable.
  util::Command list(real);
  list.arg_list({"-list", "-keystore", r.output, "-storepass:env", "TEST_PASS"})
      .set_env("TEST_PASS", r.password)
      .set_env("LC_ALL", "C.UTF-8");
  list.in = util::Stdio::null;
  auto listed = util::exec(std::move(list), test::kToolDeadline);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed->ok) << listed->stdout << listed->stderr;
  // In the short listing the entry line begins with the alias followed by ", ".
  EXPECT_NE(listed->stdout.find("upload, "), std::string::npos) << listed->stdout;
}

// The short listing joins alias, date and kind with ", ", which an alias
// may hold too: the alias is listed whole, and read without naming it.
TEST_F(RecordedKeytool, AnAliasWithACommaIsListedWhole) {
  for (const char* type : {"PKCS12", "JKS"}) {
    KeystoreRequest r = request(dir / (std::string("comma.") + type), type);
    r.alias = "My Key, v2";
    auto made = signing::generate(r);
    ASSERT_TRUE(made) << made.error();
    auto info = signing::info(r.output, "secret", "");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->aliases, std::vector<std::string>{"my key, v2"});  // keytool keeps aliases in lower case
    EXPECT_EQ(info->alias, "my key, v2");
    // The key found with no alias named is the one that was made.
    EXPECT_EQ(info->sha256, made->sha256);
  }
}

TEST_F(RecordedKeytool, KeytoolFailureWhileCreating) {
  // keytool cannot create a file under /proc, so the failure comes from keytool itself and is
  // prefixed with the output path.
  auto info = signing::generate(request("/proc/kelpmoor-cannot-write.p12"));
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().starts_with("生成签名失败 /proc/kelpmoor-cannot-write.p12: keytool error: "))
      << info.error();
  // The failed create stops the sequence before the listing and export runs.
  EXPECT_EQ(recorder.runs().size(), 1u);
}

TEST(KeystoreDetails, AFailedDetailedListingStillGivesTheFingerprints) {
  test::TempDir dir;
  auto made = signing::generate(request(dir / "k.p12"));
  ASSERT_TRUE(made) << made.error();
  // generate already ran with the outer JAVA_HOME. Only the reading below goes through the
  // refusing recorder.
  test::RecordingKeytool refusing(dir / "jdk", {"-v", "-alias"});  // the detailed listing of the one key
  test::ScopedEnv java_home("JAVA_HOME", refusing.home().string());
  // Fingerprints still come through, but owner and dates, read from the refused detailed listing,
  // stay empty.
  auto info = signing::info(made->store_file, "secret", "");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->sha256, made->sha256);
  EXPECT_EQ(info->md5, made->md5);
  EXPECT_EQ(info->owner, "");
  EXPECT_EQ(info->valid_from, "");
  EXPECT_EQ(info->valid_until, "");
}

TEST(KeystoreText, DistinguishedNameValues) {
  // Comma, quote, plus, semicolon, angle brackets, equals and backslash each get a backslash.
  // Outer blanks are trimmed, while inner blanks, a leading '#' and CJK text are kept.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Acme, Inc.", "Acme\\, Inc."},
      {"  padded  ", "padded"},
      {"in ner", "in ner"},
      {"#lead", "#lead"},
      {"\"q\"+;<=>\\", "\\\"q\\\"\\+\\;\\<\\=\\>\\\\"},
      {"杭州 西湖", "杭州 西湖"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(signing::dname_escape(c.in), c.out) << c.in;

  // A blank CN falls back to the trimmed alias. Components that are blank after trimming, here OU,
  // L and ST as tabs, are left out. C is trimmed.
  KeystoreRequest r;
  r.alias = " up ";
  r.cn = " ";
  r.o = "Acme, Inc.";
  r.c = " CN ";
  r.ou = r.l = r.st = "\t";
  EXPECT_EQ(signing::distinguished_name(r), "CN=up, O=Acme\\, Inc., C=CN");
}

TEST(KeystoreText, StoreTypeAndValidity) {
  // Only "JKS" in any letter case maps to JKS. Anything else, including a trailing blank, is
  // PKCS12.
  for (std::string_view jks : {"JKS", "jks", "jKs"}) EXPECT_EQ(signing::store_type(jks), "JKS");
  for (std::string_view other : {"PKCS12", "", "jks ", "JKS12", "pkcs12"})
    EXPECT_EQ(signing::store_type(other), "PKCS12");
  // Years times 365, clamped to 365 to 36500. So 25 gives 9125, and even the largest uint32 stays
  // at 36500.
  std::pair<std::uint32_t, std::uint32_t> days[] = {{0, 365},     {1, 365},     {25, 9125},
                                                    {100, 36500}, {250, 36500}, {4294967295u, 36500}};
  for (auto [years, want] : days) EXPECT_EQ(signing::validity_days(years), want) << years;
}

TEST(KeystoreText, Hex) {
  EXPECT_EQ(signing::hex(""), "");
  // Bytes become upper-case hex pairs joined by colons.
  EXPECT_EQ(signing::hex(std::string("\x00\x0f\xa0\xff", 4)), "00:0F:A0:FF");
  std::string sixteen(16, '\x5a');
  EXPECT_EQ(signing::hex(sixteen).size(), 47u);
}

TEST(KeystoreText, ExplainKeytoolFailures) {
  struct Case {
    std::string out, err, message;
  } cases[] = {
      {"", "keytool error: java.io.IOException: keystore password was incorrect", "密钥库密码错误"},
      {"keytool error: java.io.IOException: Keystore was tampered with, or password was incorrect", "",
       "密钥库密码错误"},
      {"keytool error: java.lang.Exception: Alias <x> does not exist", "", "别名不存在"},
      {"", "file does not exist", "file does not exist"},
      {"  first  \r\n\n", "Picked up JAVA_TOOL_OPTIONS: -Xmx1g\n  second\n", "first\nsecond"},
      {" \n\t\n", "Picked up _JAVA_OPTIONS: x\n", ""},
  };
  // Password and tampering texts, and missing-alias texts, map to fixed messages from either
  // stream. Otherwise the trimmed non-blank lines of stdout then stderr are joined with newlines,
  // leaving out JVM "Picked up" notices. All-blank input gives an empty string.
  for (const auto& c : cases) {
    util::Output o;
    o.stdout = c.out;
    o.stderr = c.err;
    EXPECT_EQ(signing::explain(o), c.message) << c.out << "|" << c.err;
  }
}

TEST(ProjectKeystore, FromKeyProperties) {
  test::TempDir root;
  // With no android/key.properties the call succeeds with an empty result.
  auto none = signing::project_info(root.path());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  test::write_text(root / "android/key.properties",
                   "storePassword=secret\nkeyAlias=upload\nstoreFile=gone.jks\n");
  auto missing = signing::project_info(root.path());
  ASSERT_FALSE(missing);
  // storeFile is resolved against android/app.
  EXPECT_EQ(missing.error(), "签名文件不存在: " + (root / "android/app/gone.jks").string());

  auto made = signing::generate(request(root / "android/app/upload.p12"));
  ASSERT_TRUE(made) << made.error();
  test::write_text(root / "android/key.properties",
                   "storePassword=secret\nkeyPassword=ignored\nkeyAlias=upload\nstoreFile=upload.p12\n");
  auto found = signing::project_info(root.path());
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->store_file, (root / "android/app/upload.p12").string());
  EXPECT_EQ((*found)->sha256, made->sha256);

  test::write_text(root / "android/key.properties", "storePassword=wrong1\nstoreFile=upload.p12\n");
  // A wrong store password gives the same message as reading a store directly.
  EXPECT_EQ(signing::project_info(root.path()).error(), "密钥库密码错误");
}

TEST(KeystoreStart, AKeytoolThatCannotStartGivesTheStartFailure) {
  test::TempDir dir;
  test::write_text(dir / "jdk/bin/keytool", "#!/bin/sh\nexit 0\n");
  // Without execute permission keytool cannot start. Both reading and generating then report the
  // start failure instead of a keytool message.
  fs::permissions(dir / "jdk/bin/keytool", fs::perms::owner_read | fs::perms::owner_write);
  test::write_text(dir / "k.jks", "any");
  test::ScopedEnv java_home("JAVA_HOME", (dir / "jdk").string());
  auto read = signing::info((dir / "k.jks").string(), "secret", "");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("执行命令失败: ")) << read.error();
  auto made = signing::generate(request(dir / "new.jks"));
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("执行命令失败: ")) << made.error();
}

}  // namespace
