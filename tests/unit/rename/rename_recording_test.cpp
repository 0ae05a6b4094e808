/*
 * Exercises the rename run from the side of what it records: the history table, the rebuilt search
 * index, the events and tray titles the shell sees, and the files a killed run leaves for the next
 * start. The Recording fixture fills a MainState over the fixture's app data and offers readers
 * for the table (rows), the index (indexed_paths) and search. Tests drive either the whole run
 * through rename with a fake naming service, or record_results and update_index directly. The
 * recorded results are checked against the table and index afterwards. QueueFileWatchingHandle
 * adds a snapshot of queue.json to every record, so a test can see when that file was written
 * relative to what was published.
 */
#include "rename/rename_recording.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "core/history_statements.hpp"
#include "core/index_schema.hpp"
#include "core/search_command.hpp"
#include "core/search_index.hpp"
#include "rename/left_queue.hpp"
#include "rename/queue_state.hpp"
#include "rename/rename_run.hpp"
#include "run_fixture.hpp"
#include "support/filled_main_state.hpp"
#include "support/index_documents.hpp"

namespace quillory {
namespace {

using namespace quillory::testing;
namespace fs = std::filesystem;
using Answer = FakeNamingService::Answer;
using Kind = RecordingAppHandle::Record::Kind;

// A recorder that also notes what queue.json held at each event and title.
class QueueFileWatchingHandle : public RecordingAppHandle {
public:
    using RecordingAppHandle::RecordingAppHandle;
    // One entry per emitted event or tray title, in the same order as records(): the bytes of
    // queue.json at that moment, or nullopt when the file did not exist.
    std::vector<std::optional<std::string>> queue_file_states;

    // Forwards to the recorder first and snapshots afterwards, so the snapshot sees the file as it
    // stood once the event was recorded; the forwarded result is returned unchanged.
    Result<void> emit(std::string_view event, const Json& payload) override {
        auto sent = RecordingAppHandle::emit(event, payload);
        note();
        return sent;
    }
    // Same order as emit: record the title, then snapshot queue.json, keeping queue_file_states
    // aligned one-to-one with records().
    Result<void> set_tray_item_title(std::string_view item, std::string_view title) override {
        auto set = RecordingAppHandle::set_tray_item_title(item, title);
        note();
        return set;
    }

private:
    // Reads queue.json from the handle's app data directory; the existence check comes first so a
    // missing file is stored as nullopt instead of failing the read.
    void note() {
        const auto file = *app_data_dir() / "queue.json";
        queue_file_states.push_back(std::filesystem::exists(file) ? std::optional(read_bytes(file))
                                                                  : std::nullopt);
    }
};

// One history row as rows_of reads it: the integer id, then the seven text columns in the order of
// the full read statement.
struct Row {
    std::int64_t id;
    std::string old_file_name, new_file_name, ocr_texts, image_understanding, keywords, full_path,
        created_at;
};

// Fixture whose MainState is filled over the RunFixture's app data, so the run under test, the
// history readers and the index readers all share one database, index and schema.
class Recording : public RunFixture {
protected:
    MainState state;

    // A failed fill stops the test here, since every test relies on the database, index and schema
    // being set up.
    void SetUp() override {
        RunFixture::SetUp();
        auto filled = fill_main_state(state, app_data);
        ASSERT_TRUE(filled) << filled.error().report();
    }

    // Builds the queue from the same paths, so each path gets its entry in the given order before
    // the run starts.
    Result<void> rename(const std::vector<std::string>& paths, AppHandle& handle) {
        return rename_images_and_update_db_and_index(paths, queue_for(paths), state, handle);
    }

    std::vector<Row> rows() { return rows_of(state); }
    // Static so a second MainState, such as the one-at-a-time copy, can be read the same way as
    // the fixture's own.
    static std::vector<Row> rows_of(const MainState& state) {
        auto guard = state.db.lock();
        std::vector<Row> out;
        auto exists = guard.get()->execute(k_table_exists_statement);
        // A missing table reads as no rows, which is what tests that record nothing expect to see.
        if (!exists || *exists->integer(0, 0) == 0) return out;
        auto table = guard.get()->execute(k_full_read_statement);
        EXPECT_TRUE(table) << table.error().report();
        if (!table) return out;
        for (std::size_t r = 0; r < table->row_count(); ++r) {
            // Column 0 is the id; the seven strings start empty and are filled from columns 1 to 7
            // below.
            Row row{**table->integer(r, 0), {}, {}, {}, {}, {}, {}, {}};
            std::string* texts[] = {&row.old_file_name,       &row.new_file_name, &row.ocr_texts,
                                    &row.image_understanding, &row.keywords,      &row.full_path,
                                    &row.created_at};
            // A NULL text column reads as "<null>", so an absent value cannot be mistaken for an
            // empty string in comparisons.
            for (std::size_t c = 0; c < 7; ++c)
                *texts[c] = table->text(r, c + 1)->value_or("<null>");
            out.push_back(std::move(row));
        }
        return out;
    }

