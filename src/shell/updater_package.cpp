/*
 * Checks and installs an update package: unpack_tar_gz extracts a .tar.gz into an existing folder
 * with libarchive, find_bundle_root finds the bundle inside the unpacked tree, and swap_bundle
 * puts it in place of the installed one. While unpacking, each entry is checked against the
 * symbolic links unpacked before it, which are kept in a map by relative path. A later entry can
 * neither pass through a link folder nor replace a link. A new link must resolve, through earlier
 * links, to a place inside the destination. Failures come back as Results whose text says what was
 * refused.
 */
#include "shell/updater_package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/lazy_libraries.hpp"

namespace quillory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_not_bundle = "the update package does not hold a Quillory bundle";
constexpr std::string_view k_bad_archive = "the update package is not a readable .tar.gz: ";
constexpr std::string_view k_unsafe_entry = "the update package holds an entry it may not: ";
constexpr std::string_view k_swap_failed = "the new bundle could not be put in place: ";
// Bytes per read block given to archive_read_open_filename.
constexpr la_int64_t k_block_size = 10240;
constexpr std::string_view k_too_large = "the update package unpacks to more than ";
// Each entry's path is checked here first; libarchive refuses a ".." part and any path
// through a link on disk as well. The paths given to it are absolute (the destination
// joined with the entry), so its refusal of absolute paths cannot be asked for.
constexpr int k_extract_flags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;
// Links followed when resolving one path, as the kernel's own bound.
constexpr int k_max_link_depth = 40;

