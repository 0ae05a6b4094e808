// Drives the core for the end-to-end tests, in the app data folder that $HOME
// gives, so the real application finds what it left:
//   e2e_core record            reads a JSON list of run results on standard input,
//                              records them in the history and rebuilds the index
//   e2e_core rename PATH...    renames the files through the rename run, against
//                              $QUILLORY_SERVICE_URL with $QUILLORY_SERVICE_TOKEN
//   e2e_core rename --without-history PATH...
//                              the same while the application holds the history
//                              (only one process may open it): the queue runs,
//                              the recording fails without a message
// Each event the core emits is printed as one JSON line {"event", "payload"},
// so a test can hand the run's events to the application's pages.
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_paths.hpp"
#include "core/history_db.hpp"
#include "core/index_schema.hpp"
#include "core/main_state.hpp"
#include "core/search_index.hpp"
#include "core/setup.hpp"
#include "rename/rename_recording.hpp"
#include "rename/rename_response.hpp"
#include "support/recording_app_handle.hpp"

namespace {

using namespace quillory;

constexpr const char* k_usage =
    "usage: e2e_core record < results.json | e2e_core rename [--without-history] PATH...";

// The recording handle of the unit tests, printing each event as it comes.
class PrintingAppHandle : public testing::RecordingAppHandle {
public:
    using RecordingAppHandle::RecordingAppHandle;
    Result<void> emit(std::string_view event, const Json& payload) override {
        {
            std::lock_guard lock(mutex_);
            std::cout << Json{{"event", event}, {"payload", payload}}.dump() << std::endl;
        }
        return RecordingAppHandle::emit(event, payload);
    }

private:
    std::mutex mutex_;
};

int report(const Error& error) {
    std::cerr << "e2e_core: " << error.report() << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << k_usage << std::endl;
        return 2;
    }
    auto app_data = resolve_app_data_dir();
    if (!app_data) return report(app_data.error());
    PrintingAppHandle app(*app_data);
    MainState state;
    const std::string mode = args.front();
    args.erase(args.begin());
    const bool without_history = !args.empty() && args.front() == "--without-history";
    if (without_history) args.erase(args.begin());
    if (!without_history) {
        if (auto ready = try_setup(app, state, SetupHooks{}); !ready) return report(ready.error());
    }

    if (mode == "record") {
        std::string text(std::istreambuf_iterator<char>(std::cin), {});
        auto results = queue_from_json_text(text);
        if (!results) return report(results.error());
        if (auto recorded = record_results(state, *results); !recorded)
            return report(recorded.error());
        if (auto rebuilt = update_index(state); !rebuilt) return report(rebuilt.error());
        return 0;
    }
    if (mode == "rename" && !args.empty()) {
        std::vector<RenameResponse> queue;
        for (const auto& path : args) queue.push_back(fresh_queue_entry(path));
        auto done = rename_images_and_update_db_and_index(args, std::move(queue), state, app);
        if (!done) return report(done.error());
        return 0;
    }
    std::cerr << k_usage << std::endl;
    return 2;
}
