#include "endpoints/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "util/files.h"

namespace endpoints {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view FOLDERS[] = {"lib", "assets", "config", "configs", "env", "environment"};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct Entry {
  std::string name;
  bool folder;
};

// The folder's visible sub-folders and regular files, sorted by name.
std::vector<Entry> list(int dir_fd) {
  std::vector<Entry> out;
  int fd = ::dup(dir_fd);  // closedir closes the descriptor it was given
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return out;
  }
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR || type == DT_REG) out.push_back({e->d_name, type == DT_DIR});
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// Depth first, in name order, with an explicit stack: a deep tree costs open
// descriptors (a folder that cannot be opened is skipped), never the stack.
bool walk_folder(Fd top, const fs::path& rel, const std::function<bool(const Candidate&)>& visit) {
  struct Frame {
    Fd fd;
    fs::path rel;
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  std::vector<Entry> entries = list(top.get());
  stack.push_back(Frame{std::move(top), rel, std::move(entries)});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = frame.entries[frame.next++];
    if (!entry.folder) {
      if (!visit(Candidate{frame.fd.get(), frame.rel, entry.name, false})) return false;
      continue;
    }
    Fd sub(::openat(frame.fd.get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) continue;
    fs::path sub_rel = frame.rel / entry.name;
    std::vector<Entry> sub_entries = list(sub.get());
    stack.push_back(Frame{std::move(sub), std::move(sub_rel), std::move(sub_entries)});
  }
  return true;
}

}  // namespace

void walk_candidates(const fs::path& root, const std::function<bool(const Candidate&)>& visit) {
  Fd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return;
  // The root's own items in name order: its environment files (".env",
  // ".env.production", ".envrc", links to files included) and the folders.
  std::vector<Entry> items;
  for (std::string_view folder : FOLDERS) items.push_back({std::string(folder), true});
  int fd = ::dup(root_fd.get());
  if (DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd)) {
    while (const dirent* e = ::readdir(dir)) {
      struct stat st {};
      if (std::string_view(e->d_name).starts_with(".env") &&
          ::fstatat(root_fd.get(), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
        items.push_back({e->d_name, false});
    }
    ::closedir(dir);
  } else if (fd >= 0) {
    ::close(fd);
  }
  std::sort(items.begin(), items.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  const fs::path top;
  for (const Entry& item : items) {
    if (!item.folder) {
      if (!visit(Candidate{root_fd.get(), top, item.name, true})) return;
      continue;
    }
    Fd folder(::openat(root_fd.get(), item.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder && !walk_folder(std::move(folder), item.name, visit)) return;
  }
}

bool read_candidate(const Candidate& c, std::string& out) {
  // The listing has just seen a regular file: one look once it is open.
  return util::read_listed_file(c.dir_fd, c.name, c.in_root,
                                c.in_root ? kMaxRootFileSize : kMaxFolderFileSize, out)
      .has_value();
}

}  // namespace endpoints
