#include "rename/rename_recording.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <iostream>
#include <span>
#include <string_view>
#include <unordered_set>

#include "core/history_statements.hpp"
#include "core/index_rebuild.hpp"
#include "core/index_schema.hpp"
#include "core/search_index.hpp"
#include "rename/left_queue.hpp"
#include "rename/queue_state.hpp"
#include "rename/rename_run.hpp"
#include "rename/service_request.hpp"

namespace quillory {

namespace {

constexpr std::string_view k_record_failed = "Renamed files not recorded in the history: ";
constexpr std::string_view k_rebuild_failed = "Search index not rebuilt after a run: ";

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

// A result's seven insert values, in the order of k_insert_statement's
// parameters; an absent full path is NULL.
std::array<std::optional<std::string>, 7> row_texts(const RenameResponse& result) {
    return {result.file_name,
            result.new_file_name,
            join_list(result.ocr_texts),
            result.image_understanding.value_or(""),
            join_list(result.keywords),
            result.new_file_full_path,
            local_time_now()};
}

// Replaces the older row of the file with its new one; inside the caller's
// transaction, so a failure or a killed process never leaves the file
// without either.
Result<void> record_one(HistoryDb& db, const RenameResponse& result, const StepHook& step) {
    const std::array<SqlValue, 1> key = {result.old_file_full_path.value_or("")};
    if (auto found = db.execute(k_lookup_statement, key); found && found->row_count() > 0) {
        if (auto id = found->integer(0, 0); id && *id) {
            const std::array<SqlValue, 1> id_param = {**id};
            if (auto deleted = db.execute(k_delete_statement, id_param); !deleted)
                return std::unexpected(std::move(deleted.error()));
            step("delete");
        }
    }
    std::array<SqlValue, 7> row;
    auto texts = row_texts(result);
    for (std::size_t column = 0; column < row.size(); ++column)
        row[column] = texts[column] ? SqlValue(std::move(*texts[column])) : SqlValue(SqlNull{});
    if (auto inserted = db.execute(k_insert_statement, row); !inserted)
        return std::unexpected(std::move(inserted.error()));
    step("insert");
    return {};
}

// Each statement costs DuckDB far more than a row does, so a run's results go
// in batches: one delete of the older rows, one insert of the new ones. A
// batch's texts are copied for the statement, so an answer at its bound
// (megabytes) makes a batch of its own.
constexpr std::size_t k_batch_rows = 512;
constexpr std::size_t k_batch_bytes = 1 << 20;

std::size_t text_bytes(const RenameResponse& result) {
    std::size_t bytes = result.file_name.size() + result.new_file_name.size() +
                        result.image_understanding.value_or("").size();
    for (const auto* list : {&result.ocr_texts, &result.keywords})
        if (*list)
            for (const auto& item : **list) bytes += item.size();
    return bytes;
}

// Where the batch from `first` ends. A result whose old path the batch already
// names (as a new or an old path) starts the next one: it must meet the table
// as the results before it left it, and within a batch all deletes come first.
std::size_t batch_end(const std::vector<RenameResponse>& results, std::size_t first) {
    std::unordered_set<std::string_view> named;
    std::size_t bytes = 0;
    std::size_t end = first;
    for (; end < results.size() && end - first < k_batch_rows; ++end) {
        const RenameResponse& result = results[end];
        const std::string_view old_path =
            result.old_file_full_path ? std::string_view(*result.old_file_full_path) : "";
        bytes += text_bytes(result);
        if (end > first && (named.contains(old_path) || bytes > k_batch_bytes)) break;
        named.insert(old_path);
        if (result.new_file_full_path) named.insert(*result.new_file_full_path);
    }
    return end;
}

// The same rows as record_one for each result of the batch in turn.
Result<void> record_batch(HistoryDb& db, std::span<const RenameResponse> batch,
                          const StepHook& step) {
    SqlTexts old_paths;
    std::array<SqlTexts, 7> columns;
    for (const RenameResponse& result : batch) {
        old_paths.emplace_back(result.old_file_full_path.value_or(""));
        auto texts = row_texts(result);
        for (std::size_t column = 0; column < columns.size(); ++column)
            columns[column].push_back(std::move(texts[column]));
    }
    const std::array<SqlValue, 1> paths = {std::move(old_paths)};
    auto deleted = db.execute(k_delete_by_paths_statement, paths);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    if (deleted->rows_changed() > 0) step("delete");

    std::array<SqlValue, 7> values;
    for (std::size_t column = 0; column < columns.size(); ++column)
        values[column] = std::move(columns[column]);
    if (auto inserted = db.execute(k_insert_rows_statement, values); !inserted)
        return std::unexpected(std::move(inserted.error()));
    step("insert");
    return {};
}

// The table and its id sequence, when they are not there yet; step follows each.
Result<void> create_history_table(HistoryDb& db,
                                  const std::function<void(std::string_view)>& step) {
    for (std::string_view statement : {k_create_table_statement, k_create_sequence_statement}) {
        if (auto done = db.execute(statement); !done)
            return std::unexpected(std::move(done.error()));
        step("schema");
    }
    return {};
}

}  // namespace

Result<void> record_results(const MainState& state, const std::vector<RenameResponse>& results,
                            const StepHook& after_step) {
    auto step = [&](std::string_view name) {
        if (after_step) after_step(name);
    };
    auto guard = state.db.lock();
    auto db = usable(guard, "database");
    if (!db) return std::unexpected(std::move(db.error()));
    if (auto made = create_history_table(**db, step); !made) return made;
    // Every result in one transaction: a commit flushes the database's log to
    // the disk, which costs more than the rows themselves.
    auto record_batches = [&](std::size_t count) {
        return (*db)->in_transaction([&]() -> Result<void> {
            for (std::size_t first = 0; first < count;) {
                const std::size_t end = std::min(batch_end(results, first), count);
                const std::span<const RenameResponse> batch(results.data() + first, end - first);
                if (auto recorded = record_batch(**db, batch, step); !recorded) return recorded;
                first = end;
            }
            return {};
        });
    };
    auto recorded = record_batches(results.size());
    if (recorded) {
        step("commit");
        return recorded;
    }
    // A batch failed: one at a time finds the result at fault. The ones before
    // it are then written again on their own, so they stay recorded as they
    // would one at a time.
    std::size_t failed_at = results.size();
    recorded = (*db)->in_transaction([&]() -> Result<void> {
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (auto one = record_one(**db, results[i], step); !one) {
                failed_at = i;
                return one;
            }
        }
        return {};
    });
    const bool some_before = failed_at > 0 && failed_at < results.size();
    if (!recorded && some_before) {
        if (auto kept = record_batches(failed_at); !kept) return kept;
    }
    if (recorded || some_before) step("commit");
    return recorded;
}

