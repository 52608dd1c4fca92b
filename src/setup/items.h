// The install items, their labels and the "setup:item" event.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_handle.h"
#include "util/json.h"

namespace setup {

struct ItemInfo {
  std::string_view id;
  std::string_view label;
};

// The install items in the fixed install order.
inline constexpr std::array<ItemInfo, 7> SETUP_ITEMS = {{
    {"jdk", "JDK 17"},
    {"flutter", "Flutter SDK"},
    {"android", "Android SDK"},
    {"git", "Git"},
    {"vs", "Visual Studio C++ 生成工具"},
    {"xcode", "Xcode"},
    {"cocoapods", "CocoaPods"},
}};

// The display label of an item id; any other text is its own label.
std::string label(std::string_view id);

// The item ids of a request, each once, in the install order; other texts
// are dropped.
std::vector<std::string> work_list(const std::vector<std::string>& requested);

// The payload of "setup:item".
struct ItemEvent {
  std::string item;
  std::string status;  // running, success, manual, failed, skipped
  std::string message;
  util::json::Record record() const;
};

// Emits "setup:item"; an undeliverable event is ignored.
void emit_item(platform::AppHandle& app, std::string_view item, std::string_view status,
               std::string_view message);

}  // namespace setup
