#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/file_io.hpp"

namespace quillory {

// How paths below a root are resolved: by the kernel (openat2 with RESOLVE_BENEATH)
// or, where it lacks that, by opening one component at a time with O_NOFOLLOW
// from the root's descriptor. Both refuse every symbolic link below the root, so
// they agree on every path.
enum class BeneathResolver { kernel, walk };

// The resolver this kernel offers.
BeneathResolver best_beneath_resolver();

struct BeneathEntry {
    std::string name;
    bool is_dir = false;  // a link is never a folder here: it is not followed
};

// A folder whose files are reached only through its descriptor: each call resolves
// its relative path beneath the root in one step, so a link (existing, dangling or
// swapped in during the call) never leads a read, a write or a creation outside.
// Relative paths are names separated by "/"; empty, "." and ".." parts and
// absolute paths are refused before anything is opened. Links in the root's own
// path are followed: the root is the caller's choice. Any thread.
class BeneathRoot {
public:
    static Result<BeneathRoot> open(const std::filesystem::path& root,
                                    std::optional<BeneathResolver> resolver = std::nullopt);

    const std::filesystem::path& path() const { return path_; }

    // flags as for open(2); O_CLOEXEC is always added.
    Result<UniqueFd> open_at(std::string_view relative, int flags, mode_t mode = 0) const;

    // False only when the path or one of its folders is missing.
    Result<bool> exists(std::string_view relative) const;
    // A regular file's content; refused when it is larger than max_bytes.
    Result<std::string> read_file(std::string_view relative, std::size_t max_bytes) const;
    // Creates or replaces a regular file (0666 before the file-creation mask).
    Result<void> write_file(std::string_view relative, std::string_view contents) const;
    // With parents, every missing folder on the way is made and an existing one is fine.
    Result<void> create_dir(std::string_view relative, bool parents) const;
    // The folder's entries in the order the system gives them; "" names the root.
    Result<std::vector<BeneathEntry>> list(std::string_view relative) const;

    // Copies a regular file from below one root to below another (or the same),
    // creating or replacing the destination, which keeps the source's permissions.
    // A destination that is the source itself is refused, never truncated.
    static Result<void> copy_file(const BeneathRoot& from, std::string_view from_relative,
                                  const BeneathRoot& to, std::string_view to_relative);

private:
    BeneathRoot(std::filesystem::path path, UniqueFd fd, BeneathResolver resolver)
        : path_(std::move(path)), fd_(std::move(fd)), resolver_(resolver) {}

    Error error_for(std::string_view relative, int error_number) const;
    // The descriptor, or minus the errno of the failed step.
    int open_parts(const std::vector<std::string>& parts, int flags, mode_t mode) const;

    std::filesystem::path path_;
    UniqueFd fd_;
    BeneathResolver resolver_;
};

// The parts of a relative path, or an error for an empty, absolute or climbing one.
Result<std::vector<std::string>> beneath_parts(std::string_view relative);

}  // namespace quillory
