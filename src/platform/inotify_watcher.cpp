// The Linux file-system watcher on inotify. Nothing outside this file knows inotify.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/file_io.hpp"
#include "platform/fs_watcher.hpp"

namespace quillory {

namespace {

constexpr std::uint32_t k_watch_mask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                       IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                       IN_ONLYDIR | IN_EXCL_UNLINK;
// Folders below a watched one are not followed through symbolic links.
constexpr std::uint32_t k_subfolder_mask = k_watch_mask | IN_DONT_FOLLOW;
constexpr const char* k_overflow_text =
    "the file-system event queue overflowed: some events were lost";
constexpr const char* k_removed_text = "watched folder was removed: ";
constexpr const char* k_moved_text = "watched folder was moved away: ";
constexpr const char* k_unmounted_text = "file system of a watched folder was unmounted: ";
constexpr const char* k_back_text = "watched folder was made again and is watched again: ";
// What a folder that holds a removed watched folder is watched for: its return.
constexpr std::uint32_t k_awaiting_mask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD;

std::string join(const std::string& folder, std::string_view name) {
    if (name.empty()) return folder;
    if (folder.empty() || folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

class InotifyWatcher final : public FsWatcher {
public:
    InotifyWatcher(FsWatcherSink sink, UniqueFd inotify, UniqueFd wake)
        : sink_(std::move(sink)), inotify_(std::move(inotify)), wake_(std::move(wake)) {
        reader_ = std::thread([this] { read_loop(); });
    }

    ~InotifyWatcher() override {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
        reader_.join();
    }

    Result<void> watch_recursive(const std::string& folder) override {
        Out out;
        {
            std::lock_guard lock(mutex_);
            if (auto added = add_root(folder, false, out); !added) return added;
        }
        deliver(out);
        return {};
    }

private:
    struct Out {
        std::vector<FsEvent> events;
        std::vector<Error> errors;
    };

    void deliver(Out& out) {
        for (auto& error : out.errors) sink_.error(std::move(error));
        for (auto& event : out.events) sink_.event(std::move(event));
    }

    // Caller holds mutex_.
    void remember(int wd, const std::string& path) {
        if (auto old = folders_.find(wd); old != folders_.end()) wds_.erase(old->second);
        folders_[wd] = path;
        wds_[path] = wd;
    }

    // Caller holds mutex_. With `announce`, what the folder holds is reported as created.
    Result<void> add_root(const std::string& folder, bool announce, Out& out) {
        int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), k_watch_mask);
        if (wd < 0) return fail(os_error_text(errno));
        remember(wd, folder);
        roots_.insert(wd);
        add_below(folder, announce, out);
        return {};
    }

    // Caller holds mutex_. A registered folder is gone: its nearest existing parent
    // is watched for it to come back (or for the next folder on the way to it).
    void await_root(const std::string& root, Out& out) {
        std::filesystem::path at = std::filesystem::path(root).parent_path();
        int wd = -1;
        while ((wd = ::inotify_add_watch(inotify_.get(), at.c_str(), k_awaiting_mask)) < 0) {
            if ((errno != ENOENT && errno != ENOTDIR) || at == at.parent_path()) {
                out.errors.push_back(
                    Error("cannot wait for " + root + " to come back: " + os_error_text(errno)));
                return;
            }
            at = at.parent_path();
        }
        awaiting_[wd].insert(root);
        // Made again before its parent was watched.
        std::error_code ec;
        if (std::filesystem::is_directory(root, ec)) recheck_awaiting(awaiting_.find(wd), out);
    }

    // Caller holds mutex_. A folder appeared where removed folders are awaited: each
    // that is back is watched again with what it holds; the others are awaited on.
    void recheck_awaiting(std::map<int, std::set<std::string>>::iterator waiting, Out& out) {
        if (waiting == awaiting_.end()) return;
        const int wd = waiting->first;
        const std::set<std::string> roots = std::move(waiting->second);
        awaiting_.erase(waiting);
        if (!folders_.contains(wd)) ::inotify_rm_watch(inotify_.get(), wd);
        for (const auto& root : roots) {
            std::error_code ec;
            if (!std::filesystem::is_directory(root, ec)) {
                await_root(root, out);  // a folder on the way to it
            } else if (auto added = add_root(root, true, out); !added) {
                out.errors.push_back(
                    Error("cannot watch " + root + " again: " + added.error().message()));
            } else {
                out.errors.push_back(Error(k_back_text + root));
            }
        }
    }

    // Caller holds mutex_. Watches every folder below `folder`; with `announce`,
    // each entry found is also reported as created (it appeared before its folder
    // was watched).
    void add_below(const std::string& folder, bool announce, Out& out) {
        std::error_code ec;
        std::filesystem::directory_iterator it(folder, ec), end;
        if (ec) {
            out.errors.push_back(Error("cannot list " + folder + ": " + os_error_text(ec.value())));
            return;
        }
        for (; it != end; it.increment(ec)) {
            const std::string path = join(folder, it->path().filename().string());
            if (announce) out.events.push_back({FsEventKind::create, {path}});
            std::error_code type_ec;
            if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
            add_folder(path, announce, out);
        }
        if (ec)
            out.errors.push_back(Error("cannot list " + folder + ": " + os_error_text(ec.value())));
    }

    // Caller holds mutex_.
    void add_folder(const std::string& path, bool announce, Out& out) {
        int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), k_subfolder_mask);
        if (wd < 0) {
            // Gone again before it could be watched: nothing to report.
            if (errno != ENOENT && errno != ENOTDIR)
                out.errors.push_back(Error("cannot watch " + path + ": " + os_error_text(errno)));
            return;
        }
        remember(wd, path);
        add_below(path, announce, out);
    }

