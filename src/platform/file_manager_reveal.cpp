/*
 * Shows a file in the platform's file manager. On macOS, osascript runs a Finder script that holds
 * the path, escaped for an AppleScript string. Elsewhere, the FileManager1 service on the session
 * bus is asked to show the item, and only a bus that already exists is used. A timeout still
 * counts as success, because the request went out. If the bus cannot be asked, xdg-open starts on
 * the parent folder while a detached thread waits for it, and a failure of both is printed on
 * standard error.
 */
#include "platform/file_manager_reveal.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "platform/lazy_libraries.hpp"
#include "platform/program_run.hpp"
#include "platform/spawn.hpp"

namespace quillory {

namespace {

constexpr const char* k_osascript = "osascript";
constexpr const char* k_xdg_open = "xdg-open";
constexpr const char* k_file_manager_name = "org.freedesktop.FileManager1";
constexpr const char* k_file_manager_object = "/org/freedesktop/FileManager1";
constexpr const char* k_file_manager_interface = "org.freedesktop.FileManager1";
constexpr std::string_view k_not_a_folder = "Not a folder: ";

// Takes the GError and frees it, so the caller must not touch it afterwards. A null error gives a
// generic text.
std::string gerror_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// The session bus address, without autolaunching a bus that nobody asked for.
std::string session_bus_address() {
    // An empty variable counts as unset.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        // Falls back to the per-user socket under XDG_RUNTIME_DIR, only if it exists. The path is
        // escaped as a D-Bus address value requires.
        std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
        std::error_code error;
        if (std::filesystem::exists(socket, error)) {
            gchar* escaped = g_dbus_address_escape_value(socket.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return {};
}

enum class Asked { shown, sent_without_answer };

// A call that went out but got no answer in time still reaches a file manager that is
// slow to start: it then opens its window, so nothing else may open one.
Result<Asked> show_items_over_dbus(const std::string& absolute_path,
                                   std::chrono::milliseconds timeout) {
    const std::string address = session_bus_address();
    // An empty address means no bus can be reached, and that is reported before the GIO library is
    // checked.
    if (address.empty()) return fail("no session bus");
    if (!gio_library().loaded()) return fail(gio_library().failure());

    GError* error = nullptr;
    // ShowItems takes file URIs, and the conversion accepts only absolute paths, so the caller
    // makes the path absolute first.
    gchar* uri = g_filename_to_uri(absolute_path.c_str(), nullptr, &error);
    if (!uri) return fail(gerror_text(error));

    // The message-bus flag registers this new connection with the bus, so it can call a well-known
    // name.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        g_free(uri);
        return fail(gerror_text(error));
    }
    const gchar* uris[] = {uri, nullptr};
    // Blocks up to timeout. The (^ass) format packs the null-terminated uris array as a string
    // array, followed by an empty startup id.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, k_file_manager_name, k_file_manager_object, k_file_manager_interface, "ShowItems",
        g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(timeout.count()), nullptr, &error);
    // Everything is released before the reply is looked at, so no return below leaves the
    // connection or the URI behind.
    g_free(uri);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) {
        // A timeout is the one error kept as success, so that a slow file manager is not joined by
        // a second window.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            g_error_free(error);
            return Asked::sent_without_answer;
        }
        return fail(gerror_text(error));
    }
    g_variant_unref(reply);
    return Asked::shown;
}

// Starts the folder opener without waiting: it may last as long as the window it opened.
Result<void> open_folder(const std::filesystem::path& folder) {
    struct stat st {};
    // Only a folder: the opener would start the application of a file.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(std::string(k_not_a_folder) + folder.string());
    auto pid = spawn_program(k_xdg_open, {folder.string()}, {}, true);
    if (!pid) return std::unexpected(std::move(pid.error()));
    // The opener's exit is waited for on a detached thread, so this function returns as soon as
    // the opener has started.
    std::thread([pid = *pid] { (void)wait_for_exit(pid); }).detach();
    return {};
}

}  // namespace

// Example: a"b\c becomes a\"b\\c. Every other character, a newline included, is copied unchanged.
std::string escape_apple_script_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string finder_reveal_script(std::string_view path) {
    return "tell application \"Finder\"\n"
           "            set frontmost to true\n"
           "            reveal POSIX file \"" +
           escape_apple_script_string(path) +
           "\"\n"
           "        end tell";
}

Result<void> reveal_with_osascript(const std::string& path) {
    auto ran = run_program(k_osascript, {"-e", finder_reveal_script(path)}, false);
    if (!ran) return std::unexpected(ran.error());
    return {};
}

Result<void> reveal_with_file_manager1(const std::string& path, std::chrono::milliseconds timeout) {
    std::error_code ignored;
    // On error, absolute() gives an empty path. The URI conversion then fails, and the fallback
    // below opens "/".
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    auto shown = show_items_over_dbus(absolute.string(), timeout);
    if (shown) {
        if (*shown == Asked::sent_without_answer)
            std::cerr << "The file manager has not answered yet; it was asked to show " << path
                      << '\n';
        return {};
    }

    // Example: /home/u/notes.txt gives /home/u. An empty parent is replaced by the root.
    std::filesystem::path folder = absolute.parent_path();
    if (folder.empty()) folder = "/";
    auto opened = open_folder(folder);
    // The report then reads, for example, "Cannot show x (file manager: no session bus): Not a
    // folder: /a".
    if (!opened)
        return std::unexpected(std::move(opened.error())
                                   .context("Cannot show " + path +
                                            " (file manager: " + shown.error().message() + ")"));
    return {};
}

void reveal_in_file_manager(const std::string& path) {
#ifdef __APPLE__
    auto revealed = reveal_with_osascript(path);
#else
    auto revealed = reveal_with_file_manager1(path);
#endif
    // report() prints the whole cause chain. Nothing is thrown or returned to the caller.
    if (!revealed) std::cerr << revealed.error().report() << '\n';
}

}  // namespace quillory
