/*
 * Mounts a tmpfs of a set size on a temporary folder and drives it into two faults: full, by
 * writing a filler file page by page and cutting it back to leave a chosen count of free pages, or
 * read-only, by remounting. A failed mount is kept as refusal text rather than an error, and the
 * destructor unmounts only what was mounted. fault and mend map each Fault to fill and unfill or
 * to read_only, and text gives the kernel's wording for each.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace test {

namespace {

// Pages of the base size only, so that the tests can count them.
std::string options(std::uint64_t bytes) { return "size=" + std::to_string(bytes) + ",mode=0755,huge=never"; }

}  // namespace

SmallDisk::SmallDisk(std::uint64_t bytes) : root_(dir_ / "disk"), bytes_(bytes) {
  fs::create_directories(root_);
  // The reason is kept for the skip message rather than failing the test.
  if (::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options(bytes_).c_str()) != 0)
    refusal_ = std::string("mount tmpfs: ") + std::strerror(errno);
}

SmallDisk::~SmallDisk() {
  if (mounted()) ::umount2(root_.c_str(), MNT_DETACH);
}

std::uint64_t SmallDisk::page() { return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)); }

std::uint64_t SmallDisk::free_pages() const {
  struct statvfs st {};
  if (::statvfs(root_.c_str(), &st) != 0) return 0;
  // Free bytes divided by the page size; 3 free blocks of 4096 bytes with 4096-byte pages give 3.
  return std::uint64_t(st.f_bavail) * st.f_frsize / page();
}

void SmallDisk::fill(std::uint64_t spare) {
  // The previous fill goes first, so the O_EXCL create succeeds and the count starts from an empty
  // disk.
  unfill();
  int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // Page by page: on tmpfs a page is written whole or not at all, so the file
  // ends on a page boundary with the disk full.
  const std::vector<char> block(page(), 'f');
  off_t size = 0;
  for (;;) {
    ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    // Stops at the first write that fails or writes nothing, which on a full tmpfs is the no-space
    // error.
    if (n <= 0) break;
    size += n;
  }
  ASSERT_EQ(free_pages(), 0u);
  ASSERT_GE(std::uint64_t(size), spare * page()) << "the disk is smaller than the room to leave";
  // Cutting `spare` pages off the end frees exactly that many: with 4096-byte pages, a 100-page
  // file and spare 2, the file becomes 98 pages long and 2 pages are free.
  ASSERT_EQ(::ftruncate(fd, size - off_t(spare * page())), 0) << std::strerror(errno);
  ::close(fd);
  ASSERT_EQ(free_pages(), spare);
}

void SmallDisk::unfill() {
  std::error_code ec;
  fs::remove(filler(), ec);
}

void SmallDisk::read_only(bool on) {
  // The remount repeats the size options so the disk keeps its capacity.
  unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (on ? MS_RDONLY : 0);
  ASSERT_EQ(::mount("tmpfs", root_.c_str(), "tmpfs", flags, options(bytes_).c_str()), 0)
      << std::strerror(errno);
}

void SmallDisk::fault(Fault f) {
  if (f == Fault::full)
    fill(0);
  else
    read_only(true);
}

void SmallDisk::mend(Fault f) {
  if (f == Fault::full)
    unfill();
  else
    read_only(false);
}

std::string SmallDisk::text(Fault f) {
  return f == Fault::full ? "No space left on device (os error 28)" : "Read-only file system (os error 30)";
}

}  // namespace test
