/*
 * Routes a page's command name to its handler, decoding named arguments through JsonRecord
 * descriptions. invoke compares the name against a fixed set of names; commands taking an argument
 * decode it with args_of, which turns a read failure into the shell's rejection text. Handlers
 * receive the dispatcher's shared state or its app handle; any name not matched gets the not-found
 * text.
 */
#include "core/commands.hpp"

#include <string>

#include "core/history_commands.hpp"
#include "core/index_recovery.hpp"
#include "core/search_command.hpp"
#include "platform/json_record.hpp"

namespace quillory {

namespace {

std::string not_found(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(why);
}

struct SearchIndexArgs {
    std::string query;
};
// The type_identity tag selects this overload by type alone, without needing an instance of the
// record.
JsonRecord<SearchIndexArgs> json_record(std::type_identity<SearchIndexArgs>) {
    return JsonRecord<SearchIndexArgs>("SearchIndexArgs").field("query", &SearchIndexArgs::query);
}

struct OpenFileInFinderArgs {
    std::string filePath;
};
JsonRecord<OpenFileInFinderArgs> json_record(std::type_identity<OpenFileInFinderArgs>) {
    return JsonRecord<OpenFileInFinderArgs>("OpenFileInFinderArgs")
        .field("filePath", &OpenFileInFinderArgs::filePath);
}

// The arguments of a command read as its record, or the rejection text naming `key`, the
// one argument each of these commands takes.
template <class Args>
std::expected<Args, std::string> args_of(const Json& args, std::string_view command,
                                         std::string_view key) {
    auto read = read_json_value<Args>(args);
    // The rejection always names `key`, even when the failure is not about that field, such as
    // args not being an object.
    if (!read) return std::unexpected(invalid_args(key, command, read.error().message()));
    return std::move(*read);
}

}  // namespace

CommandDispatcher::CommandDispatcher(MainState state, AppHandle& app)
    : state_(std::move(state)), app_(app) {}

CommandResult CommandDispatcher::invoke(std::string_view command, const Json& args) {
    if (command == "search_index") {
        auto read = args_of<SearchIndexArgs>(args, command, "query");
        if (!read) return std::unexpected(read.error());
        // start_index_recovery is passed in so the search can start a recovery itself if it needs
        // one.
        return search_index_recovering(state_, read->query, start_index_recovery);
    }
    if (command == "get_recently_renamed_images") return get_recently_renamed_images(state_.db);
    if (command == "count_total_images_in_db") return count_total_images_in_db(state_.db);
    if (command == "open_file_in_finder") {
        auto read = args_of<OpenFileInFinderArgs>(args, command, "filePath");
        if (!read) return std::unexpected(read.error());
        app_.reveal_in_file_manager(read->filePath);
        // The reveal is fire-and-forget: the page always gets JSON null, whatever the file manager
        // did.
        return Json(nullptr);
    }
    // Answers false on every call, without reading state or args.
    if (command == "is_build_vendara") return Json(false);
    // Any other name, including an empty one, gets "command <name> not found".
    return std::unexpected(not_found(command));
}

}  // namespace quillory
