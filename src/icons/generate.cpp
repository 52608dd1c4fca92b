#include <algorithm>

#include "icons/codec.h"
#include "icons/files.h"
#include "icons/sets.h"

namespace icons {

namespace {

struct Platform {
  std::string_view id;
  Result<Set> (*make)(const Run&);
};

constexpr Platform PLATFORMS[] = {
    {"android", android_set}, {"ios", ios_set}, {"macos", macos_set},
    {"windows", windows_set}, {"web", web_set},
};

}  // namespace

Work::Bytes plain_png(const Run& run, std::uint32_t side) {
  return run.work.bytes(util::fmt("rgba {}", side), std::uint64_t(side) * side,
                        [&run, side] { return encode_png(run.work.sized(side)); });
}

Result<std::vector<std::string>> generate(const std::filesystem::path& project, const IconOptions& options) {
  auto source = load_source(options.source);
  if (!source) return std::unexpected(source.error());
  Work work(*source);
  const util::ProjectWriter files(project);
  Run run{project,
          options,
          *source,
          parse_hex(options.background).value_or(Rgb{}),
          colour_text(options.background),
          work,
          files};

  std::vector<std::string> lines;
  if (source->width < 1024)
    lines.push_back(util::fmt("⚠️ 原图仅 {}x{}，建议使用 1024x1024 以上的图片",
                              source->width, source->width));
  // Every chosen set's pictures are queued first, so that all of them are
  // made at once; no set is written while one of their files may not be (a
  // link out of the project, a device); the sets are then written one after
  // the other.
  std::vector<Set> sets;
  for (const Platform& p : PLATFORMS) {
    std::error_code ec;
    if (std::ranges::find(options.platforms, p.id) == options.platforms.end() ||
        !std::filesystem::is_directory(project / p.id, ec))
      continue;
    auto set = p.make(run);
    if (!set) return std::unexpected(set.error());
    sets.push_back(std::move(*set));
  }
  for (const Set& set : sets)
    for (const auto& path : set.files)
      if (auto s = files.check(path); !s) return fail("保存失败 {}: {}", path, s.error());
  for (const Set& set : sets) {
    auto line = set.write();
    if (!line) return std::unexpected(line.error());
    lines.push_back(std::move(*line));
  }
  if (std::ranges::all_of(lines, [](const std::string& l) { return l.starts_with("⚠"); }))
    return fail("项目中没有所选平台的目录");
  return lines;
}

}  // namespace icons
