/*
 * Implements AppHandle for tests: calls that produce output append a Record under mutex_ or set a
 * public field, and the failure knobs make the matching call return an error before anything is
 * recorded. The query helpers each take a copy through records() and filter it, so they work on a
 * consistent snapshot while other threads keep emitting.
 */
#include "support/recording_app_handle.hpp"

namespace quillory::testing {

RecordingAppHandle::RecordingAppHandle(std::filesystem::path app_data,
                                       std::filesystem::path resources)
    : app_data_(std::move(app_data)), resources_(std::move(resources)) {}

// With app_data_known cleared, callers get the failure instead of a path.
Result<std::filesystem::path> RecordingAppHandle::app_data_dir() const {
    if (!app_data_known) return fail("home folder unknown");
    return app_data_;
}

std::filesystem::path RecordingAppHandle::resource_path(std::string_view relative) const {
    return resources_ / std::filesystem::path(relative);
}

Result<void> RecordingAppHandle::emit(std::string_view event, const Json& payload) {
    // The knob is checked before the lock, so a failed emit leaves no record.
    if (fail_emit) return fail("emit failed");
    std::lock_guard lock(mutex_);
    records_.push_back({Record::Kind::event, std::string(event), payload});
    return {};
}

Result<void> RecordingAppHandle::set_tray_item_title(std::string_view item_id,
                                                     std::string_view title) {
    if (fail_tray_title) return fail("tray title failed");
    std::lock_guard lock(mutex_);
    // The item id goes into name and the title is stored as a JSON string, which tray_titles reads
    // back.
    records_.push_back({Record::Kind::tray_title, std::string(item_id), Json(std::string(title))});
    return {};
}

void RecordingAppHandle::show_notification(std::string_view title, std::string_view body) {
    std::lock_guard lock(mutex_);
    records_.push_back({Record::Kind::notification, std::string(title), Json(std::string(body))});
}

Result<std::unique_ptr<ChildProcess>> RecordingAppHandle::spawn_helper(
    std::string_view name, const std::vector<std::string>& args) {
    // Helpers resolve under the resources root's binaries folder, and each spawned helper is
    // registered in the handle's public children registry.
    return ChildProcess::spawn(resource_path("binaries") / std::string(name), args, children);
}

Result<void> RecordingAppHandle::set_dark_theme() {
    dark_theme_set = true;
    return {};
}

bool RecordingAppHandle::has_window(std::string_view label) const {
    // Only the label "main" counts, and only while window_main_exists is set.
    return window_main_exists && label == "main";
}

// The label is ignored, and only the last flag is kept.
void RecordingAppHandle::set_transparent_title_bar(std::string_view, bool transparent) {
    transparent_title_bar = transparent;
}

Result<void> RecordingAppHandle::register_global_shortcut(std::string_view accelerator,
                                                          std::function<void()> on_press) {
    // Every successful call appends its accelerator, but shortcut_handler keeps only the last
    // handler.
    if (fail_shortcut_registration) return fail("Invalid accelerator");
    registered_shortcuts.emplace_back(accelerator);
    shortcut_handler = std::move(on_press);
    return {};
}

Result<std::vector<std::string>> RecordingAppHandle::file_manager_selection() {
    if (fail_selection) return fail("selection unavailable");
    return selection;
}

void RecordingAppHandle::reveal_in_file_manager(const std::string& path) {
    std::lock_guard lock(mutex_);
    revealed_paths.push_back(path);
}

// Returns a copy so callers can iterate without holding the lock.
std::vector<RecordingAppHandle::Record> RecordingAppHandle::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<Json> RecordingAppHandle::events_named(std::string_view event) const {
    std::vector<Json> out;
    for (const auto& r : records())
        if (r.kind == Record::Kind::event && r.name == event) out.push_back(r.payload);
    return out;
}

std::vector<std::string> RecordingAppHandle::tray_titles(std::string_view item_id) const {
    std::vector<std::string> out;
    for (const auto& r : records())
        if (r.kind == Record::Kind::tray_title && r.name == item_id)
            out.push_back(r.payload.get<std::string>());
    return out;
}

std::vector<std::string> RecordingAppHandle::notifications() const {
    std::vector<std::string> out;
    for (const auto& r : records())
        if (r.kind == Record::Kind::notification) out.push_back(r.payload.get<std::string>());
    return out;
}

}  // namespace quillory::testing