    // The new full paths of the index's documents, in address order.
    std::vector<std::string> indexed_paths() {
        auto guard = state.index.lock();
        auto reader = guard.get()->reader();
        std::vector<std::string> out;
        const SchemaConfig config = build_schema();
        for (std::int64_t a = 1; a <= *reader->max_address(); ++a)
            if (auto doc = reader->document(a))
                out.push_back(doc->values[config.new_file_name_full_path].value_or("<none>"));
        return out;
    }

    // A failed search is reported as a test failure and yields an empty Json, so index lookups
    // such as ["total_hits"] then compare unequal instead of crashing.
    Json search(std::string_view query) {
        auto answer = search_index(state.index, state.schema, query);
        EXPECT_TRUE(answer) << answer.error();
        return answer ? *answer : Json();
    }

    // n history rows "/p/new<i>.png" written in one statement, after the table exists.
    void add_rows(int n) {
        // Recording an empty list of results is the way this helper gets the table created before
        // inserting directly.
        ASSERT_TRUE(record_results(state, {}));
        auto guard = state.db.lock();
        // range(n) gives i = 0 to n - 1, so add_rows(3) writes /p/new0.png to /p/new2.png with ids
        // taken from the table's sequence; every row gets the same fixed created_at and the
        // understanding text "a picture of words number i".
        auto done = guard.get()->execute(
            "INSERT INTO renamed_files SELECT nextval('renamed_files_id_seq'), 'old' || i || "
            "'.png', "
            "'new' || i || '.png', '', 'a picture of words number ' || i, '', '/p/new' || i || "
            "'.png', "
            "'2024-01-01 00:00:00' FROM range(" +
            std::to_string(n) + ") t(i)");
        ASSERT_TRUE(done) << done.error().report();
    }

    // Puts one document at "/stale" that no history row has, so a test can tell whether a rebuild
    // replaced the index: the index still lists only "/stale" when it did not.
    void put_stale_document() {
        auto guard = state.index.lock();
        auto writer = guard.get()->writer();
        ASSERT_TRUE(
            writer &&
            writer->add_document(to_document({"stale.png", "s.png", "", "", "", "/stale"})) &&
            writer->commit());
    }

