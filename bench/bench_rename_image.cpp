// The program's own cost per image of a rename run, network aside: reading the
// file, base64, creation time, header, the "/rename" body and the two queue
// updates, beside the floor of the same 10 MB file, measured in the same
// rounds: one read into an uninitialised buffer and EVP_EncodeBlock into
// another. The queue updates leave their queue.json writes to a writer thread;
// each round then waits for them, as the end of a run does. Counters, each a
// ratio of medians to the floor's:
//   vs_read_and_encode      wall of the run's thread over the step, as an image
//                           in the middle of a run sees it
//   cpu_vs_read_and_encode  processor time of the run's thread over the step
//   joined_vs_read_and_encode            wall until the writes are done, as
//                                        the last image of a run sees it
//   all_threads_cpu_vs_read_and_encode   processor time of the whole process
//                                        (writer included) until then
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "rename/base64.hpp"
#include "rename/queue_state.hpp"
#include "rename/rename_run.hpp"
#include "side_by_side.hpp"

namespace {

using namespace quillory;

constexpr std::size_t k_image_bytes = 10u << 20;

// A shell that takes everything and shows nothing.
class QuietAppHandle : public AppHandle {
public:
    explicit QuietAppHandle(std::filesystem::path dir) : dir_(std::move(dir)) {}
    Result<std::filesystem::path> app_data_dir() const override { return dir_; }
    std::filesystem::path resource_path(std::string_view r) const override { return dir_ / r; }
    Result<void> emit(std::string_view, const Json&) override { return {}; }
    Result<void> emit_payload(std::string_view, std::shared_ptr<const EventPayload>) override {
        return {};
    }
    Result<void> set_tray_item_title(std::string_view, std::string_view) override { return {}; }
    void show_notification(std::string_view, std::string_view) override {}
    Result<void> set_dark_theme() override { return {}; }
    bool has_window(std::string_view) const override { return true; }
    void set_transparent_title_bar(std::string_view, bool) override {}
    Result<void> register_global_shortcut(std::string_view, std::function<void()>) override {
        return {};
    }
    Result<std::vector<std::string>> file_manager_selection() override { return {}; }
    void reveal_in_file_manager(const std::string&) override {}

private:
    std::filesystem::path dir_;
};

// A PNG signature and header chunk (1920x1080) followed by random bytes: the
// header reader looks no further, and random bytes are what a photo costs.
struct ImageFile {
    std::filesystem::path dir;
    std::string path;
    std::string bytes;

    ImageFile() {
        char name[] = "/tmp/bench_rename_image-XXXXXX";
        dir = mkdtemp(name);
        bytes = std::string(
            "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\x07\x80\0\0\x04\x38\x08\x02\0\0\0\0\0\0\0", 33);
        std::mt19937_64 random(7);
        while (bytes.size() < k_image_bytes) bytes += static_cast<char>(random());
        path = (dir / "Screenshot 2024-05-01 at 14.03.22.png").string();
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~ImageFile() { std::filesystem::remove_all(dir); }
};

using bench::Timings;

// The least any image step can do: read the file once into fresh memory and
// encode it into fresh memory, neither zero-filled.
bool read_and_encode(const std::string& path, std::size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::read(fd, bytes.get() + filled, size - filled);
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::unique_ptr<unsigned char[]> text(new unsigned char[(filled + 2) / 3 * 4 + 1]);
    constexpr std::size_t k_chunk = 3u << 20;
    std::size_t written = 0;
    for (std::size_t at = 0; at < filled; at += k_chunk) {
        written += static_cast<std::size_t>(
            EVP_EncodeBlock(text.get() + written, bytes.get() + at,
                            static_cast<int>(std::min(k_chunk, filled - at))));
    }
    benchmark::DoNotOptimize(text.get());
    return written > 0;
}

void BM_ImageStepBesideReadAndEncode(benchmark::State& state) {
    ImageFile image;
    QuietAppHandle app(image.dir);
    const Json keys = Json{{"openai_config", nullptr},
                           {"azure_openai_config", nullptr},
                           {"use_vendara_models", nullptr}};
    Timings ours, joined, floor;
    auto measure_floor = [&] {
        return floor.measure([&] { return read_and_encode(image.path, image.bytes.size()); });
    };
    // Alternate which goes first, so that neither always meets the caches
    // and the scheduler as the other left them.
    bool floor_first = true;
    for (auto _ : state) {
        if (floor_first && !measure_floor()) {
            state.SkipWithError("the image could not be read");
            return;
        }

        auto step = [&]() -> std::optional<std::string> {
            std::vector<RenameResponse> queue = {fresh_queue_entry(image.path),
                                                 fresh_queue_entry("/b.png")};
            auto content = gather_image(image.path);
            if (!content) return content.error().message();
            update_file_state(queue, true, false, std::nullopt, std::nullopt, "", image.path, app);
            const auto body = image_request_body(content->file_name, std::nullopt, content->base64,
                                                 keys, content->metadata);
            benchmark::DoNotOptimize(body.pieces());
            update_file_state(queue, false, true, std::nullopt, "/x.png", "", image.path, app);
            // Freed inside the measure, as the floor frees its buffers.
            std::string().swap(content->base64);
            return std::nullopt;
        };
        auto failure = joined.measure([&] {
            auto outcome = ours.measure(step);
            wait_for_queue_file();
            return outcome;
        });
        if (failure) {
            state.SkipWithError(failure->c_str());
            return;
        }
        state.SetIterationTime(ours.last_wall());

        if (!floor_first && !measure_floor()) {
            state.SkipWithError("the image could not be read");
            return;
        }
        floor_first = !floor_first;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.bytes.size()));
    state.counters["median_ms"] = ours.median_wall() * 1e3;
    state.counters["read_and_encode_ms"] = floor.median_wall() * 1e3;
    state.counters["vs_read_and_encode"] = ours.wall_ratio(floor);
    state.counters["cpu_vs_read_and_encode"] = ours.cpu_ratio(floor);
    state.counters["joined_vs_read_and_encode"] = joined.wall_ratio(floor);
    state.counters["all_threads_cpu_vs_read_and_encode"] = joined.process_cpu_ratio(floor);
}

BENCHMARK(BM_ImageStepBesideReadAndEncode)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(101);

}  // namespace

BENCHMARK_MAIN();
