#pragma once

#include <filesystem>

#include "platform/error.hpp"

namespace quillory {

// Names that copy_file_whole gives its copies until they are complete start so.
inline constexpr const char* k_partial_copy_prefix = ".quillory-part-";

// Copies from to target (replacing a file there) through a temporary name beside
// target that is renamed into place once the copy is complete, so target is the
// whole file or what it was before: a full disk or a killed process leaves at most
// a file named k_partial_copy_prefix..., which a failure removes and
// remove_partial_copies sweeps. The error is os_error_text of the failure.
Result<void> copy_file_whole(const std::filesystem::path& from,
                             const std::filesystem::path& target);

// Removes the partial copies left in folder; gives how many.
std::size_t remove_partial_copies(const std::filesystem::path& folder);

}  // namespace quillory
