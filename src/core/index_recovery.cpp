#include "core/index_recovery.hpp"

#include <iostream>

#include "core/index_rebuild.hpp"
#include "core/search_command.hpp"
#include "core/search_index.hpp"
#include "core/task.hpp"

namespace quillory {

namespace {

constexpr const char* k_diagnostic_prefix = "search index ";
constexpr const char* k_rebuilding_text = ": rebuilding it from the history in the background";
constexpr const char* k_failed_check_text = "failed its check (";
constexpr const char* k_damaged_search_text = "is damaged (a search found: ";

}  // namespace

Result<void> recreate_empty_index(const MainState& state) {
    auto index_guard = state.index.lock();
    auto index = usable(index_guard, "search index");
    if (!index) return std::unexpected(std::move(index.error()));
    auto schema_guard = state.schema.lock();
    auto schema = usable(schema_guard, "schema");
    if (!schema) return std::unexpected(std::move(schema.error()));
    auto fresh = SearchIndex::create((*index)->file().parent_path(), (*schema)->schema);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    index_guard.value().emplace(std::move(*fresh));
    return {};
}

void recover_index(const MainState& state, std::optional<std::string> reason,
                   std::ostream& diagnostics) {
    if (!reason) {
        std::optional<SearchIndex> index;
        {
            auto guard = state.index.lock();
            if (guard.failed() || !guard.get()) return;
            index = *guard.get();
        }
        auto checked = index->check();
        if (checked) return;
        reason = k_failed_check_text + checked.error().message() + ")";
        if (auto emptied = recreate_empty_index(state); !emptied) {
            diagnostics << k_diagnostic_prefix << *reason
                        << "; it could not be replaced: " << emptied.error().report() << std::endl;
            return;
        }
    }
    diagnostics << k_diagnostic_prefix << *reason << k_rebuilding_text << std::endl;
    auto rebuilt = rebuild_index_beside(state);
    if (rebuilt)
        diagnostics << k_diagnostic_prefix << "rebuilt from " << *rebuilt << " history rows"
                    << std::endl;
    else
        diagnostics << k_diagnostic_prefix << "rebuild failed: " << rebuilt.error().report()
                    << std::endl;
}

void start_index_recovery(MainState state, std::optional<std::string> reason) {
    spawn_task("index recovery", [state = std::move(state), reason = std::move(reason)] {
        recover_index(state, reason, std::cerr);
    });
}

CommandResult search_index_recovering(const MainState& state, std::string_view query,
                                      const IndexRecoveryStarter& start_recovery) {
    auto answer = search_index(state.index, state.schema, query);
    if (answer || !is_damaged_index_error(Error(answer.error()))) return answer;
    if (!recreate_empty_index(state)) return answer;
    if (start_recovery)
        start_recovery(state, std::string(k_damaged_search_text) + answer.error() + ")");
    return search_index(state.index, state.schema, query);
}

}  // namespace quillory
