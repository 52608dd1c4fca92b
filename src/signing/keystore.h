// Android keystores, created and read through the JDK's keytool. The
// keystore's bytes are never handled here: every operation runs keytool with
// an English locale and reads what it prints. Passwords reach keytool only
// through environment variables of that one child (`-storepass:env NAME`),
// never among its arguments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/process.h"
#include "util/result.h"

namespace signing {

namespace fs = std::filesystem;

// What is known of one key entry of a keystore.
struct KeystoreInfo {
  std::string store_file;            // the path exactly as given to `info`
  std::string alias;                 // the alias the other fields describe
  std::vector<std::string> aliases;  // every private-key entry, in keytool's order
  std::string md5;                   // "AB:CD:…" over the certificate's DER bytes
  std::string md5_plain;             // the same digest, lower case, no separator
  std::string sha1;
  std::string sha256;
  std::string owner;  // as keytool prints them; empty when not found
  std::string valid_from;
  std::string valid_until;
};

util::json::Record to_json(const KeystoreInfo& info);

// What the page asks for when it creates a keystore. Every key is required.
struct KeystoreRequest {
  std::string output;
  std::string alias;
  std::string password;  // of the store; the key entry gets the same one
  std::uint32_t validity_years = 0;
  std::string store_type;  // "JKS" in any letter case, else PKCS12
  std::string cn, ou, o, l, st, c;
};

Status read(const util::json::Json& j, KeystoreRequest& out);

// A fresh keytool command with the English locale arguments, or the
// locator's message.
Result<util::Command> kt();

// Reads the key entry `alias` (trimmed; blank means the first private key)
// of the keystore with its fingerprints, owner and validity.
Result<KeystoreInfo> info(const std::string& store_file, std::string_view password, std::string_view alias);

// The user's message for a failed keytool run.
std::string explain(const util::Output& out);

// Creates a new keystore (never over an existing file) and reads it back.
Result<KeystoreInfo> generate(const KeystoreRequest& request);

// The distinguished name of the request's certificate owner: "CN=…, OU=…",
// blank values left out, a blank CN replaced by the trimmed alias.
std::string distinguished_name(const KeystoreRequest& request);
// "JKS" or "PKCS12".
std::string store_type(std::string_view requested);
// 365 days a year, at least one year and at most 100.
std::uint32_t validity_days(std::uint32_t years);

// The value trimmed, with a backslash before each of "+,;<=>\ and the
// double quote.
std::string dname_escape(std::string_view value);

// Each byte as two upper-case hexadecimal digits, the pairs joined with ":".
std::string hex(std::string_view bytes);

// The keystore that the project's key.properties names (the file that the
// build file loads, project::key_properties_file, whose failure it shares);
// nothing when that file cannot be read.
Result<std::optional<KeystoreInfo>> project_info(const fs::path& root);

}  // namespace signing
