/*
 * Rebuilds the search index from the rename history and records which state of the history the
 * index reflects. The history is read under the database slot as rows plus a HistoryMark (whether
 * the table exists, its row count and its highest id). The rows become StoredDocuments through the
 * SchemaConfig handles and are written through an IndexWriter, in one transaction, into a fresh
 * index in a side folder. rebuild_index_beside then takes the database slot again and compares the
 * mark. If the mark is unchanged, it puts the fresh file in place while still holding that slot,
 * so no recording lands in between. put_rebuilt_index_in_place also writes the mark to a file
 * beside the index, which read_index_mark reads back.
 */
#include "core/index_rebuild.hpp"

#include <array>
#include <fstream>

#include "core/history_commands.hpp"
#include "core/history_statements.hpp"

namespace quillory {

namespace {

// How many times a rebuild may find the history changed before rebuild_index_beside gives up.
constexpr int k_rebuild_attempts = 3;
// On an empty table COUNT(*) gives 0 and MAX(id) gives NULL, which history_mark turns into 0.
constexpr std::string_view k_history_mark_statement =
    "SELECT COUNT(*), MAX(id)::BIGINT FROM renamed_files";

}  // namespace

Result<SearchIndexSchema> read_search_index_row(const QueryResult& result, std::size_t row) {
    std::array<std::string, 7> texts;
    // Result columns 1 to 7 are read into texts[0] to texts[6]; column 0 is never read here.
    for (std::size_t col = 1; col <= texts.size(); ++col) {
        auto cell = result.text(row, col);
        if (!cell) return std::unexpected(std::move(cell.error()));
        // The outer result reports a failed read, while an empty inner optional means the cell
        // held SQL NULL, which this row format does not accept.
        if (!*cell)
            return fail("NULL in column " + result.column_name(col) + " where text was expected");
        texts[col - 1] = std::move(**cell);
    }
    // Columns: old name, new name, ocr texts, image understanding, keywords, full path, time.
    return SearchIndexSchema{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]),
                             std::move(texts[5]), std::move(texts[3]), std::move(texts[4]),
                             std::move(texts[6])};
}

Result<std::vector<SearchIndexSchema>> read_history_rows(HistoryDb& db) {
    // The full read fails when the history table does not exist, which is why read_snapshot checks
    // the mark first.
    auto table = db.execute(k_full_read_statement);
    if (!table) return std::unexpected(std::move(table.error()));
    std::vector<SearchIndexSchema> rows;
    rows.reserve(table->row_count());
    for (std::size_t r = 0; r < table->row_count(); ++r) {
        auto row = read_search_index_row(*table, r);
        if (!row) return std::unexpected(std::move(row.error()));
        rows.push_back(std::move(*row));
    }
    return rows;
}

StoredDocument index_document(const SchemaConfig& schema, SearchIndexSchema row) {
    StoredDocument doc;
    // Each value goes to the slot named by its handle, so ocr_texts lands at index 3 with
    // build_schema's handles. All seven slots are set, so no value of the document stays empty.
    doc.values[schema.old_file_name_path] = std::move(row.old_file_name);
    doc.values[schema.new_file_name_path] = std::move(row.new_file_name);
    doc.values[schema.ocr_texts] = std::move(row.ocr_texts);
    doc.values[schema.new_file_name_full_path] = std::move(row.new_file_name_full_path);
    doc.values[schema.image_understanding] = std::move(row.image_understanding);
    doc.values[schema.keywords] = std::move(row.keywords);
    doc.values[schema.created_at] = std::move(row.created_at);
    return doc;
}

Result<SearchIndex> create_index_beside(const std::filesystem::path& index_file,
                                        std::string_view folder, const IndexSchema& schema) {
    // The new index goes into a sibling folder of the index file, so for an index file in folder D
    // and ".rebuild" the new index lives in D/.rebuild.
    return SearchIndex::create(index_file.parent_path() / folder, schema);
}

