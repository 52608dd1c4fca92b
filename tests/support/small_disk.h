// A small disk of its own for a test: a tmpfs mounted on a fresh folder (the
// tests run as root), which the test fills to its last pages or remounts
// read-only, so that writers meet the real "No space left on device" and
// "Read-only file system" of the kernel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/harness.h"

namespace test {

class SmallDisk {
 public:
  explicit SmallDisk(std::uint64_t bytes = std::uint64_t{16} << 20);
  // Unmounts (lazily, should a child still hold a file open) and removes the folder.
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;

  // Whether the mount succeeded; else why the system refused it (for the skip).
  bool mounted() const { return refusal_.empty(); }
  const std::string& refusal() const { return refusal_; }

  const fs::path& path() const { return root_; }
  fs::path operator/(const fs::path& p) const { return root_ / p; }

  static std::uint64_t page();
  // The pages that `bytes` of file data take.
  static std::uint64_t pages(std::uint64_t bytes) { return (bytes + page() - 1) / page(); }

  // Fills the disk with a hidden file at its root until exactly `spare`
  // pages stay free; again, it first gives back the pages of the last fill.
  void fill(std::uint64_t spare = 0);
  // Removes the fill.
  void unfill();
  std::uint64_t free_pages() const;

  // Remounts the disk read-only, or writable again.
  void read_only(bool on);

  // The two faults: no page left, or read-only, until mended; and the
  // system's text for each.
  enum class Fault { full, read_only };
  void fault(Fault f);
  void mend(Fault f);
  static std::string text(Fault f);

  // The file that `fill` writes (the stand-in flutter fills with one of its own).
  fs::path filler() const { return root_ / ".filler"; }

 private:
  TempDir dir_;
  fs::path root_;
  std::uint64_t bytes_;
  std::string refusal_;
};

// Skips the test when the disk could not be mounted.
#define SKIP_UNLESS_MOUNTED(disk) \
  if (!(disk).mounted()) GTEST_SKIP() << "no tmpfs for the disk faults: " << (disk).refusal()

}  // namespace test
