#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "core/main_state.hpp"

namespace quillory {

// The search index is a cache of the history: when it is lost or damaged it is
// rebuilt from the history, in the background, while searches answer from
// what the index holds meanwhile.

// Starts a recovery; reason is why the index must be rebuilt, or none to have
// it checked first. Must return at once: callers may hold slot locks.
using IndexRecoveryStarter = std::function<void(MainState, std::optional<std::string> reason)>;

// Runs recover_index on a task of its own, writing to standard error. One
// recovery at a time per state: a request while one runs is absorbed by it,
// which then runs once more (with the first absorbed reason), so a change of
// the history after its read is still rebuilt.
void start_index_recovery(MainState state, std::optional<std::string> reason);

// Without a reason, checks the index file (reading it without the index slot,
// so searches go on) and ends when it is sound; a damaged file is replaced by
// an empty index first. Then rebuilds it from the history (rebuild_index_beside)
// and says so on diagnostics, before and after. Blocks; takes the slots itself.
void recover_index(const MainState& state, std::optional<std::string> reason,
                   std::ostream& diagnostics);

// The search command, but a search that meets a damaged index replaces it by
// an empty one, starts its rebuild and answers from the empty index instead of
// failing. Any other failure is answered as search_index answers it.
CommandResult search_index_recovering(const MainState& state, std::string_view query,
                                      const IndexRecoveryStarter& start_recovery);

// Replaces the index in the slot by a new empty one with the schema in the
// schema slot; with only_generation, only while the index file is still the one
// of that IndexUpkeep::index_generation. Takes the index slot, then the schema slot.
Result<void> recreate_empty_index(const MainState& state,
                                  std::optional<std::uint64_t> only_generation = std::nullopt);

}  // namespace quillory