// These deleters let the unique_ptrs free the reader and the disk writer on every early return of
// unpack_tar_gz.
struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// libarchive may set no message for a failure, so a fixed text is used instead of a null pointer
// reaching std::string.
std::string archive_message(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

// The parts of a relative entry name, without "." and empty parts ("a/" is "a").
std::vector<std::string> parts_of(const fs::path& relative) {
    std::vector<std::string> parts;
    // Example: "./a//b/" gives {"a","b"}, and "." gives {}, which unpack_tar_gz treats as the
    // archive's top folder entry.
    for (const auto& part : relative)
        if (!part.empty() && part != ".") parts.push_back(part.string());
    return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    // Joins the first count parts with "/": for {"a","b","c"} a count of 2 gives "a/b" and a count
    // of 0 gives "". This is the key form used in Links.
    for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

// A name without an absolute start or a ".." part.
bool plain_name(const fs::path& name) {
    if (name.empty() || name.is_absolute() || name.has_root_name()) return false;
    for (const auto& part : name)
        if (part == "..") return false;
    return true;
}

// The links unpacked so far, by their path inside the destination ("a/b").
using Links = std::map<std::string, fs::path>;

// Where `target`, read from inside the folder `from` ("" is the destination itself),
// ends up when every link on the way is followed as the kernel would: the parts inside
// the destination, or none when it leaves it (or links go round).
std::optional<std::vector<std::string>> resolve_inside(const std::vector<std::string>& from,
                                                       const fs::path& target, const Links& links,
                                                       int depth = 0) {
    // The depth bound stops link cycles. With "a" pointing to "b" and "b" to "a", each visit
    // recurses one level deeper until depth passes k_max_link_depth, and the link then counts as
    // leaving. An absolute target always counts as leaving.
    if (depth > k_max_link_depth || target.is_absolute() || target.has_root_name())
        return std::nullopt;
    std::vector<std::string> at = from;
    // `at` is the resolved folder so far. A ".." steps up one resolved part, not one written part,
    // so ".." after a link acts on where the link led.
    for (const auto& part : parts_of(target)) {
        if (part == "..") {
            if (at.empty()) return std::nullopt;  // above the destination
            at.pop_back();
            continue;
        }
        at.push_back(part);
        // A prefix that is a recorded link is replaced by its own target, read from the folder
        // holding it. Example: with links {"lib" → "real/lib"}, resolving "lib/x" from "" reaches
        // "lib", pops it, resolves "real/lib" to {"real","lib"}, then adds "x" to give
        // {"real","lib","x"}.
        if (auto link = links.find(joined(at, at.size())); link != links.end()) {
            at.pop_back();
            auto resolved = resolve_inside(at, link->second, links, depth + 1);
            if (!resolved) return std::nullopt;
            at = std::move(*resolved);
        }
    }
    return at;
}

// Whether a folder of the entry's own path is a link.
bool through_link(const std::vector<std::string>& parts, const Links& links) {
    // Only proper prefixes are checked, so for "a/b/c" the keys are "a" and "a/b". The caller
    // checks the entry's own path against links separately.
    for (std::size_t count = 1; count < parts.size(); ++count)
        if (links.contains(joined(parts, count))) return true;
    return false;
}

}  // namespace

bool is_bundle(const fs::path& folder, std::string_view executable_name) {
    std::error_code ec;
    const fs::path executable = folder / fs::path(executable_name);
    // symlink_status keeps a link named like the executable from counting, and the owner execute
    // bit must be set. The is_directory and is_regular_file checks below follow links, and each
    // gives false on error.
    const auto status = fs::symlink_status(executable, ec);
    if (ec || !fs::is_regular_file(status) ||
        (status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
        return false;
    }
    return fs::is_directory(folder / "resources", ec) && fs::is_directory(folder / "icons", ec) &&
           fs::is_regular_file(folder / fs::path(k_bundle_desktop_file), ec);
}

Result<void> unpack_tar_gz(const fs::path& archive_path, const fs::path& destination,
                           std::uint64_t max_bytes) {
    if (!archive_library().loaded())
        return fail("the update package cannot be unpacked: " + archive_library().failure());
    std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
    if (!in || !out) return fail(std::string(k_bad_archive) + "out of memory");
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    archive_write_disk_set_options(out.get(), k_extract_flags);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), k_block_size) != ARCHIVE_OK)
        return fail(std::string(k_bad_archive) + archive_message(in.get()));
    // Without links on the way, which libarchive would refuse to write through.
    std::error_code ec;
    // Every target path below is built on this canonical path.
    const fs::path into = fs::canonical(destination, ec);
    if (ec) return fail(std::string(k_bad_archive) + destination.string() + ": " + ec.message());

    // links holds each accepted symbolic link entry with its target as written. unpacked_bytes
    // sums the regular file sizes accepted so far and never exceeds max_bytes.
    Links links;
    std::uint64_t unpacked_bytes = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        // Any failure returns at once, and entries already written stay in destination, because
        // nothing here removes them.
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK)
            return fail(std::string(k_bad_archive) + archive_message(in.get()));

        const char* name = archive_entry_pathname(entry);
        const std::string shown = name ? name : "";
        const fs::path named(shown);
        const std::vector<std::string> parts = parts_of(named);
        // "./" gives no parts yet is a non-empty plain name, so it is skipped. An empty name also
        // has no parts, and it is refused below.
        if (parts.empty() && !shown.empty() && plain_name(named))
            continue;  // the archive's own top folder entry "./"
        if (parts.empty() || !plain_name(named) || through_link(parts, links))
            return fail(std::string(k_unsafe_entry) + shown);
        // Hard links are refused whatever they name, so only the symbolic link check below decides
        // where links may point.
        if (archive_entry_hardlink(entry))
            return fail(std::string(k_unsafe_entry) + shown + " (a hard link)");

        const auto kind = archive_entry_filetype(entry);
        const std::string relative = joined(parts, parts.size());
        if (kind == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            const fs::path to(target ? target : "");
            // The target is read from the folder holding the entry. For "bin/run" that folder is
            // {"bin"}: "../lib/x" resolves to {"lib","x"} and is accepted, while "../../x" steps
            // above the destination and is refused.
            const std::vector<std::string> folder(parts.begin(), parts.end() - 1);
            if (to.empty() || !resolve_inside(folder, to, links))
                return fail(std::string(k_unsafe_entry) + shown + " (a link out of the bundle)");
            // The link is recorded only after its own check. Later entries are checked against it,
            // but its own target could only use links unpacked before it.
            links[relative] = to;
        } else if (kind != AE_IFREG && kind != AE_IFDIR) {
            return fail(std::string(k_unsafe_entry) + shown + " (not a file or folder)");
        } else if (links.contains(relative)) {
            return fail(std::string(k_unsafe_entry) + shown + " (over a link)");
        }
        if (kind == AE_IFREG) {
            const la_int64_t size = archive_entry_size(entry);
            // The subtraction cannot wrap, because unpacked_bytes never passes max_bytes. Example:
            // with max 100 and 90 unpacked, a 20-byte file (20 > 10) is refused, while a 10-byte
            // file fits and brings the total to 100. Folders and links add nothing.
            if (size < 0 || static_cast<std::uint64_t>(size) > max_bytes - unpacked_bytes)
                return fail(std::string(k_too_large) + std::to_string(max_bytes) +
                            " bytes, the most this build accepts");
            unpacked_bytes += static_cast<std::uint64_t>(size);
        }

        // Masking with 0777 drops the set-user-id, set-group-id and sticky bits before the writer
        // sees the entry.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        const fs::path target = into / relative;
        archive_entry_set_pathname(entry, target.c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return fail(std::string(k_bad_archive) + archive_message(out.get()));
        // Data is copied only for non-empty regular files. Each block carries its own offset,
        // which the writer uses to place it.
        if (kind == AE_IFREG && archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(in.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF) break;
                if (read != ARCHIVE_OK)
                    return fail(std::string(k_bad_archive) + archive_message(in.get()));
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    return fail(std::string(k_bad_archive) + archive_message(out.get()));
            }
        }
        // Each entry is finished before the next header is read. archive_write_close after the
        // loop flushes whatever the writer still holds.
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return fail(std::string(k_bad_archive) + archive_message(out.get()));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return fail(std::string(k_bad_archive) + archive_message(out.get()));
    return {};
}

