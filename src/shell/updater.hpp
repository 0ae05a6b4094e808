#pragma once

// The updater: asks the maker's update endpoint for a newer version, asks the user,
// downloads and verifies the package and swaps the installed bundle. Qt-free: the
// shell gives it its dialog, its events and its relaunch as hooks.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/app_config.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"
#include "platform/json_record.hpp"

namespace quillory {

// Events between the updater and the pages.
inline constexpr std::string_view k_check_for_update_event = "check-for-update";
inline constexpr std::string_view k_update_available_event = "update-available";
inline constexpr std::string_view k_update_status_event = "update-status";
// Statuses of update-status: up to date, downloading, installed, failed (with "error").
inline constexpr std::string_view k_status_up_to_date = "UPTODATE";
inline constexpr std::string_view k_status_pending = "PENDING";
inline constexpr std::string_view k_status_done = "DONE";
inline constexpr std::string_view k_status_error = "ERROR";

struct UpdatePlatform {
    std::string url;
    std::string signature;  // base64 of the minisign signature file
};

struct UpdateManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    Json platforms;  // "<target>-<arch>" -> UpdatePlatform
};

inline JsonRecord<UpdatePlatform> json_record(std::type_identity<UpdatePlatform>) {
    return JsonRecord<UpdatePlatform>("UpdatePlatform")
        .field("url", &UpdatePlatform::url)
        .field("signature", &UpdatePlatform::signature);
}

inline JsonRecord<UpdateManifest> json_record(std::type_identity<UpdateManifest>) {
    return JsonRecord<UpdateManifest>("UpdateManifest")
        .field("version", &UpdateManifest::version)
        .field("notes", &UpdateManifest::notes)
        .field("pub_date", &UpdateManifest::pub_date)
        .field("platforms", &UpdateManifest::platforms);
}

// A semantic version: numbers, then pre-release parts (which rank below the release).
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;

    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const = default;
};

// "1.2.3", "v1.2.3", "1.2.3-beta.2", "1.2.3+build" (build data is ignored).
Result<Version> parse_version(std::string_view text);

struct UpdaterSettings {
    std::string base_url;  // the naming service's base address
    std::string endpoint_path;
    std::string target;
    std::string arch;
    std::string current_version;
    std::string public_key;  // empty: nothing is ever installed
    std::filesystem::path bundle_dir;
    std::string executable_name = "quillory";
    std::uint64_t max_download_bytes = app_config().updater_max_download_bytes;
    std::uint64_t max_unpacked_bytes = app_config().updater_max_unpacked_bytes;

    // The endpoint's path with "{{target}}", "{{arch}}" and "{{current_version}}"
    // (written plain or percent-encoded) filled in, after the base address.
    std::string endpoint_url() const;
    std::string platform_key() const { return target + "-" + arch; }
};

// The configuration's updater settings; base_url is the naming service's, the one the
// naming requests use.
UpdaterSettings updater_settings_from(const AppConfig& config, std::string_view base_url,
                                      const std::filesystem::path& bundle_dir);

// What the updater needs of the shell. Every hook is called on the checking thread.
struct UpdaterHooks {
    // An event to every page.
    std::function<void(std::string_view, const Json&)> emit;
    // The updater's dialog: true installs. May block until the user answers.
    std::function<bool(const UpdateManifest&, std::string_view current_version)> ask_to_install;
    // Instead of asking: the offered version cannot be installed here, and why.
    std::function<void(const UpdateManifest&, std::string_view current_version,
                       const std::string& reason)>
        tell_not_installable;
    // Tells the user why an accepted update was not installed.
    std::function<void(const std::string&)> tell_failure;
    // Starts the given executable and ends this process.
    std::function<void(const std::filesystem::path&)> relaunch;
};

enum class UpdateOutcome { up_to_date, declined, installed };

// One check, start to end, on the calling thread: the endpoint, the dialog and, on yes,
// download, verification and install. Emits update-status (and update-available for
// a newer version) as it goes; a failure is also emitted as update-status "ERROR".
// Before asking, the bundle must be one that this process can replace (an installed
// bundle in a folder it may write to); otherwise the user is told why instead of
// asked, and update-available carries the reason as "cannot_install".
Result<UpdateOutcome> check_for_update(const UpdaterSettings& settings, const UpdaterHooks& hooks);

// Why this process cannot replace the bundle, if it cannot: not an installed bundle, or
// the bundle or the folder beside it not writable (a root-owned /opt, a read-only mount).
std::optional<std::string> cannot_replace_bundle(const UpdaterSettings& settings);

// Runs checks on threads of their own, one at a time.
class Updater {
public:
    Updater(UpdaterSettings settings, UpdaterHooks hooks);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Starts a check; failures are written to standard error.
    void check_in_background();

private:
    UpdaterSettings settings_;
    UpdaterHooks hooks_;
    std::mutex one_at_a_time_;
    std::mutex threads_mutex_;
    std::vector<std::jthread> threads_;
};

}  // namespace quillory
