#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/history_db.hpp"
#include "core/index_schema.hpp"
#include "core/main_state.hpp"
#include "core/search_index.hpp"
#include "platform/error.hpp"

namespace quillory {

// Called after each step of a recording or a rebuild that changes what is on
// disk, with the step's name; lets a test end the process exactly there.
using StepHook = std::function<void(std::string_view step)>;

// One row of the history as the index rebuild reads it.
struct SearchIndexSchema {
    std::string old_file_name;
    std::string new_file_name;
    std::string ocr_texts;
    std::string new_file_name_full_path;
    std::string image_understanding;
    std::string keywords;
    std::string created_at;
};

// Columns 1 to 7 of a row of the full read, each as text (NULL fails).
Result<SearchIndexSchema> read_search_index_row(const QueryResult& result, std::size_t row);

// The whole history table through the full read, in the database's order.
// Fails when the table does not exist.
Result<std::vector<SearchIndexSchema>> read_history_rows(HistoryDb& db);

// The index document of one history row.
StoredDocument index_document(const SchemaConfig& schema, SearchIndexSchema row);

// Adds one document per row, in order, after the clear_all() the writer has
// made, and commits once: readers, and a process killed on the way, see the
// old index or the whole new one, never a part. after_step follows each
// document and the commit.
Result<void> add_documents_and_commit(IndexWriter& writer, const SchemaConfig& schema,
                                      std::vector<SearchIndexSchema> rows,
                                      const StepHook& after_step = {});

// clear_all(), then add_documents_and_commit().
Result<void> replace_all_documents(IndexWriter& writer, const SchemaConfig& schema,
                                   std::vector<SearchIndexSchema> rows,
                                   const StepHook& after_step = {});

// The folders beside the index's file in which a rebuild fills its new index:
// one for rebuild_index_beside, which fills it holding no slot but
// IndexUpkeep::unlocked_rebuild, one for the rebuild after a recording, which
// holds the index slot throughout (and IndexUpkeep::locked_rebuild); so two
// rebuilds never share a folder or its journal.
inline constexpr std::string_view k_unlocked_rebuild_folder = ".rebuild";
inline constexpr std::string_view k_locked_rebuild_folder = ".refill";

// A new, empty index in that folder beside an index's file, on the same file
// system, to be filled and then put in place with that index's replace_with(),
// which also removes the folder. Replaces what an earlier rebuild cut off left.
Result<SearchIndex> create_index_beside(const std::filesystem::path& index_file,
                                        std::string_view folder, const IndexSchema& schema);

// What changes with every recording: ids are never reused, so a replaced row
// raises the highest id even where the count stays.
struct HistoryMark {
    bool table = false;
    std::int64_t rows = 0;
    std::int64_t highest_id = 0;
    bool operator==(const HistoryMark&) const = default;
};

// The history's mark now; the caller holds the database slot.
Result<HistoryMark> history_mark(HistoryDb& db);

// The file beside the index's that holds the mark of the history the index was
// last rebuilt from.
inline constexpr std::string_view k_index_mark_file_name = "history_mark";

// The mark kept beside index_file; none when there is none (or it is unreadable).
std::optional<HistoryMark> read_index_mark(const std::filesystem::path& index_file);

// Puts fresh in place of the index in the slot (in_slot.replace_with) and keeps
// mark, the history fresh was filled from, beside it. The caller holds the
// database slot (so mark is the history's still) and the index slot.
Result<void> put_rebuilt_index_in_place(const MainState& state, const SearchIndex& in_slot,
                                        const SearchIndex& fresh, const HistoryMark& mark);

// Rebuilds the index from the whole history without keeping searches or the
// history's commands waiting: reads the history under the database slot, fills
// a new index beside the one in use holding no slot, then, under the database
// slot and briefly the index slot, puts the new file in place with one rename
// unless a recording came in between (then it starts again, a few times at
// most). Gives the number of documents; a history without its table gives an
// empty index. Slots are taken alone or in lock order.
Result<std::size_t> rebuild_index_beside(const MainState& state, const StepHook& after_step = {});

}  // namespace quillory
