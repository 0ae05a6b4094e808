#pragma once

#include <cstdint>

#include "core/command.hpp"
#include "core/history_db.hpp"
#include "core/slot.hpp"
#include "platform/error.hpp"

namespace quillory {

inline constexpr const char* k_db_lock_failed_text = "Failed to lock DuckDB connection";
inline constexpr const char* k_db_not_initialized_text = "DuckDB connection not initialized";

// Whether the history table exists. The caller holds the database slot's lock.
Result<bool> is_rename_table_exists(HistoryDb& db);

// The number of history rows. The caller holds the database slot's lock; fails
// with DuckDB's error text when the table is missing.
Result<std::int64_t> count_total_renamed_files(HistoryDb& db);

// Native commands of the Search page. Each holds the database slot's lock for its
// whole run and writes nothing; a missing table answers 0 or [] and is not created.
CommandResult count_total_images_in_db(const Slot<HistoryDb>& db);
// At most ten History records, greatest created_at first.
CommandResult get_recently_renamed_images(const Slot<HistoryDb>& db);

}  // namespace quillory
