// Naming one 10-minute 1280x720 video with sound (probe, six stamped frames,
// the first and last five minutes of sound, a fake transcriber and a fake naming
// service) beside the same ffmpeg frame and clip extraction run directly from
// the shell. Prints both times, the ratio (it should stay within 1.1) and the
// peak memory of the program and of its largest helper.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "media/video_naming.hpp"
#include "platform/program_run.hpp"
#include "rename/service_request.hpp"
#include "support/fake_naming_service.hpp"
#include "support/media_bundle.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quillory;
namespace fs = std::filesystem;

// k_baseline and k_naming must match the names passed to BENCHMARK below, because main looks up
// each run as the name followed by "/iterations:3/real_time".
constexpr const char* k_baseline = "BM_FfmpegExtractionFromTheShell";
constexpr const char* k_naming = "BM_NameTenMinuteVideo";

// Made once and kept in the build folder: encoding it takes far longer than a run.
fs::path ten_minute_video() {
    // The video is reused from QUILLORY_BENCH_CACHE whenever a file with this name already exists,
    // so only the first run pays for encoding it.
    const fs::path path = fs::path(QUILLORY_BENCH_CACHE) / "bench_video_10min_720p.mov";
    if (fs::exists(path)) return path;
    // ffmpeg writes to this side name, and the file is renamed only after a zero exit, so an
    // interrupted encode never leaves a file that the exists check would take as finished; the
    // name still ends in ".mov", so ffmpeg can pick the container from the suffix.
    const fs::path partial = path.string() + ".partial.mov";
    std::cerr << "making " << path << " (once)\n";
    // A 1280x720 test pattern at 30 frames a second and a 440 Hz sine, cut to 600 seconds (ten
    // minutes), with mpeg4 video at quality 8 and 16-bit PCM sound.
    auto made = run_program(testing::ffmpeg_program(),
                            {"-v",
                             "error",
                             "-y",
                             "-f",
                             "lavfi",
                             "-i",
                             "testsrc=size=1280x720:rate=30",
                             "-f",
                             "lavfi",
                             "-i",
                             "sine=frequency=440:sample_rate=44100",
                             "-t",
                             "600",
                             "-c:v",
                             "mpeg4",
                             "-q:v",
                             "8",
                             "-c:a",
                             "pcm_s16le",
                             partial.string()},
                            false);
    // On failure the result is an empty path, which both benchmarks check with video.empty() and
    // then skip.
    if (!made || made->exit_status != 0) return {};
    fs::rename(partial, path);
    return path;
}

// The program's own resident peak since the last reset.
void reset_own_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
// VmHWM is the peak resident size, which the "5" written to clear_refs resets; /proc gives it in
// kB, so dividing by 1024 gives MB.
double own_peak_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}
// With RUSAGE_CHILDREN, ru_maxrss is the peak of the largest single waited-for child (in kB on
// Linux), not a sum, which is why this is the largest helper.
double largest_helper_mb() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// dir is declared first, so it is built before root and work, whose initialisers use it; root gets
// the laid-out media bundle and work is the output folder.
struct Bundle {
    testing::TempDir dir;
    fs::path root = dir / "bundle";
    fs::path work = dir / "work";
    Bundle() {
        testing::lay_out_media_bundle(root);
        fs::create_directories(work);
    }
};

void BM_FfmpegExtractionFromTheShell(benchmark::State& state) {
    const fs::path video = ten_minute_video();
    if (video.empty()) return state.SkipWithError("could not make the video");
    Bundle bundle;
    const std::string v = video.string();
    const std::string out = bundle.work.string();
    // The frame filter is built by frame_filter with the bundle's font, so the shell run stamps
    // frames the same way.
    const std::string font = (bundle.root / k_font_resource).string();
    const std::string ffmpeg = testing::ffmpeg_program();
    // The same three commands as the naming run, one after the other.
    const std::string script =
        "'" + ffmpeg + "' -i '" + v + "' -vf \"" + frame_filter(100, font) + "\" '" + out +
        "/image%d.jpg' && '" + ffmpeg + "' -i '" + v + "' -ar 16000 -ac 1 -c:a pcm_s16le -t 300 '" +
        out + "/first_audio_clip.wav' && '" + ffmpeg + "' -i '" + v +
        "' -ar 16000 -ac 1 -c:a pcm_s16le -ss 300 -t 300 '" + out + "/last_audio_clip.wav'";
    // work is emptied before each pass, so every pass writes its images and clips into an empty
    // folder.
    for (auto _ : state) {
        fs::remove_all(bundle.work);
        fs::create_directories(bundle.work);
        // Each path is single-quoted for the shell, and the && chain stops at the first failing
        // ffmpeg; the three commands write the frame images, the first 300 seconds and then the
        // 300 seconds from 300 s on, all at 16 kHz mono 16-bit PCM.
        auto ran = run_program("/bin/sh", {"-c", script}, false);
        if (!ran || ran->exit_status != 0) return state.SkipWithError("ffmpeg failed");
    }
    state.counters["helper_peak_MB"] = largest_helper_mb();
}

void BM_NameTenMinuteVideo(benchmark::State& state) {
    const fs::path video = ten_minute_video();
    if (video.empty()) return state.SkipWithError("could not make the video");
    Bundle bundle;
    testing::FakeTranscriber whisper(bundle.root);
    testing::FakeNamingService service;
    service.set_fallback(testing::FakeNamingService::rename_answer("v.mov", "named"));
    setenv(k_service_url_variable, service.base_url().c_str(), 1);
    setenv(k_service_token_variable, "bench-token", 1);
    fs::create_directories(bundle.dir / "app");
    testing::RecordingAppHandle app(bundle.dir / "app", bundle.root);
    double own_peak = 0;
    for (auto _ : state) {
        fs::remove_all(bundle.work);
        fs::create_directories(bundle.work);
        // A new queue with a single fresh entry for the video is built each pass.
        std::vector<RenameResponse> queue = {fresh_queue_entry(video.string())};
        // The peak is reset before each run, so own_peak_mb covers only that run; the largest of
        // the three is kept.
        reset_own_peak();
        auto answer = process_video_file(video.string(), app, queue, bundle.work);
        own_peak = std::max(own_peak, own_peak_mb());
        if (!answer) return state.SkipWithError(answer.error().report().c_str());
    }
    state.counters["own_peak_MB"] = own_peak;
    state.counters["helper_peak_MB"] = largest_helper_mb();
    unsetenv(k_service_url_variable);
    unsetenv(k_service_token_variable);
}

// Iterations(3) and UseRealTime add the suffix "/iterations:3/real_time" to the run names, which
// main relies on.
BENCHMARK(BM_FfmpegExtractionFromTheShell)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_NameTenMinuteVideo)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// Keeps each benchmark's real time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Real time per iteration, keyed by each run's full benchmark name.
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Only iteration runs without an error are kept; GetAdjustedRealTime gives the time in
            // the benchmark's own unit, which is seconds here.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        // The runs are then printed as usual.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto baseline =
        reporter.seconds.find(std::string(k_baseline) + "/iterations:3/real_time");
    const auto naming = reporter.seconds.find(std::string(k_naming) + "/iterations:3/real_time");
    // The ratio is printed only when both benchmarks ran without error; for example, 33.0 s
    // against 30.0 s prints 1.100.
    if (baseline != reporter.seconds.end() && naming != reporter.seconds.end()) {
        std::printf("naming / direct ffmpeg: %.3f (%.2f s against %.2f s)\n",
                    naming->second / baseline->second, naming->second, baseline->second);
    }
    benchmark::Shutdown();
    return 0;
}
