// Highlighting of one search hit: five texts of a typical history row.
#include <benchmark/benchmark.h>

#include <string>

#include "core/highlight.hpp"

namespace {

using namespace quillory;

// Builds one history row with every text field the highlighter reads filled: a long file name, a
// screenshot name, about eighty words of OCR text (with the non-ASCII "Café"), a description,
// keywords, a full path and a creation time.
StoredDocument realistic_document(const SchemaConfig& config) {
    StoredDocument document;
    document.values[config.new_file_name_path] = "invoice_acme_march_2024_office_supplies.pdf";
    document.values[config.old_file_name_path] = "Screenshot 2024-03-14 at 10.21.07.png";
    document.values[config.ocr_texts] =
        "ACME Office Supplies Ltd. Invoice number 2024-0317 issued on 14 March 2024 to "
        "Northwind Traders, 12 Harbour Street, Bristol. Description quantity unit price: "
        "recycled paper A4 ten boxes, blue ballpoint pens fifty, stapler heavy duty two, "
        "desk organiser bamboo three. Subtotal 412.50 EUR, VAT 20 percent 82.50 EUR, total "
        "due 495.00 EUR within thirty days. Café corner coupon attached. Thank you!";
    document.values[config.image_understanding] =
        "A scanned invoice from an office supplies company listing paper, pens and a stapler.";
    document.values[config.keywords] = "invoice, office supplies, acme, march 2024, accounting";
    document.values[config.new_file_name_full_path] =
        "/home/user/Desktop/invoice_acme_march_2024_office_supplies.pdf";
    document.values[config.created_at] = "2024-03-14 10:21:09";
    return document;
}

// The schema and the document are built once, before the loop, so each round times only
// generate_snippets; DoNotOptimize keeps its result from being thrown away unused.
void BM_GenerateSnippets(benchmark::State& state, const char* query) {
    const SchemaConfig config = build_schema();
    const StoredDocument document = realistic_document(config);
    for (auto _ : state) {
        benchmark::DoNotOptimize(generate_snippets(query, config, document));
    }
}

// "i" occurs in most of the fields, in words like invoice, office and Bristol, so this query has
// the most hits.
BENCHMARK_CAPTURE(BM_GenerateSnippets, one_letter, "i");
BENCHMARK_CAPTURE(BM_GenerateSnippets, prefix, "inv");
// Both words occur in the OCR text, and "office" also occurs in the file names and keywords.
BENCHMARK_CAPTURE(BM_GenerateSnippets, two_words, "office paper");
// These letters occur nowhere in the document, so this measures the cost of a miss.
BENCHMARK_CAPTURE(BM_GenerateSnippets, no_hit, "zqx");

}  // namespace

BENCHMARK_MAIN();