Result<std::size_t> record_missing_results(const MainState& state,
                                           const std::vector<RenameResponse>& results) {
    auto guard = state.db.lock();
    auto db = usable(guard, "database");
    if (!db) return std::unexpected(std::move(db.error()));
    if (auto made = create_history_table(**db, [](std::string_view) {}); !made)
        return std::unexpected(std::move(made.error()));
    std::size_t recorded = 0;
    for (const auto& result : results) {
        const std::array<SqlValue, 1> key = {result.new_file_full_path.value_or("")};
        auto found = (*db)->execute(k_lookup_statement, key);
        if (!found) return std::unexpected(std::move(found.error()));
        if (found->row_count() > 0) continue;
        auto done = (*db)->in_transaction(
            [&] { return record_one(**db, result, [](std::string_view) {}); });
        if (!done) return std::unexpected(std::move(done.error()));
        ++recorded;
    }
    return recorded;
}

Result<void> update_index(const MainState& state, const StepHook& after_step) {
    auto db_guard = state.db.lock();
    auto db = usable(db_guard, "database");
    if (!db) return std::unexpected(std::move(db.error()));
    auto mark = history_mark(**db);
    if (!mark) return std::unexpected(std::move(mark.error()));
    auto rows = read_history_rows(**db);
    if (!rows) return std::unexpected(std::move(rows.error()));

    // Declared in lock order, so leaving this scope by any path releases the
    // schema, closes the writer, then releases the index and the database.
    auto index_guard = state.index.lock();
    auto index = usable(index_guard, "search index");
    if (!index) return std::unexpected(std::move(index.error()));
    // Filled beside the index in use and put in its place with one rename, so
    // nothing shows before the final commit and a rebuild cut off leaves the old
    // index whole; emptying and refilling the file in place would first copy
    // all of its pages into the rollback journal. Its fields are the fixed ones
    // of build_schema(), as every writer's are.
    std::lock_guard folder(state.upkeep->locked_rebuild);
    auto fresh =
        create_index_beside((*index)->file(), k_locked_rebuild_folder, build_schema().schema);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    auto filled = [&]() -> Result<void> {
        auto writer = fresh->writer();
        if (!writer) return std::unexpected(std::move(writer.error()));
        if (after_step) after_step("clear");

        auto schema_guard = state.schema.lock();
        auto schema = usable(schema_guard, "schema");
        if (!schema) return std::unexpected(std::move(schema.error()));
        return add_documents_and_commit(*writer, **schema, std::move(*rows), after_step);
    }();
    if (!filled) {
        // Its documents are lost anyway; the space they hold is not kept.
        std::error_code ignored;
        std::filesystem::remove_all(fresh->file().parent_path(), ignored);
        return filled;
    }
    return put_rebuilt_index_in_place(state, **index, *fresh, *mark);
}

Result<void> rename_images_and_update_db_and_index(const std::vector<std::string>& paths,
                                                   std::vector<RenameResponse> queue,
                                                   MainState state, AppHandle& app,
                                                   LinkRule links) {
    auto results = get_new_names_gpt(paths, queue, app, links);
    if (!results) return {};
    if (results->empty()) {
        update_progress_tray(app, k_queue_progress_idle);
        return {};
    }
    // The pages and the tray hear nothing of a failure here; standard error does.
    const auto recorded = record_results(state, *results);
    if (recorded)
        drop_unrecorded_entries(app);
    else
        std::cerr << (std::string(k_record_failed) + recorded.error().report() + '\n')
                  << std::flush;
    const auto rebuilt = update_index(state);
    if (!rebuilt)
        std::cerr << (std::string(k_rebuild_failed) + rebuilt.error().report() + '\n')
                  << std::flush;
    if (!recorded || !rebuilt) return {};
    if (auto sent = app.emit(k_notification_event, Json(std::string(k_renaming_completed))); !sent)
        return sent;
    return app.emit(k_reload_search_page_event, Json());
}

}  // namespace quillory
