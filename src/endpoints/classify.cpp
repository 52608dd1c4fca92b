// Which addresses the scan reports, and which of them look like API addresses.
#include <arpa/inet.h>

#include <array>
#include <string>

#include "endpoints/endpoints.h"
#include "endpoints/patterns.h"
#include "setup/mirrors.h"
#include "util/text.h"

namespace endpoints {

namespace {

// Public sites whose addresses turn up in every project and are never
// back-end settings. A sub-domain of an entry is ignored too.
constexpr std::array<std::string_view, 24> IGNORED_HOSTS = {
    // Flutter, Dart, the package site and the mainland China mirrors
    "flutter.dev",
    "dart.dev",
    "pub.dev",
    setup::MIRROR_DOMAIN,
    // code hosting and its raw content
    "github.com",
    "githubusercontent.com",
    // Google search, APIs, static content
    "google.com",
    "googleapis.com",
    "gstatic.com",
    "apple.com",
    // XML namespaces and schemas
    "w3.org",
    "schemas.android.com",
    "xmlpull.org",
    "json-schema.org",
    // reserved example domains
    "example.com",
    "example.org",
    "cocoapods.org",
    "stackoverflow.com",
    "mozilla.org",
    "wikipedia.org",
    // licences
    "opensource.org",
    "apache.org",
    "creativecommons.org",
    // web fonts
    "typekit.net",
};

constexpr std::array<std::string_view, 10> NON_API_SUFFIXES = {
    ".html", ".htm", ".png", ".jpg", ".jpeg", ".svg", ".gif", ".webp", ".pdf", ".apk",
};

bool is_ipv4(std::string_view host) {
  std::string text(host);
  in_addr addr{};
  return ::inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

}  // namespace

Result<bool> ignored(std::string_view value) {
  auto m = patterns().host.find(value);
  if (!m) return std::unexpected(m.error());
  if (!*m) return true;
  std::string host = util::to_lower_ascii((*m)->group(1));
  for (std::string_view entry : IGNORED_HOSTS) {
    if (host == entry) return true;
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

Result<bool> looks_like_api(std::string_view name, std::string_view value) {
  const Patterns& p = patterns();
  auto not_api = p.not_api_name.is_match(name);
  if (!not_api) return not_api;
  if (*not_api) return false;
  std::string lower = util::to_lower_ascii(value);
  for (std::string_view suffix : NON_API_SUFFIXES)
    if (lower.ends_with(suffix)) return false;
  auto api = p.api_name.is_match(name);
  if (!api || *api) return api;
  auto found = p.host.find(value);
  if (!found) return std::unexpected(found.error());
  if (!*found) return false;
  const util::Match& m = **found;
  std::string_view host = m.group(1), path = m.group(3);
  return value.starts_with("ws") || host.starts_with("api.") || host.starts_with("gateway.") ||
         host == "localhost" || is_ipv4(host) || m.matched(2) || path.starts_with("/api") ||
         path.find("/v1") != std::string_view::npos || path.find("/v2") != std::string_view::npos;
}

}  // namespace endpoints