    // A run counts as completed only when a notification with exactly "Renaming completed" was
    // emitted.
    static bool completed(const RecordingAppHandle& handle) {
        for (const auto& n : handle.events_named("notification"))
            if (n == "Renaming completed") return true;
        return false;
    }
};

// Three images; the first gets a name, the second gets an error whose answer first writes
// stop_queue.txt, so the third is never asked for and only two requests reach the service.
TEST_F(Recording, WholeRunEndToEnd) {
    const auto a = add_image("IMG_1.png");
    const auto b = add_image("IMG_2.png");
    const auto c = add_image("IMG_3.png");
    service.answer_next(
        FakeNamingService::rename_answer("IMG_1.png", "Invoice March", {"Total", "42 EUR"},
                                         "An invoice for March", {"invoice", "march"}));
    Answer refused = FakeNamingService::error_answer(500, "Quota exceeded");
    refused.before_answer = [this] { write_app_file("stop_queue.txt", "stop"); };
    service.answer_next(refused);

    QueueFileWatchingHandle handle(app_data);
    handle.endpoint = service_endpoint();
    ASSERT_TRUE(rename({a, b, c}, handle));

    const std::string renamed = (files / "Invoice March.png").string();
    // Only IMG_1 is renamed; the file that failed and the one never reached keep their names.
    EXPECT_EQ(file_names(),
              (std::vector<std::string>{"IMG_2.png", "IMG_3.png", "Invoice March.png"}));
    EXPECT_EQ(service.service_requests().size(), 2u);

    // The history and the index.
    const auto history = rows();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].id, 1);
    EXPECT_EQ(history[0].old_file_name, "IMG_1.png");
    EXPECT_EQ(history[0].new_file_name, "Invoice March.png");
    // List fields are stored joined with ", ", so {"Total", "42 EUR"} becomes "Total, 42 EUR".
    EXPECT_EQ(history[0].ocr_texts, "Total, 42 EUR");
    EXPECT_EQ(history[0].image_understanding, "An invoice for March");
    EXPECT_EQ(history[0].keywords, "invoice, march");
    EXPECT_EQ(history[0].full_path, renamed);
    // created_at is only checked for its shape, since its value depends on when the test runs.
    EXPECT_TRUE(
        std::regex_match(history[0].created_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    const Json hits = search("invoice");
    EXPECT_EQ(hits["total_hits"], 1);
    EXPECT_EQ(hits["results"][0]["new_file_name_full_path"], renamed);
    // The error text of the failed entry is not indexed.
    EXPECT_EQ(search("quota")["total_hits"], 0);

    // Everything the shell saw, in order, with queue.json beside it.
    const auto records = handle.records();
    std::vector<std::string> seen;
    // Each queue event becomes a letter per entry, checked in order: R for success true, S for in
    // progress, F for success false, and - for an entry not yet touched; other events keep their
    // JSON payload and titles their text.
    for (const auto& r : records) {
        if (r.kind == Kind::event && r.name == "rename-selected-files") {
            std::string states;
            for (const auto& e : r.payload) {
                states += e["success"] == true              ? "R"
                          : e["rename_in_progress"] == true ? "S"
                          : e["success"] == false           ? "F"
                                                            : "-";
            }
            seen.push_back("queue " + states);
        } else if (r.kind == Kind::event) {
            seen.push_back(r.name + " " + r.payload.dump());
        } else {
            seen.push_back("title " + r.payload.get<std::string>());
        }
    }
    // The title stays at 1/3 after the failure and drops to 0/0 once the stop ends the run; the
    // empty "queue " is the cleared queue published after queue-cleared.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "queue S--",
                        "title Queue Progress: 0/3",
                        "queue R--",
                        "title Queue Progress: 1/3",
                        "queue RS-",
                        "title Queue Progress: 1/3",
                        "notification \"Quota exceeded\"",
                        "notification \"Quota exceeded\"",
                        "queue RF-",
                        "title Queue Progress: 1/3",
                        "title Queue Progress: 0/0",
                        "queue-cleared null",
                        "queue ",
                        "notification \"Renaming completed\"",
                        "reload-search-page null",
                    }));
    // queue.json: written behind the updates, so at each record it holds one of the
    // queues published before, never an older one than it held earlier; first written
    // by the first update and removed by the stop before "queue-cleared".
    const auto& states = handle.queue_file_states;
    // Holds only because the watching handle adds one snapshot per record, events and titles
    // alike.
    ASSERT_EQ(states.size(), records.size());
    // At the first published queue the file has not been written yet.
    EXPECT_FALSE(states[0]);
    std::optional<std::size_t> shown;  // the queue event whose queue the file held last
    for (std::size_t i = 1; i < records.size(); ++i) {
        SCOPED_TRACE(seen[i]);
        // From record 11, the queue-cleared event, onward the file must be gone.
        if (i > 10) {
            EXPECT_FALSE(states[i]);
            continue;
        }
        // A missing file is allowed only before any queue has been seen in it; once written, it
        // must stay until the clearing.
        if (!states[i]) {
            EXPECT_FALSE(shown) << "queue.json went away";
            continue;
        }
        std::optional<std::size_t> held;
        // The search starts at the queue held last, so the same queue may be held again but an
        // older one can never appear; the latest match wins when two published queues are equal.
        for (std::size_t j = shown.value_or(0); j < i; ++j) {
            if (seen[j].starts_with("queue ") && to_compact_json(records[j].payload) == *states[i])
                held = j;
        }
        ASSERT_TRUE(held) << "not a queue published since the one held before: " << *states[i];
        shown = held;
    }
    // Record 8 is the "queue RF-" event, the last queue published before the clearing.
    const Json last_queue = records[8].payload;
    EXPECT_EQ(last_queue[0]["new_file_name"], renamed);
    EXPECT_EQ(last_queue[1]["error"], "Quota exceeded");
    EXPECT_EQ(last_queue[2]["new_file_name"], "Yet to be renamed");
    // The stop file reads back empty once the run is over.
    EXPECT_EQ(app_file("stop_queue.txt"), "");
}

// One image whose only answer is an error: the progress title is set three times ending at 0/0,
// and with nothing renamed the table and the index are left as they were, stale document included.
TEST_F(Recording, RunWithoutRenamedFilesOnlyResetsTheTitle) {
    put_stale_document();
    const auto a = add_image("a.png");
    service.answer_next(FakeNamingService::error_answer(500, "no"));
    ASSERT_TRUE(rename({a}, app));
    EXPECT_EQ(app.tray_titles("progress").back(), "Queue Progress: 0/0");
    EXPECT_EQ(app.tray_titles("progress").size(), 3u);
    EXPECT_FALSE(completed(app));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(indexed_paths(), std::vector<std::string>{"/stale"});
}

// The first image is renamed but the extensionless README ends the run, so the title stays at 1/2
// and neither the table nor the index is touched.
TEST_F(Recording, RunEndedByAFailureRecordsNothing) {
    put_stale_document();
    const auto a = add_image("a.png");
    const auto readme = add_file("README", "no extension");
    service.answer_next(FakeNamingService::rename_answer("a.png", "Renamed"));
    ASSERT_TRUE(rename({a, readme}, app));
    EXPECT_EQ(file_names(), (std::vector<std::string>{"README", "Renamed.png"}));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(indexed_paths(), std::vector<std::string>{"/stale"});
    EXPECT_FALSE(completed(app));
    EXPECT_EQ(app.tray_titles("progress").back(), "Queue Progress: 1/2");
}

