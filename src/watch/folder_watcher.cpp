/*
 * Runs the folder watcher. watch_dir loads the watch preference, makes a channel whose only sender
 * lives inside the debouncer, registers each configured folder recursively, then takes debounced
 * batches on the calling thread until the channel closes. Each batch goes to handle_events, which
 * passes create events, and modify events of young files the history does not know, to
 * handle_create_event. That function matches the file's parent folder and name prefix against the
 * configured entries and starts a rename run for the first match. WatchTask runs watch_dir on a
 * jthread and sets a promise when it returns, so stop can wait with a time limit.
 */
#include "watch/folder_watcher.hpp"

#include <sys/stat.h>

#include <exception>
#include <iostream>
#include <optional>
#include <variant>

#include "platform/channel.hpp"
#include "platform/debug_text.hpp"
#include "platform/utf8.hpp"
#include "rename/auto_rename.hpp"
#include "rename/path_parts.hpp"

namespace quillory {

namespace {

constexpr const char* k_task_name = "watch_dir";
constexpr const char* k_left_busy_text =
    "the folder watcher is still busy with a rename run; it ends with the process";
constexpr const char* k_link_left_alone_prefix = "Left alone, a link: ";

using Receiver = Channel<DebouncedMessage>::Receiver;

// The folder part of a path, byte for byte: everything before its last component,
// without the separators in between. None for the root and the empty path; the
// empty text for a bare name.
std::optional<std::string_view> path_parent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are already trimmed (a lone "/" is kept), so both the root and the empty
    // path have no parent.
    if (path.empty() || path == "/") return std::nullopt;
    const auto slash = path.rfind('/');
    // A bare name such as "a.mov" gives the empty folder, which only an entry with an empty
    // folderPath matches.
    if (slash == std::string_view::npos) return std::string_view();
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    // Example: "/a//b" has its last slash at 3, giving "/a/" and then "/a" after trimming; "/x"
    // leaves the empty text, so the root "/" is returned.
    return parent.empty() ? std::string_view("/") : parent;
}

// An empty folder gives the bare name, and a slash is added only when the folder lacks one, so "/"
// joined with "f" is "/f", not "//f".
std::string join(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string out(folder);
    if (out.back() != '/') out += '/';
    return out + std::string(name);
}

// Error batches are logged and event batches handled in turn on this thread, so a long rename run
// delays the next batch until receive stops giving messages.
void process_events(const Receiver& receiver, AppHandle& app, const MainState& state,
                    const WatchFolderConfig& config, const WallClock& now, std::stop_token stop) {
    while (auto message = receiver.receive()) {
        if (const auto* errors = std::get_if<ErrorBatch>(&*message))
            log_errors(*errors);
        else
            handle_events(std::get<EventBatch>(*message), app, state, config, now, stop);
    }
}

}  // namespace

void watch_dir(AppHandle& app, MainState state, std::stop_token stop, const WatchOptions& options) {
    auto config = get_file_watch_config(app);
    // Without a preference nothing is registered and the watcher returns at once.
    if (!config) {
        std::cerr << k_config_error_prefix << config.error().message() << '\n';
        return;
    }

    auto [sender, receiver] = Channel<DebouncedMessage>::make();
    // The debouncer holds the only sender, so the channel closes when it goes.
    auto debouncer =
        Debouncer::create(options.debounce, [sender = std::move(sender)](DebouncedMessage message) {
            sender.send(std::move(message));
        });
    if (!debouncer) {
        std::cerr << k_watcher_error_prefix << debouncer.error().report() << '\n';
        return;
    }
    for (const auto& entry : config->watchPaths) {
        // The first folder that cannot be registered ends the whole watcher, even if earlier
        // folders are already registered.
        if (auto watched = (*debouncer)->watcher().watch_recursive(entry.folderPath); !watched) {
            std::cerr << k_register_error_prefix << debug_quoted(entry.folderPath) << ": "
                      << watched.error().report() << '\n';
            return;
        }
    }

    // std::stop_callback calls the lambda at once if stop was already requested, closing the
    // receiver before the loop starts. It is declared after receiver, so it is destroyed first and
    // never touches a dead receiver.
    std::stop_callback on_stop(stop, [&receiver] { receiver.close(); });
    // on_watching runs only once every folder has registered.
    if (options.on_watching) options.on_watching();
    process_events(receiver, app, state, *config, options.now, stop);
}

