/*
 * Looks up display labels in SETUP_ITEMS, reduces a request to the known ids in the fixed order,
 * and emits per-item progress as a JSON "setup:item" event.
 */
#include "setup/items.h"

#include <algorithm>

namespace setup {

std::string label(std::string_view id) {
  for (const auto& item : SETUP_ITEMS)
    if (item.id == id) return std::string(item.label);
  // An unknown id is returned unchanged as its own label.
  return std::string(id);
}

std::vector<std::string> work_list(const std::vector<std::string>& requested) {
  std::vector<std::string> out;
  for (const auto& item : SETUP_ITEMS)
    if (std::ranges::find(requested, item.id) != requested.end()) out.emplace_back(item.id);
  return out;
}

util::json::Record ItemEvent::record() const {
  util::json::Record r;
  r["item"] = item;
  r["status"] = status;
  r["message"] = message;
  return r;
}

void emit_item(platform::AppHandle& app, std::string_view item, std::string_view status,
               std::string_view message) {
  ItemEvent e{std::string(item), std::string(status), std::string(message)};
  (void)app.emit("setup:item", util::json::dump(e.record()));
}

}  // namespace setup