    // Caller holds mutex_. Stops watching path and every folder below it.
    void forget_tree(const std::string& path) {
        auto drop = [this](std::map<std::string, int>::iterator it) {
            ::inotify_rm_watch(inotify_.get(), it->second);
            folders_.erase(it->second);
            roots_.erase(it->second);
            return wds_.erase(it);
        };
        if (auto it = wds_.find(path); it != wds_.end()) drop(it);
        const std::string below = path.ends_with('/') ? path : path + "/";
        for (auto it = wds_.lower_bound(below); it != wds_.end() && it->first.starts_with(below);)
            it = drop(it);
    }

    void read_loop() {
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                sink_.error(
                    Error("waiting for file-system events failed: " + os_error_text(errno)));
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            for (;;) {
                ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
                if (got < 0) {
                    if (errno == EINTR) continue;
                    if (errno != EAGAIN)
                        sink_.error(
                            Error("reading file-system events failed: " + os_error_text(errno)));
                    break;
                }
                Out out;
                {
                    std::lock_guard lock(mutex_);
                    for (char* at = buffer; at < buffer + got;) {
                        auto* event = reinterpret_cast<inotify_event*>(at);
                        take(*event, out);
                        at += sizeof(inotify_event) + event->len;
                    }
                }
                deliver(out);
            }
        }
    }

    // Caller holds mutex_.
    void take(const inotify_event& event, Out& out) {
        if (event.mask & IN_Q_OVERFLOW) {
            out.errors.push_back(Error(k_overflow_text));
            return;
        }
        if (auto waiting = awaiting_.find(event.wd); waiting != awaiting_.end()) {
            if (event.mask & IN_IGNORED) {
                // The folder that waited went too: wait higher up.
                const std::set<std::string> roots = std::move(waiting->second);
                awaiting_.erase(waiting);
                for (const auto& root : roots) await_root(root, out);
            } else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && (event.mask & IN_ISDIR)) {
                recheck_awaiting(waiting, out);
            }
        }
        auto folder = folders_.find(event.wd);
        if (folder == folders_.end()) return;  // a watch already dropped, or one that awaits
        const std::string dir = folder->second;
        const bool is_root = roots_.contains(event.wd);
        const std::string path = join(dir, event.len ? std::string_view(event.name) : "");
        const bool is_dir = event.mask & IN_ISDIR;

        if (event.mask & IN_IGNORED) {
            folders_.erase(event.wd);
            roots_.erase(event.wd);
            if (auto back = wds_.find(dir); back != wds_.end() && back->second == event.wd)
                wds_.erase(back);
            return;
        }
        if (event.mask & IN_UNMOUNT) {
            if (is_root) out.errors.push_back(Error(k_unmounted_text + dir));
            return;
        }
        if (event.mask & IN_DELETE_SELF) {
            if (is_root) {
                out.errors.push_back(Error(k_removed_text + dir));
                await_root(dir, out);
            }
            return;
        }
        if (event.mask & IN_MOVE_SELF) {
            // A folder below a watched one is handled through its parent's move events.
            if (is_root) {
                out.errors.push_back(Error(k_moved_text + dir));
                forget_tree(dir);
                await_root(dir, out);
            }
            return;
        }
        if (event.mask & IN_CREATE) {
            out.events.push_back({FsEventKind::create, {path}});
            if (is_dir) add_folder(path, true, out);
        } else if (event.mask & IN_MOVED_FROM) {
            out.events.push_back({FsEventKind::modify, {path}});
            if (is_dir) forget_tree(path);
        } else if (event.mask & IN_MOVED_TO) {
            out.events.push_back({FsEventKind::modify, {path}});
            if (is_dir) add_folder(path, false, out);
        } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
            out.events.push_back({FsEventKind::modify, {path}});
        } else if (event.mask & IN_DELETE) {
            out.events.push_back({FsEventKind::remove, {path}});
        } else {
            out.events.push_back({FsEventKind::other, {path}});
        }
    }

    FsWatcherSink sink_;
    UniqueFd inotify_;
    UniqueFd wake_;
    std::mutex mutex_;
    std::map<int, std::string> folders_;             // watch descriptor -> folder path
    std::map<std::string, int> wds_;                 // folder path -> watch descriptor
    std::set<int> roots_;                            // folders registered by watch_recursive
    std::map<int, std::set<std::string>> awaiting_;  // parent -> removed folders it awaits
    std::thread reader_;
};

}  // namespace

Result<std::unique_ptr<FsWatcher>> FsWatcher::create(FsWatcherSink sink) {
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify) return fail(os_error_text(errno));
    UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake) return fail(os_error_text(errno));
    return std::make_unique<InotifyWatcher>(std::move(sink), std::move(inotify), std::move(wake));
}

}  // namespace quillory
