#include "core/commands.hpp"

#include <string>

#include "core/history_commands.hpp"
#include "core/index_recovery.hpp"
#include "core/search_command.hpp"

namespace quillory {

namespace {

std::string not_found(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(why);
}

// The kind of a JSON value in the words of the record reader's messages.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// The named text argument, or the rejection text.
std::expected<std::string, std::string> text_arg(const Json& args, std::string_view command,
                                                 std::string_view key) {
    if (!args.is_object())
        return std::unexpected(invalid_args(key, command, "invalid type: " + describe(args) +
                                                              ", expected a map"));
    auto found = args.find(key);
    if (found == args.end())
        return std::unexpected(invalid_args(key, command, "missing field `" + std::string(key) + "`"));
    if (!found->is_string())
        return std::unexpected(invalid_args(
            key, command, "invalid type: " + describe(*found) + ", expected a string"));
    return found->get<std::string>();
}

}  // namespace

CommandDispatcher::CommandDispatcher(MainState state, AppHandle& app)
    : state_(std::move(state)), app_(app) {}

CommandResult CommandDispatcher::invoke(std::string_view command, const Json& args) {
    if (command == "search_index") {
        auto query = text_arg(args, command, "query");
        if (!query) return std::unexpected(query.error());
        return search_index_recovering(state_, *query, start_index_recovery);
    }
    if (command == "get_recently_renamed_images") return get_recently_renamed_images(state_.db);
    if (command == "count_total_images_in_db") return count_total_images_in_db(state_.db);
    if (command == "open_file_in_finder") {
        auto path = text_arg(args, command, "filePath");
        if (!path) return std::unexpected(path.error());
        app_.reveal_in_file_manager(*path);
        return Json(nullptr);
    }
    if (command == "is_build_vendara") return Json(false);
    return std::unexpected(not_found(command));
}

}  // namespace quillory
