/*
 * Turns a size over its limit into a failure naming the value, its size and unit, and the limit;
 * at or under the limit passes.
 */
#include "shell/bridge_limits.hpp"

#include <string>

namespace quillory {

Result<void> check_size(std::string_view what, std::size_t size, std::size_t max,
                        std::string_view unit) {
    if (size <= max) return {};
    return fail(std::string(what) + " is too long: " + std::to_string(size) + " " +
                std::string(unit) + ", at most " + std::to_string(max));
}

}  // namespace quillory
