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

// Whole seconds since the file's birth time (statx, symbolic links followed),
// fractions cut off; where the file system keeps none, since the earlier of its
// modification and status-change times, as the rename run reads it. Fails when the
// file cannot be read, when statx gives none of these times, or when the time lies
// after `now`.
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
