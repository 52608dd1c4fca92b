// A folder that only this user can enter, made fresh for one use and removed
// with its content when its owner lets go of it: the installer's scratch
// folder for downloads and the staging folders archives are unpacked into.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace setup {

class PrivateDir {
 public:
  // A new folder "{prefix}XXXXXX" in `parent` (mkdtemp: mode 0700), checked
  // to be a real folder of this user that nobody else may enter. Failure:
  // the system's text.
  static Result<PrivateDir> make(const std::filesystem::path& parent, std::string_view prefix);

  PrivateDir(PrivateDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  PrivateDir& operator=(PrivateDir&&) = delete;
  PrivateDir(const PrivateDir&) = delete;
  ~PrivateDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }
  // Keeps the folder beyond this object's life; the caller removes it.
  std::filesystem::path release();

 private:
  explicit PrivateDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace setup
