// The files the endpoint scan looks at, visited in path-component order (so
// lib/a/x.dart comes before lib/a.dart): the environment files in the project
// root and every file under the six source folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace endpoints {

// The largest file read under the six folders, and in the root: a root
// environment file may be larger, but every line of one can be an address,
// and an address costs a few hundred bytes on its way to the page.
inline constexpr std::uint64_t kMaxFolderFileSize = 512 * 1024;
inline constexpr std::uint64_t kMaxRootFileSize = 1 << 20;

struct Candidate {
  int dir_fd;                           // the folder that holds the file
  const std::filesystem::path& folder;  // that folder, relative to the root
  const std::string& name;
  bool in_root;  // a root environment file: may be a link, has the larger bound
};

// Visits the candidates until `visit` answers false. Under the folders,
// hidden entries are passed over (a hidden folder is not entered), links are
// neither followed nor kept, and unreadable entries are skipped silently.
void walk_candidates(const std::filesystem::path& root, const std::function<bool(const Candidate&)>& visit);

// Reads a candidate whole into `out`, reusing its room. False when it cannot
// be read, is no regular file, or is larger than its bound (not read then).
bool read_candidate(const Candidate& c, std::string& out);

}  // namespace endpoints
