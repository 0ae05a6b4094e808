// The Word reader on 20 MB and 250 MB of word/document.xml whose text comes
// last (a large table first), so that the whole part is inflated and parsed.
// Baseline, measured in the same run: inflating the part alone, which any
// reader has to do. Each measurement runs in a child of its own, which gives
// its time and how far its resident memory grew.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "child_measure.hpp"
#include "platform/file_io.hpp"
#include "platform/ooxml_package.hpp"
#include "rename/rename_doc.hpp"

namespace {

using namespace quillory;
using bench::in_child;
using bench::Measure;

constexpr const char* k_row =
    "<w:tr><w:tc><w:p><w:r><w:t>cell text in a table</w:t></w:r></w:p></w:tc></w:tr>";

// A DOCX whose document.xml holds about `megabytes` MB.
std::string docx_of(std::size_t megabytes) {
    std::string xml = "<w:document xmlns:w=\"w\"><w:body><w:tbl>";
    const std::string row = k_row;
    while (xml.size() < (megabytes << 20)) xml += row;
    xml += "</w:tbl><w:p><w:r><w:t>the last words</w:t></w:r></w:p></w:body></w:document>";
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    zip_source_keep(out);
    zip_source_t* member = zip_source_buffer(archive, xml.data(), xml.size(), 0);
    zip_file_add(archive, "word/document.xml", member, ZIP_FL_OVERWRITE);
    zip_close(archive);
    zip_source_open(out);
    zip_source_seek(out, 0, SEEK_END);
    std::string bytes(static_cast<std::size_t>(zip_source_tell(out)), '\0');
    zip_source_seek(out, 0, SEEK_SET);
    zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
    zip_source_free(out);
    return bytes;
}

void BM_WordReader(benchmark::State& state) {
    const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
    char name[] = "/tmp/bench_docx_reader-XXXXXX";
    const std::filesystem::path dir = mkdtemp(name);
    const std::string path = (dir / "big.docx").string();
    std::ofstream(path, std::ios::binary) << docx_of(megabytes);

    Measure inflate, reader;
    for (auto _ : state) {
        inflate = in_child([&] {
            return bench::inflate_member(path, "word/document.xml", k_default_member_limit);
        });
        reader = in_child([&] {
            auto content = docx_content(path, k_doc_words_limit);
            return content && *content == "the last words";
        });
        if (inflate.seconds < 0 || reader.seconds < 0) state.SkipWithError("a read failed");
        state.SetIterationTime(reader.seconds);
    }
    state.counters["inflate_ms"] = inflate.seconds * 1000;
    state.counters["reader_ms"] = reader.seconds * 1000;
    state.counters["time_ratio"] = reader.seconds / inflate.seconds;
    state.counters["inflate_peak_MiB"] = inflate.peak_growth_mib;
    state.counters["reader_peak_MiB"] = reader.peak_growth_mib;
    state.counters["file_KiB"] = static_cast<double>(std::filesystem::file_size(path)) / 1024;
    std::printf(
        "Word reader, %zu MB of document.xml: %.0f ms against %.0f ms to inflate it "
        "(ratio %.2f); peak memory %.1f MiB against %.1f MiB\n",
        megabytes, reader.seconds * 1000, inflate.seconds * 1000, reader.seconds / inflate.seconds,
        reader.peak_growth_mib, inflate.peak_growth_mib);
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_WordReader)
    ->Arg(20)
    ->Arg(250)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
