#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/file_io.hpp"

namespace quillory {

inline constexpr std::string_view k_old_file_name_has_no_extension =
    "Old file name has no extension";
inline constexpr std::string_view k_new_file_name_has_no_stem = "New file name has no stem";
inline constexpr std::string_view k_new_file_name_has_no_extension =
    "New file name has no extension";
inline constexpr std::string_view k_file_name_not_found = "File name not found";
inline constexpr std::string_view k_file_name_not_utf8 = "File name is not valid UTF-8";
inline constexpr std::string_view k_failed_to_rename_file_from = "Failed to rename file from ";

// The 64 characters a unique suffix is drawn from.
inline constexpr std::string_view k_suffix_alphabet =
    "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::size_t k_suffix_length = 10;

// Renames the file at current_path to new_name inside its own folder, keeping
// its extension, and gives back the new full path (invalid UTF-8 replaced by
// U+FFFD). A new name that is not a single file-name component (it holds "/" or
// a NUL byte) is refused before the disk is touched. When the wanted name is
// taken, and also when another process takes it between the test and the
// rename, a fresh random suffix is added: an existing file is never replaced.
// Blocks on the file system; call it from a task.
Result<std::string> rename_file(const std::string& current_path, const std::string& new_name);

// The folder that holds path, opened as it is now (its last component not followed),
// so that a rename later acts in this folder even if its path is given to another.
Result<UniqueFd> hold_parent_folder(std::string_view path);

// rename_file inside folder, which hold_parent_folder gave for current_path: the file
// is renamed there, whatever current_path's folders have become meanwhile.
Result<std::string> rename_file(const UniqueFd& folder, const std::string& current_path,
                                const std::string& new_name);

// The target for new_name beside current_path, carrying the old extension over
// unless new_name already ends in exactly it.
Result<std::string> append_extension(std::string_view current_path, std::string_view new_name);

// target with "-" and ten random characters of k_suffix_alphabet between its
// stem and its extension.
Result<std::string> append_unique_suffix(std::string_view target);

// The last component of full_path as text.
Result<std::string> get_file_name_from_full_path(std::string_view full_path);

namespace detail {
// The fallback of rename_file where the file system refuses renameat2's flag:
// a hard link (refused for a taken name) and then the removal of the old name.
// Gives 0 or the system error number (EEXIST when to is taken).
int rename_by_link(const std::string& from, const std::string& to);
// The same for two names inside the folder open as folder_fd.
int rename_by_link_at(int folder_fd, const std::string& from, const std::string& to);
}  // namespace detail

}  // namespace quillory
