/*
 * Checks that killing a process partway through recording renames into the history, or partway
 * through rebuilding the search index, leaves the files either as they were before or as a
 * finished run leaves them. The fixture builds an app data folder once in a child process, and
 * every run works on a fresh recursive copy of it. kill_at_every_step kills a child at its first
 * hook call, then its second, and so on until the work ends by itself. kill_at_random_moments
 * instead repeats the work in a child and sends SIGKILL after a random wait. After each run,
 * history_paths and index_paths reopen the copy and read back the stored full paths, which the
 * checks compare with the state before and the state after.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/history_db.hpp"
#include "core/history_statements.hpp"
#include "core/index_rebuild.hpp"
#include "core/index_schema.hpp"
#include "core/search_index.hpp"
#include "rename/rename_recording.hpp"
#include "support/child_process_kill.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

using namespace quillory::testing;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Rounds in each random-kill test; each round copies the folder and starts its own child.
constexpr int k_random_kills = 100;
// Upper bound of the uniform wait between the child's first finished round and SIGKILL.
constexpr auto k_longest_wait_before_kill = std::chrono::microseconds(20'000);

// Unwraps a Result or throws with `what` prefixed to its error report; for Result<void> the if
// constexpr keeps the return out, so it only checks.
template <class T>
T value_or_throw(Result<T> result, const char* what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().report());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The history and the index of an app data folder, opened as start-up opens
// them (a rebuild cut off by a kill is rolled back here).
MainState open_state(const fs::path& app_data) {
    MainState state;
    state.db.lock().value().emplace(
        value_or_throw(HistoryDb::open(app_data / "db_quillory"), "open history"));
    state.index.lock().value().emplace(
        value_or_throw(SearchIndex::open(app_data / "search_index"), "open index"));
    state.schema.lock().value().emplace(build_schema());
    return state;
}

// A rename from `from` to `to`, with the names taken from the last path component, for example
// "/p/file0.png" gives "file0.png", and one keyword so that rows carry a non-empty list.
RenameResponse renamed(const std::string& from, const std::string& to) {
    RenameResponse result;
    result.file_name = fs::path(from).filename().string();
    result.new_file_name = fs::path(to).filename().string();
    result.old_file_full_path = from;
    result.new_file_full_path = to;
    result.keywords = std::vector<std::string>{"kept"};
    return result;
}

// For prefix "file" and count 3: /before/file0.png to /p/file0.png, through file2.png.
std::vector<RenameResponse> renamed_files(const std::string& prefix, int count) {
    std::vector<RenameResponse> results;
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i) + ".png";
        results.push_back(renamed("/before/" + name, "/p/" + name));
    }
    return results;
}

// Column 6 of every history row is the value compared with the new paths such as "/p/file0.png"; a
// null is read as "<null>", and sorting keeps row order out of the comparisons.
Paths history_paths(const fs::path& app_data) {
    auto db = value_or_throw(HistoryDb::open(app_data / "db_quillory"), "open history");
    auto table = value_or_throw(db.execute(k_full_read_statement), "read history");
    Paths paths;
    for (std::size_t r = 0; r < table.row_count(); ++r)
        paths.push_back(table.text(r, 6)->value_or("<null>"));
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The full paths of the documents, in address order.
Paths index_paths(const fs::path& app_data) {
    auto index = value_or_throw(SearchIndex::open(app_data / "search_index"), "open index");
    auto reader = value_or_throw(index.reader(), "reader");
    // Addresses are walked from 1 up to the highest; an address with no document adds nothing.
    const auto highest = value_or_throw(reader.max_address(), "highest address");
    const FieldHandle path_field = build_schema().new_file_name_full_path;
    // Left unsorted, so a check can tell the last complete index, in its exact address order, from
    // a rebuilt one.
    Paths paths;
    for (std::int64_t address = 1; address <= highest; ++address)
        if (auto document = reader.document(address))
            paths.push_back(document->values[path_field].value_or("<none>"));
    return paths;
}

// A sorted copy with one more path, used for the index as it should be once every history row is
// in it.
Paths with(Paths paths, const std::string& path) {
    paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// An app data folder as a first run leaves it; every case copies it afresh.
class KillSafety : public ::testing::Test {
protected:
    TempDir dir;
    // Built by make_original; tests also read it directly for the state before any run.
    fs::path original = dir / "original";
    // Makes each copy's folder name unique: run1, run2 and so on.
    int round = 0;

    // History rows for `recorded` files; the index rebuilt from the first
    // `indexed` of them, so the last complete index differs from the history.
    void make_original(int recorded, int indexed) {
        // The index folder must exist before the child calls SearchIndex::create on it.
        fs::create_directories(original / "search_index");
        // The setup runs in a child process; only its exit status comes back, and it must be 0.
        auto status = run_in_child([&] {
            MainState state;
            state.db.lock().value().emplace(
                value_or_throw(HistoryDb::open(original / "db_quillory"), "create history"));
            state.index.lock().value().emplace(value_or_throw(
                SearchIndex::create(original / "search_index", build_schema().schema), "create"));
            state.schema.lock().value().emplace(build_schema());
            auto files = renamed_files("file", recorded);
            // For make_original(5, 4): file0 to file3 are recorded and indexed, then file4 is
            // recorded in the history only.
            const std::vector<RenameResponse> first(files.begin(), files.begin() + indexed);
            value_or_throw(record_results(state, first), "record");
            value_or_throw(update_index(state), "index");
            const std::vector<RenameResponse> rest(files.begin() + indexed, files.end());
            value_or_throw(record_results(state, rest), "record the rest");
        });
        ASSERT_EQ(status, 0);
    }

    fs::path fresh_copy() {
        // The counter is incremented before use, so the first copy is run1.
        const fs::path copy = dir / ("run" + std::to_string(++round));
        fs::copy(original, copy, fs::copy_options::recursive);
        return copy;
    }

    // Runs work on a fresh copy in a child killed at its first step, then at
    // its second, and so on until it ends by itself; `check` sees each copy
    // with whether the child was killed. Gives the number of steps.
    int kill_at_every_step(const std::function<void(const MainState&, const StepHook&)>& work,
                           const std::function<void(const fs::path&, bool killed)>& check) {
        // Calls are counted from 1; if the work is still killed at call 99, the loop gives up and
        // the test fails.
        for (int call = 1; call < 100; ++call) {
            SCOPED_TRACE("killed at step " + std::to_string(call));
            const fs::path app_data = fresh_copy();
            const int status =
                run_in_child([&] { work(open_state(app_data), kill_at_call(call)); });
            // A child that was not killed must have exited with status 0.
            const bool killed = killed_by_sigkill(status);
            if (!killed) {
                EXPECT_EQ(status, 0);
            }
            check(app_data, killed);
            // Example: work with five hook calls is killed at calls 1 to 5, runs to its end at
            // call 6, and 5 is returned.
            if (!killed) return call - 1;
        }
        ADD_FAILURE() << "the work never got to its end";
        return 0;
    }
};

TEST_F(KillSafety, ARenameKilledBetweenAnyTwoStatementsKeepsTheFilesRow) {
    // Three files, all of them recorded and indexed.
    make_original(3, 3);
    const Paths before = history_paths(original);
    Paths after = before;
    // The expected history once file0's row has been replaced by the zz row, sorted like
    // history_paths output.
    std::replace(after.begin(), after.end(), std::string("/p/file0.png"), std::string("/p/zz.png"));
    std::sort(after.begin(), after.end());

    const int steps = kill_at_every_step(
        [](const MainState& state, const StepHook& hook) {
            (void)record_results(state, {renamed("/p/file0.png", "/p/zz.png")}, hook);
        },
        [&](const fs::path& app_data, bool killed) {
            const Paths history = history_paths(app_data);
            if (killed) {
                // A kill may leave either whole state, but never one without file0's row and
                // without a zz row, nor one with both.
                EXPECT_TRUE(history == before || history == after);
            } else {
                EXPECT_EQ(history, after);
            }
        });
    EXPECT_EQ(steps, 5);  // both schema statements, the delete, the insert, the commit
}

TEST_F(KillSafety, ARebuildKilledAtAnyStepLeavesTheLastCompleteIndex) {
    // Five history rows, with the index built from the first four.
    make_original(5, 4);
    const Paths last_complete = index_paths(original);
    ASSERT_EQ(last_complete.size(), 4u);
    // The sorted set of all five paths that a finished rebuild must hold.
    const Paths whole = with(last_complete, "/p/file4.png");

    struct Rebuild {
        const char* name;
        std::function<void(const MainState&, const StepHook&)> run;
    };
    // Both rebuild routes go through the same kill-at-every-step check.
    const std::vector<Rebuild> rebuilds = {
        {"after a rename run",
         [](const MainState& state, const StepHook& hook) { (void)update_index(state, hook); }},
        {"in the background",
         [](const MainState& state, const StepHook& hook) {
             (void)rebuild_index_beside(state, hook);
         }},
    };
    for (const auto& rebuild : rebuilds) {
        SCOPED_TRACE(rebuild.name);
        const int steps =
            kill_at_every_step(rebuild.run, [&](const fs::path& app_data, bool killed) {
                const Paths indexed = index_paths(app_data);
                Paths sorted = indexed;
                std::sort(sorted.begin(), sorted.end());
                if (killed) {
                    // A killed rebuild passes only as the old index in its exact order or as a
                    // complete new one in any order; the size of anything else is printed.
                    EXPECT_TRUE(indexed == last_complete || sorted == whole)
                        << indexed.size() << " documents";
                } else {
                    EXPECT_EQ(sorted, whole);
                }
            });
        EXPECT_GE(steps, 7);  // the clearing, five documents, the commit
    }
}

// A child that repeats work until it is killed, killed from outside at a
// random moment once it has done the work once. Gives how many of the rounds
// left the files in a state that `sound` refuses.
int kill_at_random_moments(const std::function<void(const MainState&, int)>& work,
                           const std::function<bool(const fs::path&)>& sound,
                           const std::function<fs::path()>& fresh_copy) {
    // A fixed seed makes the sequence of waits the same on every run.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<long> wait(0, k_longest_wait_before_kill.count());
    int unsound = 0;
    for (int round = 0; round < k_random_kills; ++round) {
        const fs::path app_data = fresh_copy();
        // The child writes one byte after its first finished round, and the parent blocks reading
        // it, so the kill never lands before the work has been done once.
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe");
        // The child loops forever; only the kill ends it.
        const pid_t child = start_child([&] {
            ::close(ready[0]);
            auto state = open_state(app_data);
            for (int i = 0;; ++i) {
                work(state, i);
                if (i == 0) {
                    const char byte = 1;
                    (void)!::write(ready[1], &byte, 1);
                }
            }
        });
        ::close(ready[1]);
        // The parent closed its write end first, so if the child dies before writing, read returns
        // at end of file instead of blocking.
        char byte = 0;
        (void)!::read(ready[0], &byte, 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(wait(random)));
        ::kill(child, SIGKILL);
        // The child is reaped before its copy is checked.
        wait_for_child(child);
        if (!sound(app_data)) ++unsound;
    }
    return unsound;
}

TEST_F(KillSafety, RenamesKilledAtRandomMomentsLoseNoRow) {
    make_original(3, 3);
    const Paths before = history_paths(original);
    Paths after = before;
    std::replace(after.begin(), after.end(), std::string("/p/file0.png"), std::string("/p/zz.png"));
    std::sort(after.begin(), after.end());
    // The same file renamed back and forth: each recording replaces its row.
    const int lost = kill_at_random_moments(
        [](const MainState& state, int i) {
            // Even rounds rename file0 to zz and odd rounds rename it back, so every finished
            // round leaves either the state before or the state after.
            const auto result = i % 2 == 0 ? renamed("/p/file0.png", "/p/zz.png")
                                           : renamed("/p/zz.png", "/p/file0.png");
            (void)record_results(state, {result});
        },
        [&](const fs::path& app_data) {
            const Paths history = history_paths(app_data);
            return history == before || history == after;
        },
        [this] { return fresh_copy(); });
    std::cout << k_random_kills << " kills during recording: " << lost << " lost a row\n";
    EXPECT_EQ(lost, 0);
}

TEST_F(KillSafety, RebuildsKilledAtRandomMomentsLeaveACompleteIndex) {
    // 300 rows with 299 indexed, so each rebuild writes 300 documents and gives the kill a wide
    // window.
    make_original(300, 299);
    const Paths last_complete = index_paths(original);
    const Paths whole = with(last_complete, "/p/file299.png");
    const int broken =
        kill_at_random_moments([](const MainState& state, int) { (void)update_index(state); },
                               [&](const fs::path& app_data) {
                                   Paths indexed = index_paths(app_data);
                                   // A sorted list of the 299 old paths cannot equal the 300 in
                                   // `whole`, so the old index is accepted only when it matches
                                   // exactly.
                                   if (indexed == last_complete) return true;
                                   std::sort(indexed.begin(), indexed.end());
                                   return indexed == whole;
                               },
                               [this] { return fresh_copy(); });
    std::cout << k_random_kills << " kills during rebuilds: " << broken
              << " left an index other than the last complete one\n";
    EXPECT_EQ(broken, 0);
}

}  // namespace
}  // namespace quillory
