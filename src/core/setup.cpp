/*
 * Opens the history database and the search index at start-up and fills the shared state slots
 * from them. open_state_files decides, from the row count of the history, whether the index opened
 * and whether its rebuild mark matches the history, whether the index is to be rebuilt, and
 * returns that reason with the files. StateFilesOpening lets this run on a worker thread while
 * try_setup goes on, and try_setup takes the result where it would otherwise open the files
 * itself. try_setup locks the database, index and schema slots in that order and holds each lock
 * until it returns, so recovery and watcher start-up run with all three taken.
 */
#include "core/setup.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/history_commands.hpp"
#include "core/history_db.hpp"
#include "core/index_rebuild.hpp"
#include "core/index_schema.hpp"
#include "core/search_index.hpp"
#include "core/shortcut.hpp"

namespace quillory {

namespace {

constexpr const char* k_database_file = "db_quillory";
constexpr const char* k_index_dir = "search_index";
constexpr const char* k_rename_selected_item = "rename_selected";
constexpr const char* k_main_window = "main";

// "Cmd+I" gives "Rename Selected         (Cmd+I)".
std::string rename_selected_title(const std::string& accelerator) {
    return "Rename Selected         (" + accelerator + ")";
}

Result<void> create_dir_all(const std::filesystem::path& dir, const char* what) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return fail(std::string("failed to create ") + what + " " + dir.string() + ": " +
                    ec.message());
    return {};
}

// The rows of the history; 0 when it has no table yet or cannot be read.
std::int64_t history_rows(HistoryDb& db) {
    // A failed existence check or count gives 0, which disables every rebuild rule below.
    auto exists = is_rename_table_exists(db);
    if (!exists || !*exists) return 0;
    auto rows = count_total_renamed_files(db);
    return rows ? *rows : 0;
}

bool index_is_empty(const SearchIndex& index) {
    auto reader = index.reader();
    // A reader that cannot be opened does not count as empty; only a highest address of exactly 0
    // does.
    if (!reader) return false;
    auto highest = reader->max_address();
    return highest && *highest == 0;
}

}  // namespace

StateFiles open_state_files(const Result<std::filesystem::path>& app_data) {
    // Fills the index half of the result when the index was never attempted.
    auto not_tried = [] { return fail("not opened: the database did not open"); };
    if (!app_data)
        return {fail("app data directory could not be resolved: " + app_data.error().report()),
                not_tried()};
    if (auto made = create_dir_all(*app_data, "app data directory"); !made)
        return {std::unexpected(std::move(made.error())), not_tried()};

    auto db_path = *app_data / k_database_file;
    auto db = HistoryDb::open(db_path);
    if (!db)
        return {
            fail("failed to open the database " + db_path.string() + ": " + db.error().report()),
            not_tried()};

    auto index_path = *app_data / k_index_dir;
    if (auto made = create_dir_all(index_path, "index directory"); !made)
        return {std::move(db), std::unexpected(std::move(made.error()))};
    std::optional<std::string> open_failure;
    auto index = SearchIndex::open(index_path);
    // A failed open is not fatal: a fresh index is created in its place, and the failure text is
    // kept as the rebuild reason.
    if (!index) {
        open_failure = index.error().message();
        index = SearchIndex::create(index_path, build_schema().schema);
    }
    if (!index)
        return {std::move(db), fail("failed to create the search index in " + index_path.string() +
                                    ": " + index.error().report())};
    // An index without documents while the history holds rows is rebuilt from
    // it; on a first start there is nothing to rebuild.
    std::optional<std::string> rebuild_reason;
    // With 120 history rows and a failed open, the reason becomes "could not be opened (…)"; with
    // 0 rows no reason is set, whatever happened to the index.
    if (const auto rows = history_rows(*db); rows > 0) {
        if (open_failure)
            rebuild_reason = "could not be opened (" + *open_failure + ")";
        else if (index_is_empty(*index))
            rebuild_reason = "is empty while the history holds " + std::to_string(rows) + " rows";
    }
    // A process killed between a recording and the rebuild after it leaves the
    // mark of an older history beside the index; without a mark (an index from
    // before marks were kept) only the rule above applies.
    if (!rebuild_reason && !open_failure) {
        // A mark read as 120 rows with highest id 130 against a history now at 121 rows and
        // highest id 131 sets a reason naming both pairs; a mark or history state that cannot be
        // read leaves no reason.
        auto kept = read_index_mark(index->file());
        auto now = history_mark(*db);
        if (kept && now && *kept != *now)
            rebuild_reason = "was rebuilt from " + std::to_string(kept->rows) +
                             " history rows (highest id " + std::to_string(kept->highest_id) +
                             ") while the history holds " + std::to_string(now->rows) +
                             " (highest id " + std::to_string(now->highest_id) + ")";
    }
    return {std::move(db), OpenedIndex{std::move(*index), std::move(rebuild_reason)}};
}

