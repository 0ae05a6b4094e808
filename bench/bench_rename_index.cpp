// The index rebuild from the whole history, at 10,000 and 100,000 rows; its
// time must grow linearly with the rows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "core/history_db.hpp"
#include "core/history_statements.hpp"
#include "core/index_schema.hpp"
#include "core/search_index.hpp"
#include "rename/rename_recording.hpp"

namespace {

using namespace quillory;

// History rows of realistic length: names, about eighty words of text, keywords.
constexpr const char* k_fill_rows =
    "INSERT INTO renamed_files SELECT nextval('renamed_files_id_seq'), "
    "'Screenshot 2024-03-14 at 10.21.' || i || '.png', 'invoice_acme_march_' || i || '.png', "
    "'ACME Office Supplies Ltd. Invoice number ' || i || ' issued on 14 March 2024 to Northwind "
    "Traders, 12 Harbour Street, Bristol. Description quantity unit price recycled paper A4 ten "
    "boxes, blue ballpoint pens fifty, stapler heavy duty two, desk organiser bamboo three. "
    "Subtotal 412.50 EUR, VAT 82.50 EUR, total due 495.00 EUR within thirty days.', "
    "'A scanned invoice from an office supplies company listing paper, pens and a stapler.', "
    "'invoice, office supplies, acme, march 2024, accounting', "
    "'/home/user/Desktop/invoice_acme_march_' || i || '.png', '2024-03-14 10:21:09' FROM range(";

// Fills a history with state.range(0) rows using a single INSERT … SELECT. It then times
// update_index, which rebuilds the search index from every row, once per iteration.
void BM_UpdateIndex(benchmark::State& state) {
    char name[] = "/tmp/bench_rename_index-XXXXXX";
    const std::filesystem::path dir = mkdtemp(name);
    MainState main;
    {
        auto db = HistoryDb::open(dir / "db_quillory");
        // The sequence must exist before the fill statement runs, because the fill calls nextval
        // on it for each id. The row count completes the statement: with 10,000 it ends "FROM
        // range(10000) t(i)", which gives one row for each i.
        if (!db || !db->execute(k_create_table_statement) ||
            !db->execute(k_create_sequence_statement) ||
            !db->execute(std::string(k_fill_rows) + std::to_string(state.range(0)) + ") t(i)")) {
            // The benchmark returns here before any slot of main is set, so the timed loop never
            // runs against an empty history.
            state.SkipWithError("history not filled");
            return;
        }
        main.db.lock().value().emplace(std::move(*db));
        main.index.lock().value().emplace(
            std::move(*SearchIndex::create(dir / "search_index", build_schema().schema)));
        main.schema.lock().value().emplace(build_schema());
    }
    for (auto _ : state) {
        if (!update_index(main)) state.SkipWithError("rebuild failed");
    }
    // Items are rows rebuilt. With 3 iterations at 10,000 rows that makes 30,000 items. If the
    // rebuild grows linearly, items per second stays about the same at 100,000 rows.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // The database and the index are destroyed before remove_all deletes the directory that holds
    // their files.
    main.db.lock().value().reset();
    main.index.lock().value().reset();
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_UpdateIndex)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
