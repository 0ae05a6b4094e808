#pragma once

#include <nlohmann/json.hpp>

namespace quillory {

// Every JSON value the program writes keeps the insertion order of its keys.
using Json = nlohmann::ordered_json;

// Compact text; "/" and non-ASCII characters stay as they are.
inline std::string to_compact_json(const Json& value) { return value.dump(); }

}  // namespace quillory
