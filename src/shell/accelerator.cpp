/*
 * Turns accelerator text such as "Ctrl+Shift+R" into modifier flags and an X11 keysym. The text is
 * split at each "+" and each part is trimmed. Every part but the last must be a modifier, matched
 * case-insensitively. The last part is upper-cased and looked up as a key: a letter, a digit, F1
 * to F24, or a name or punctuation sign from a fixed table. Any failure gives one error quoting
 * the whole text and the reason.
 */
#include "shell/accelerator.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

namespace quillory {
namespace {

// Goes through unsigned char so that bytes above 127 reach toupper without undefined behaviour.
std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Strips only spaces and tabs. An all-blank part becomes empty, which the parser reports as an
// empty part or as no key.
std::string trim(std::string_view text) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = text.find_last_not_of(" \t");
    return std::string(text.substr(b, e - b + 1));
}

// Built once on first use. Names are upper-case because lookups use the upper-cased part, and a
// spelled name and its sign map to the same keysym.
const std::map<std::string, std::uint32_t>& named_keys() {
    static const std::map<std::string, std::uint32_t> keys{
        {"SPACE", XK_space},
        {"ENTER", XK_Return},
        {"RETURN", XK_Return},
        {"TAB", XK_Tab},
        {"ESCAPE", XK_Escape},
        {"ESC", XK_Escape},
        {"BACKSPACE", XK_BackSpace},
        {"DELETE", XK_Delete},
        {"INSERT", XK_Insert},
        {"HOME", XK_Home},
        {"END", XK_End},
        {"PAGEUP", XK_Page_Up},
        {"PAGEDOWN", XK_Page_Down},
        {"UP", XK_Up},
        {"DOWN", XK_Down},
        {"LEFT", XK_Left},
        {"RIGHT", XK_Right},
        {"ARROWUP", XK_Up},
        {"ARROWDOWN", XK_Down},
        {"ARROWLEFT", XK_Left},
        {"ARROWRIGHT", XK_Right},
        {"COMMA", XK_comma},
        {"PERIOD", XK_period},
        {"MINUS", XK_minus},
        {"EQUAL", XK_equal},
        {"PLUS", XK_plus},
        {"SLASH", XK_slash},
        {"BACKSLASH", XK_backslash},
        {"SEMICOLON", XK_semicolon},
        {"QUOTE", XK_apostrophe},
        {"BACKQUOTE", XK_grave},
        {"BRACKETLEFT", XK_bracketleft},
        {"BRACKETRIGHT", XK_bracketright},
        {",", XK_comma},
        {".", XK_period},
        {"-", XK_minus},
        {"=", XK_equal},
        {"/", XK_slash},
        {";", XK_semicolon},
        {"'", XK_apostrophe},
        {"`", XK_grave},
        {"[", XK_bracketleft},
        {"]", XK_bracketright},
        {"\\", XK_backslash},
        {"+", XK_plus},
    };
    return keys;
}

std::optional<std::uint32_t> key_symbol(const std::string& key) {
    // Letters arrive upper-cased but map to lower-case keysyms: "R" gives XK_a + 17, which is
    // XK_r.
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') {
        return XK_a + static_cast<std::uint32_t>(key[0] - 'A');
    }
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
        return XK_0 + static_cast<std::uint32_t>(key[0] - '0');
    }
    // Only "F" with one or two digits is tried as a function key. "F0" or "F25" parses as a number
    // but falls outside 1 to 24, so it is refused here and never looked up by name.
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' &&
        std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int n = std::stoi(key.substr(1));
        if (n >= 1 && n <= 24) return XK_F1 + static_cast<std::uint32_t>(n - 1);
        return std::nullopt;
    }
    if (auto it = named_keys().find(key); it != named_keys().end()) return it->second;
    return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
    auto invalid = [&](std::string_view why) {
        return fail(std::string(k_invalid_accelerator_text) + " \"" + std::string(text) +
                    "\": " + std::string(why));
    };
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at every "+", so "Ctrl++" yields "Ctrl", "", "", and a trailing "+" leaves an empty
    // last part.
    for (;;) {
        size_t plus = text.find('+', start);
        parts.push_back(trim(text.substr(
            start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // "Ctrl++" names the plus key: a trailing empty pair stands for "+".
    if (parts.size() >= 3 && parts.back().empty() && parts[parts.size() - 2].empty()) {
        parts.pop_back();
        parts.back() = "+";
    }
    if (parts.empty() || parts.back().empty()) return invalid("no key");

    Accelerator acc;
    // A repeated modifier just sets the same flag again, so "Ctrl+Ctrl+A" is accepted.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string mod = upper(parts[i]);
        if (mod == "CMD" || mod == "COMMAND" || mod == "SUPER" || mod == "META") {
            acc.super = true;
        } else if (mod == "CTRL" || mod == "CONTROL" || mod == "CMDORCTRL" ||
                   mod == "COMMANDORCONTROL") {
            acc.ctrl = true;
        } else if (mod == "SHIFT") {
            acc.shift = true;
        } else if (mod == "ALT" || mod == "OPTION") {
            acc.alt = true;
        } else if (mod.empty()) {
            return invalid("empty part");
        } else {
            return invalid("unknown modifier " + parts[i]);
        }
    }
    // Keeps the spelling, so "Esc" stores "ESC" and "Escape" stores "ESCAPE", with the same keysym
    // for both.
    acc.key = upper(parts.back());
    auto sym = key_symbol(acc.key);
    if (!sym) return invalid("unknown key " + parts.back());
    acc.keysym = *sym;
    return acc;
}

}  // namespace quillory
