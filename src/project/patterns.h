// Patterns that reading and editing share, each compiled once.
#pragma once

#include "util/regex.h"

namespace project::patterns {

// PRODUCT_BUNDLE_IDENTIFIER = "?([^";]+)"?;
const util::Regex& bundle_id_setting();
// (?s)<application[^>]*?android:label="([^"]*)"
const util::Regex& manifest_label();

}  // namespace project::patterns
