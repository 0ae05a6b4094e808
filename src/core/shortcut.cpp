/*
 * Chooses the accelerator of the global shortcut and registers it. The accelerator is read from
 * the preference file in the app data directory, size-bounded and checked as UTF-8, and defaults
 * to "Cmd+I" whenever the directory, the file or its JSON is unusable.
 */
#include "core/shortcut.hpp"

#include <iostream>
#include <optional>

#include "platform/file_io.hpp"
#include "platform/json_record.hpp"
#include "platform/utf8.hpp"

namespace quillory {

namespace {

constexpr const char* k_deserialize_failed = "Failed to deserialize shortcut preference";
constexpr const char* k_register_failed = "Failed to register shortcut: ";

// The content of shortcut_preference.json; other keys are ignored.
struct ShortcutPreference {
    std::string shortcut;
    std::optional<std::string> description;
};

// Maps the JSON keys to the members for read_json_text; description may be absent.
JsonRecord<ShortcutPreference> json_record(std::type_identity<ShortcutPreference>) {
    return JsonRecord<ShortcutPreference>("ShortcutPreference")
        .field("shortcut", &ShortcutPreference::shortcut)
        .field("description", &ShortcutPreference::description);
}

}  // namespace

std::string register_shortcut(AppHandle& app, std::function<void()> on_press) {
    std::string accelerator = k_default_accelerator;
    auto dir = app.app_data_dir();
    // Without an app data directory the default is returned unregistered.
    if (!dir) return accelerator;

    // A file that cannot be read or is not UTF-8 leaves the default without a word.
    if (auto text =
            read_whole_file((*dir / k_shortcut_preference_file).string(), k_max_preference_bytes);
        text && is_valid_utf8(*text)) {
        // Only a parse failure is reported; an unreadable or non-UTF-8 file falls back silently.
        if (auto preference = read_json_text<ShortcutPreference>(*text)) {
            accelerator = std::move(preference->shortcut);
        } else {
            std::cout << k_deserialize_failed << std::endl;
        }
    }

    // The accelerator is returned even when registration fails, so callers still show it.
    if (auto registered = app.register_global_shortcut(accelerator, std::move(on_press));
        !registered) {
        std::cout << k_register_failed << "Error(\"" << registered.error().report() << "\")"
                  << std::endl;
    }
    return accelerator;
}

}  // namespace quillory
