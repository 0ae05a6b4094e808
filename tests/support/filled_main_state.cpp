/*
 * Opens the history database and creates the search index under app_data, then stores them and the
 * schema in MainState's locked slots.
 */
#include "support/filled_main_state.hpp"

#include "core/history_db.hpp"
#include "core/index_schema.hpp"
#include "core/search_index.hpp"

namespace quillory::testing {

Result<void> fill_main_state(MainState& state, const std::filesystem::path& app_data) {
    auto db = HistoryDb::open(app_data / "db_quillory");
    // Returns on the first failure, leaving the later slots untouched.
    if (!db) return std::unexpected(db.error());
    state.db.lock().value().emplace(std::move(*db));
    auto index = SearchIndex::create(app_data / "search_index", build_schema().schema);
    if (!index) return std::unexpected(index.error());
    state.index.lock().value().emplace(std::move(*index));
    state.schema.lock().value().emplace(build_schema());
    return {};
}

}  // namespace quillory::testing
