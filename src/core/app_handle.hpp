#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_payload.hpp"
#include "core/process_life.hpp"
#include "core/service_endpoint.hpp"
#include "platform/child_process.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"

namespace quillory {

// Everything the core asks of the desktop shell. The Qt shell implements it by
// posting to the main thread; tests use a recorder. Every method may be called
// from any thread.
class AppHandle {
public:
    virtual ~AppHandle() = default;

    // The per-application data folder; an error when the home folder is unknown.
    virtual Result<std::filesystem::path> app_data_dir() const = 0;
    // A file of the bundle's resources (relative, e.g. "resources/font.ttf").
    virtual std::filesystem::path resource_path(std::string_view relative) const = 0;

    // Sends an event with a JSON payload to every window.
    virtual Result<void> emit(std::string_view event, const Json& payload) = 0;
    // Sends an event whose payload text is made when it goes out rather than now,
    // so a payload that a newer one overtakes on its way may never be made. A
    // handle that does not wait makes it now and sends it as emit would.
    virtual Result<void> emit_payload(std::string_view event,
                                      std::shared_ptr<const EventPayload> payload) {
        Json parsed = Json::parse(payload->text(), nullptr, false);
        if (parsed.is_discarded())
            return fail("the payload of " + std::string(event) + " is not JSON");
        return emit(event, parsed);
    }
    // Changes the title of a tray menu item.
    virtual Result<void> set_tray_item_title(std::string_view item_id, std::string_view title) = 0;
    // A desktop notification; failures are ignored.
    virtual void show_notification(std::string_view title, std::string_view body) = 0;

    // The program that runs as the helper <name>: the bundle's binaries/<name>; the
    // shell also looks on the system's search path for the helpers the system provides.
    virtual std::filesystem::path helper_program(std::string_view name) const {
        return resource_path("binaries/" + std::string(name));
    }
    // Starts the helper program <name>; quitting kills it. A handle without helpers
    // refuses.
    virtual Result<std::unique_ptr<ChildProcess>> spawn_helper(
        std::string_view name, const std::vector<std::string>& /*args*/) {
        return fail("no helper executable " + std::string(name) + " here");
    }

    // The naming service, as the entry configured it. A handle without one has no
    // credential, so requests fail before anything is sent.
    virtual const ServiceEndpoint& service_endpoint() const {
        static const ServiceEndpoint none;
        return none;
    }

    // Window operations used by start-up.
    virtual Result<void> set_dark_theme() = 0;  // error text "Invalid window handle"
    virtual bool has_window(std::string_view label) const = 0;
    virtual void set_transparent_title_bar(std::string_view label, bool transparent) = 0;

    // Registers the global shortcut; the handler runs on the main thread at each press.
    virtual Result<void> register_global_shortcut(std::string_view accelerator,
                                                  std::function<void()> on_press) = 0;

    // The file manager's current selection as absolute local paths, bytes as the file
    // manager gave them, in selection order; paths that no longer exist are left out.
    virtual Result<std::vector<std::string>> file_manager_selection() = 0;
    // Shows the file in the file manager; failures are written to standard error.
    virtual void reveal_in_file_manager(const std::string& path) = 0;

    // The process's end as the work in progress sees it; one per handle.
    ProcessLife& life() { return life_; }

private:
    ProcessLife life_;
};

}  // namespace quillory
