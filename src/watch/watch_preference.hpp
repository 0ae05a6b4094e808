#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/app_handle.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"

namespace quillory {

inline constexpr std::string_view k_watch_preference_file = "watch_preference.json";

// One watched folder. `folderPath` is compared byte for byte with the parent
// folder of a new file; `fileNameStartsWith` is a case-sensitive prefix, the
// empty text accepting every name.
struct WatchFolderFilePattern {
    std::string folderPath;
    std::string fileNameStartsWith;

    bool operator==(const WatchFolderFilePattern&) const = default;
};

// The content of watch_preference.json, entries in file order.
struct WatchFolderConfig {
    std::vector<WatchFolderFilePattern> watchPaths;

    bool operator==(const WatchFolderConfig&) const = default;
};

inline JsonRecord<WatchFolderFilePattern> json_record(std::type_identity<WatchFolderFilePattern>) {
    return JsonRecord<WatchFolderFilePattern>("WatchFolderFilePattern")
        .field("folderPath", &WatchFolderFilePattern::folderPath)
        .field("fileNameStartsWith", &WatchFolderFilePattern::fileNameStartsWith);
}
inline JsonRecord<WatchFolderConfig> json_record(std::type_identity<WatchFolderConfig>) {
    return JsonRecord<WatchFolderConfig>("WatchFolderConfig")
        .field("watchPaths", &WatchFolderConfig::watchPaths);
}

// watch_preference.json of the app data directory, read anew on every call.
// Blocks on the file system.
Result<WatchFolderConfig> get_file_watch_config(const AppHandle& app);

// True only when the preference reads and lists at least one folder. Prints nothing.
bool watch_preference_exists(const AppHandle& app);

}  // namespace quillory
