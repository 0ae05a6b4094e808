// The entry: registers everything on the shell's builder, in order, and runs it.
#include <stdlib.h>

#include <filesystem>
#include <iostream>

#include "core/app_config.hpp"
#include "core/app_paths.hpp"
#include "core/commands.hpp"
#include "core/history_db.hpp"
#include "core/index_recovery.hpp"
#include "core/index_schema.hpp"
#include "core/main_state.hpp"
#include "core/search_index.hpp"
#include "core/setup.hpp"
#include "core/task.hpp"
#include "media/video_branch.hpp"
#include "rename/process_end.hpp"
#include "rename/rename_selected.hpp"
#include "rename/service_request.hpp"
#include "shell/shell.hpp"
#include "shell/system_tray.hpp"
#include "shell/window.hpp"
#include "watch/folder_watcher.hpp"
#include "watch/watch_preference.hpp"

namespace {

constexpr const char* k_run_failed_text = "error while running the Quillory application: ";

}  // namespace

int main(int argc, char** argv) {
    using namespace quillory;

    // The rename run, a layer below media, reaches the video branch through this.
    set_video_branch(&run_video_branch);
    // The build's configuration and the process environment, handed down from here only.
    const EnvLookup env = process_env();
    ShellBuilder builder(app_config(), env);
    MainState state;
    CommandDispatcher dispatcher(state, builder.handle());
    builder.invoke_handler([&dispatcher](std::string_view command, const Json& args) {
        return dispatcher.invoke(command, args);
    });
    builder.service_endpoint(service_endpoint_from_environment(env));
    // Read once, above; gone from the environment before any thread or child
    // exists, so neither a helper nor the web engine's processes see it. A
    // relaunch hands it to the next program.
    if (auto token = env(k_service_token_variable)) {
        builder.relaunch_variables({{k_service_token_variable, *token}});
        ::unsetenv(k_service_token_variable);
    }

    // The tray item and the shortcut both start a rename of the file manager's
    // selection as a task of its own, with copies of the slot handles.
    AppHandle& app_handle = builder.handle();
    auto start_rename_selected = [&app_handle, state] {
        start_rename_selected_task(app_handle, state);
    };
    // The folder watcher is stopped and joined before the shell goes.
    WatchTask watcher;
    // The database and the index open on a worker while the shell builds the window.
    auto state_files = std::make_shared<StateFilesOpening>();
    builder.early_start([state_files](AppHandle& app) { state_files->start(app.app_data_dir()); });
    SetupHooks hooks{
        .on_shortcut_pressed = start_rename_selected,
        .watch_preference_exists = [](AppHandle& app) { return watch_preference_exists(app); },
        .start_watcher = [&watcher](MainState watched,
                                    AppHandle& app) { watcher.start(app, watched); },
        .recover_index = start_index_recovery,
        .state_files = state_files};
    const auto started = std::filesystem::file_time_type::clock::now();
    builder.setup([state, hooks, started](AppHandle& app) {
        setup(app, state, hooks);
        spawn_task("start-up tidy-up", [&app, state, started] {
            static constexpr std::string_view k_copy_folders[] = {k_revert_folder_name,
                                                                  k_video_thumbnails_folder};
            if (auto recorded = tidy_up_at_start(app, state, k_copy_folders, started); recorded > 0)
                start_index_recovery(state, "lacks the " + std::to_string(recorded) +
                                                " rows recorded from a run that did not finish");
        });
    });
    builder.on_end([state](AppHandle& app) { finish_work_at_end(app, state); });

    builder.system_tray(setup_system_tray());
    builder.on_system_tray_event([start_rename_selected](TrayContext& context,
                                                         const TrayEvent& event) {
        handle_tray_event(context, event, app_config().main_window.label, start_rename_selected);
    });
    builder.on_window_event(handle_window_exit);

    auto status = builder.run(argc, argv);
    if (!status) {
        std::cerr << k_run_failed_text << status.error().report() << "\n";
        return 1;
    }
    return *status;
}
