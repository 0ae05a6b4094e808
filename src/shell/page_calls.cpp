/*
 * Answers the pages' window-free calls by name. Folder paths and the version come straight from
 * stored configuration. Each file call first turns its text arguments into a ScopedPath through
 * the file-system scope, then opens that path's scope folder as a BeneathRoot and works relative
 * to it. Nothing is kept between calls: each returns JSON or a report text.
 */
#include "shell/page_calls.hpp"

#include "platform/beneath_root.hpp"
#include "platform/utf8.hpp"
#include "rename/path_parts.hpp"
#include "shell/bridge_limits.hpp"

namespace quillory {

namespace fs = std::filesystem;

namespace {

// The names handles() accepts; call() has a branch for each, and any other name is rejected as not
// allowed.
constexpr std::string_view k_calls[] = {
    "fs_exists",           "fs_read_text",     "fs_write_text",
    "fs_create_dir",       "fs_read_dir",      "fs_copy_file",
    "path_app_config_dir", "path_desktop_dir", "path_resolve_resource",
    "app_version",
};

// Both overloads put a refusal on the error side of CommandResult; the first uses the error's
// report text.
std::unexpected<std::string> reject(const Error& error) { return std::unexpected(error.report()); }
std::unexpected<std::string> reject(std::string text) { return std::unexpected(std::move(text)); }

// Folder paths are answered with one trailing slash, so "/a/b" becomes "/a/b/" while "/a/b/" stays
// as it is.
std::string with_separator(const fs::path& folder) {
    std::string text = folder.string();
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

// Fails unless args is an object whose key holds a JSON string; a number or null under the key is
// refused, not converted.
Result<std::string> text_argument(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
        return fail(std::string("missing or non-text argument `") + key + "`");
    }
    return args[key].get<std::string>();
}

}  // namespace

// folders_ is declared before fs_scope_, so it is built first and the scope reads the moved-in
// folders rather than the emptied parameter.
PageCalls::PageCalls(const AppConfig& config, ScopeFolders folders)
    : folders_(std::move(folders)),
      fs_scope_(config.fs_scope, folders_),
      version_(config.version),
      open_pattern_(QString::fromUtf8(config.shell_open_pattern.data(),
                                      static_cast<qsizetype>(config.shell_open_pattern.size()))) {}

bool PageCalls::handles(std::string_view name) {
    for (auto call : k_calls) {
        if (call == name) return true;
    }
    return false;
}

// The optional "dir" text is passed on as given, or empty when absent or not a string; the scope
// judges it together with the path and the access kind.
Result<ScopedPath> PageCalls::file_argument(const Json& args, const char* key,
                                            PageFileAccess access) const {
    auto text = text_argument(args, key);
    if (!text) return std::unexpected(text.error());
    std::string dir = args.is_object() && args.contains("dir") && args["dir"].is_string()
                          ? args["dir"].get<std::string>()
                          : "";
    return fs_scope_.resolve(*text, dir, access);
}

namespace {

// The scope folder, opened for files to be reached beneath it.
Result<BeneathRoot> root_of(const ScopedPath& path) { return BeneathRoot::open(path.root); }

}  // namespace

// Calls that need no file are answered first, then fs_copy_file with its two paths; only then are
// unknown names refused. Null args pass this check but fail any call that reads an argument.
CommandResult PageCalls::call(std::string_view name, const Json& args) const {
    if (!args.is_object() && !args.is_null()) {
        return reject("invalid args for " + std::string(name) + ": expected an object");
    }
    if (name == "path_app_config_dir") return Json(with_separator(folders_.app_data));
    if (name == "path_desktop_dir") return Json(with_separator(folders_.desktop));
    if (name == "app_version") return Json(version_);
    if (name == "path_resolve_resource") {
        auto rel = text_argument(args, "path");
        if (!rel) return reject(rel.error());
        // The length is checked before the text becomes a path, and absolute or ".." paths are
        // refused, so the joined result names a path under the resources folder.
        if (auto ok = check_size("`path`", rel->size(), k_max_path_bytes); !ok)
            return reject(ok.error());
        fs::path relative(*rel);
        if (relative.is_absolute() || climbs(relative)) {
            return reject(std::string(k_not_allowed_text) + ": resource " + *rel);
        }
        return Json((folders_.resources / relative).string());
    }
    if (name == "fs_copy_file") {
        // Both paths are resolved and both scope folders opened before copying starts, so a
        // refused destination means no copy is begun.
        auto source = file_argument(args, "source", k_page_copy_from);
        if (!source) return reject(source.error());
        auto destination = file_argument(args, "destination", k_page_copy_to);
        if (!destination) return reject(destination.error());
        auto from = root_of(*source);
        if (!from) return reject(from.error());
        auto to = root_of(*destination);
        if (!to) return reject(to.error());
        auto copied = BeneathRoot::copy_file(*from, source->relative, *to, destination->relative);
        if (!copied) return reject(copied.error());
        return Json(nullptr);
    }
    if (!handles(name)) return reject(std::string(k_not_allowed_text) + ": " + std::string(name));

    // fs_read_dir is the only name left for the last branch, since every other name was answered
    // above or rejected by handles().
    PageFileAccess access = name == "fs_exists"       ? k_page_exists
                            : name == "fs_read_text"  ? k_page_read
                            : name == "fs_write_text" ? k_page_write
                            : name == "fs_create_dir" ? k_page_create
                                                      : k_page_list;
    auto path = file_argument(args, "path", access);
    if (!path) return reject(path.error());
    if (name == "fs_write_text") {
        // Checked before the folder is opened, so a refused text touches nothing.
        auto contents = text_argument(args, "contents");
        if (!contents) return reject(contents.error());
        if (auto ok = check_size("`contents`", contents->size(), k_max_text_bytes); !ok) {
            return reject(ok.error());
        }
        auto root = root_of(*path);
        if (!root) return reject(root.error());
        auto written = root->write_file(path->relative, *contents);
        if (!written) return reject(written.error());
        return Json(nullptr);
    }
    // A failure to open the root is handled per call: fs_exists treats it as absent, every other
    // call reports it.
    auto root = root_of(*path);
    if (name == "fs_exists") {
        // A scope folder that is not there yet holds nothing.
        if (!root) return Json(false);
        auto found = root->exists(path->relative);
        if (!found) return reject(found.error());
        return Json(*found);
    }
    if (!root) return reject(root.error());
    if (name == "fs_read_text") {
        auto content = root->read_file(path->relative, k_max_read_bytes);
        if (!content) return reject(content.error());
        // Bytes that are not valid UTF-8 are refused rather than put into a JSON string; the error
        // names the full path.
        if (!is_valid_utf8(*content)) {
            return reject((path->root / path->relative).string() + " is not UTF-8 text");
        }
        return Json(std::move(*content));
    }
    if (name == "fs_create_dir") {
        // recursive is false when missing or not a boolean.
        bool recursive = args.contains("recursive") && args["recursive"].is_boolean() &&
                         args["recursive"].get<bool>();
        auto made = root->create_dir(path->relative, recursive);
        if (!made) return reject(made.error());
        return Json(nullptr);
    }
    if (name == "fs_read_dir") {
        auto listing = root->list(path->relative);
        if (!listing) return reject(listing.error());
        Json entries = Json::array();
        // Each entry's path joins scope root, relative path and entry name: root /r, relative "d"
        // and name "x" give "/r/d/x".
        fs::path folder = path->root / path->relative;
        for (auto& entry : *listing) {
            entries.push_back({{"name", entry.name},
                               {"path", (folder / entry.name).string()},
                               {"is_dir", entry.is_dir}});
        }
        return entries;
    }
    return reject(std::string(k_not_allowed_text) + ": " + std::string(name));
}

// The pattern is searched anywhere in the address, so whether it must match from start to end
// depends on how the pattern is anchored.
Result<void> PageCalls::check_open_address(std::string_view address) const {
    const QString text = QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()));
    if (open_pattern_.match(text).hasMatch()) return {};
    return fail(std::string(k_not_allowed_text) + ": opening " + std::string(address));
}

}  // namespace quillory