// Renaming the same file a second time replaces its row instead of adding one; the replacement
// gets id 2, the next id, instead of keeping 1, and the index holds only the newest path.
TEST_F(Recording, ASecondRenameOfTheSameFileReplacesItsRow) {
    const auto a = add_image("a.png");
    service.answer_next(FakeNamingService::rename_answer("a.png", "First"));
    ASSERT_TRUE(rename({a}, app));
    const std::string first = (files / "First.png").string();
    service.answer_next(FakeNamingService::rename_answer("First.png", "Second", {"one"}));
    ASSERT_TRUE(rename({first}, app));

    const auto history = rows();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].id, 2);
    EXPECT_EQ(history[0].old_file_name, "First.png");
    EXPECT_EQ(history[0].full_path, (files / "Second.png").string());
    EXPECT_EQ(history[0].ocr_texts, "one");
    EXPECT_EQ(indexed_paths(), std::vector<std::string>{(files / "Second.png").string()});
    // Each of the two completed runs asks the search page to reload once.
    EXPECT_EQ(app.events_named("reload-search-page").size(), 2u);
}

// An earlier row already owns Taken.png's full path, so recording a's result clashes with it; both
// files are still renamed on disk, but nothing of this run is recorded, not even b's result.
TEST_F(Recording, AUniquePathClashStopsTheRecordingButTheIndexIsRebuilt) {
    const std::string taken = (files / "Taken.png").string();
    RenameResponse earlier;
    earlier.file_name = "moved-away.png";
    earlier.new_file_name = "Taken.png";
    earlier.new_file_full_path = taken;
    ASSERT_TRUE(record_results(state, {earlier}));
    put_stale_document();

    const auto a = add_image("a.png");
    const auto b = add_image("b.png");
    service.answer_next(FakeNamingService::rename_answer("a.png", "Taken"));
    service.answer_next(FakeNamingService::rename_answer("b.png", "Other"));
    ASSERT_TRUE(rename({a, b}, app));

    EXPECT_EQ(file_names(), (std::vector<std::string>{"Other.png", "Taken.png"}));
    const auto history = rows();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].old_file_name, "moved-away.png");
    // The rebuild still runs after the failed recording and rebuilds from the table, so the stale
    // document is replaced by the one earlier row's path.
    EXPECT_EQ(indexed_paths(), std::vector<std::string>{taken});
    EXPECT_FALSE(completed(app));
    EXPECT_TRUE(app.events_named("reload-search-page").empty());
}

// Varies the optional fields by i: OCR texts are left out when i is a multiple of 3, the
// understanding when i is even and keywords when i is a multiple of 5, so i = 0 has none of them
// and i = 1 all three.
RenameResponse renamed_result(const std::string& old_path, const std::string& new_path, int i) {
    RenameResponse result;
    result.file_name = fs::path(old_path).filename().string();
    result.new_file_name = fs::path(new_path).filename().string();
    result.old_file_full_path = old_path;
    result.new_file_full_path = new_path;
    if (i % 3 != 0) result.ocr_texts = std::vector<std::string>{"text " + std::to_string(i), "b"};
    if (i % 2 != 0) result.image_understanding = "seen " + std::to_string(i);
    if (i % 5 != 0) result.keywords = std::vector<std::string>{"k" + std::to_string(i)};
    return result;
}

