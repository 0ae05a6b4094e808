#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_handle.hpp"

namespace quillory::testing {

// An application handle that keeps, in order, every event, tray title and
// notification the core produced. Thread-safe.
class RecordingAppHandle : public AppHandle {
public:
    struct Record {
        enum class Kind { event, tray_title, notification } kind;
        std::string name;  // event name, tray item id or notification title
        Json payload;      // event payload, title text or notification body
    };

    explicit RecordingAppHandle(std::filesystem::path app_data,
                                std::filesystem::path resources = {});

    Result<std::filesystem::path> app_data_dir() const override;
    std::filesystem::path resource_path(std::string_view relative) const override;
    Result<void> emit(std::string_view event, const Json& payload) override;
    Result<void> set_tray_item_title(std::string_view item_id, std::string_view title) override;
    void show_notification(std::string_view title, std::string_view body) override;
    // Runs <resources>/binaries/<name>, so tests put fake helpers there.
    Result<std::unique_ptr<ChildProcess>> spawn_helper(
        std::string_view name, const std::vector<std::string>& args) override;
    const ServiceEndpoint& service_endpoint() const override { return endpoint; }
    Result<void> set_dark_theme() override;
    bool has_window(std::string_view label) const override;
    void set_transparent_title_bar(std::string_view label, bool transparent) override;
    Result<void> register_global_shortcut(std::string_view accelerator,
                                          std::function<void()> on_press) override;
    Result<std::vector<std::string>> file_manager_selection() override;
    void reveal_in_file_manager(const std::string& path) override;

    std::vector<Record> records() const;
    std::vector<Json> events_named(std::string_view event) const;
    std::vector<std::string> tray_titles(std::string_view item_id) const;
    std::vector<std::string> notifications() const;  // bodies, in order

    // Where naming requests go; none by default, so they fail before sending.
    ServiceEndpoint endpoint;

    // Knobs for failure paths.
    bool app_data_known = true;
    bool window_main_exists = true;
    bool fail_emit = false;
    bool fail_tray_title = false;
    bool fail_shortcut_registration = false;

    // What the shell saw.
    std::vector<std::string> registered_shortcuts;
    std::function<void()> shortcut_handler;
    bool transparent_title_bar = false;
    bool dark_theme_set = false;
    std::vector<std::string> selection;  // what file_manager_selection() answers
    bool fail_selection = false;
    std::vector<std::string> revealed_paths;
    std::shared_ptr<ChildRegistry> children = std::make_shared<ChildRegistry>();

private:
    std::filesystem::path app_data_;
    std::filesystem::path resources_;
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace quillory::testing
