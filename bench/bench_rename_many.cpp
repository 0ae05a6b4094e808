// A rename run of many generated pictures through the real pipeline (queue,
// reading, base64, request, rename on disk, queue events and queue.json,
// history, final index rebuild) with a naming service that answers at once,
// beside the same requests sent directly to that service in the same round.
// The shell's side of the queue events is the shell's own: each one goes into
// its event outbox, and a stand-in page takes what the outbox gives it.
// event_mb counts the payload texts that reached the page.
//
// Counters:
//   run_ms, rebuild_ms   the whole run; the final rebuild, timed again alone
//                        on the same history
//   direct_ms            the same requests, one after the other: the mean of a
//                        round before the run and one after it
//   vs_direct            (run_ms - rebuild_ms) / direct_ms (goal <= 1.5)
//   ms_per_file          (run_ms - rebuild_ms) / files; compare 200 with 2,000
//   cpu_vs_direct        the same ratio in this thread's processor time, which a
//                        busy machine disturbs less
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/history_commands.hpp"
#include "rename/queue_state.hpp"
#include "rename/rename_recording.hpp"
#include "rename/rename_response.hpp"
#include "rename/rename_run.hpp"
#include "rename/service_request.hpp"
#include "shell/event_outbox.hpp"
#include "support/fake_naming_service.hpp"
#include "support/filled_main_state.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "unit/rename/test_images.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillory;
using namespace quillory::testing;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Time on the clock and this thread's processor time, in ms: on a busy machine
// the processor time varies less.
struct Timed {
    double ms = 0;
    double cpu_ms = 0;
};
struct Timing {
    Clock::time_point clock;
    double cpu_ms;
    static Timing now() {
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        return {Clock::now(),
                static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6};
    }
    friend Timed operator-(const Timing& end, const Timing& start) {
        return {std::chrono::duration<double, std::milli>(end.clock - start.clock).count(),
                end.cpu_ms - start.cpu_ms};
    }
};

// Events go into the shell's own outbox as the shell sends them; a stand-in
// page takes what the outbox gives it once a frame (16 ms), makes the texts
// and acknowledges them.
class ShellLikeAppHandle : public RecordingAppHandle {
public:
    explicit ShellLikeAppHandle(const fs::path& app_data)
        : RecordingAppHandle(app_data), page_([this] { take_until_stopped(); }) {}
    ~ShellLikeAppHandle() override {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        page_.join();
    }

    Result<void> emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        outbox_.push(std::string(event), to_compact_json(payload));
        return {};
    }
    Result<void> emit_payload(std::string_view event,
                              std::shared_ptr<const EventPayload> payload) override {
        std::lock_guard lock(mutex_);
        outbox_.push(std::string(event), std::move(payload));
        return {};
    }
    Result<void> set_tray_item_title(std::string_view, std::string_view) override { return {}; }

    // What reached the page, once the outbox is empty.
    std::size_t sent_bytes() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return outbox_.waiting() == 0 && !taking_; });
        return sent_bytes_;
    }

