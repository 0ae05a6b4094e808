#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/slot.hpp"

namespace quillory {

class HistoryDb;      // core/history_db.hpp
class SearchIndex;    // core/search_index.hpp
struct SchemaConfig;  // core/index_schema.hpp

// What keeps the index's rebuilds apart, shared by copies of the state.
struct IndexUpkeep {
    // Held by rebuild_index_beside while it fills the folder `.rebuild`: with
    // the index slot, which the rebuild after a recording holds while it fills
    // `.refill`, no two rebuilds share a folder or its journal; a sweep removes
    // only a folder whose holder it could take.
    std::mutex unlocked_rebuild;
    std::mutex locked_rebuild;
    // Raised, under the index slot, each time the index file is replaced, so a
    // search that met a damaged file replaces it only while it is still the one.
    std::atomic<std::uint64_t> index_generation{0};
    // The recovery in progress, if any, and whether one more was asked for
    // meanwhile (with the reason of the first such request).
    std::mutex recovery_mutex;
    bool recovery_running = false;
    bool recovery_again = false;
    std::optional<std::string> recovery_reason;
};

// The application state: three shared slots, filled once by setup. Copies share
// the same three mutexes. Lock order: db, then index, then schema.
struct MainState {
    Slot<HistoryDb> db;
    Slot<SearchIndex> index;
    Slot<SchemaConfig> schema;
    std::shared_ptr<IndexUpkeep> upkeep = std::make_shared<IndexUpkeep>();
};

}  // namespace quillory
