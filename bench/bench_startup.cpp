// Start-up of the real executable on a private Xvfb: time from launch to the
// Search page's load event, and resident memory once it has loaded.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace {

using quillory::ChildEvent;
using quillory::ChildProcess;
using quillory::ChildRegistry;

constexpr const char* k_loaded_line = "page loaded quillory://localhost/";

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
    long main_rss = 0;
    long total_rss = 0;
    for (auto _ : state) {
        quillory::testing::TempDir home;
        ::setenv("HOME", home.path().c_str(), 1);
        auto registry = std::make_shared<ChildRegistry>();
        auto start = std::chrono::steady_clock::now();
        auto app = ChildProcess::spawn(QUILLORY_EXE, {}, registry);
        if (!app) {
            state.SkipWithError(app.error().report().c_str());
            return;
        }
        bool loaded = false;
        while (auto event = (*app)->next_event()) {
            if (event->kind == ChildEvent::Kind::stdout_line && event->text == k_loaded_line) {
                loaded = true;
                break;
            }
        }
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        if (!loaded) {
            state.SkipWithError("the Search page did not load");
            return;
        }
        state.SetIterationTime(elapsed.count());
        main_rss = rss_kib((*app)->pid());
        total_rss = tree_rss_kib((*app)->pid());
        registry->kill_all();
        while ((*app)->next_event()) {
        }
    }
    state.counters["main_rss_MiB"] = static_cast<double>(main_rss) / 1024.0;
    state.counters["tree_rss_MiB"] = static_cast<double>(total_rss) / 1024.0;
}
BENCHMARK(BM_StartupToSearchPageLoad)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
