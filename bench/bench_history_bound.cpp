// The recent list and a search over ten history rows at the bound of the service's
// answer (each text field 1 MiB), beside the same commands over ten ordinary rows in
// the same run. The counters: ms (median), vs_ordinary (our median divided by the
// ordinary rows'), within_50ms (1 when the median is at most 50 ms).
//
// Run: build/bench/bench_history_bound
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/history_commands.hpp"
#include "core/history_db.hpp"
#include "core/history_statements.hpp"
#include "core/index_schema.hpp"
#include "core/search_command.hpp"
#include "core/search_index.hpp"
#include "rename/rename_recording.hpp"
#include "rename/service_request.hpp"
#include "side_by_side.hpp"

namespace quillory {
namespace {

// Words of a screenshot's text, repeated to `bytes`.
std::string text_of(std::size_t bytes, int row) {
    static const std::string k_words =
        "invoice total due march office supplies paper pens stapler northwind traders ";
    std::string out = "row" + std::to_string(row) + " ";
    while (out.size() + k_words.size() <= bytes) out += k_words;
    return out;
}

// A history of ten rows whose text fields each hold field_bytes, and its index.
struct History {
    std::filesystem::path dir;
    MainState state;

    explicit History(std::size_t field_bytes) {
        char name[] = "/tmp/bench_history_bound-XXXXXX";
        dir = mkdtemp(name);
        auto db = HistoryDb::open(dir / "db_quillory");
        if (!db || !db->execute(k_create_table_statement) ||
            !db->execute(k_create_sequence_statement))
            std::abort();
        state.db.lock().value().emplace(std::move(*db));
        state.index.lock().value().emplace(
            std::move(*SearchIndex::create(dir / "search_index", build_schema().schema)));
        state.schema.lock().value().emplace(build_schema());
        std::vector<RenameResponse> rows;
        for (int i = 0; i < 10; ++i) {
            RenameResponse row;
            row.file_name = "Screenshot " + std::to_string(i) + ".png";
            row.new_file_name = "invoice_" + std::to_string(i) + ".png";
            row.old_file_full_path = "/home/user/Desktop/" + row.file_name;
            row.new_file_full_path = "/home/user/Desktop/" + row.new_file_name;
            row.ocr_texts = std::vector<std::string>{text_of(field_bytes, i)};
            row.image_understanding = text_of(field_bytes, i);
            row.keywords = std::vector<std::string>{text_of(field_bytes, i)};
            if (!check_answer_field_sizes(row)) std::abort();  // rows the service may give
            rows.push_back(std::move(row));
        }
        if (!record_results(state, rows) || !update_index(state)) std::abort();
    }
    ~History() {
        state.db.lock().value().reset();
        state.index.lock().value().reset();
        std::filesystem::remove_all(dir);
    }
};

void side_by_side(benchmark::State& state, const std::function<bool(History&)>& command) {
    History bound(k_max_answer_field_bytes);
    History ordinary(600);
    bench::Timings ours, baseline;
    for (auto _ : state) {
        if (!baseline.measure([&] { return command(ordinary); }) ||
            !ours.measure([&] { return command(bound); }))
            state.SkipWithError("command failed");
    }
    const double ms = ours.median_wall() * 1e3;
    state.counters["ms"] = ms;
    state.counters["vs_ordinary"] = ours.wall_ratio(baseline);
    state.counters["within_50ms"] = ms <= 50.0 ? 1 : 0;
}

void BM_RecentList(benchmark::State& state) {
    side_by_side(state,
                 [](History& h) { return get_recently_renamed_images(h.state.db).has_value(); });
}

void BM_Search(benchmark::State& state) {
    side_by_side(state, [](History& h) {
        return search_index(h.state.index, h.state.schema, "invoice").has_value();
    });
}

BENCHMARK(BM_RecentList)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillory

BENCHMARK_MAIN();
