#include <algorithm>

#include "icons/files.h"
#include "icons/sets.h"

namespace icons {

namespace {

struct Platform {
  std::string_view id;
  Result<std::string> (*make)(const Run&);
};

constexpr Platform PLATFORMS[] = {
    {"android", android_set}, {"ios", ios_set}, {"macos", macos_set},
    {"windows", windows_set}, {"web", web_set},
};

}  // namespace

Result<std::vector<std::string>> generate(const std::filesystem::path& project, const IconOptions& options) {
  auto source = load_source(options.source);
  if (!source) return std::unexpected(source.error());
  Run run{project, options, *source, parse_hex(options.background).value_or(Rgb{}),
          colour_text(options.background)};

  std::vector<std::string> lines;
  if (source->width < 1024)
    lines.push_back(util::fmt("⚠️ 原图仅 {}x{}，建议使用 1024x1024 以上的图片",
                              source->width, source->width));
  for (const Platform& p : PLATFORMS) {
    std::error_code ec;
    if (std::ranges::find(options.platforms, p.id) == options.platforms.end() ||
        !std::filesystem::is_directory(project / p.id, ec))
      continue;
    auto line = p.make(run);
    if (!line) return std::unexpected(line.error());
    lines.push_back(std::move(*line));
  }
  if (std::ranges::all_of(lines, [](const std::string& l) { return l.starts_with("⚠"); }))
    return fail("项目中没有所选平台的目录");
  return lines;
}

}  // namespace icons
