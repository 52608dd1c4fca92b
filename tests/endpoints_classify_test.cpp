#include <gtest/gtest.h>

#include <string>

#include "endpoints/endpoints.h"
#include "setup/mirrors.h"

namespace {

TEST(Ignored, PublicDomainsAndTheirSubdomains) {
  struct Case {
    std::string value;
    bool ignored;
  };
  const Case cases[] = {
      {std::string(setup::PUB_HOSTED_URL), true},
      {std::string(setup::FLUTTER_STORAGE_BASE_URL) + "/flutter_infra_release", true},
      {"https://pub.dev/packages/http", true},
      {"https://raw.githubusercontent.com/a/b/main/x.json", true},
      {"https://fonts.googleapis.com/css?family=Roboto", true},
      {"http://schemas.android.com/apk/res/android", true},
      {"https://en.wikipedia.org/wiki/URL", true},
      {"https://GitHub.COM/flutter", true},    // host compared in lower case
      {"https://example.com:8080/api", true},  // the port does not matter
      {"https://notgithub.com/api", false},    // a suffix that is no sub-domain
      {"https://github.com.evil.cn/api", false},
      {"https://api.myshop.cn/v1", false},
      {"HTTPS://api.myshop.cn", true},  // no host recognised: never reported
      {"https://", true},
      {"wss://ws.myshop.cn/socket", false},
  };
  for (const Case& c : cases) EXPECT_EQ(endpoints::ignored(c.value), c.ignored) << c.value;
}

TEST(LooksLikeApi, FirstRuleThatAppliesDecides) {
  struct Case {
    std::string name, value;
    bool likely;
  };
  const Case cases[] = {
      {"privacyApiUrl", "https://api.myshop.cn/v1", false},  // a non-API name wins over everything
      {"LOGO_BASE", "https://api.myshop.cn", false},
      {"baseUrl", "https://cdn.myshop.cn/banner.PNG", false},  // suffix checked in lower case
      {"apiDoc", "https://docs.myshop.cn/index.html", false},
      {"baseUrl", "https://www.myshop.cn", true},
      {"wsUrl", "https://www.myshop.cn", true},  // ^ws in the name
      {"chat_ws", "https://www.myshop.cn", true},
      {"", "ws://chat.myshop.cn", true},
      {"", "https://api.myshop.cn", true},
      {"", "https://gateway.myshop.cn/pay", true},
      {"", "http://localhost", true},
      {"", "http://192.168.1.20:8080", true},
      {"", "http://192.168.1.20", true},
      {"", "http://192.168.1.256", false},  // not an IPv4 address
      {"", "https://www.myshop.cn:8443", true},
      {"", "https://www.myshop.cn/api/user", true},
      {"", "https://www.myshop.cn/app/v2/user", true},
      {"", "https://www.myshop.cn/about", false},
      {"", "https://API.myshop.cn", false},  // the host is compared as written
      {"title", "https://www.myshop.cn", false},
      {"", "HTTPS://api.myshop.cn/v1", false},  // no host recognised
  };
  for (const Case& c : cases)
    EXPECT_EQ(endpoints::looks_like_api(c.name, c.value), c.likely) << c.name << " " << c.value;
}

}  // namespace
