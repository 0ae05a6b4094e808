#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/main_state.hpp"
#include "platform/error.hpp"

namespace quillory {

// The wall clock the age tests read; tests set it where they need the file to be.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
inline WallClock system_wall_clock() {
    return [] { return std::chrono::system_clock::now(); };
}

inline constexpr std::string_view k_file_metadata_failed = "Failed to get file metadata: ";
inline constexpr std::string_view k_file_created_time_failed = "Failed to get file created time: ";
inline constexpr std::string_view k_no_birth_time_text =
    "creation time is not available for the filesystem";
inline constexpr std::string_view k_duration_failed =
    "Failed to calculate duration since file creation: ";
inline constexpr std::string_view k_time_in_future_text =
    "second time provided was later than self";
inline constexpr std::string_view k_db_lock_failed = "Failed to acquire database connection lock";
inline constexpr std::string_view k_db_not_established = "Database connection not established";
inline constexpr std::string_view k_history_lookup_failed = "Failed to get file creation time: ";
inline constexpr std::string_view k_no_rows_text = "Query returned no rows";
inline constexpr std::string_view k_creation_time_unparsable = "Failed to parse creation time";

// Whole seconds since the file's birth time (statx, symbolic links followed),
// fractions cut off. Fails when the file cannot be read, when the file system
// keeps no birth time, or when the birth time lies after `now`.
Result<std::uint64_t> get_file_created_time_as_seconds(const std::string& path,
                                                       const WallClock& now = system_wall_clock());

// True when the path's extension is exactly "mov", "mp4" or "webm" (case-sensitive).
bool is_video_file(std::string_view path);

// One history row as the watcher reads it.
struct RenamedFileInfo {
    std::int64_t id = 0;
    std::string new_file_name_full_path;
    std::string created_at;
};

// Whole seconds (cut toward zero) from the `created_at` of the history row whose
// new full path is `path` to the local date and time of `now`. Fails when the
// database slot is unusable, the table or the row is missing, or the time does not
// parse. Holds the database slot for the one query and takes no other slot.
Result<std::int64_t> get_file_creation_time_in_seconds(const MainState& state,
                                                       const std::string& path,
                                                       const WallClock& now = system_wall_clock());

}  // namespace quillory
