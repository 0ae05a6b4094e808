#pragma once

#include <expected>
#include <string>

#include "platform/json.hpp"

namespace quillory {

// What a native command gives a page: a JSON value, or the text that rejects the
// page's call.
using CommandResult = std::expected<Json, std::string>;

}  // namespace quillory