Result<void> replace_all_documents(IndexWriter& writer, const SchemaConfig& schema,
                                   std::vector<SearchIndexSchema> rows,
                                   const StepHook& after_step) {
    // after_step may be empty, so every call to it goes through this check.
    auto step = [&](std::string_view name) {
        if (after_step) after_step(name);
    };
    // clear_all opens the writer's transaction; the adds and the commit that follow land in that
    // same transaction.
    if (auto cleared = writer.clear_all(); !cleared) return cleared;
    step("clear");
    return add_documents_and_commit(writer, schema, std::move(rows), after_step);
}

Result<void> add_documents_and_commit(IndexWriter& writer, const SchemaConfig& schema,
                                      std::vector<SearchIndexSchema> rows,
                                      const StepHook& after_step) {
    auto step = [&](std::string_view name) {
        if (after_step) after_step(name);
    };
    for (auto& row : rows) {
        // Each row is moved into its document; on the first failed add the function returns before
        // any commit.
        if (auto added = writer.add_document(index_document(schema, std::move(row))); !added)
            return added;
        step("add");
    }
    if (auto committed = writer.commit(); !committed) return committed;
    step("commit");
    return {};
}

namespace {

// Holds a mark and the rows that were read under one hold of the database slot, so the rows are
// exactly the history the mark describes.
struct HistorySnapshot {
    HistoryMark mark;
    std::vector<SearchIndexSchema> rows;
};

Result<HistorySnapshot> read_snapshot(const MainState& state) {
    // One hold of the database slot covers both reads, so no recording can fall between the mark
    // and the rows.
    auto guard = state.db.lock();
    auto db = usable(guard, "database");
    if (!db) return std::unexpected(std::move(db.error()));
    auto mark = history_mark(**db);
    if (!mark) return std::unexpected(std::move(mark.error()));
    HistorySnapshot snapshot{*mark, {}};
    // Rows are read only when the table exists; without it the snapshot is a default mark with no
    // rows, which yields an empty index.
    if (mark->table) {
        auto rows = read_history_rows(**db);
        if (!rows) return std::unexpected(std::move(rows.error()));
        snapshot.rows = std::move(*rows);
    }
    return snapshot;
}

}  // namespace

Result<HistoryMark> history_mark(HistoryDb& db) {
    auto exists = is_rename_table_exists(db);
    if (!exists) return std::unexpected(std::move(exists.error()));
    // A missing table gives {false, 0, 0}, which is equal to a default HistoryMark.
    if (!*exists) return HistoryMark{};
    auto counted = db.execute(k_history_mark_statement);
    if (!counted) return std::unexpected(std::move(counted.error()));
    auto rows = counted->integer(0, 0);
    auto highest = counted->integer(0, 1);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (!highest) return std::unexpected(std::move(highest.error()));
    // For example, ids 1, 2 and 3 give {true, 3, 3}; deleting id 2 and recording a new row gives
    // {true, 3, 4}, so the mark changes even though the count stays the same.
    return HistoryMark{true, rows->value_or(0), highest->value_or(0)};
}

namespace {

std::filesystem::path mark_file_of(const std::filesystem::path& index_file) {
    // The mark file sits in the same folder as the index file.
    return index_file.parent_path() / k_index_mark_file_name;
}

}  // namespace

std::optional<HistoryMark> read_index_mark(const std::filesystem::path& index_file) {
    std::ifstream in(mark_file_of(index_file));
    HistoryMark mark;
    int table = 0;
    // The file holds "table rows highest_id", such as "1 42 57". A missing file or malformed text
    // fails the read and gives nullopt.
    if (!(in >> table >> mark.rows >> mark.highest_id)) return std::nullopt;
    mark.table = table != 0;
    return mark;
}