// What a run records at once is what recording its results one at a time
// gives: rows replaced, a file renamed twice in one run, a path given up and
// taken again, a row deleted by a later result, and more results than one
// batch of statements holds.
TEST_F(Recording, ARunsResultsAtOnceGiveTheRowsOfOneAtATime) {
    // Three rows already in both tables, at /p/a.png, /p/b.png and /p/d.png, for the run's first
    // results to replace.
    const std::vector<RenameResponse> earlier = {
        renamed_result("/p/x.png", "/p/a.png", 0),
        renamed_result("/p/y.png", "/p/b.png", 1),
        renamed_result("/p/w.png", "/p/d.png", 2),
    };
    std::vector<RenameResponse> run = {
        renamed_result("/p/a.png", "/p/a1.png", 3),   // replaces an earlier row
        renamed_result("/p/a1.png", "/p/a2.png", 4),  // and is renamed again
        renamed_result("/p/b.png", "/p/c.png", 5),
        renamed_result("/p/c.png", "/p/b.png", 6),  // back to the path it gave up
        renamed_result("/p/d.png", "/p/g.png", 7),
        renamed_result("/p/h.png", "/p/d.png", 8),  // takes the path freed just before
    };
    // 1100 results with paths not used elsewhere, enough to need more than one batch of
    // statements.
    for (int i = 0; i < 1100; ++i)
        run.push_back(renamed_result("/p/n" + std::to_string(i) + ".png",
                                     "/p/m" + std::to_string(i) + ".png", i));
    for (int i = 0; i < 6; ++i) {
        // Texts at the answer's bound: these make batches of their own.
        run.push_back(renamed_result("/p/big" + std::to_string(i) + ".png",
                                     "/p/large" + std::to_string(i) + ".png", i));
        // 3 << 20 is 3 MiB of understanding text per result.
        run.back().image_understanding = std::string(std::size_t{3} << 20, 'u');
    }
    // /p/large2.png was taken by a big result earlier in the same run, so this one replaces that
    // row.
    run.push_back(renamed_result("/p/large2.png", "/p/larger2.png", 11));
    // /p/m7.png was written by the long loop, so this replaces that row in the same run.
    run.push_back(renamed_result("/p/m7.png", "/p/last.png", 9));
    run.push_back(renamed_result("/p/a2.png", "/p/a3.png", 10));

    // A second MainState in its own directory, given the same earlier rows, records the run one
    // result per call, giving the rows the batched recording must match.
    MainState one_at_a_time;
    fs::create_directories(dir / "one-at-a-time");
    ASSERT_TRUE(fill_main_state(one_at_a_time, dir / "one-at-a-time"));
    ASSERT_TRUE(record_results(state, earlier));
    ASSERT_TRUE(record_results(one_at_a_time, earlier));
    ASSERT_TRUE(record_results(state, run));
    for (const auto& result : run) ASSERT_TRUE(record_results(one_at_a_time, {result}));

    // created_at differs between the two tables, so it is cleared; sorting by id lines the rows up
    // regardless of read order.
    auto without_times = [](std::vector<Row> table) {
        for (auto& row : table) row.created_at.clear();
        std::sort(table.begin(), table.end(), [](auto& a, auto& b) { return a.id < b.id; });
        return table;
    };
    const auto together = without_times(rows());
    const auto alone = without_times(rows_of(one_at_a_time));
    ASSERT_EQ(together.size(), alone.size());
    // After the first six results four rows remain (a2, b, g and d), plus 1100 from the loop and 6
    // big ones; the three replacing results at the end add none.
    ASSERT_EQ(together.size(), 1100u + 4u + 6u);
    for (std::size_t i = 0; i < together.size(); ++i) {
        SCOPED_TRACE(alone[i].full_path);
        EXPECT_EQ(together[i].id, alone[i].id);
        EXPECT_EQ(together[i].old_file_name, alone[i].old_file_name);
        EXPECT_EQ(together[i].new_file_name, alone[i].new_file_name);
        EXPECT_EQ(together[i].ocr_texts, alone[i].ocr_texts);
        EXPECT_EQ(together[i].image_understanding, alone[i].image_understanding);
        EXPECT_EQ(together[i].keywords, alone[i].keywords);
        EXPECT_EQ(together[i].full_path, alone[i].full_path);
    }
    // The ids follow the results' order.
    EXPECT_EQ(together.back().full_path, "/p/a3.png");
    EXPECT_EQ(together[together.size() - 2].full_path, "/p/last.png");
}

// A clash far into a long run: what comes before it stays recorded, in whatever
// batch it was, and nothing after it.
TEST_F(Recording, AClashFarIntoARunKeepsTheResultsBeforeIt) {
    // The run's result at i = 700 will target /p/taken.png, which this row already holds.
    ASSERT_TRUE(record_results(state, {renamed_result("/p/x.png", "/p/taken.png", 0)}));
    std::vector<RenameResponse> run;
    for (int i = 0; i < 900; ++i)
        run.push_back(
            renamed_result("/p/n" + std::to_string(i) + ".png",
                           i == 700 ? "/p/taken.png" : "/p/m" + std::to_string(i) + ".png", i));
    // The clash makes the whole call fail, yet the rows already written stay.
    EXPECT_FALSE(record_results(state, run));
    const auto history = rows();
    // 701 rows: the taken row plus results 0 to 699; result 700 and everything after it are left
    // out.
    ASSERT_EQ(history.size(), 701u);
    std::set<std::string> paths;
    for (const auto& row : history) paths.insert(row.full_path);
    EXPECT_TRUE(paths.contains("/p/m699.png"));
    EXPECT_FALSE(paths.contains("/p/m701.png"));
}

// The middle result has no full path; recording fails at it, keeping the first result and dropping
// the third.
TEST_F(Recording, AResultWithoutAFullPathStopsTheRecordingAtIt) {
    std::vector<RenameResponse> results(3);
    for (int i = 0; i < 3; ++i) {
        results[i].file_name = "old" + std::to_string(i) + ".png";
        results[i].new_file_name = "new" + std::to_string(i) + ".png";
        if (i != 1) results[i].new_file_full_path = "/p/new" + std::to_string(i) + ".png";
    }
    EXPECT_FALSE(record_results(state, results));
    const auto history = rows();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].full_path, "/p/new0.png");
}

