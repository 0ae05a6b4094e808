// The program's own cost per image of a rename run, network aside: reading the
// file, base64, creation time, header, the "/rename" body and the two queue
// updates, beside a plain base64 of the same 10 MB. Their ratio should stay
// close to 1.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "rename/base64.hpp"
#include "rename/queue_state.hpp"
#include "rename/rename_run.hpp"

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
    Result<void> set_tray_item_title(std::string_view, std::string_view) override { return {}; }
    void show_notification(std::string_view, std::string_view) override {}
    Result<void> set_dark_theme() override { return {}; }
    bool has_window(std::string_view) const override { return true; }
    void set_transparent_title_bar(std::string_view, bool) override {}
    Result<void> register_global_shortcut(std::string_view, std::function<void()>) override {
        return {};
    }
    Result<std::string> file_manager_selection() override { return std::string(); }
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

void BM_PlainBase64(benchmark::State& state) {
    ImageFile image;
    for (auto _ : state) benchmark::DoNotOptimize(encode_base64(image.bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.bytes.size()));
}

void BM_ImageCostWithoutNetwork(benchmark::State& state) {
    ImageFile image;
    QuietAppHandle app(image.dir);
    const Json keys = Json{{"openai_config", nullptr},
                           {"azure_openai_config", nullptr},
                           {"use_vendara_models", nullptr}};
    for (auto _ : state) {
        std::vector<RenameResponse> queue = {fresh_queue_entry(image.path),
                                             fresh_queue_entry("/b.png")};
        auto content = gather_image(image.path);
        if (!content) {
            state.SkipWithError(content.error().message().c_str());
            break;
        }
        update_file_state(queue, true, false, std::nullopt, std::nullopt, "", image.path, app);
        const auto body = image_request_body(content->file_name, std::nullopt, content->base64,
                                             keys, content->metadata);
        benchmark::DoNotOptimize(body.pieces());
        update_file_state(queue, false, true, std::nullopt, "/x.png", "", image.path, app);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.bytes.size()));
}

BENCHMARK(BM_PlainBase64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageCostWithoutNetwork)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
