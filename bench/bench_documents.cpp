// The document content that a rename sends, on large generated documents:
// - the Excel summary of a workbook of 1,000,000 rows x 10 columns, beside
//   inflating its sheet part alone, which any reader has to do (targets: time
//   <= 3x the inflate, peak memory growth <= 64 MiB); expat parsing the part
//   as it inflates, with no handlers, is timed too: the floor of a reader
//   built on expat;
// - the first 500 words of a 2,000-page PDF, beside `pdftotext -l 3` of it,
//   which stops after the pages that hold them (target: <= 2x).
// Each measurement runs in a child of its own, which gives its time and how far
// its resident memory grew; rounds alternate the contenders.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_measure.hpp"
#include "platform/file_io.hpp"
#include "platform/ooxml_package.hpp"
#include "rename/rename_doc.hpp"
#include "side_by_side.hpp"
#include "support/office_fixtures.hpp"

namespace {

using namespace quillory;
using bench::in_child;
using bench::Measure;

constexpr std::uint32_t k_rows = 1'000'000;
constexpr std::uint32_t k_columns = 10;
constexpr const char* k_sheet_part = "xl/worksheets/sheet1.xml";

// Three columns of shared strings (a thousand distinct names), seven of numbers,
// every cell with its reference as Excel writes them.
std::string workbook_of_rows() {
    std::string strings = "<sst count=\"1000\" uniqueCount=\"1000\">";
    for (int i = 0; i < 1000; ++i) strings += "<si><t>name " + std::to_string(i) + "</t></si>";
    strings += "</sst>";
    std::string sheet = "<worksheet><sheetData>";
    sheet.reserve(std::size_t{340} << 20);
    for (std::uint32_t r = 1; r <= k_rows; ++r) {
        const std::string row = std::to_string(r);
        sheet += "<row r=\"" + row + "\">";
        for (std::uint32_t c = 0; c < k_columns; ++c) {
            sheet += "<c r=\"";
            sheet += static_cast<char>('A' + c);
            sheet += row;
            if (c < 3) {
                sheet += "\" t=\"s\"><v>" + std::to_string((r * 7 + c) % 1000) + "</v></c>";
            } else {
                sheet += "\"><v>" + std::to_string((r * 31 + c * 17) % 100000) + "</v></c>";
            }
        }
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    return testing::zip_bytes({
        {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Rows\"/></sheets></workbook>"},
        {"xl/sharedStrings.xml", strings},
        {k_sheet_part, sheet},
    });
}

// Expat over the sheet part as it inflates, with no handlers: what it costs to
// parse the part at all.
bool expat_alone(const std::string& path) {
    auto bytes = read_whole_file(path, k_max_document_bytes);
    if (!bytes) return false;
    auto archive = ZipArchive::open(std::move(*bytes));
    if (!archive) return false;
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                        &XML_ParserFree);
    constexpr std::size_t k_piece = 256 * 1024;
    bool parsed = true;
    auto streamed = archive->stream_into(
        k_sheet_part, std::size_t{2} << 30, k_piece,
        [&] { return static_cast<char*>(XML_GetBuffer(parser.get(), k_piece)); },
        [&](std::size_t got) {
            parsed =
                XML_ParseBuffer(parser.get(), static_cast<int>(got), XML_FALSE) == XML_STATUS_OK;
            return parsed;
        });
    return streamed && parsed && XML_ParseBuffer(parser.get(), 0, XML_TRUE) == XML_STATUS_OK;
}

void BM_ExcelSummary(benchmark::State& state) {
    char name[] = "/tmp/bench_documents-XXXXXX";
    const std::filesystem::path dir = mkdtemp(name);
    const std::string path = (dir / "rows.xlsx").string();
    std::ofstream(path, std::ios::binary) << workbook_of_rows();

    std::vector<double> inflate_s, expat_s, summary_s;
    Measure inflate, expat, summary;
    for (auto _ : state) {
        inflate = in_child(
            [&] { return bench::inflate_member(path, k_sheet_part, std::size_t{2} << 30); });
        expat = in_child([&] { return expat_alone(path); });
        summary = in_child([&] {
            auto content = xlsx_content(path, k_doc_words_limit);
            return content && content->find("Rows count: 1000000\n") != std::string::npos;
        });
        if (inflate.seconds < 0 || expat.seconds < 0 || summary.seconds < 0)
            state.SkipWithError("a read failed");
        inflate_s.push_back(inflate.seconds);
        expat_s.push_back(expat.seconds);
        summary_s.push_back(summary.seconds);
        state.SetIterationTime(summary.seconds);
    }
    const double ratio = bench::median(summary_s) / bench::median(inflate_s);
    const double expat_ratio = bench::median(expat_s) / bench::median(inflate_s);
    state.counters["inflate_ms"] = bench::median(inflate_s) * 1000;
    state.counters["expat_alone_ms"] = bench::median(expat_s) * 1000;
    state.counters["expat_alone_ratio"] = expat_ratio;
    state.counters["summary_ms"] = bench::median(summary_s) * 1000;
    state.counters["time_ratio"] = ratio;
    state.counters["inflate_peak_MiB"] = inflate.peak_growth_mib;
    state.counters["summary_peak_MiB"] = summary.peak_growth_mib;
    state.counters["file_KiB"] = static_cast<double>(std::filesystem::file_size(path)) / 1024;
    std::printf(
        "Excel summary, %u rows x %u columns: %.0f ms against %.0f ms to inflate the sheet "
        "(ratio %.2f, target <= 3); peak memory growth %.1f MiB (target <= 64) against %.1f MiB; "
        "expat alone on the part, no handlers: %.0f ms (ratio %.2f)\n",
        k_rows, k_columns, bench::median(summary_s) * 1000, bench::median(inflate_s) * 1000, ratio,
        summary.peak_growth_mib, inflate.peak_growth_mib, bench::median(expat_s) * 1000,
        expat_ratio);
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_ExcelSummary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int k_pages = 2000;

// Pages of forty lines of ten words each.
std::string long_pdf() {
    std::vector<std::string> pages;
    int word = 0;
    for (int p = 0; p < k_pages; ++p) {
        std::string page;
        for (int line = 0; line < 40; ++line) {
            for (int w = 0; w < 10; ++w) page += "word" + std::to_string(++word) + " ";
            page += "\n";
        }
        pages.push_back(std::move(page));
    }
    return testing::pdf_bytes(pages);
}

// pdftotext started straight, without a shell in between, as a baseline that
// pays only its own start.
bool pdftotext_first_pages(const std::string& pdf, const std::string& out) {
    const char* argv[] = {"pdftotext", "-l", "3", pdf.c_str(), out.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "pdftotext", nullptr, nullptr, const_cast<char* const*>(argv),
                     environ) != 0)
        return false;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_PdfFirstWords(benchmark::State& state) {
    char name[] = "/tmp/bench_documents-XXXXXX";
    const std::filesystem::path dir = mkdtemp(name);
    const std::string path = (dir / "long.pdf").string();
    std::ofstream(path, std::ios::binary) << long_pdf();
    const std::string out = (dir / "out.txt").string();

    std::vector<double> pdftotext_s, words_s;
    Measure pdftotext, words;
    for (auto _ : state) {
        pdftotext = in_child([&] { return pdftotext_first_pages(path, out); });
        words = in_child([&] {
            auto content = pdf_content(path, k_doc_words_limit);
            return content && content->ends_with(" word500");
        });
        if (pdftotext.seconds < 0 || words.seconds < 0) state.SkipWithError("a read failed");
        pdftotext_s.push_back(pdftotext.seconds);
        words_s.push_back(words.seconds);
        state.SetIterationTime(words.seconds);
    }
    const double ratio = bench::median(words_s) / bench::median(pdftotext_s);
    state.counters["pdftotext_ms"] = bench::median(pdftotext_s) * 1000;
    state.counters["first_words_ms"] = bench::median(words_s) * 1000;
    state.counters["time_ratio"] = ratio;
    state.counters["first_words_peak_MiB"] = words.peak_growth_mib;
    std::printf(
        "PDF of %d pages, first 500 words: %.0f ms against %.0f ms for pdftotext -l 3 "
        "(ratio %.2f, target <= 2); peak memory growth %.1f MiB\n",
        k_pages, bench::median(words_s) * 1000, bench::median(pdftotext_s) * 1000, ratio,
        words.peak_growth_mib);
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_PdfFirstWords)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