// Four results sharing the new file name "n.png" but with distinct full paths; OCR texts take the
// lists in order and keywords in reverse, so each gets a two-item list, a one-item list, an empty
// list and no list.
TEST_F(Recording, RowsJoinListsAndTheIndexFollowsTheTablesOrder) {
    std::vector<RenameResponse> results(4);
    const std::vector<std::optional<std::vector<std::string>>> lists = {
        std::vector<std::string>{"a", "b"}, std::vector<std::string>{"only"},
        std::vector<std::string>{}, std::nullopt};
    for (int i = 0; i < 4; ++i) {
        results[i].file_name = "old" + std::to_string(i) + ".png";
        results[i].new_file_name = "n.png";
        results[i].new_file_full_path = "/q/" + std::to_string(i) + ".png";
        results[i].ocr_texts = lists[i];
        results[i].keywords = lists[3 - i];
    }
    ASSERT_TRUE(record_results(state, results));
    // 4 rows from above plus 496 here plus the run's one result gives the 501 rows checked below.
    add_rows(496);
    const auto a = add_image("a.png");
    service.answer_next(FakeNamingService::rename_answer("a.png", "Fresh"));
    ASSERT_TRUE(rename({a}, app));

    const auto history = rows();
    ASSERT_EQ(history.size(), 501u);
    // Both an empty list and a missing list are stored as an empty string.
    EXPECT_EQ(history[0].ocr_texts, "a, b");
    EXPECT_EQ(history[1].ocr_texts, "only");
    EXPECT_EQ(history[2].ocr_texts, "");
    EXPECT_EQ(history[3].ocr_texts, "");
    EXPECT_EQ(history[0].keywords, "");
    EXPECT_EQ(history[3].keywords, "a, b");
    EXPECT_EQ(history[3].image_understanding, "");
    std::vector<std::string> table_order;
    for (const auto& row : history) table_order.push_back(row.full_path);
    // The rebuilt index holds the documents in the table's read order, with the run's new file
    // last.
    EXPECT_EQ(indexed_paths(), table_order);
    EXPECT_EQ(indexed_paths().back(), (files / "Fresh.png").string());
    EXPECT_TRUE(completed(app));
}

// The fallback answer names every request "Named", so both runs get a rename regardless of order.
TEST_F(Recording, UnusableSlotsStopWithoutEventsAndReleaseTheirLocks) {
    const auto a = add_image("a.png");
    const auto b = add_image("b.png");
    service.set_fallback(FakeNamingService::rename_answer("x", "Named"));
    put_stale_document();

    // With the schema slot marked failed the run still records its row, but the rebuild that
    // follows cannot proceed.
    state.schema.lock().mark_failed();
    ASSERT_TRUE(rename({a}, app));
    EXPECT_EQ(rows().size(), 1u);  // recorded
    // Stopped at the schema: the clearing is never committed, and the new
    // index begun beside the old one is gone.
    EXPECT_EQ(indexed_paths(), std::vector<std::string>{"/stale"});
    // Only one entry remains in the search_index directory, so the index begun beside the old one
    // was removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app_data / "search_index"), {}), 1);
    EXPECT_FALSE(completed(app));

    // With the database slot emptied the second run cannot record and does not complete.
    state.db.lock().value().reset();
    ASSERT_TRUE(rename({b}, app));
    EXPECT_FALSE(completed(app));
    // All three locks are free again.
    auto db = state.db.lock();
    auto index = state.index.lock();
    auto schema = state.schema.lock();
}

// Ten rows to rebuild from, plus a stale document for the clearing to remove.
TEST_F(Recording, TheRebuildKeepsTheDatabaseUntilItsFinalCommit) {
    add_rows(10);
    put_stale_document();
    // Held in an optional so reset below releases the schema guard while the rebuild thread waits
    // for it.
    std::optional<Slot<SchemaConfig>::Guard> schema = state.schema.lock();
    std::atomic<bool> rebuilt = false, recorded = false;
    std::promise<void> cleared;
    std::jthread rebuild([&] {
        rebuilt = update_index(state, [&](std::string_view step) {
                      // The promise is fulfilled only by the "clear" step, letting the test wait
                      // for exactly that point in the rebuild.
                      if (step == "clear") cleared.set_value();
                  }).has_value();
    });

    // Once the index is cleared (in the writer's transaction) the rebuild holds
    // the database and the index and waits for the schema.
    ASSERT_EQ(cleared.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    RenameResponse late;
    late.file_name = "late.png";
    late.new_file_name = "late.png";
    late.new_file_full_path = "/late.png";
    // This recording needs the database, which the rebuild still holds, so it must block until the
    // rebuild's final commit.
    std::jthread recorder([&] { recorded = record_results(state, {late}).has_value(); });
    // 50 ms gives a recording that was not blocked time to finish, so a false flag afterwards
    // shows it was waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(recorded);  // no recording between the full read and the final commit

    schema.reset();
    rebuild.join();
    recorder.join();
    EXPECT_TRUE(rebuilt);
    EXPECT_TRUE(recorded);
    // The late row is recorded after the rebuild, so the index holds only the ten rows read before
    // it.
    EXPECT_EQ(indexed_paths().size(), 10u);
    EXPECT_EQ(rows().size(), 11u);
}

// Stderr is captured and thrown away so the reported emit failures do not clutter the test output.
TEST_F(Recording, AFailedFinalEventIsTheOnlyErrorGivenBack) {
    const auto a = add_image("a.png");
    service.answer_next(FakeNamingService::rename_answer("a.png", "Named"));
    // Emission fails from the start: the queue updates only report it, the final event ends the
    // run.
    app.fail_emit = true;
    ::testing::internal::CaptureStderr();
    auto result = rename({a}, app);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    // The row is still recorded: only the final event's failure ends the run with an error.
    EXPECT_EQ(result.error().message(), "emit failed");
    EXPECT_EQ(rows().size(), 1u);
}

// A rebuild beside the index (as after a damaged index) fills its new file
// holding no slot: the rebuild after a recording must leave that file alone.
TEST_F(Recording, TheRebuildAfterARecordingLeavesARebuildBesideAlone) {
    add_rows(3);
    // A file in the .rebuild directory that the rebuild below must not overwrite or remove.
    const auto other = app_data / "search_index" / ".rebuild" / "index.sqlite";
    std::filesystem::create_directories(other.parent_path());
    std::ofstream(other) << "being filled";
    // The rebuild still fills the live index from the three rows while the file beside it keeps
    // its content.
    ASSERT_TRUE(update_index(state));
    EXPECT_EQ(indexed_paths().size(), 3u);
    std::ifstream in(other);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "being filled");
}

