#pragma once

#include <cstddef>
#include <string_view>

#include "platform/error.hpp"

namespace quillory {

// Sizes the pages' calls may not pass, so that no call holds memory, a worker or
// the main thread for long. Each is far above what the pages send.
inline constexpr std::size_t k_max_call_chars = 2u << 20;  // a call's whole argument text
inline constexpr std::size_t k_max_name_bytes = 128;       // command, call and event names
inline constexpr std::size_t k_max_path_bytes = 1024;
inline constexpr std::size_t k_max_query_bytes = 1024;
inline constexpr std::size_t k_max_text_bytes = 1u << 20;    // a text a page writes
inline constexpr std::size_t k_max_read_bytes = 16u << 20;   // a file a page reads
inline constexpr std::size_t k_max_body_bytes = 64u << 10;   // a request body for the service
inline constexpr std::size_t k_max_event_bytes = 64u << 10;  // an event's payload

// "`what` is too long: N bytes, at most M" when size passes max.
Result<void> check_size(std::string_view what, std::size_t size, std::size_t max,
                        std::string_view unit = "bytes");

}  // namespace quillory
