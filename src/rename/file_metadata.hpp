#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/json.hpp"
#include "rename/image_header.hpp"

namespace quillory {

inline constexpr std::string_view k_failed_to_retrieve_metadata =
    "Failed to retrieve metadata, error: ";
inline constexpr std::string_view k_failed_to_retrieve_creation_time =
    "Failed to retrieve creation time from metadata, error: ";

// The metadata sent with an image.
struct FileMetadata {
    std::string file_created_at;
    std::string image_dimension;
};

// {"file_created_at": ..., "image_dimension": ...}
Json to_json(const FileMetadata& metadata);

// A moment in local time: "YYYY-MM-DD HH:MM:SS", then "." with 3, 6 or 9 digits
// (the fewest that hold it) when there is a fraction, then " " and the UTC
// offset as +hh:mm (+hh:mm:ss for an offset with seconds). Reads the process's
// time zone.
std::string format_file_created_at(std::int64_t seconds, std::uint32_t nanoseconds);

// The time a file came into being as its statx answer tells it: the birth time;
// where the file system keeps none, the nearest it keeps, the earlier of the
// modification and status-change times. None when the answer holds neither.
std::optional<struct statx_timestamp> creation_time_of(const struct statx& st);

// The file's creation time (creation_time_of) from statx, following symbolic
// links, formatted as above. Fails with k_failed_to_retrieve_metadata or
// k_failed_to_retrieve_creation_time followed by the system's text. Blocks on
// the file system.
Result<std::string> read_file_created_at(const std::string& path);

// "1920x1080"
std::string format_image_dimension(PixelSize size);

}  // namespace quillory
