#include "shell/updater_package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "platform/lazy_libraries.hpp"

namespace quillory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_not_bundle = "the update package does not hold a Quillory bundle";
constexpr std::string_view k_bad_archive = "the update package is not a readable .tar.gz: ";
constexpr std::string_view k_unsafe_entry = "the update package holds an entry it may not: ";
constexpr std::string_view k_swap_failed = "the new bundle could not be put in place: ";
constexpr la_int64_t k_block_size = 10240;
constexpr int k_extract_flags =
    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_message(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

// A relative path that cannot climb out of the folder it is joined to.
bool stays_inside(const fs::path& relative) {
    if (relative.empty() || relative.is_absolute() || relative.has_root_name()) return false;
    for (const auto& part : relative) {
        if (part == "..") return false;
    }
    return true;
}

bool through_link(const fs::path& relative, const std::set<fs::path>& links) {
    fs::path prefix;
    for (const auto& part : relative.parent_path()) {
        prefix /= part;
        if (links.contains(prefix)) return true;
    }
    return false;
}

}  // namespace

bool is_bundle(const fs::path& folder, std::string_view executable_name) {
    std::error_code ec;
    const fs::path executable = folder / fs::path(executable_name);
    const auto status = fs::symlink_status(executable, ec);
    if (ec || !fs::is_regular_file(status) ||
        (status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
        return false;
    }
    return fs::is_directory(folder / "resources", ec) && fs::is_directory(folder / "icons", ec) &&
           fs::is_regular_file(folder / fs::path(k_bundle_desktop_file), ec);
}

Result<void> unpack_tar_gz(const fs::path& archive_path, const fs::path& destination) {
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

    std::set<fs::path> links;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK)
            return fail(std::string(k_bad_archive) + archive_message(in.get()));

        const char* name = archive_entry_pathname(entry);
        const fs::path relative = fs::path(name ? name : "").lexically_normal();
        if (relative == ".") continue;  // the archive's own top folder entry "./"
        const std::string shown = name ? name : "";
        if (!stays_inside(relative) || through_link(relative, links))
            return fail(std::string(k_unsafe_entry) + shown);
        if (archive_entry_hardlink(entry))
            return fail(std::string(k_unsafe_entry) + shown + " (a hard link)");

        const auto kind = archive_entry_filetype(entry);
        if (kind == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            const fs::path to(target ? target : "");
            if (!stays_inside((relative.parent_path() / to).lexically_normal()) || to.is_absolute())
                return fail(std::string(k_unsafe_entry) + shown + " (a link out of the bundle)");
            links.insert(relative);
        } else if (kind != AE_IFREG && kind != AE_IFDIR) {
            return fail(std::string(k_unsafe_entry) + shown + " (not a file or folder)");
        }

        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        const fs::path target = destination / relative;
        archive_entry_set_pathname(entry, target.c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return fail(std::string(k_bad_archive) + archive_message(out.get()));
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
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return fail(std::string(k_bad_archive) + archive_message(out.get()));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return fail(std::string(k_bad_archive) + archive_message(out.get()));
    return {};
}

Result<fs::path> find_bundle_root(const fs::path& unpacked, std::string_view executable_name) {
    if (is_bundle(unpacked, executable_name)) return unpacked;
    std::error_code ec;
    fs::path only;
    int entries = 0;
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
    if (renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return fail(std::string(k_swap_failed) + std::strerror(errno));

    // No exchange here: the bundle is missing only between the two renames, and a
    // failure of the second puts it back.
    fs::path aside = replacement;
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
    fs::rename(aside, replacement, ec);
    return {};
}

}  // namespace quillory
