#include "shell/page_calls.hpp"

#include <fstream>
#include <regex>
#include <system_error>

#include "core/app_config.hpp"
#include "platform/file_io.hpp"
#include "platform/utf8.hpp"

namespace quillory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_calls[] = {
    "fs_exists",           "fs_read_text",     "fs_write_text",
    "fs_create_dir",       "fs_read_dir",      "fs_copy_file",
    "path_app_config_dir", "path_desktop_dir", "path_resolve_resource",
    "app_version",
};

std::unexpected<std::string> reject(const Error& error) { return std::unexpected(error.report()); }
std::unexpected<std::string> reject(std::string text) { return std::unexpected(std::move(text)); }

std::string with_separator(const fs::path& folder) {
    std::string text = folder.string();
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

Result<std::string> text_argument(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
        return fail(std::string("missing or non-text argument `") + key + "`");
    }
    return args[key].get<std::string>();
}

}  // namespace

PageCalls::PageCalls(ScopeFolders folders)
    : folders_(std::move(folders)),
      fs_scope_(
          PathScope::from_patterns({k_app_config.fs_scope.begin(), k_app_config.fs_scope.end()},
                                   folders_, "file-system scope")) {}

bool PageCalls::handles(std::string_view name) {
    for (auto call : k_calls) {
        if (call == name) return true;
    }
    return false;
}

Result<fs::path> PageCalls::file_argument(const Json& args, const char* key) const {
    auto text = text_argument(args, key);
    if (!text) return std::unexpected(text.error());
    fs::path path(*text);
    std::string dir = args.is_object() && args.contains("dir") && args["dir"].is_string()
                          ? args["dir"].get<std::string>()
                          : "";
    if (!dir.empty()) {
        if (path.is_absolute())
            return fail("`" + std::string(key) + "` must be relative to " + dir);
        if (dir == "AppConfig" || dir == "AppData") {
            path = folders_.app_data / path;
        } else if (dir == "Desktop") {
            path = folders_.desktop / path;
        } else {
            return fail(std::string(k_not_allowed_text) + ": base folder " + dir);
        }
    }
    return fs_scope_.check(path);
}

CommandResult PageCalls::call(std::string_view name, const Json& args) const {
    if (!args.is_object() && !args.is_null()) {
        return reject("invalid args for " + std::string(name) + ": expected an object");
    }
    if (name == "path_app_config_dir") return Json(with_separator(folders_.app_data));
    if (name == "path_desktop_dir") return Json(with_separator(folders_.desktop));
    if (name == "app_version") return Json(std::string(k_app_config.version));
    if (name == "path_resolve_resource") {
        auto rel = text_argument(args, "path");
        if (!rel) return reject(rel.error());
        fs::path relative(*rel);
        if (relative.is_absolute() || climbs(relative)) {
            return reject(std::string(k_not_allowed_text) + ": resource " + *rel);
        }
        return Json((folders_.resources / relative).string());
    }
    if (name == "fs_copy_file") {
        auto source = file_argument(args, "source");
        if (!source) return reject(source.error());
        auto destination = file_argument(args, "destination");
        if (!destination) return reject(destination.error());
        std::error_code ec;
        fs::copy_file(*source, *destination, fs::copy_options::overwrite_existing, ec);
        if (ec) return reject("failed to copy " + source->string() + ": " + ec.message());
        return Json(nullptr);
    }
    if (!handles(name)) return reject(std::string(k_not_allowed_text) + ": " + std::string(name));

    auto path = file_argument(args, "path");
    if (!path) return reject(path.error());
    std::error_code ec;
    if (name == "fs_exists") return Json(fs::exists(*path, ec));
    if (name == "fs_read_text") {
        auto content = read_whole_file(path->string());
        if (!content) return reject("failed to read " + path->string());
        if (!is_valid_utf8(*content)) return reject(path->string() + " is not UTF-8 text");
        return Json(std::move(*content));
    }
    if (name == "fs_write_text") {
        auto contents = text_argument(args, "contents");
        if (!contents) return reject(contents.error());
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        out << *contents;
        out.close();
        if (!out) return reject("failed to write " + path->string());
        return Json(nullptr);
    }
    if (name == "fs_create_dir") {
        bool recursive = args.contains("recursive") && args["recursive"].is_boolean() &&
                         args["recursive"].get<bool>();
        if (recursive) {
            fs::create_directories(*path, ec);
        } else if (!fs::create_directory(*path, ec) && !ec) {
            return reject(path->string() + " exists");
        }
        if (ec) return reject("failed to create " + path->string() + ": " + ec.message());
        return Json(nullptr);
    }
    if (name == "fs_read_dir") {
        Json entries = Json::array();
        for (fs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
            entries.push_back({{"name", it->path().filename().string()},
                               {"path", it->path().string()},
                               {"is_dir", it->is_directory()}});
        }
        if (ec) return reject("failed to list " + path->string() + ": " + ec.message());
        return entries;
    }
    return reject(std::string(k_not_allowed_text) + ": " + std::string(name));
}

Result<void> PageCalls::check_open_address(std::string_view address) {
    static const std::regex pattern(std::string(k_app_config.shell_open_pattern));
    if (std::regex_search(address.begin(), address.end(), pattern)) return {};
    return fail(std::string(k_not_allowed_text) + ": opening " + std::string(address));
}

Result<void> PageCalls::check_http_address(std::string_view address) const {
    std::string base(k_app_config.service_base_url);
    if (!base.empty() && address.starts_with(base + "/") &&
        address.find("..") == std::string::npos && address.find('@') == std::string::npos) {
        return {};
    }
    return fail(std::string(k_not_allowed_text) + ": request to " + std::string(address) +
                " is outside the HTTP scope");
}

}  // namespace quillory
