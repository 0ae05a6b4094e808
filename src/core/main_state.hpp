#pragma once

#include "core/slot.hpp"

namespace quillory {

class HistoryDb;      // core/history_db.hpp
class SearchIndex;    // core/search_index.hpp
struct SchemaConfig;  // core/index_schema.hpp

// The application state: three shared slots, filled once by setup. Copies share
// the same three mutexes. Lock order: db, then index, then schema.
struct MainState {
    Slot<HistoryDb> db;
    Slot<SearchIndex> index;
    Slot<SchemaConfig> schema;
};

}  // namespace quillory