TEST_F(Recording, ARebuildKilledHalfWayIsRepairedByTheNextOne) {
    // 3000 rows, so a rebuild takes long enough to be killed partway through.
    add_rows(3000);
    // The child opens its own handles; none of ours may cross the fork.
    state.db.lock().value().reset();
    state.index.lock().value().reset();

    // The child builds its own MainState over the same files and rebuilds in an endless loop, so
    // it ends only when killed and never returns into the test.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        MainState own;
        own.db.lock().value().emplace(std::move(*HistoryDb::open(app_data / "db_quillory")));
        own.index.lock().value().emplace(std::move(*SearchIndex::open(app_data / "search_index")));
        own.schema.lock().value().emplace(build_schema());
        for (;;) (void)update_index(own);
    }
    // After 300 ms the child is killed with SIGKILL, which it cannot catch, so it stops without
    // cleaning up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child must have ended by the signal, not by exiting on its own.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto db = HistoryDb::open(app_data / "db_quillory");
    ASSERT_TRUE(db) << db.error().report();
    state.db.lock().value().emplace(std::move(*db));
    auto index = SearchIndex::open(app_data / "search_index");
    // The kill may leave an index that no longer opens; a fresh index is then created with the
    // schema.
    if (!index) index = SearchIndex::create(app_data / "search_index", build_schema().schema);
    ASSERT_TRUE(index) << index.error().report();
    state.index.lock().value().emplace(std::move(*index));
    // One rebuild over the reopened files must give all 3000 documents back, down to the last row
    // written by add_rows.
    ASSERT_TRUE(update_index(state));
    EXPECT_EQ(indexed_paths().size(), 3000u);
    EXPECT_EQ(search("new2999")["total_hits"], 1);
}

// A run killed in its loop, after a rename but before queue.json was
// written: its journal holds the renamed entry (and maybe a line cut short),
// recorded at the next start, after which the journal goes.
TEST_F(Recording, TheJournalOfARunKilledInItsLoopIsRecordedAtTheNextStart) {
    const auto a = add_image("IMG_1.png");
    const auto b = add_image("IMG_2.png");
    service.answer_next(FakeNamingService::rename_answer("IMG_1.png", "Invoice March"));
    service.answer_next(FakeNamingService::error_answer(500, "Quota exceeded"));
    // A real run over two images: the first renamed, the second failed.
    auto queue = queue_for({a, b});
    ASSERT_TRUE(get_new_names_gpt({a, b}, queue, app));
    // Removing queue.json leaves the state of a run killed after the rename but before the queue
    // was written.
    fs::remove(app_data / "queue.json");
    const fs::path journal = app_data / "unrecorded-0badc0de.jsonl";
    // The journal holds both queue entries and a third line cut short; only the succeeded entry
    // should be recorded and the cut line must not stop the recording.
    write_bytes(journal, to_compact_json(to_json(queue[0])) + "\n" +
                             to_compact_json(to_json(queue[1])) + "\n{\"file_name\":\"/cut");

    auto recorded = record_left_queue(app, state);
    ASSERT_TRUE(recorded) << recorded.error().report();
    EXPECT_EQ(*recorded, 1u) << "only the succeeded entry";
    const auto history = rows();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].full_path, (files / "Invoice March.png").string());
    // Once its entries are recorded the journal is removed.
    EXPECT_FALSE(fs::exists(journal));
}

