/*
 * Keeps the search index usable when its file is damaged: the damaged index is replaced at once by
 * an empty one and then refilled from the history by rebuild_index_beside. index_generation is
 * raised by both replacements shown here, which lets concurrent callers tell whether the file they
 * saw is still the one in the slot, so only one of them replaces it. start_index_recovery runs
 * recover_index on a task of its own. Requests that arrive during a run are folded into a single
 * extra run through recovery_running, recovery_again and recovery_reason, all under
 * recovery_mutex.
 */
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
constexpr const char* k_replaced_already_text = "the index was replaced meanwhile";

}  // namespace

Result<void> recreate_empty_index(const MainState& state,
                                  std::optional<std::uint64_t> only_generation) {
    auto index_guard = state.index.lock();
    auto index = usable(index_guard, "search index");
    if (!index) return std::unexpected(std::move(index.error()));
    // The generation is compared while the index slot is held. For example, if two callers both
    // read 4, the first replaces the index and raises the generation to 5, and the second gets
    // k_replaced_already_text.
    if (only_generation && state.upkeep->index_generation.load() != *only_generation)
        return fail(k_replaced_already_text);
    auto schema_guard = state.schema.lock();
    auto schema = usable(schema_guard, "schema");
    if (!schema) return std::unexpected(std::move(schema.error()));
    // The empty index is created in the same folder as the current index file.
    auto fresh = SearchIndex::create((*index)->file().parent_path(), (*schema)->schema);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    // The new SearchIndex takes the place of the one held in the slot.
    index_guard.value().emplace(std::move(*fresh));
    state.upkeep->index_generation.fetch_add(1);
    return {};
}

void recover_index(const MainState& state, std::optional<std::string> reason,
                   std::ostream& diagnostics) {
    if (!reason) {
        std::optional<SearchIndex> index;
        {
            auto guard = state.index.lock();
            // If the slot has failed or is empty, there is nothing to check and nothing is written
            // to diagnostics.
            if (guard.failed() || !guard.get()) return;
            // A copy is taken so the check below runs without holding the index slot.
            index = *guard.get();
        }
        auto checked = index->check();
        if (checked) return;
        reason = k_failed_check_text + checked.error().message() + ")";
        // No generation is given here, so the damaged index is replaced whatever its generation.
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
    IndexUpkeep& upkeep = *state.upkeep;
    {
        std::lock_guard lock(upkeep.recovery_mutex);
        if (upkeep.recovery_running) {
            // Absorbed: the running one goes once more when it ends, so what
            // changed after its read of the history is not missed.
            if (!upkeep.recovery_again) upkeep.recovery_reason = std::move(reason);
            upkeep.recovery_again = true;
            return;
        }
        upkeep.recovery_running = true;
    }
    // The task owns its copies of state and reason.
    spawn_task("index recovery", [state = std::move(state), reason = std::move(reason)]() mutable {
        IndexUpkeep& runs = *state.upkeep;
        for (;;) {
            // recover_index runs without recovery_mutex, so requests arriving meanwhile can be
            // absorbed.
            recover_index(state, reason, std::cerr);
            // This check happens under the mutex, so a request either sets recovery_again before
            // it and gets the extra run, or comes after recovery_running is cleared and starts a
            // new task.
            std::lock_guard lock(runs.recovery_mutex);
            if (!runs.recovery_again) {
                runs.recovery_running = false;
                return;
            }
            runs.recovery_again = false;
            reason = std::move(runs.recovery_reason);
            runs.recovery_reason.reset();
        }
    });
}

CommandResult search_index_recovering(const MainState& state, std::string_view query,
                                      const IndexRecoveryStarter& start_recovery) {
    // The generation is read before the search, so if another caller replaces the index after this
    // search, recreate_empty_index refuses and this call searches the new index instead.
    const std::uint64_t generation = state.upkeep->index_generation.load();
    auto answer = search_index(state.index, state.schema, query);
    if (answer || !is_damaged_index_error(Error(answer.error()))) return answer;
    // Of the searches that met the same damaged file, the one that replaces it
    // starts the rebuild; the others find it replaced and search the new one.
    if (!recreate_empty_index(state, generation)) {
        // An unchanged generation means the replacement failed for some other reason, so the
        // original damaged-index answer is returned.
        if (state.upkeep->index_generation.load() == generation) return answer;
        return search_index(state.index, state.schema, query);
    }
    // start_recovery may be empty; the empty index is then searched without any rebuild starting.
    if (start_recovery)
        start_recovery(state, std::string(k_damaged_search_text) + answer.error() + ")");
    return search_index(state.index, state.schema, query);
}

}  // namespace quillory
