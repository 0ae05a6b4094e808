#include "rename/rename_recording.hpp"

#include <array>
#include <ctime>

#include "core/history_statements.hpp"
#include "core/index_schema.hpp"
#include "core/search_index.hpp"
#include "rename/queue_state.hpp"
#include "rename/rename_run.hpp"
#include "rename/service_request.hpp"

namespace quillory {

namespace {

constexpr std::string_view k_slot_unusable = "state slot empty or marked failed: ";

std::string join_list(const std::optional<std::vector<std::string>>& items) {
    std::string out;
    if (!items) return out;
    for (std::size_t i = 0; i < items->size(); ++i) {
        if (i > 0) out += k_list_separator;
        out += (*items)[i];
    }
    return out;
}

std::string local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, k_history_time_pattern, &local);
    return text;
}

// The slot's value, or an error when it is empty or an earlier holder failed.
template <class Guard>
auto usable(Guard& guard, std::string_view slot) -> Result<decltype(guard.get())> {
    if (guard.failed() || !guard.get())
        return fail(std::string(k_slot_unusable) + std::string(slot));
    return guard.get();
}

Result<void> record_one(HistoryDb& db, const RenameResponse& result) {
    const std::array<SqlValue, 1> key = {result.old_file_full_path.value_or("")};
    if (auto found = db.execute(k_lookup_statement, key); found && found->row_count() > 0) {
        if (auto id = found->integer(0, 0); id && *id) {
            const std::array<SqlValue, 1> id_param = {**id};
            if (auto deleted = db.execute(k_delete_statement, id_param); !deleted)
                return std::unexpected(std::move(deleted.error()));
        }
    }
    const std::array<SqlValue, 7> row = {
        result.file_name,
        result.new_file_name,
        join_list(result.ocr_texts),
        result.image_understanding.value_or(""),
        join_list(result.keywords),
        result.new_file_full_path ? SqlValue(*result.new_file_full_path) : SqlValue(SqlNull{}),
        local_time_now(),
    };
    if (auto inserted = db.execute(k_insert_statement, row); !inserted)
        return std::unexpected(std::move(inserted.error()));
    return {};
}

StoredDocument index_document(const SchemaConfig& schema, SearchIndexSchema row) {
    StoredDocument doc;
    doc.values[schema.old_file_name_path] = std::move(row.old_file_name);
    doc.values[schema.new_file_name_path] = std::move(row.new_file_name);
    doc.values[schema.ocr_texts] = std::move(row.ocr_texts);
    doc.values[schema.new_file_name_full_path] = std::move(row.new_file_name_full_path);
    doc.values[schema.image_understanding] = std::move(row.image_understanding);
    doc.values[schema.keywords] = std::move(row.keywords);
    doc.values[schema.created_at] = std::move(row.created_at);
    return doc;
}

}  // namespace

Result<void> record_results(const MainState& state, const std::vector<RenameResponse>& results) {
    auto guard = state.db.lock();
    auto db = usable(guard, "database");
    if (!db) return std::unexpected(std::move(db.error()));
    for (std::string_view statement : {k_create_table_statement, k_create_sequence_statement})
        if (auto done = (*db)->execute(statement); !done)
            return std::unexpected(std::move(done.error()));
    for (const auto& result : results)
        if (auto recorded = record_one(**db, result); !recorded) return recorded;
    return {};
}

Result<SearchIndexSchema> read_search_index_row(const QueryResult& result, std::size_t row) {
    std::array<std::string, 7> texts;
    for (std::size_t col = 1; col <= texts.size(); ++col) {
        auto cell = result.text(row, col);
        if (!cell) return std::unexpected(std::move(cell.error()));
        if (!*cell)
            return fail("NULL in column " + result.column_name(col) + " where text was expected");
        texts[col - 1] = std::move(**cell);
    }
    // Columns: old name, new name, ocr texts, image understanding, keywords, full path, time.
    return SearchIndexSchema{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]),
                             std::move(texts[5]), std::move(texts[3]), std::move(texts[4]),
                             std::move(texts[6])};
}

Result<void> update_index(const MainState& state) {
    auto db_guard = state.db.lock();
    auto db = usable(db_guard, "database");
    if (!db) return std::unexpected(std::move(db.error()));

    auto table = (*db)->execute(k_full_read_statement);
    if (!table) return std::unexpected(std::move(table.error()));
    std::vector<SearchIndexSchema> rows;
    rows.reserve(table->row_count());
    for (std::size_t r = 0; r < table->row_count(); ++r) {
        auto row = read_search_index_row(*table, r);
        if (!row) return std::unexpected(std::move(row.error()));
        rows.push_back(std::move(*row));
    }

    // Declared in lock order, so leaving this scope by any path releases the
    // schema, closes the writer, then releases the index and the database.
    auto index_guard = state.index.lock();
    auto index = usable(index_guard, "search index");
    if (!index) return std::unexpected(std::move(index.error()));
    auto writer = (*index)->writer();
    if (!writer) return std::unexpected(std::move(writer.error()));
    if (auto cleared = writer->clear_all(); !cleared) return cleared;
    if (auto committed = writer->commit(); !committed) return committed;

    auto schema_guard = state.schema.lock();
    auto schema = usable(schema_guard, "schema");
    if (!schema) return std::unexpected(std::move(schema.error()));
    for (auto& row : rows)
        if (auto added = writer->add_document(index_document(**schema, std::move(row))); !added)
            return added;
    return writer->commit();
}

Result<void> rename_images_and_update_db_and_index(const std::vector<std::string>& paths,
                                                   std::vector<RenameResponse> queue,
                                                   MainState state, AppHandle& app) {
    auto results = get_new_names_gpt(paths, queue, app);
    if (!results) return {};
    if (results->empty()) {
        update_progress_tray(app, k_queue_progress_idle);
        return {};
    }
    const bool recorded = record_results(state, *results).has_value();
    const bool rebuilt = update_index(state).has_value();
    if (!recorded || !rebuilt) return {};
    if (auto sent = app.emit(k_notification_event, Json(std::string(k_renaming_completed))); !sent)
        return sent;
    return app.emit(k_reload_search_page_event, Json());
}

}  // namespace quillory
