/*
 * Gives files below one root folder to callers only through that folder's descriptor, refusing
 * every symbolic link on the way. Each call first splits its relative path with beneath_parts,
 * which refuses empty, absolute, "." and ".." paths before anything is opened. open_parts then
 * resolves the parts either in one openat2 call or one component at a time, depending on the
 * resolver chosen once per root. Failures travel as minus the errno so that error_for can turn
 * ELOOP and EXDEV into "not allowed" messages. Reading, atomic writing, folder creation, listing
 * and copying are all built on that one resolution step.
 */
#include "platform/beneath_root.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

namespace quillory {

namespace fs = std::filesystem;

namespace {

// Permissions asked for new files and folders; the process's file-creation mask still clears bits
// from them.
constexpr mode_t k_new_file_mode = 0666;
constexpr mode_t k_new_dir_mode = 0777;
// At most one mebibyte moves per copy step, whether in the kernel or through the buffer.
constexpr std::size_t k_copy_chunk = 1 << 20;
// Beneath the root, no link at all: the walk cannot tell a link that stays inside
// from one that leaves without following it, and both resolvers must agree.
constexpr std::uint64_t k_resolve_flags =
    RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

// Returns the new descriptor or -1 with errno set. A link anywhere fails with ELOOP, and a path
// resolving outside dir fails with EXDEV.
long openat2_call(int dir, const char* path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    // openat2 refuses a mode unless it may create.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = k_resolve_flags;
    return ::syscall(SYS_openat2, dir, path, &how, sizeof how);
}

// Checks the entry itself, not what it points to; a failed fstatat counts as not a link.
bool is_link(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// One component (or, for the kernel, a whole relative path) opened from dir
// without following a link; -1 with errno set. A link is reported as ELOOP
// whatever else open(2) would have said about it.
int open_component(int dir, const std::string& name, int flags, mode_t mode,
                   BeneathResolver resolver) {
    int fd;
    // The kernel path takes the whole joined relative path in one call, so the link refusal covers
    // every component at once.
    if (resolver == BeneathResolver::kernel) {
        fd = static_cast<int>(openat2_call(dir, name.c_str(), flags | O_CLOEXEC, mode));
    } else {
        fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only O_PATH opens need this check; for other flags O_NOFOLLOW already makes a final link
        // fail.
        if (fd >= 0 && (flags & O_PATH)) {
            // O_PATH with O_NOFOLLOW opens a final link itself instead of failing.
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
                ::close(fd);
                errno = ELOOP;
                return -1;
            }
        }
    }
    // Under the walk, open(2) can report a link as something else, for example ENOTDIR when
    // O_DIRECTORY is asked. Stat-ing the name without following turns that into ELOOP, so both
    // resolvers give the same error. errno is saved because fstatat may change it.
    if (fd < 0 && errno != ELOOP && resolver == BeneathResolver::walk) {
        int saved = errno;
        errno = is_link(dir, name) ? ELOOP : saved;
    }
    return fd;
}

// ["a", "b", "c"] gives "a/b/c"; an empty list gives "".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// Used after opening, so the check is made on the file that was actually opened rather than on a
// path that could change meanwhile.
Result<struct stat> regular_file(int fd, const std::string& shown) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(shown + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(shown + " is not a regular file");
    return st;
}

// Clears O_NONBLOCK once the descriptor is known to be a regular file, so later reads and writes
// block normally.
Result<void> blocking(int fd, const std::string& shown) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(shown + ": " + std::strerror(errno));
    }
    return {};
}

