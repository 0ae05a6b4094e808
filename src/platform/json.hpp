#pragma once

#include <nlohmann/json.hpp>

namespace quillory {

// Every JSON value the program writes keeps the insertion order of its keys.
using Json = nlohmann::ordered_json;

// Compact text; "/" and non-ASCII characters stay as they are. Bytes that are not UTF-8
// (paths may hold them) are written as U+FFFD instead of throwing.
inline std::string to_compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quillory
