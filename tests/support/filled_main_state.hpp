#pragma once

#include <filesystem>

#include "core/main_state.hpp"
#include "platform/error.hpp"

namespace quillory::testing {

// Fills the three slots as start-up does: the history database `db_quillory`
// and a new search index `search_index` in app_data, and the schema.
Result<void> fill_main_state(MainState& state, const std::filesystem::path& app_data);

}  // namespace quillory::testing
