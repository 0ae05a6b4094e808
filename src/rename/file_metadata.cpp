/*
 * Builds the two metadata texts sent with an image: the file's creation time and its pixel size.
 * read_file_created_at asks statx for the birth, modification and status-change times together,
 * and creation_time_of picks one of them. format_file_created_at then renders it in the process's
 * local time, with fraction_digits and utc_offset supplying the fractional second and the offset.
 */
#include "rename/file_metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/file_io.hpp"
#include "rename/path_parts.hpp"

namespace quillory {

namespace {

constexpr std::string_view k_no_birth_time = "creation time is not available for the filesystem";

// Uses the fewest of 3, 6 or 9 digits that lose nothing: 500000000 gives ".500", 2000 gives
// ".000002" and 1500 gives ".000001500".
std::string fraction_digits(std::uint32_t nanoseconds) {
    char buffer[16];
    if (nanoseconds % 1'000'000 == 0)
        std::snprintf(buffer, sizeof buffer, ".%03u", nanoseconds / 1'000'000);
    else if (nanoseconds % 1'000 == 0)
        std::snprintf(buffer, sizeof buffer, ".%06u", nanoseconds / 1'000);
    else
        std::snprintf(buffer, sizeof buffer, ".%09u", nanoseconds);
    return buffer;
}

std::string utc_offset(long offset_seconds) {
    // Example: -19800 has magnitude 19800, which is a whole number of minutes, so it gives
    // "-05:30"; 3661 gives "+01:01:01".
    const char sign = offset_seconds < 0 ? '-' : '+';
    const long magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    char buffer[64];
    if (magnitude % 60 == 0)
        std::snprintf(buffer, sizeof buffer, "%c%02ld:%02ld", sign, magnitude / 3600,
                      magnitude / 60 % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%c%02ld:%02ld:%02ld", sign, magnitude / 3600,
                      magnitude / 60 % 60, magnitude % 60);
    return buffer;
}

}  // namespace

Json to_json(const FileMetadata& metadata) {
    Json out = Json::object();
    out["file_created_at"] = metadata.file_created_at;
    out["image_dimension"] = metadata.image_dimension;
    return out;
}

std::string format_file_created_at(std::int64_t seconds, std::uint32_t nanoseconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char date_time[64];
    std::strftime(date_time, sizeof date_time, "%Y-%m-%d %H:%M:%S", &local);
    std::string out = date_time;
    // Whole seconds get no fraction at all, not ".000".
    if (nanoseconds != 0) out += fraction_digits(nanoseconds);
    out += ' ';
    // tm_gmtoff is the offset east of UTC in force at that moment, so daylight saving follows the
    // file's time, not the current time.
    out += utc_offset(local.tm_gmtoff);
    return out;
}

std::optional<struct statx_timestamp> creation_time_of(const struct statx& st) {
    // A birth time reported by the file system always wins over the fallbacks.
    if (st.stx_mask & STATX_BTIME) return st.stx_btime;
    const bool has_mtime = st.stx_mask & STATX_MTIME, has_ctime = st.stx_mask & STATX_CTIME;
    if (has_mtime && has_ctime) {
        auto earlier = [](const statx_timestamp& a, const statx_timestamp& b) {
            return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
        };
        // The comparison is seconds first, then nanoseconds; on a tie `earlier` is false, so the
        // modification time is returned.
        return earlier(st.stx_ctime, st.stx_mtime) ? st.stx_ctime : st.stx_mtime;
    }
    if (has_mtime) return st.stx_mtime;
    if (has_ctime) return st.stx_ctime;
    return std::nullopt;
}

Result<std::string> read_file_created_at(const std::string& path) {
    struct statx st {};
    // A flags argument with no AT_SYMLINK_NOFOLLOW follows symbolic links; AT_STATX_SYNC_AS_STAT
    // gives plain stat behaviour towards remote file systems.
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT,
                STATX_BTIME | STATX_MTIME | STATX_CTIME, &st) != 0)
        return fail(std::string(k_failed_to_retrieve_metadata) + os_error_text(errno));
    auto created = creation_time_of(st);
    if (!created)
        return fail(std::string(k_failed_to_retrieve_creation_time) + std::string(k_no_birth_time));
    return format_file_created_at(created->tv_sec, created->tv_nsec);
}

std::string format_image_dimension(PixelSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace quillory
