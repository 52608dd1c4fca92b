/*
 * Runs aapt on a manifest and one strings file in a temporary folder, then reads back what aapt
 * itself put into the package. package_android writes both inputs and has aapt build out.ap_
 * against the framework resources. It then asks aapt for two text dumps of that package: the
 * resource values and the manifest's XML tree. The values dump is scanned line by line: a resource
 * header line sets a pending name, and the next "(string" line supplies its value. The tree dump
 * yields each android:label attribute in order. Any aapt failure ends the call with aapt's output
 * as the error.
 */
#include "support/android_packager.h"

#include "support/harness.h"
#include "util/process.h"
#include "util/text.h"

namespace test {

namespace {

const char* const kFramework = "/usr/share/android-framework-res/framework-res.apk";

// A failed start is passed through as is. A nonzero exit becomes stdout followed by stderr as the
// error text, and success gives stdout alone.
Result<std::string> aapt(const std::vector<std::string>& args) {
  util::Command c("aapt");
  c.arg_list(args);
  c.in = util::Stdio::null;
  auto out = util::exec(std::move(c), kToolDeadline);
  if (!out) return std::unexpected(out.error());
  if (!out->ok) return std::unexpected(out->stdout + out->stderr);
  return out->stdout;
}

// The quoted text at the start of `s` as aapt's dumps print it (a backslash
// before a backslash and a double quote, a line feed as "\n").
std::string dumped_text(std::string_view s) {
  // Index 0 is skipped as the opening quote. The loop stops at the first unescaped quote or at the
  // end of s, so a missing closing quote keeps everything after the first character.
  std::string out;
  for (std::size_t i = 1; i < s.size() && s[i] != '"'; ++i) {
    // A backslash takes the next character literally, except that "n" becomes a line feed; for
    // example the dumped a\"b\n gives a, a quote, b and a line feed. A backslash as the very last
    // character is kept by the else branch.
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
      out += s[i] == 'n' ? '\n' : s[i];
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

Result<Packaged> package_android(const std::string& manifest, const std::string& strings_xml) {
  TempDir dir;
  write_text(dir / "AndroidManifest.xml", manifest);
  write_text(dir / "res/values/strings.xml", strings_xml);
  const std::string ap = (dir / "out.ap_").string();
  if (auto made = aapt({"package", "-f", "-M", (dir / "AndroidManifest.xml").string(), "-S",
                        (dir / "res").string(), "-I", kFramework, "-F", ap});
      !made)
    return std::unexpected(made.error());
  // Both dumps read the built package, so they show aapt's compiled result and not the input text.
  auto values = aapt({"dump", "--values", "resources", ap});
  if (!values) return std::unexpected(values.error());
  auto tree = aapt({"dump", "xmltree", ap, "AndroidManifest.xml"});
  if (!tree) return std::unexpected(tree.error());

  Packaged p;
  // "resource 0x7f020000 com.example.t:string/n0: t=0x03 …" and below it
  // "(string16) "…"" (or string8).
  std::string name;
  // name holds the string resource whose value line is expected next; it is empty when none is
  // pending.
  for (const std::string& raw : util::split(*values, '\n')) {
    std::string_view line = util::trim(raw);
    if (auto at = line.find(":string/"); line.starts_with("resource ") && at != std::string_view::npos) {
      // 8 is the length of ":string/", and the name runs up to the next colon, so
      // "com.example.t:string/n0: t=0x03" gives "n0".
      std::string_view rest = line.substr(at + 8);
      name = rest.substr(0, rest.find(':'));
    } else if (!name.empty() && line.starts_with("(string")) {
      // Clearing name means only the first value line after a header is stored; a name seen twice
      // overwrites its earlier value in the map.
      p.strings[name] = dumped_text(line.substr(line.find('"')));
      name.clear();
    }
  }
  // "A: android:label(0x01010001)="…" (Raw: "…")", or "=@0x7f020000" for a reference.
  for (const std::string& raw : util::split(*tree, '\n')) {
    std::string_view line = util::trim(raw);
    if (!line.starts_with("A: android:label(")) continue;
    // The value starts after ")=". A quoted literal is unescaped, while a reference such as
    // "@0x7f020000" is kept as written.
    std::string_view value = line.substr(line.find(")=") + 2);
    p.labels.push_back(value.starts_with('"') ? dumped_text(value) : std::string(value));
  }
  return p;
}

}  // namespace test
