// Fills the history of the end-to-end tests through the core, in the app data
// folder that $HOME gives, so the real application finds it at its next start:
//   e2e_core record    reads a JSON list of run results on standard input,
//                      records them in the history and rebuilds the index
// Only one process may hold the history: run it while the application is not.
#include <iostream>
#include <iterator>
#include <string>

#include "core/app_config.hpp"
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

constexpr const char* k_usage = "usage: e2e_core record < results.json";

int report(const Error& error) {
    std::cerr << "e2e_core: " << error.report() << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) != "record") {
        std::cerr << k_usage << std::endl;
        return 2;
    }
    auto app_data = resolve_app_data_dir(app_config().bundle_identifier, process_env());
    if (!app_data) return report(app_data.error());
    testing::RecordingAppHandle app(*app_data);
    MainState state;
    if (auto ready = try_setup(app, state, SetupHooks{}); !ready) return report(ready.error());

    std::string text(std::istreambuf_iterator<char>(std::cin), {});
    auto results = queue_from_json_text(text);
    if (!results) return report(results.error());
    if (auto recorded = record_results(state, *results); !recorded) return report(recorded.error());
    if (auto rebuilt = update_index(state); !rebuilt) return report(rebuilt.error());
    return 0;
}