Result<fs::path> find_bundle_root(const fs::path& unpacked, std::string_view executable_name) {
    // The unpacked folder is tried first. Otherwise it must hold exactly one entry: a real folder,
    // since symlink_status means a link to a folder does not count, that is itself a bundle.
    if (is_bundle(unpacked, executable_name)) return unpacked;
    std::error_code ec;
    fs::path only;
    int entries = 0;
    // `only` ends as the last entry seen, which matters only when the count is one. An iteration
    // error leaves ec set, and the package is refused.
    for (const auto& entry : fs::directory_iterator(unpacked, ec)) {
        ++entries;
        only = entry.path();
    }
    if (!ec && entries == 1 && fs::is_directory(fs::symlink_status(only, ec)) &&
        is_bundle(only, executable_name)) {
        return only;
    }
    return fail(std::string(k_not_bundle));
}

Result<void> swap_bundle(const fs::path& replacement, const fs::path& bundle) {
    // RENAME_EXCHANGE swaps both names in one step, so the old bundle lands at replacement and
    // bundle is never missing.
    if (renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0)
        return {};
    // Only these errors, which say the exchange is not supported here, lead to the fallback. Any
    // other error returns before anything has been renamed.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return fail(std::string(k_swap_failed) + std::strerror(errno));

    // No exchange here: the bundle is missing only between the two renames, and a
    // failure of the second puts it back.
    fs::path aside = replacement;
    // Example: a replacement of "/opt/q.new" gives the aside path "/opt/q.new.previous", beside
    // the replacement and so on the same file system.
    aside += ".previous";
    std::error_code ec;
    fs::rename(bundle, aside, ec);
    if (ec) return fail(std::string(k_swap_failed) + ec.message());
    fs::rename(replacement, bundle, ec);
    if (ec) {
        std::error_code back;
        fs::rename(aside, bundle, back);
        return fail(std::string(k_swap_failed) + ec.message());
    }
    // This moves the old bundle to replacement's path, as the exchange would have. The new bundle
    // is already in place, so the result of this rename does not change the success returned.
    fs::rename(aside, replacement, ec);
    return {};
}

}  // namespace quillory
