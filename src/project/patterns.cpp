/*
 * Each accessor compiles its pattern once, as a function-local static built on the first call, and
 * hands out that one Regex.
 */
#include "project/patterns.h"

namespace project::patterns {

const util::Regex& bundle_id_setting() {
  static const util::Regex re(R"re(PRODUCT_BUNDLE_IDENTIFIER = "?([^";]+)"?;)re");
  return re;
}

const util::Regex& manifest_label() {
  static const util::Regex re(R"re((?s)<application[^>]*?android:label="([^"]*)")re");
  return re;
}

}  // namespace project::patterns