// Each line holds an answer's texts, up to the answer's bound: a journal of a
// few such files is larger than queue.json may be, and every one is recorded.
TEST_F(Recording, AJournalOfAnswersAtTheBoundIsRecordedWhole) {
    const auto a = add_image("IMG_1.png");
    service.answer_next(FakeNamingService::rename_answer("IMG_1.png", "Invoice"));
    auto queue = queue_for({a});
    ASSERT_TRUE(get_new_names_gpt({a}, queue, app));
    // Only the journal is left, as a run killed in its loop leaves it.
    fs::remove(app_data / "queue.json");
    fs::remove(app_data / "unrecorded.json");
    // Every text field of each entry is filled to k_max_answer_field_bytes.
    const std::string text(k_max_answer_field_bytes, 'x');
    std::string lines;
    constexpr int k_files = 8;  // 24 MiB of texts
    for (int i = 0; i < k_files; ++i) {
        RenameResponse entry = queue[0];
        entry.new_file_name = (files / ("Invoice " + std::to_string(i) + ".png")).string();
        entry.ocr_texts = std::vector<std::string>{text};
        entry.image_understanding = text;
        entry.keywords = std::vector<std::string>{text};
        lines += to_compact_json(to_json(entry)) + "\n";
    }
    const fs::path journal = app_data / "unrecorded-0badc0de.jsonl";
    write_bytes(journal, lines);

    auto recorded = record_left_queue(app, state);
    ASSERT_TRUE(recorded) << recorded.error().report();
    // Each of the eight lines becomes a row, though the journal together is larger than queue.json
    // may be.
    EXPECT_EQ(*recorded, static_cast<std::size_t>(k_files));
    EXPECT_EQ(rows().size(), static_cast<std::size_t>(k_files));
    EXPECT_FALSE(fs::exists(journal));
}

// A run whose loop ended but that was killed before it recorded: what it left
// (queue.json with a failed entry, or unrecorded.json once every entry
// succeeded) is recorded at the next start as the run would have, once.
TEST_F(Recording, WhatAKilledRunLeftIsRecordedAtTheNextStartOnce) {
    for (bool second_fails : {true, false}) {
        SCOPED_TRACE(second_fails ? "queue.json left" : "unrecorded.json left");
        // Each pass starts from a fresh state: the database and its WAL are deleted, the state
        // refilled and the image directory emptied.
        state = MainState{};
        for (const char* name : {"db_quillory", "db_quillory.wal"}) fs::remove(app_data / name);
        auto refilled = fill_main_state(state, app_data);
        ASSERT_TRUE(refilled) << refilled.error().report();
        for (const auto& entry : fs::directory_iterator(files)) fs::remove(entry.path());
        const auto a = add_image("IMG_1.png");
        const auto b = add_image("IMG_2.png");
        service.answer_next(
            FakeNamingService::rename_answer("IMG_1.png", "Invoice March", {"Total", "42 EUR"},
                                             "An invoice for March", {"invoice", "march"}));
        // With the second answer failing, the run leaves queue.json; with both succeeding it
        // leaves unrecorded.json instead.
        service.answer_next(second_fails
                                ? FakeNamingService::error_answer(500, "Quota exceeded")
                                : FakeNamingService::rename_answer("IMG_2.png", "Receipt"));
        auto queue = queue_for({a, b});
        ASSERT_TRUE(get_new_names_gpt({a, b}, queue, app));
        EXPECT_EQ(fs::exists(app_data / "queue.json"), second_fails);
        EXPECT_EQ(fs::exists(app_data / "unrecorded.json"), !second_fails);

        auto recorded = record_left_queue(app, state);
        ASSERT_TRUE(recorded) << recorded.error().report();
        // Only succeeded entries are recorded: one when the second failed, two when both
        // succeeded.
        EXPECT_EQ(*recorded, second_fails ? 1u : 2u);
        const auto history = rows();
        ASSERT_EQ(history.size(), *recorded);
        EXPECT_EQ(history[0].old_file_name, "IMG_1.png");
        EXPECT_EQ(history[0].new_file_name, "Invoice March.png");
        EXPECT_EQ(history[0].ocr_texts, "Total, 42 EUR");
        EXPECT_EQ(history[0].image_understanding, "An invoice for March");
        EXPECT_EQ(history[0].keywords, "invoice, march");
        EXPECT_EQ(history[0].full_path, (files / "Invoice March.png").string());
        // unrecorded.json is removed after recording in both cases.
        EXPECT_FALSE(fs::exists(app_data / "unrecorded.json"));
        if (second_fails) {
            auto left = queue_from_json_text(read_bytes(app_data / "queue.json"));
            ASSERT_TRUE(left);
            // The queue.json left behind has no entry still marked as in progress.
            for (const auto& entry : *left) EXPECT_FALSE(entry.rename_in_progress.value_or(false));
        }
        // Another start finds them recorded and leaves them alone.
        auto again = record_left_queue(app, state);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, 0u);
        EXPECT_EQ(rows().size(), history.size());
    }
}

}  // namespace
}  // namespace quillory
