#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_config.hpp"
#include "core/app_handle.hpp"
#include "core/app_paths.hpp"
#include "core/command.hpp"
#include "core/service_endpoint.hpp"
#include "shell/shell_window.hpp"
#include "shell/system_tray.hpp"

namespace quillory {

class Shell;

using InvokeHandler = std::function<CommandResult(std::string_view, const Json&)>;
using TrayEventHandler = std::function<void(TrayContext&, const TrayEvent&)>;

// Collects what the entry registers and runs the Qt application. The handle it
// owns is the application handle for the whole process; its window and tray
// operations work once run() has built them.
class ShellBuilder {
public:
    // The entry's configuration, which must outlive the builder, and the environment that
    // the shell finds the user's folders through.
    ShellBuilder(const AppConfig& config, EnvLookup env);
    ~ShellBuilder();

    AppHandle& handle();
    ShellBuilder& invoke_handler(InvokeHandler handler);
    // The naming service for the handle and the pages' requests.
    ShellBuilder& service_endpoint(ServiceEndpoint endpoint);
    ShellBuilder& setup(std::function<void(AppHandle&)> routine);
    // Runs once on the main thread once the web engine has started, before the
    // tray and the windows: starts work on a worker that setup then waits for.
    ShellBuilder& early_start(std::function<void(AppHandle&)> routine);
    ShellBuilder& system_tray(SystemTray tray);
    ShellBuilder& on_system_tray_event(TrayEventHandler handler);
    ShellBuilder& on_window_event(WindowEventHandler handler);
    // Runs on the main thread when the process ends (the tray's quit, SIGTERM,
    // SIGINT, SIGHUP, a relaunch), after the steps in progress ended and the
    // helpers were killed, before the exit; must bound its own wait.
    ShellBuilder& on_end(std::function<void(AppHandle&)> work);
    // Variables a relaunched program gets in its environment besides this one's.
    ShellBuilder& relaunch_variables(std::vector<std::pair<std::string, std::string>> variables);

    // Creates the event loop, the page scopes, the tray, the configured window,
    // calls setup once and runs the loop; gives the loop's exit status, or an
    // error when the shell could not start.
    Result<int> run(int argc, char** argv);

private:
    std::unique_ptr<Shell> shell_;
};

}  // namespace quillory