Result<void> put_rebuilt_index_in_place(const MainState& state, const SearchIndex& in_slot,
                                        const SearchIndex& fresh, const HistoryMark& mark) {
    // Written after the rename: a process killed in between leaves a mark that
    // differs, and the next start rebuilds once more rather than trust a stale index.
    const auto mark_file = mark_file_of(in_slot.file());
    // File errors here are not reported: a failed remove or rename leaves the file as it was.
    std::error_code ignored;
    // Removing the old mark first means that a process killed after the swap, but before the new
    // mark is written, leaves no mark at all; read_index_mark then reports none.
    std::filesystem::remove(mark_file, ignored);
    if (auto moved = in_slot.replace_with(fresh); !moved) return moved;
    // Raising the generation makes any recreate_empty_index call still waiting with the old
    // generation refuse to replace this new index.
    state.upkeep->index_generation.fetch_add(1);
    auto partial = mark_file;
    // The mark is written to a ".tmp" file and then renamed over the mark file, so readers find
    // either no mark or a complete one.
    partial += ".tmp";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << (mark.table ? 1 : 0) << ' ' << mark.rows << ' ' << mark.highest_id << '\n';
        if (!out.flush()) {
            // If the write fails, the partial file is removed and no mark file remains beside the
            // new index.
            std::filesystem::remove(partial, ignored);
            return {};
        }
    }
    std::filesystem::rename(partial, mark_file, ignored);
    return {};
}

Result<std::size_t> rebuild_index_beside(const MainState& state, const StepHook& after_step) {
    // The schema never changes once set, so a copy serves the whole rebuild.
    std::optional<SchemaConfig> schema;
    {
        // The schema slot is held only long enough to copy the schema.
        auto guard = state.schema.lock();
        auto held = usable(guard, "schema");
        if (!held) return std::unexpected(std::move(held.error()));
        schema = **held;
    }
    std::filesystem::path index_file;
    {
        auto guard = state.index.lock();
        auto index = usable(guard, "search index");
        if (!index) return std::unexpected(std::move(index.error()));
        // Only the file path is kept, and the index slot is released before the long fill.
        index_file = (*index)->file();
    }

    // One such rebuild at a time fills `.rebuild`; a second waits here.
    std::lock_guard folder(state.upkeep->unlocked_rebuild);
    for (int attempt = 0; attempt < k_rebuild_attempts; ++attempt) {
        auto snapshot = read_snapshot(state);
        if (!snapshot) return std::unexpected(std::move(snapshot.error()));
        // The count is taken here because the rows are moved into the writer below.
        const std::size_t count = snapshot->rows.size();

        auto fresh = create_index_beside(index_file, k_unlocked_rebuild_folder, schema->schema);
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        {
            // The writer lives in its own scope so its connection is closed before the file is put
            // in place.
            auto writer = fresh->writer();
            if (!writer) return std::unexpected(std::move(writer.error()));
            if (auto written =
                    replace_all_documents(*writer, *schema, std::move(snapshot->rows), after_step);
                !written)
                return std::unexpected(std::move(written.error()));
        }

        // Held until the new file is in place, so no recording comes in between.
        auto db_guard = state.db.lock();
        auto db = usable(db_guard, "database");
        if (!db) return std::unexpected(std::move(db.error()));
        auto mark = history_mark(**db);
        if (!mark) return std::unexpected(std::move(mark.error()));
        // If a recording changed the mark, continue ends this attempt, which releases the database
        // slot; the next attempt reads again and creates the side folder anew.
        if (*mark != snapshot->mark) continue;

        // The index slot is taken after the database slot, keeping the lock order database then
        // index.
        auto index_guard = state.index.lock();
        auto index = usable(index_guard, "search index");
        if (!index) return std::unexpected(std::move(index.error()));
        if (auto moved = put_rebuilt_index_in_place(state, **index, *fresh, *mark); !moved)
            return std::unexpected(std::move(moved.error()));
        if (after_step) after_step("swap");
        // The result is the number of history rows written into the new index.
        return count;
    }
    // This is reached only after k_rebuild_attempts snapshots were each outdated by the time their
    // fill finished.
    return fail("the history changed during every attempt to rebuild the index from it");
}

}  // namespace quillory
