// Start-up of the real executable on a private Xvfb: time from launch to the
// Search page's load event, and resident memory once it has loaded; beside it,
// in the same rounds, a bare Qt WebEngine window on a blank page. Both start in
// a fresh home folder, on the same display, without a session bus and with the
// same web engine flags. The counters vs_bare_start and vs_bare_tree_rss are
// the ratios of the medians.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/error.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace {

using quillory::ChildEvent;
using quillory::ChildProcess;
using quillory::ChildRegistry;

constexpr const char* k_loaded_line = "page loaded quillory://localhost/";
constexpr const char* k_bare_loaded_line = "page loaded about:blank";

// VmRSS of one process, in KiB.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// The process and every descendant (the web engine's helper processes).
long tree_rss_kib(pid_t root) {
    long total = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::stoi(name);
        for (pid_t p = pid; p > 1;) {
            if (p == root) {
                total += rss_kib(pid);
                break;
            }
            std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            auto close = text.rfind(')');
            if (close == std::string::npos) break;
            std::istringstream rest(text.substr(close + 2));
            char state;
            pid_t parent = 0;
            rest >> state >> parent;
            p = parent;
        }
    }
    return total;
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    std::size_t n = samples.size();
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
}

struct Started {
    double seconds = 0;
    long main_rss_kib = 0;
    long tree_rss_kib = 0;
};

// Starts a program in a fresh home folder, waits for its load line, takes its
// memory and ends it.
quillory::Result<Started> start_until(const char* program, const std::string& loaded_line) {
    quillory::testing::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    auto registry = std::make_shared<ChildRegistry>();
    auto start = std::chrono::steady_clock::now();
    auto app = ChildProcess::spawn(program, {}, registry);
    if (!app) return std::unexpected(app.error());
    bool loaded = false;
    while (auto event = (*app)->next_event()) {
        if (event->kind == ChildEvent::Kind::stdout_line && event->text == loaded_line) {
            loaded = true;
            break;
        }
    }
    Started started;
    started.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (loaded) {
        started.main_rss_kib = rss_kib((*app)->pid());
        started.tree_rss_kib = tree_rss_kib((*app)->pid());
    }
    registry->kill_all();
    while ((*app)->next_event()) {
    }
    if (!loaded) return quillory::fail(std::string(program) + " did not load its page");
    return started;
}

void BM_StartupToSearchPageLoad(benchmark::State& state) {
    auto xvfb = quillory::testing::XvfbServer::start();
    if (!xvfb) {
        state.SkipWithError(xvfb.error().report().c_str());
        return;
    }
    ::setenv("DISPLAY", (*xvfb)->display().c_str(), 1);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::setenv("QUILLORY_TRACE_PAGE_LOADS", "1", 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::vector<double> seconds, main_rss, tree_rss, bare_seconds, bare_tree_rss;
    // The application adds this flag to what it finds; both get it, so that
    // both web engines start with the same flags.
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--force-dark-mode", 1);
    // Alternate which starts first, so that neither always meets the caches
    // and the scheduler as the other left them.
    bool ours_first = true;
    for (auto _ : state) {
        quillory::Result<Started> ours, bare;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == ours_first)
                ours = start_until(QUILLORY_EXE, k_loaded_line);
            else
                bare = start_until(QUILLORY_BARE_WEBENGINE_EXE, k_bare_loaded_line);
        }
        ours_first = !ours_first;
        if (!ours) {
            state.SkipWithError(ours.error().report().c_str());
            return;
        }
        if (!bare) {
            state.SkipWithError(bare.error().report().c_str());
            return;
        }
        state.SetIterationTime(ours->seconds);
        seconds.push_back(ours->seconds);
        main_rss.push_back(static_cast<double>(ours->main_rss_kib) / 1024.0);
        tree_rss.push_back(static_cast<double>(ours->tree_rss_kib) / 1024.0);
        bare_seconds.push_back(bare->seconds);
        bare_tree_rss.push_back(static_cast<double>(bare->tree_rss_kib) / 1024.0);
    }
    state.counters["median_ms"] = median(seconds) * 1e3;
    state.counters["bare_ms"] = median(bare_seconds) * 1e3;
    state.counters["vs_bare_start"] = median(seconds) / median(bare_seconds);
    state.counters["main_rss_MiB"] = median(main_rss);
    state.counters["tree_rss_MiB"] = median(tree_rss);
    state.counters["bare_tree_rss_MiB"] = median(bare_tree_rss);
    state.counters["vs_bare_tree_rss"] = median(tree_rss) / median(bare_tree_rss);
}
BENCHMARK(BM_StartupToSearchPageLoad)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
