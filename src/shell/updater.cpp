/*
 * Checks an update endpoint for a newer version and, if the user agrees, downloads, verifies and
 * installs it over the running bundle. check_for_update drives a run: it rejects settings that
 * could never install, fetches and parses the manifest, compares versions, asks through the hooks
 * and calls install, emitting update-status events along the way. install stages everything in a
 * scratch folder beside the bundle, which is removed on every return path, and verifies the
 * signature before unpacking and swapping. Updater runs checks on jthreads, serialised by one
 * mutex.
 */
#include "shell/updater.hpp"

#include <charconv>
#include <fstream>
#include <iostream>
#include <mutex>
#include <tuple>

#include "platform/http_transfer.hpp"
#include "platform/random_id.hpp"
#include "rename/service_request.hpp"
#include "shell/updater_package.hpp"
#include "shell/updater_signature.hpp"

namespace quillory {

namespace fs = std::filesystem;

namespace {

constexpr long k_max_redirects = 3;
constexpr long k_status_ok = 200;
constexpr long k_status_no_content = 204;

constexpr std::string_view k_no_key =
    "this build has no update public key, so it installs no update";
constexpr std::string_view k_not_version = "not a version: ";
constexpr std::string_view k_endpoint_status = "the update endpoint answered with status ";
constexpr std::string_view k_bad_manifest = "the update manifest cannot be read: ";
constexpr std::string_view k_no_platform = "the update manifest has no package for ";
constexpr std::string_view k_download_status = "the update package download answered with status ";
constexpr std::string_view k_not_installed_bundle =
    "the running program is not an installed bundle, so it cannot be updated: ";
constexpr std::string_view k_staging_failed = "no folder for the update beside the bundle: ";
constexpr std::string_view k_staging_prefix = ".quillory-update-";
constexpr std::string_view k_package_file = "package.tar.gz";
constexpr std::string_view k_unpacked_folder = "unpacked";
constexpr std::string_view k_check_failed = "Update check failed: ";

// libcurl write callback that streams the body into the ofstream passed as user data. Returning
// anything but size * count (here 0 after a write error) makes libcurl abort the transfer.
std::size_t to_file(char* data, std::size_t size, std::size_t count, void* user) {
    auto& out = *static_cast<std::ofstream*>(user);
    out.write(data, static_cast<std::streamsize>(size * count));
    return out ? size * count : 0;
}

// Searching again from at + to.size() skips the text just inserted, so a replacement that contains
// from is not rewritten over and over.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A GET of url. The address must be https, or http on a loopback host, and a
// redirect may not leave https. The body goes to the sink.
Result<long> http_get(const std::string& url, curl_write_callback sink, void* sink_data) {
    // The address is vetted before any connection is made, and its error is passed on unchanged.
    if (auto checked = check_service_base_url(url); !checked)
        return std::unexpected(std::move(checked.error()));
    // Downloads may be handed to another host: they carry no secret and are checked
    // against their signature.
    auto got = http_transfer(url, url.starts_with("https:"), k_max_redirects, sink, sink_data, {},
                             RedirectScope::any_origin);
    if (!got) return std::unexpected(std::move(got.error()));
    return got->status;
}

// An absent error becomes JSON null rather than a missing field.
Json status_payload(std::string_view status, const std::optional<std::string>& error) {
    Json payload = Json::object();
    payload["status"] = status;
    payload["error"] = error ? Json(*error) : Json(nullptr);
    return payload;
}

Json available_payload(const UpdateManifest& manifest) {
    Json payload = Json::object();
    payload["version"] = manifest.version;
    payload["notes"] = manifest.notes ? Json(*manifest.notes) : Json(nullptr);
    payload["pub_date"] = manifest.pub_date ? Json(*manifest.pub_date) : Json(nullptr);
    return payload;
}

// Removes the folder with everything in it when it goes out of scope.
struct StagingFolder {
    fs::path path;
    // Errors from remove_all land in ec and are dropped; an empty path removes nothing.
    ~StagingFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

Result<void> install(const UpdaterSettings& settings, const UpdatePlatform& package) {
    // The key and the signature are parsed before anything touches the network or the disk, so a
    // malformed one fails without a download.
    if (settings.public_key.empty()) return fail(std::string(k_no_key));
    auto key = parse_minisign_public_key(settings.public_key);
    if (!key) return std::unexpected(std::move(key.error()));
    auto signature = parse_minisign_signature(package.signature);
    if (!signature) return std::unexpected(std::move(signature.error()));
    fs::path bundle = settings.bundle_dir.lexically_normal();
    // lexically_normal keeps a trailing separator and so leaves an empty filename. Taking the
    // parent then gives the folder itself, /opt/quillory.
    if (bundle.filename().empty()) bundle = bundle.parent_path();  // "/opt/quillory/"
    if (!is_bundle(bundle, settings.executable_name))
        return fail(std::string(k_not_installed_bundle) + bundle.string());

    // Beside the bundle, so that the swap is a rename on one file system.
    auto id = random_id();
    // For /opt/quillory this gives /opt/.quillory-update-<id>, with a fresh random id on each
    // install.
    StagingFolder staging{bundle.parent_path() / (std::string(k_staging_prefix) + id)};
    std::error_code ec;
    // create_directory returns false when the path already exists, so a name clash fails instead
    // of reusing a folder.
    if (!fs::create_directory(staging.path, ec) || ec)
        return fail(std::string(k_staging_failed) + staging.path.string() +
                    (ec ? ": " + ec.message() : std::string()));

    const fs::path package_file = staging.path / k_package_file;
    {
        std::ofstream out(package_file, std::ios::binary);
        if (!out) return fail(std::string(k_staging_failed) + package_file.string());
        auto status = http_get(package.url, to_file, &out);
        if (!status) return std::unexpected(std::move(status.error()));
        // Any status other than 200 fails the install, since the file would hold no package.
        if (*status != k_status_ok)
            return fail(std::string(k_download_status) + std::to_string(*status));
        // Closing flushes the buffered bytes. The stream is checked again so that a failed final
        // write is caught before verification reads the file.
        out.close();
        if (!out) return fail(std::string(k_staging_failed) + package_file.string());
    }
    // Nothing is unpacked until the downloaded bytes match the signature under the configured key.
    if (auto verified = verify_minisign(package_file, *signature, *key); !verified) return verified;

    const fs::path unpacked = staging.path / k_unpacked_folder;
    fs::create_directory(unpacked, ec);
    if (ec) return fail(std::string(k_staging_failed) + ec.message());
    if (auto done = unpack_tar_gz(package_file, unpacked); !done) return done;
    auto root = find_bundle_root(unpacked, settings.executable_name);
    if (!root) return std::unexpected(std::move(root.error()));
    if (auto swapped = swap_bundle(*root, bundle); !swapped) return swapped;
    // The old bundle now sits in the staging folder, which goes with it.
    return {};
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
        c != 0)
        return c;
    // A release ranks above its pre-releases.
    if (pre_release.empty() != other.pre_release.empty())
        return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    auto is_number = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    // Parts are compared pairwise, and equal parts are skipped. Two numeric parts compare as
    // numbers: the shorter digit string is smaller, then digit by digit, so 2 < 11. A numeric part
    // ranks below an alphanumeric one, and two alphanumeric parts compare as strings.
    for (std::size_t i = 0; i < pre_release.size() && i < other.pre_release.size(); ++i) {
        const auto& a = pre_release[i];
        const auto& b = other.pre_release[i];
        if (a == b) continue;
        const bool an = is_number(a), bn = is_number(b);
        if (an && bn) return a.size() != b.size() ? a.size() <=> b.size() : a <=> b;
        if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
        return a <=> b;
    }
    // When all shared parts are equal, more parts rank higher: 1.0.0-alpha < 1.0.0-alpha.1.
    return pre_release.size() <=> other.pre_release.size();
}

Result<Version> parse_version(std::string_view text) {
    const std::string shown(text);
    if (text.starts_with('v')) text.remove_prefix(1);
    // Everything from '+' on is build data and is dropped; with no '+', substr with npos keeps the
    // whole text.
    text = text.substr(0, text.find('+'));
    std::string_view pre;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        // A dash with nothing after it, as in 1.2.3-, is rejected.
        if (pre.empty()) return fail(std::string(k_not_version) + shown);
    }
    Version v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return fail(std::string(k_not_version) + shown);
        const std::string_view number = text.substr(0, dot);
        const auto [end, ec] =
            std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
        // For an unsigned type, from_chars accepts no sign and reports out-of-range on overflow.
        // The end check rejects trailing text such as 3a, and an empty number, as in 1..3, fails
        // as well.
        if (number.empty() || ec != std::errc() || end != number.data() + number.size())
            return fail(std::string(k_not_version) + shown);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    while (!pre.empty()) {
        const auto dot = pre.find('.');
        std::string part(pre.substr(0, dot));
        // Empty parts, as in beta..2, are rejected, while beta.2 yields the parts beta and 2.
        if (part.empty()) return fail(std::string(k_not_version) + shown);
        v.pre_release.push_back(std::move(part));
        pre = dot == std::string_view::npos ? std::string_view() : pre.substr(dot + 1);
    }
    return v;
}

std::string UpdaterSettings::endpoint_url() const {
    std::string path = endpoint_path;
    // Percent-encoded braces are decoded first so that the placeholders below match however they
    // were written. For example, /u/%7B%7Btarget%7D%7D/{{arch}} with target linux and arch x86_64
    // becomes /u/linux/x86_64.
    replace_all(path, "%7B%7B", "{{");
    replace_all(path, "%7D%7D", "}}");
    replace_all(path, "{{target}}", target);
    replace_all(path, "{{arch}}", arch);
    replace_all(path, "{{current_version}}", current_version);
    return base_url + path;
}

UpdaterSettings updater_settings_from(const AppConfig& config, std::string_view base_url,
                                      const fs::path& bundle_dir) {
    UpdaterSettings settings;
    settings.base_url = base_url;
    settings.endpoint_path = config.updater_endpoint_path;
    settings.target = config.updater_target;
    settings.arch = config.updater_arch;
    settings.current_version = config.version;
    settings.public_key = config.updater_public_key;
    settings.bundle_dir = bundle_dir;
    return settings;
}

Result<UpdateOutcome> check_for_update(const UpdaterSettings& settings, const UpdaterHooks& hooks) {
    auto emit = [&](std::string_view event, const Json& payload) {
        if (hooks.emit) hooks.emit(event, payload);
    };
    // Every failure goes through here, so the pages get an ERROR status carrying error.report()
    // before the error is returned.
    auto failed = [&](Error error) -> Result<UpdateOutcome> {
        emit(k_update_status_event, status_payload(k_status_error, error.report()));
        return std::unexpected(std::move(error));
    };
    // Without a key nothing could be verified, so the endpoint is not even asked.
    if (settings.public_key.empty()) return failed(Error(std::string(k_no_key)));
    // The key is parsed here only to prove it is usable; install parses it again.
    if (auto key = parse_minisign_public_key(settings.public_key); !key)
        return failed(std::move(key.error()));
    auto current = parse_version(settings.current_version);
    if (!current) return failed(std::move(current.error()));
    if (auto checked = check_service_base_url(settings.base_url); !checked)
        return failed(std::move(checked.error()));

    std::string body;
    auto status = http_get(settings.endpoint_url(), append_to_string, &body);
    if (!status) return failed(std::move(status.error()));
    // A 204 answer is taken as up to date, and its body is not read.
    if (*status == k_status_no_content) {
        emit(k_update_status_event, status_payload(k_status_up_to_date, std::nullopt));
        return UpdateOutcome::up_to_date;
    }
    if (*status != k_status_ok)
        return failed(Error(std::string(k_endpoint_status) + std::to_string(*status)));

    auto manifest = read_json_text<UpdateManifest>(body);
    if (!manifest) return failed(Error(std::string(k_bad_manifest) + manifest.error().message()));
    auto offered = parse_version(manifest->version);
    if (!offered) return failed(Error(std::string(k_bad_manifest) + offered.error().message()));
    // An equal or older offer is also up to date; an offer of 1.2.3-beta.1 against 1.2.3 counts as
    // older.
    if (*offered <= *current) {
        emit(k_update_status_event, status_payload(k_status_up_to_date, std::nullopt));
        return UpdateOutcome::up_to_date;
    }
    // The platform key is target-arch, e.g. linux-x86_64, and must name an entry of the platforms
    // object.
    const std::string platform = settings.platform_key();
    if (!manifest->platforms.is_object() || !manifest->platforms.contains(platform))
        return failed(Error(std::string(k_no_platform) + platform));
    auto package = read_json_value<UpdatePlatform>(manifest->platforms[platform]);
    if (!package) return failed(Error(std::string(k_bad_manifest) + package.error().message()));

    emit(k_update_available_event, available_payload(*manifest));
    // Without an ask hook nothing is installed, the outcome is declined and no further status is
    // emitted.
    if (!hooks.ask_to_install || !hooks.ask_to_install(*manifest, settings.current_version))
        return UpdateOutcome::declined;

    emit(k_update_status_event, status_payload(k_status_pending, std::nullopt));
    if (auto installed = install(settings, *package); !installed) {
        // The user is told the error's message, while the pages get error.report() through failed.
        if (hooks.tell_failure) hooks.tell_failure(installed.error().message());
        return failed(std::move(installed.error()));
    }
    emit(k_update_status_event, status_payload(k_status_done, std::nullopt));
    if (hooks.relaunch) hooks.relaunch(settings.bundle_dir / settings.executable_name);
    return UpdateOutcome::installed;
}

Updater::Updater(UpdaterSettings settings, UpdaterHooks hooks)
    : settings_(std::move(settings)), hooks_(std::move(hooks)) {}

Updater::~Updater() {
    // Clearing the vector joins every jthread, so the destructor waits for a running check, dialog
    // included. This happens before settings_ and hooks_, which the threads use through this, are
    // destroyed.
    std::lock_guard lock(threads_mutex_);
    threads_.clear();
}

void Updater::check_in_background() {
    std::lock_guard lock(threads_mutex_);
    // Each call adds a thread that stays in the vector until the Updater is destroyed.
    threads_.emplace_back([this] {
        // A second check waits here until the first one finishes, so checks never overlap.
        std::lock_guard one(one_at_a_time_);
        // Failures have already gone to the pages as ERROR through check_for_update; here they are
        // only logged.
        auto outcome = check_for_update(settings_, hooks_);
        // A build without a key says so to the pages only, not at every start.
        if (!outcome && outcome.error().message() != k_no_key)
            std::cerr << k_check_failed << outcome.error().report() << std::endl;
    });
}

}  // namespace quillory
