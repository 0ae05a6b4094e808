/*
 * Copies a file so the target is never left half-written. copy_file_whole writes to a randomly
 * named, prefixed file in the target's folder, then renames it over the target.
 * remove_partial_copies deletes prefixed files that a killed process left behind.
 */
#include "platform/whole_copy.hpp"

#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/random_id.hpp"

namespace quillory {

Result<void> copy_file_whole(const std::filesystem::path& from,
                             const std::filesystem::path& target) {
    // The partial file sits in target's own folder, so the rename stays on one file system and
    // replaces the target in a single step.
    const std::filesystem::path partial =
        target.parent_path() /
        (std::string(k_partial_copy_prefix) + random_id(8) + "-" + target.filename().string());
    std::error_code error;
    std::filesystem::copy_file(from, partial, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (!error) std::filesystem::rename(partial, target, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return fail(os_error_text(error.value()));
    }
    return {};
}

std::size_t remove_partial_copies(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> partial;
    std::error_code error;
    // Listing stops at the first error; files already found are still removed.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        if (it->path().filename().string().starts_with(k_partial_copy_prefix))
            partial.push_back(it->path());
    std::size_t removed = 0;
    // A file that remove reports as not there is not counted.
    for (const auto& path : partial) removed += std::filesystem::remove(path, error) ? 1 : 0;
    return removed;
}

}  // namespace quillory