private:
    void take_until_stopped() {
        std::unique_lock lock(mutex_);
        while (!stopped_) {
            auto batch = outbox_.take();
            taking_ = !batch.empty();
            lock.unlock();
            std::size_t bytes = 0;
            for (const auto& event : batch) bytes += event.text().size();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            lock.lock();
            sent_bytes_ += bytes;
            outbox_.acknowledge(batch.size());
            taking_ = false;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    EventOutbox outbox_{{std::string(k_rename_selected_files_event)}};
    std::size_t sent_bytes_ = 0;
    bool taking_ = false;
    bool stopped_ = false;
    std::thread page_;
};

std::string picture_name(int i) { return "Capture-" + std::to_string(i) + ".png"; }

void queue_answers(FakeNamingService& service, int files) {
    for (int i = 0; i < files; ++i)
        service.answer_next(
            FakeNamingService::rename_answer(picture_name(i), "Tidy name " + std::to_string(i)));
}

void BM_RenameManyPictures(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    FakeNamingService service;
    const std::string image = png_image(64, 48);

    for (auto _ : state) {
        TempDir dir;
        const fs::path app_data = dir / "app";
        const fs::path pictures = dir / "pictures";
        fs::create_directories(app_data);
        fs::create_directories(pictures);
        MainState slots;
        if (!fill_main_state(slots, app_data)) {
            state.SkipWithError("state not filled");
            return;
        }
        ShellLikeAppHandle app(app_data);
        app.endpoint.base_url = service.base_url();
        app.endpoint.credential = [] { return Result<std::string>("bench-token"); };

        std::vector<std::string> paths;
        std::vector<RenameResponse> queue;
        for (int i = 0; i < files; ++i) {
            paths.push_back((pictures / picture_name(i)).string());
            write_bytes(paths.back(), image);
            queue.push_back(fresh_queue_entry(paths.back()));
        }

        // Baseline: the same requests, sent directly, once before the run and
        // once after it. Each request leaves a socket waiting out its close,
        // and the thousands of them make every later connection dearer, so
        // either side alone would favour what came first.
        auto content = gather_image(paths.front());
        if (!content) {
            state.SkipWithError("picture not read");
            return;
        }
        auto send_directly = [&](Timed& timed) {
            queue_answers(service, files);
            const Timing start = Timing::now();
            for (int i = 0; i < files; ++i) {
                const ImageRequestBody body = image_request_body(
                    picture_name(i), std::nullopt, content->base64, Json(), content->metadata);
                if (!send_req_api(app, k_rename_path, body.pieces())) return false;
            }
            timed = Timing::now() - start;
            return true;
        };
        Timed before, after;
        if (!send_directly(before)) {
            state.SkipWithError("direct request failed");
            return;
        }

        queue_answers(service, files);
        const Timing run_start = Timing::now();
        (void)rename_images_and_update_db_and_index(paths, queue, slots, app);
        const Timed run = Timing::now() - run_start;

        if (!send_directly(after)) {
            state.SkipWithError("direct request failed");
            return;
        }
        const double direct_ms = (before.ms + after.ms) / 2;
        const double direct_cpu_ms = (before.cpu_ms + after.cpu_ms) / 2;
        const double run_ms = run.ms;
        const double run_cpu_ms = run.cpu_ms;

        // Where the time goes: the same run again, step by step, on files of
        // their own and a history of its own.
        const fs::path again = dir / "again";
        fs::create_directories(again / "app");
        fs::create_directories(again / "pictures");
        MainState steps;
        (void)fill_main_state(steps, again / "app");
        ShellLikeAppHandle step_app(again / "app");
        step_app.endpoint = app.endpoint;
        std::vector<std::string> step_paths;
        std::vector<RenameResponse> step_queue;
        for (int i = 0; i < files; ++i) {
            step_paths.push_back((again / "pictures" / picture_name(i)).string());
            write_bytes(step_paths.back(), image);
            step_queue.push_back(fresh_queue_entry(step_paths.back()));
        }
        queue_answers(service, files);
        auto step_start = Clock::now();
        auto results = get_new_names_gpt(step_paths, step_queue, step_app);
        const double queue_ms = ms_since(step_start);
        step_start = Clock::now();
        if (results) (void)record_results(steps, *results);
        const double record_ms = ms_since(step_start);
        std::printf("%d pictures, step by step: queue %.0f ms, history %.0f ms\n", files, queue_ms,
                    record_ms);

        const Timing rebuild_start = Timing::now();
        (void)update_index(slots);
        const Timed rebuild = Timing::now() - rebuild_start;
        const double rebuild_ms = rebuild.ms;
        const double rebuild_cpu_ms = rebuild.cpu_ms;

        const double event_mb = static_cast<double>(app.sent_bytes()) / 1e6;
        auto recorded = count_total_images_in_db(slots.db);
        const auto rows = recorded ? recorded->get<std::int64_t>() : -1;
        const double own_ms = run_ms - rebuild_ms;
        state.SetIterationTime(run_ms / 1000);
        state.counters["run_ms"] = run_ms;
        state.counters["rebuild_ms"] = rebuild_ms;
        state.counters["direct_ms"] = direct_ms;
        state.counters["vs_direct"] = own_ms / direct_ms;
        state.counters["ms_per_file"] = own_ms / files;
        state.counters["cpu_vs_direct"] = (run_cpu_ms - rebuild_cpu_ms) / direct_cpu_ms;
        state.counters["event_mb"] = event_mb;
        std::printf(
            "%d pictures: run %.0f ms (rebuild %.0f ms), direct %.0f ms (%.0f before, %.0f after), "
            "ratio %.2f, "
            "%.3f ms a file; %lld recorded; %.1f MB of events; this thread's processor time "
            "%.0f ms against %.0f ms direct, ratio %.2f\n",
            files, run_ms, rebuild_ms, direct_ms, before.ms, after.ms, own_ms / direct_ms,
            own_ms / files, static_cast<long long>(rows), event_mb, run_cpu_ms - rebuild_cpu_ms,
            direct_cpu_ms, (run_cpu_ms - rebuild_cpu_ms) / direct_cpu_ms);
        if (rows != files) state.SkipWithError("a picture was not recorded");
    }
}

BENCHMARK(BM_RenameManyPictures)
    ->Arg(200)
    ->Arg(2000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
