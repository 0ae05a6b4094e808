#pragma once

// Unpacking an update package and putting it in place of the installed bundle. Qt-free.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/error.hpp"

namespace quillory {

// The file that marks a folder as an installed bundle, beside the executable.
inline constexpr std::string_view k_bundle_desktop_file = "quillory.desktop";

// A bundle: the executable (a regular, executable file), resources/, icons/ and the
// .desktop file.
bool is_bundle(const std::filesystem::path& folder, std::string_view executable_name);

// Unpacks a .tar.gz into destination, which must exist and be empty. Only folders,
// regular files and relative links are accepted, and a link only when what it names,
// followed through the links before it, lies inside the destination; an absolute path,
// a ".." part, a path through a link, files that together hold more than max_bytes,
// or any other kind of entry refuses the whole package. Set-id bits are dropped.
Result<void> unpack_tar_gz(const std::filesystem::path& archive,
                           const std::filesystem::path& destination, std::uint64_t max_bytes);

// The bundle in an unpacked package: the folder itself or its only sub-folder.
Result<std::filesystem::path> find_bundle_root(const std::filesystem::path& unpacked,
                                               std::string_view executable_name);

// Puts replacement in the place of bundle. Both must be on one file system. The two
// folders are exchanged in one step where the file system can; elsewhere the old
// bundle is renamed aside first and renamed back when the second rename fails. On
// success the old bundle is at `replacement` (the caller removes it); on failure
// bundle is as it was.
Result<void> swap_bundle(const std::filesystem::path& replacement,
                         const std::filesystem::path& bundle);

}  // namespace quillory
