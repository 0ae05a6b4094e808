/*
 * Renames a file inside its own folder without ever overwriting another file. The new name must be
 * a single name, and it gets the old extension when it lacks it. The parent folder is held open
 * once by hold_parent_folder, and every probe and rename works relative to that handle, so the
 * folder used stays the same throughout. A name already present gets a random suffix, first when
 * probed and again when the no-replace rename reports the name taken. Filesystems without
 * RENAME_NOREPLACE fall back to a link-then-unlink rename.
 */
#include "rename/rename_on_disk.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/debug_text.hpp"
#include "platform/file_io.hpp"
#include "rename/path_parts.hpp"

namespace quillory {

namespace {

constexpr std::string_view k_not_a_single_name =
    "The new name is not a single file name and was refused: ";

std::string random_suffix() {
    // sodium_init is idempotent and thread-safe; it seeds the generator once.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    std::string out;
    out.reserve(k_suffix_length);
    // randombytes_uniform picks each character uniformly from the alphabet, with no modulo bias.
    for (std::size_t i = 0; i < k_suffix_length; ++i)
        out +=
            k_suffix_alphabet[randombytes_uniform(static_cast<uint32_t>(k_suffix_alphabet.size()))];
    return out;
}

bool exists_following_links(int folder_fd, const std::string& name) {
    struct stat st {};
    // Flag 0 follows links, so a link whose target is gone tests as free. The no-replace rename
    // then meets that name, and the loop in rename_file adds a suffix.
    return ::fstatat(folder_fd, name.c_str(), &st, 0) == 0;
}

enum class Outcome { renamed, target_taken, failed };

// Renames without ever replacing an existing target. renameat2 refuses a taken
// target atomically; where the file system does not know the flag, a hard link
// (which also refuses a taken name) followed by removing the old name does.
Outcome rename_no_replace(int folder_fd, const std::string& from, const std::string& to,
                          int& error_number) {
    // RENAME_NOREPLACE makes the check and the move one atomic step, so no file that appears at
    // the target in between is replaced.
    if (::renameat2(folder_fd, from.c_str(), folder_fd, to.c_str(), RENAME_NOREPLACE) == 0)
        return Outcome::renamed;
    error_number = errno;
    if (error_number == EEXIST) return Outcome::target_taken;
    // Only these codes mean the flag is unsupported. Any other failure is final and skips the
    // fallback.
    if (error_number != EINVAL && error_number != ENOSYS && error_number != ENOTSUP)
        return Outcome::failed;

    error_number = detail::rename_by_link_at(folder_fd, from, to);
    if (error_number == 0) return Outcome::renamed;
    return error_number == EEXIST ? Outcome::target_taken : Outcome::failed;
}

std::string folder_of(std::string_view path) {
    // Trailing slashes are trimmed but a lone "/" is kept. A path with no folder part becomes ".".
    std::string folder = with_file_name(path, "");
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder.empty() ? std::string(".") : folder;
}

}  // namespace

namespace detail {
int rename_by_link(const std::string& from, const std::string& to) {
    return rename_by_link_at(AT_FDCWD, from, to);
}

int rename_by_link_at(int folder_fd, const std::string& from, const std::string& to) {
    if (::linkat(folder_fd, from.c_str(), folder_fd, to.c_str(), 0) != 0) return errno;
    if (::unlinkat(folder_fd, from.c_str(), 0) != 0) {
        const int error_number = errno;
        ::unlinkat(folder_fd, to.c_str(), 0);  // back to one name, the old one
        return error_number;
    }
    return 0;
}
}  // namespace detail

Result<UniqueFd> hold_parent_folder(std::string_view path) {
    const std::string folder = folder_of(path);
    // O_PATH gives a handle fit only for the *at calls. O_NOFOLLOW refuses a folder that is itself
    // a link on the first try.
    UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // These are the errors O_NOFOLLOW gives for a link, and only then is the open retried
    // following links.
    if (!fd && (errno == ENOTDIR || errno == ELOOP)) {
        // A folder that is a link as the file is taken (a Desktop kept on another disk)
        // is held as what it leads to now; later swaps no longer count.
        fd.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!fd) return fail(os_error_text(errno));
    return fd;
}

Result<std::string> rename_file(const std::string& current_path, const std::string& new_name) {
    // The name is checked and the target built before the folder is opened, so a bad name fails
    // without touching the disk. The overload below checks again because it can be called
    // directly.
    if (new_name.find('/') != std::string::npos || new_name.find('\0') != std::string::npos)
        return fail(std::string(k_not_a_single_name) + debug_quoted(new_name));
    if (auto target = append_extension(current_path, new_name); !target)
        return std::unexpected(target.error());
    auto folder = hold_parent_folder(current_path);
    if (!folder)
        return std::unexpected(
            std::move(folder.error())
                .context(std::string(k_failed_to_rename_file_from) + debug_quoted(current_path)));
    return rename_file(*folder, current_path, new_name);
}

Result<std::string> rename_file(const UniqueFd& folder, const std::string& current_path,
                                const std::string& new_name) {
    if (new_name.find('/') != std::string::npos || new_name.find('\0') != std::string::npos)
        return fail(std::string(k_not_a_single_name) + debug_quoted(new_name));

    auto target = append_extension(current_path, new_name);
    if (!target) return std::unexpected(target.error());
    const auto from = path_file_name(current_path);
    if (!from) return fail(std::string(k_file_name_not_found));
    const std::string from_name(*from);
    auto name_of = [](const std::string& path) { return std::string(*path_file_name(path)); };

    // Each suffix is drawn fresh, so a taken name leads to another random one rather than a
    // counter.
    while (exists_following_links(folder.get(), name_of(*target))) {
        target = append_unique_suffix(*target);
        if (!target) return std::unexpected(target.error());
    }

    for (;;) {
        int error_number = 0;
        // Moves from the old name to the target within the same held folder. On success the full
        // new path is returned, converted lossily to text.
        switch (rename_no_replace(folder.get(), from_name, name_of(*target), error_number)) {
            case Outcome::renamed:
                return to_text_lossy(*target);
            case Outcome::target_taken:
                // Someone took the name since the test above.
                target = append_unique_suffix(*target);
                if (!target) return std::unexpected(target.error());
                continue;
            case Outcome::failed:
                return std::unexpected(Error(os_error_text(error_number))
                                           .context(std::string(k_failed_to_rename_file_from) +
                                                    debug_quoted(current_path) + " to " +
                                                    debug_quoted(*target)));
        }
    }
}

Result<std::string> append_extension(std::string_view current_path, std::string_view new_name) {
    const auto old_extension = path_extension(current_path);
    if (!old_extension || !is_valid_utf8(*old_extension))
        return fail(std::string(k_old_file_name_has_no_extension));

    const auto new_extension = path_extension(new_name);
    // The comparison is exact, so an extension that differs only in case does not count as the
    // same and the old one is added after it.
    if (new_extension && is_valid_utf8(*new_extension) && *new_extension == *old_extension)
        return with_file_name(current_path, new_name);

    // A name without the old extension gets it appended, so "summary" for a ".pdf" file becomes
    // "summary.pdf".
    std::string name(new_name);
    name += '.';
    name += *old_extension;
    return with_file_name(current_path, name);
}

// Inserts "-" and the random suffix between stem and extension, so "summary.pdf" becomes
// "summary-" plus the suffix plus ".pdf". A name without an extension fails instead.
Result<std::string> append_unique_suffix(std::string_view target) {
    const std::string suffix = random_suffix();
    const auto file_name = path_file_name(target);
    if (!file_name) return fail(std::string(k_new_file_name_has_no_stem));
    const std::string_view stem = file_name_stem(*file_name);
    if (!is_valid_utf8(stem)) return fail(std::string(k_new_file_name_has_no_stem));
    const auto extension = file_name_extension(*file_name);
    if (!extension || !is_valid_utf8(*extension))
        return fail(std::string(k_new_file_name_has_no_extension));

    std::string name(stem);
    name += '-';
    name += suffix;
    name += '.';
    name += *extension;
    return with_file_name(target, name);
}

// A missing name and a name that is not UTF-8 give different error texts.
Result<std::string> get_file_name_from_full_path(std::string_view full_path) {
    const auto file_name = path_file_name(full_path);
    if (!file_name) return fail(std::string(k_file_name_not_found));
    if (!is_valid_utf8(*file_name)) return fail(std::string(k_file_name_not_utf8));
    return std::string(*file_name);
}

}  // namespace quillory