// Loops because write may take only part of the data; an EINTR retries the same remainder.
Result<void> write_all(int fd, const char* data, std::size_t size, const std::string& shown) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("failed to write " + shown + ": " + std::strerror(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

// Probed once per process on first use; later calls return the cached answer.
BeneathResolver best_beneath_resolver() {
    static const BeneathResolver best = [] {
        long fd = openat2_call(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd >= 0) {
            ::close(static_cast<int>(fd));
            return BeneathResolver::kernel;
        }
        // ENOSYS means the kernel lacks openat2, and EPERM is what a syscall filter commonly
        // answers, so only those two fall back to the walk. Any other failure of the probe still
        // picks the kernel resolver.
        return errno == ENOSYS || errno == EPERM ? BeneathResolver::walk : BeneathResolver::kernel;
    }();
    return best;
}

Result<std::vector<std::string>> beneath_parts(std::string_view relative) {
    auto refuse = [&](std::string why) {
        return fail("not allowed: path `" + std::string(relative) + "` " + why);
    };
    if (relative.empty()) return refuse("is empty");
    if (relative.front() == '/') return refuse("is not relative");
    if (relative.find('\0') != std::string_view::npos) return refuse("holds a NUL character");
    std::vector<std::string> parts;
    // Empty parts are dropped, so "a//b/" gives ["a", "b"]. A "." or ".." part anywhere refuses
    // the whole path, even "a/./b".
    while (!relative.empty()) {
        auto slash = relative.find('/');
        std::string_view part = relative.substr(0, slash);
        if (part == "." || part == "..") return refuse("has a `" + std::string(part) + "` part");
        // "a//b" and a trailing "/" name the same as "a/b".
        if (!part.empty()) parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
    }
    // Reached for inputs such as "a" followed only by slashes? No: "a/" keeps "a"; this catches a
    // path made only of slashes, which is already refused as absolute, so it guards any all-empty
    // split.
    if (parts.empty()) return refuse("names no file");
    return parts;
}

// The root is opened O_PATH, which follows links in the root path itself, and it must be a folder.
// Without an explicit resolver the probed best one is used.
Result<BeneathRoot> BeneathRoot::open(const fs::path& root,
                                      std::optional<BeneathResolver> resolver) {
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail("failed to open " + root.string() + ": " + std::strerror(errno));
    return BeneathRoot(root, UniqueFd(fd), resolver.value_or(best_beneath_resolver()));
}

// The message names the root joined with the relative path as the caller wrote it.
Error BeneathRoot::error_for(std::string_view relative, int error_number) const {
    std::string shown = (path_ / std::string(relative)).string();
    if (error_number == ELOOP) {
        return Error("not allowed: " + shown + " goes through a symbolic link");
    }
    if (error_number == EXDEV) {
        return Error("not allowed: " + shown + " leads outside " + path_.string());
    }
    return Error(shown + ": " + std::strerror(error_number));
}

// The result is returned as -errno in the same expression that made it, before the held folder
// descriptor is closed, so that close cannot change the reported error.
int BeneathRoot::open_parts(const std::vector<std::string>& parts, int flags, mode_t mode) const {
    if (resolver_ == BeneathResolver::kernel) {
        int fd = open_component(fd_.get(), joined(parts), flags, mode, resolver_);
        return fd < 0 ? -errno : fd;
    }
    UniqueFd dir;
    int at = fd_.get();
    // Every part but the last must be a folder. Each one is opened from the previous one, and only
    // the newest is kept open; reset closes the one before.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = open_component(at, parts[i], O_PATH | O_DIRECTORY, 0, resolver_);
        if (next < 0) return -errno;
        dir.reset(next);
        at = next;
    }
    int fd = open_component(at, parts.back(), flags, mode, resolver_);
    return fd < 0 ? -errno : fd;
}

Result<UniqueFd> BeneathRoot::open_at(std::string_view relative, int flags, mode_t mode) const {
    auto parts = beneath_parts(relative);
    if (!parts) return std::unexpected(parts.error());
    int fd = open_parts(*parts, flags, mode);
    if (fd < 0) return std::unexpected(error_for(relative, -fd));
    return UniqueFd(fd);
}

// ENOENT and ENOTDIR mean missing; a link, a refused path or any other failure is an error, not
// false.
Result<bool> BeneathRoot::exists(std::string_view relative) const {
    auto parts = beneath_parts(relative);
    if (!parts) return std::unexpected(parts.error());
    int fd = open_parts(*parts, O_PATH, 0);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // Both resolvers stop at the first missing part.
    if (-fd == ENOENT || -fd == ENOTDIR) return false;
    return std::unexpected(error_for(relative, -fd));
}

Result<std::string> BeneathRoot::read_file(std::string_view relative, std::size_t max_bytes) const {
    std::string shown = (path_ / std::string(relative)).string();
    // O_NONBLOCK: a named pipe in place of the file must not hang the reader.
    auto fd = open_at(relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::unexpected(fd.error());
    auto st = regular_file(fd->get(), shown);
    if (!st) return std::unexpected(st.error());
    auto too_large = [&] {
        return fail(shown + " is larger than " + std::to_string(max_bytes) + " bytes");
    };
    if (static_cast<std::size_t>(st->st_size) > max_bytes) return too_large();
    std::string content;
    // One byte beyond the stated size lets the loop see end of file without growing the buffer
    // when the file has not changed. Example: a 10-byte file gets 11 bytes, 10 are read, then the
    // next read returns 0.
    content.resize(static_cast<std::size_t>(st->st_size) + 1);
    std::size_t used = 0;
    while (true) {
        // A file that grows while it is read doubles the buffer, capped at max_bytes + 1. With
        // max_bytes 100 the sizes go 11, 22, 44, 88, 101; filling all 101 bytes proves the file is
        // too large.
        if (used == content.size()) {
            if (content.size() > max_bytes) return too_large();
            content.resize(std::min(content.size() * 2, max_bytes + 1));
        }
        ssize_t n = ::read(fd->get(), content.data() + used, content.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("failed to read " + shown + ": " + std::strerror(errno));
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    // A file that grew past the limit during the read is refused even when the initial size was
    // small enough.
    if (used > max_bytes) return too_large();
    content.resize(used);
    return content;
}

Result<void> BeneathRoot::write_file(std::string_view relative, std::string_view contents) const {
    static std::atomic<unsigned> next_temp{0};
    std::string shown = (path_ / std::string(relative)).string();
    auto parts = beneath_parts(relative);
    if (!parts) return std::unexpected(parts.error());
    // The last part is handled by name inside its folder; only the parts before it are resolved.
    const std::string name = parts->back();
    parts->pop_back();
    // The folder is held beneath the root, so the temporary file and the rename meet
    // in the same place whatever happens to the path meanwhile.
    UniqueFd folder;
    if (!parts->empty()) {
        int fd = open_parts(*parts, O_PATH | O_DIRECTORY, 0);
        if (fd < 0) return std::unexpected(error_for(relative, -fd));
        folder.reset(fd);
    }
    const int at = folder ? folder.get() : fd_.get();

    std::optional<mode_t> kept_mode;  // a replaced file keeps its permissions
    struct stat old {};
    // The target is stat-ed without following. A link is refused and a non-regular file is
    // refused; a missing one will be created.
    if (::fstatat(at, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(old.st_mode)) return std::unexpected(error_for(relative, ELOOP));
        if (!S_ISREG(old.st_mode)) return fail(shown + " is not a regular file");
        // Only permission bits are kept, including setuid, setgid and sticky, to be put on the
        // temporary file before the rename.
        kept_mode = old.st_mode & 07777;
    } else if (errno != ENOENT) {
        return std::unexpected(error_for(relative, errno));
    }

    // Written beside the target and renamed over it: a reader sees the old content
    // or the new, never a part.
    std::string temp;
    UniqueFd out;
    // The temporary name combines the pid and a process-wide counter, so threads and processes
    // writing the same file pick different names. O_EXCL makes a leftover name fail with EEXIST,
    // which retries with the next counter up to 101 times.
    for (int attempt = 0; !out; ++attempt) {
        temp = "." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
               std::to_string(next_temp.fetch_add(1));
        out.reset(::openat(at, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           k_new_file_mode));
        if (!out && (errno != EEXIST || attempt == 100))
            return fail("failed to write " + shown + ": " + std::strerror(errno));
    }
    auto written = write_all(out.get(), contents.data(), contents.size(), shown);
    // A file that did not exist keeps the mode it was created with, which is 0666 less the
    // creation mask.
    if (written && kept_mode && ::fchmod(out.get(), *kept_mode) != 0)
        written = fail("failed to write " + shown + ": " + std::strerror(errno));
    if (written && ::renameat(at, temp.c_str(), at, name.c_str()) != 0)
        written = fail("failed to write " + shown + ": " + std::strerror(errno));
    // Any failure after the temporary file was created removes it, so the folder is left as
    // before.
    if (!written) ::unlinkat(at, temp.c_str(), 0);
    return written;
}

Result<void> BeneathRoot::create_dir(std::string_view relative, bool parents) const {
    auto parts = beneath_parts(relative);
    if (!parts) return std::unexpected(parts.error());
    UniqueFd dir;
    int at = fd_.get();
    for (std::size_t i = 0; i < parts->size(); ++i) {
        const std::string& part = (*parts)[i];
        bool last = i + 1 == parts->size();
        // Without parents, earlier parts must already exist and are only opened; with parents each
        // one is made when missing.
        if (last || parents) {
            // mkdirat never follows a link in its last part: a dangling one stays EEXIST.
            if (::mkdirat(at, part.c_str(), k_new_dir_mode) != 0) {
                int error_number = errno;
                if (error_number != EEXIST)
                    return std::unexpected(error_for(relative, error_number));
                // An existing final folder is an error unless parents was asked. An existing
                // non-folder also ends here as EEXIST, or fails at the open that follows.
                if (last && !parents) {
                    return fail((path_ / std::string(relative)).string() + " exists");
                }
            }
        }
        // Each folder is opened as it is reached, so the next part is made inside it.
        int next = open_component(at, part, O_PATH | O_DIRECTORY, 0, resolver_);
        if (next < 0) return std::unexpected(error_for(relative, errno));
        dir.reset(next);
        at = next;
    }
    return {};
}

Result<std::vector<BeneathEntry>> BeneathRoot::list(std::string_view relative) const {
    UniqueFd fd;
    if (relative.empty()) {
        // The root descriptor is O_PATH and cannot be read, so the root is reopened readable for
        // fdopendir.
        int own = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (own < 0) return std::unexpected(error_for(relative, errno));
        fd.reset(own);
    } else {
        auto opened = open_at(relative, O_RDONLY | O_DIRECTORY);
        if (!opened) return std::unexpected(opened.error());
        fd = std::move(*opened);
    }
    DIR* listing = ::fdopendir(fd.get());
    if (!listing) return std::unexpected(error_for(relative, errno));
    // On success the DIR owns the descriptor and closedir closes it; on failure the UniqueFd still
    // closes it.
    fd.release();
    std::vector<BeneathEntry> entries;
    // readdir returns null both at the end and on error, so errno is cleared before each call to
    // tell the two apart.
    errno = 0;
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = entry->d_type == DT_DIR;
        // When the file system gives no type, the entry is stat-ed without following, so a link to
        // a folder still counts as not a folder.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(st.st_mode);
        }
        entries.push_back({std::move(name), is_dir});
        errno = 0;
    }
    int error_number = errno;
    ::closedir(listing);
    if (error_number != 0) return std::unexpected(error_for(relative, error_number));
    return entries;
}

// Both files are opened non-blocking so a named pipe cannot hang the copy. Each is checked to be
// regular before the destination is truncated.
Result<void> BeneathRoot::copy_file(const BeneathRoot& from, std::string_view from_relative,
                                    const BeneathRoot& to, std::string_view to_relative) {
    std::string source_shown = (from.path_ / std::string(from_relative)).string();
    std::string target_shown = (to.path_ / std::string(to_relative)).string();
    auto source = from.open_at(from_relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!source) return std::unexpected(source.error());
    auto source_st = regular_file(source->get(), source_shown);
    if (!source_st) return std::unexpected(source_st.error());
    // Only the rwx bits travel; the source's setuid, setgid and sticky bits are not given to the
    // destination.
    mode_t mode = source_st->st_mode & 0777;
    auto target = to.open_at(to_relative, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, mode);
    if (!target) return std::unexpected(target.error());
    auto target_st = regular_file(target->get(), target_shown);
    if (!target_st) return std::unexpected(target_st.error());
    // Same device and inode means the same file, reached by two paths or through two roots. It is
    // refused before truncation, which would otherwise empty the source.
    if (target_st->st_dev == source_st->st_dev && target_st->st_ino == source_st->st_ino) {
        return fail("failed to copy " + source_shown + ": " + target_shown + " is the same file");
    }
    if (auto ok = blocking(source->get(), source_shown); !ok) return ok;
    if (auto ok = blocking(target->get(), target_shown); !ok) return ok;
    // fchmod is needed because an existing destination keeps its old mode under O_CREAT, and a new
    // one has the creation mask applied.
    if (::ftruncate(target->get(), 0) != 0 || ::fchmod(target->get(), mode) != 0) {
        return fail("failed to write " + target_shown + ": " + std::strerror(errno));
    }
    // Copying starts in the kernel. The errors listed switch to read and write for the rest of the
    // file. Because both offsets are the descriptors' own positions, the buffered copy resumes
    // where the kernel copy stopped.
    bool in_kernel = true;
    std::string buffer;
    while (true) {
        ssize_t n;
        if (in_kernel) {
            n = ::copy_file_range(source->get(), nullptr, target->get(), nullptr, k_copy_chunk, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                in_kernel = false;
                buffer.resize(k_copy_chunk);
                continue;
            }
        } else {
            n = ::read(source->get(), buffer.data(), buffer.size());
            if (n > 0) {
                auto ok = write_all(target->get(), buffer.data(), static_cast<std::size_t>(n),
                                    target_shown);
                if (!ok) return ok;
            }
        }
        // Shared by both ways of copying: EINTR retries, another error fails, and 0 bytes means
        // the source is fully copied.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("failed to copy " + source_shown + ": " + std::strerror(errno));
        if (n == 0) return {};
    }
}

}  // namespace quillory