void handle_events(const EventBatch& batch, AppHandle& app, const MainState& state,
                   const WatchFolderConfig& config, const WallClock& now, std::stop_token stop) {
    for (const auto& event : batch) {
        // Checked before each event, so a stop skips the rest of the batch, but a rename run
        // already started is finished first.
        if (stop.stop_requested()) return;
        // Events without a path are skipped; for the others only the first path is used.
        if (event.paths.empty()) continue;
        const std::string& path = event.paths.front();
        switch (event.kind) {
            case FsEventKind::create:
                handle_create_event(path, state, app, config);
                break;
            case FsEventKind::modify:
                // Modify events count only for young files the history does not know; every other
                // kind falls to default and is ignored.
                if (modify_event_is_new_file(path, state, now))
                    handle_create_event(path, state, app, config);
                break;
            default:
                break;
        }
    }
}

bool modify_event_is_new_file(const std::string& path, const MainState& state,
                              const WallClock& now) {
    // A path that is not valid UTF-8 never counts as new.
    if (!is_valid_utf8(path)) return false;
    const auto age = get_file_created_time_as_seconds(path, now);
    const auto history = get_file_creation_time_in_seconds(state, path, now);
    // Both lookups have already run, so the age lookup happens even when the history answer makes
    // it unneeded.
    if (history) return false;  // the application gave the file this path
    const std::uint64_t limit =
        is_video_file(path) ? k_video_age_limit_seconds : k_file_age_limit_seconds;
    // Example: "clip.mp4" 40 seconds old is new (40 < 50), while "notes.txt" at 40 is not (limit
    // 15). A failed age lookup also gives false.
    return age && *age < limit;
}

void handle_create_event(const std::string& path, const MainState& state, AppHandle& app,
                         const WatchFolderConfig& config) {
    auto file_name = path_file_name(path);
    if (!file_name || !is_valid_utf8(*file_name)) return;
    std::string_view name = *file_name;
    // One leading dot is dropped, and the candidate is built from the shorter name, so for
    // "/w/.a.pdf" lstat and the rename run see "/w/a.pdf".
    if (name.starts_with('.')) name.remove_prefix(1);
    auto parent = path_parent(path);
    if (!parent || !is_valid_utf8(*parent)) return;

    for (const auto& entry : config.watchPaths) {
        // Compared byte for byte with the trimmed parent, so an entry written with a trailing
        // slash, such as "/w/", never matches.
        if (*parent != entry.folderPath) continue;
        if (!entry.fileNameStartsWith.empty() && !name.starts_with(entry.fileNameStartsWith))
            continue;
        const std::string candidate = join(*parent, name);
        struct stat st {};
        // lstat examines the link itself, not its target; a candidate that does not exist ends the
        // handling.
        if (::lstat(candidate.c_str(), &st) != 0) return;
        // Nobody chose a link that appeared here: its target is not read or sent.
        if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) {
            std::cerr << k_link_left_alone_prefix << debug_quoted(candidate) << '\n';
            return;
        }
        auto_rename_newly_created_files(candidate, state, app);
        return;  // only the first matching entry counts
    }
}

void log_errors(const ErrorBatch& errors) {
    for (const auto& error : errors) std::cerr << k_watching_error_prefix << error.report() << '\n';
}

void WatchTask::start(AppHandle& app, MainState state, WatchOptions options) {
    // A joinable thread means a watcher already started. After stop joins or detaches it, thread_
    // is no longer joinable, so start can run again.
    if (thread_.joinable()) return;
    std::promise<void> finished;
    // The future is taken before the thread starts, so stop always has something to wait on.
    done_ = finished.get_future();
    thread_ = std::jthread([&app, state = std::move(state), options = std::move(options),
                            finished = std::move(finished)](std::stop_token stop) mutable {
        try {
            // Exceptions are caught here so set_value below always runs; otherwise stop would wait
            // the full k_stop_wait for a promise never set.
            watch_dir(app, std::move(state), stop, options);
        } catch (const std::exception& e) {
            std::cerr << "task " << k_task_name << " failed: " << e.what() << '\n';
        } catch (...) {
            std::cerr << "task " << k_task_name << " failed\n";
        }
        finished.set_value();
    });
}

bool WatchTask::stop() {
    if (!thread_.joinable()) return true;
    thread_.request_stop();
    // Waits at most k_stop_wait (10 seconds) for the promise; a rename run that takes longer
    // leaves ended false.
    const bool ended = done_->wait_for(k_stop_wait) == std::future_status::ready;
    if (ended) {
        thread_.join();
    } else {
        std::cerr << k_left_busy_text << '\n';
        // Detaching leaves thread_ not joinable, so neither the destructor nor a later start
        // blocks on the busy thread.
        thread_.detach();
    }
    done_.reset();
    return ended;
}

bool WatchTask::running() const {
    // False once watch_dir has returned, for example after a config error, even while the thread
    // is still joinable.
    return thread_.joinable() && done_ &&
           done_->wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

}  // namespace quillory
