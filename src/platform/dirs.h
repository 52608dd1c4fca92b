// The per-user folders.
#pragma once

#include <filesystem>
#include <optional>

namespace platform::dirs {

std::optional<std::filesystem::path> home();
// The per-user application data folder (XDG_DATA_HOME, else ~/.local/share;
// on macOS ~/Library/Application Support).
std::optional<std::filesystem::path> data();
std::filesystem::path temp();

}  // namespace platform::dirs