void StateFilesOpening::start(Result<std::filesystem::path> app_data) {
    // The path is moved into the task, so the worker needs nothing from the caller after start
    // returns.
    opening_ = std::async(std::launch::async,
                          [app_data = std::move(app_data)] { return open_state_files(app_data); });
}

StateFiles StateFilesOpening::take(const Result<std::filesystem::path>& app_data) {
    // When start was called, the app_data passed here is ignored; get can be called only once, so
    // a second take finds the future invalid and opens the files again synchronously.
    if (!opening_.valid()) return open_state_files(app_data);
    return opening_.get();
}

Result<void> try_setup(AppHandle& app, const MainState& state, const SetupHooks& hooks) {
    (void)app.set_dark_theme();

    auto app_data = app.app_data_dir();
    // Either way this blocks until both files are opened or have failed.
    StateFiles files =
        hooks.state_files ? hooks.state_files->take(app_data) : open_state_files(app_data);
    // The poisoned-slot check comes before the database's own error, so a marked slot is reported
    // first.
    auto db_guard = state.db.lock();
    if (db_guard.failed()) return fail(std::string("database slot: ") + k_poisoned_lock_text);
    if (!files.db) return std::unexpected(std::move(files.db.error()));
    db_guard.value().emplace(std::move(*files.db));

    // Registering never fails; its accelerator is used for the tray title even when registration
    // did not succeed.
    std::string accelerator = register_shortcut(app, hooks.on_shortcut_pressed);
    if (auto titled =
            app.set_tray_item_title(k_rename_selected_item, rename_selected_title(accelerator));
        !titled)
        return fail("failed to set the tray title: " + titled.error().report());

    // The index error is reported only once the database slot is filled and the tray title is set.
    if (!files.index) return std::unexpected(std::move(files.index.error()));
    auto index_guard = state.index.lock();
    if (index_guard.failed()) return fail(std::string("index slot: ") + k_poisoned_lock_text);
    index_guard.value().emplace(std::move(files.index->index));

    auto schema_guard = state.schema.lock();
    if (schema_guard.failed())
        return fail(std::string("schema config slot: ") + k_poisoned_lock_text);
    schema_guard.value().emplace(build_schema());

    // The watcher is started only when both hooks are set and the preference check returns true.
    if (hooks.watch_preference_exists && hooks.start_watcher && hooks.watch_preference_exists(app))
        hooks.start_watcher(state, app);

    // The reason is moved out, so files.index holds no reason after this call.
    if (hooks.recover_index) hooks.recover_index(state, std::move(files.index->rebuild_reason));

    if (!app.has_window(k_main_window)) return fail("window \"main\" not found");
    app.set_transparent_title_bar(k_main_window, true);
    // The guards release slot 3, slot 2 and slot 1, in that order.
    return {};
}

void setup(AppHandle& app, const MainState& state, const SetupHooks& hooks) {
    // Exits with status 1 after writing the report to standard error.
    if (auto done = try_setup(app, state, hooks); !done) {
        std::cerr << "start-up failed: " << done.error().report() << std::endl;
        std::exit(1);
    }
}

}  // namespace quillory
