/*
 * Measures how old a file is in two ways. One uses the file system's birth time, or what
 * creation_time_of falls back to, against a supplied clock. The other uses the creation time
 * recorded in the history database for the path, compared as local wall-clock time. The database
 * route locks the shared connection, runs one lookup statement and reads the first row into a
 * RenamedFileInfo. is_video_file classifies a path by its extension.
 */
#include "watch/file_age.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "core/history_db.hpp"
#include "core/history_statements.hpp"
#include "platform/utf8.hpp"
#include "rename/file_metadata.hpp"
#include "rename/path_parts.hpp"
#include "rename/rename_recording.hpp"

namespace quillory {

namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// The local date and time of a moment, as seconds of a day count that knows no
// time zone, so two of them subtract as the dates and times on the wall do.
std::int64_t wall_seconds(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    // timegm reads the local fields as if they were UTC, which leaves the zone offset out of the
    // count. Example: a local 10:00 minus a stored 09:30 on the same date gives 1800.
    return static_cast<std::int64_t>(timegm(&local));
}

std::optional<std::int64_t> parse_wall_seconds(const std::string& text) {
    std::tm parsed{};
    const char* rest = strptime(text.c_str(), k_history_time_pattern, &parsed);
    // Text left over after the pattern refuses the value, as does a mismatch.
    if (!rest || *rest != '\0') return std::nullopt;
    return static_cast<std::int64_t>(timegm(&parsed));
}

Result<RenamedFileInfo> read_info(const QueryResult& result) {
    static constexpr std::string_view k_no_rows_text = "Query returned no rows";
    // Only row 0 is read, with columns id, full path and creation text. Each value is a Result
    // holding an optional, so read errors and SQL NULLs are refused separately.
    if (result.row_count() == 0) return fail(std::string(k_no_rows_text));
    auto id = result.integer(0, 0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto full_path = result.text(0, 1);
    if (!full_path) return std::unexpected(std::move(full_path.error()));
    auto created_at = result.text(0, 2);
    if (!created_at) return std::unexpected(std::move(created_at.error()));
    if (!*id || !*full_path || !*created_at) return fail("a value of the row is NULL");
    return RenamedFileInfo{**id, std::move(**full_path), std::move(**created_at)};
}

}  // namespace

Result<std::uint64_t> get_file_created_time_as_seconds(const std::string& path,
                                                       const WallClock& now) {
    static constexpr std::string_view k_file_metadata_failed = "Failed to get file metadata: ";
    static constexpr std::string_view k_file_created_time_failed =
        "Failed to get file created time: ";
    static constexpr std::string_view k_no_birth_time_text =
        "creation time is not available for the filesystem";
    static constexpr std::string_view k_duration_failed =
        "Failed to calculate duration since file creation: ";
    static constexpr std::string_view k_time_in_future_text =
        "second time provided was later than self";
    struct statx st {};
    // Birth, modification and change times are all requested, so that creation_time_of can use
    // whichever the file system supplies.
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT,
                STATX_BTIME | STATX_MTIME | STATX_CTIME, &st) != 0)
        return fail(std::string(k_file_metadata_failed) + os_error_text(errno));
    // Where the file system keeps no birth time, the rename run's fallback.
    const auto created = creation_time_of(st);
    if (!created)
        return fail(std::string(k_file_created_time_failed) + std::string(k_no_birth_time_text));
    const system_clock::time_point born{duration_cast<system_clock::duration>(
        seconds(created->tv_sec) + nanoseconds(created->tv_nsec))};
    const auto elapsed = now() - born;
    // A birth time later than now() is refused instead of being cast into the unsigned result.
    if (elapsed < system_clock::duration::zero())
        return fail(std::string(k_duration_failed) + std::string(k_time_in_future_text));
    // The result is truncated to whole seconds: 100.7 s elapsed gives 100.
    return static_cast<std::uint64_t>(duration_cast<seconds>(elapsed).count());
}

bool is_video_file(std::string_view path) {
    auto extension = path_extension(path);
    if (!extension || !is_valid_utf8(*extension)) return false;
    // The comparison with the three extensions is exact, so it is case-sensitive.
    return *extension == "mov" || *extension == "mp4" || *extension == "webm";
}

Result<std::int64_t> get_file_creation_time_in_seconds(const MainState& state,
                                                       const std::string& path,
                                                       const WallClock& now) {
    static constexpr std::string_view k_db_lock_failed =
        "Failed to acquire database connection lock";
    static constexpr std::string_view k_db_not_established = "Database connection not established";
    static constexpr std::string_view k_history_lookup_failed =
        "Failed to get file creation time: ";
    static constexpr std::string_view k_creation_time_unparsable = "Failed to parse creation time";
    auto guard = state.db.lock();
    // A failed lock and a missing connection give different errors.
    if (guard.failed()) return fail(std::string(k_db_lock_failed));
    HistoryDb* db = guard.get();
    if (!db) return fail(std::string(k_db_not_established));

    const std::array<SqlValue, 1> params = {path};
    auto result = db->execute(k_renamed_file_info_statement, params);
    if (!result) return fail(std::string(k_history_lookup_failed) + result.error().message());
    auto info = read_info(*result);
    if (!info) return fail(std::string(k_history_lookup_failed) + info.error().message());

    auto created = parse_wall_seconds(info->created_at);
    if (!created) return fail(std::string(k_creation_time_unparsable));
    // Now's local wall time minus the stored one. The result is signed and is negative when the
    // stored time is later than now.
    return wall_seconds(system_clock::to_time_t(now())) - *created;
}

}  // namespace quillory
