#include "core/shortcut.hpp"

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

namespace quillory {

namespace {

constexpr const char* k_deserialize_failed = "Failed to deserialize shortcut preference";
constexpr const char* k_register_failed = "Failed to register shortcut: ";

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// The accelerator of a ShortcutPreference document: an object whose `shortcut` is
// text and whose optional `description` is text or null.
std::optional<std::string> parse_preference(const std::string& text) {
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto shortcut = doc.find("shortcut");
    if (shortcut == doc.end() || !shortcut->is_string()) return std::nullopt;
    auto description = doc.find("description");
    if (description != doc.end() && !description->is_string() && !description->is_null())
        return std::nullopt;
    return shortcut->get<std::string>();
}

// Text that is not valid UTF-8 counts as unreadable.
bool valid_utf8(const std::string& text) {
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

}  // namespace

std::string register_shortcut(AppHandle& app, std::function<void()> on_press) {
    std::string accelerator = k_default_accelerator;
    auto dir = app.app_data_dir();
    if (!dir) return accelerator;

    if (auto text = read_file(*dir / k_shortcut_preference_file); text && valid_utf8(*text)) {
        if (auto parsed = parse_preference(*text)) {
            accelerator = *parsed;
        } else {
            std::cout << k_deserialize_failed << std::endl;
        }
    }

    if (auto registered = app.register_global_shortcut(accelerator, std::move(on_press));
        !registered) {
        std::cout << k_register_failed << "Error(\"" << registered.error().report() << "\")"
                  << std::endl;
    }
    return accelerator;
}

}  // namespace quillory
