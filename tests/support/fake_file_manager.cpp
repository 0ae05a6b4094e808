/*
 * Runs a private dbus-daemon and reads the address it prints. It also fakes a FileManager1 service
 * that connects to such an address, registers its object, requests the well-known name and serves
 * ShowItems calls on its own GLib main loop thread. The handler appends each call's URIs under a
 * mutex, and shown_uris copies them out on the test thread. When answers is false, replies go into
 * a list used only on the loop thread, and all of them are sent during destruction before the loop
 * quits.
 */
#include "support/fake_file_manager.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/file_io.hpp"
#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"

namespace quillory::testing {

struct FakeSessionBus::State {
    TempDir dir;
    pid_t pid = 0;
};

FakeSessionBus::FakeSessionBus() : state_(std::make_unique<State>()) {
    const std::string listen = "unix:path=" + (state_->dir / "bus").string();
    auto out = make_pipe();
    if (!out) throw std::runtime_error("pipe");
    auto pid = spawn_program(
        "/usr/bin/dbus-daemon",
        {"--session", "--nofork", "--nopidfile", "--address=" + listen, "--print-address=1"},
        {.out = out->write.get()}, false);
    // The parent drops its write end right away; otherwise the read loop below would never see end
    // of file if the daemon exited without printing.
    out->write.reset();
    if (!pid) throw std::runtime_error("dbus-daemon cannot start");
    state_->pid = *pid;
    char c;
    while (::read(out->read.get(), &c, 1) == 1 && c != '\n') address_ += c;
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
}

// Waiting after SIGTERM reaps the daemon, so it does not linger as a zombie after the test.
FakeSessionBus::~FakeSessionBus() {
    if (state_->pid > 0) {
        ::kill(state_->pid, SIGTERM);
        ::waitpid(state_->pid, nullptr, 0);
    }
}

namespace {

constexpr const char* k_introspection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "</interface></node>";

}  // namespace

struct FakeFileManager::State {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<std::string> uris;
    bool answers = true;
    std::vector<GDBusMethodInvocation*> held;  // loop thread only
};

FakeFileManager::FakeFileManager(const std::string& bus_address, bool answers)
    : state_(std::make_unique<State>()) {
    State* s = state_.get();
    s->answers = answers;
    s->context = g_main_context_new();
    s->loop = g_main_loop_new(s->context, FALSE);
    // The context is thread-default while connecting and registering, so the connection's
    // callbacks and method calls are dispatched on this context, which the loop thread runs later.
    g_main_context_push_thread_default(s->context);
    GError* error = nullptr;
    s->bus = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!s->bus) throw std::runtime_error(error->message);
    s->node = g_dbus_node_info_new_for_xml(k_introspection, nullptr);

    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
            auto* state = static_cast<State*>(user_data);
            GVariantIter* iter = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(parameters, "(as&s)", &iter, &startup);
            const gchar* uri = nullptr;
            {
                std::lock_guard lock(state->mutex);
                while (g_variant_iter_next(iter, "&s", &uri)) state->uris.emplace_back(uri);
            }
            g_variant_iter_free(iter);
            // A held invocation keeps its caller waiting until the destructor answers it.
            if (state->answers) {
                g_dbus_method_invocation_return_value(invocation, nullptr);
            } else {
                state->held.push_back(invocation);
            }
        },
        nullptr,
        nullptr,
        {}};
    // The object is registered before the name is requested, so it already exists when callers
    // first reach it by name.
    s->registration =
        g_dbus_connection_register_object(s->bus, "/org/freedesktop/FileManager1",
                                          s->node->interfaces[0], &vtable, s, nullptr, &error);
    if (!s->registration) throw std::runtime_error(error->message);
    GVariant* reply = g_dbus_connection_call_sync(
        s->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) throw std::runtime_error(error->message);
    g_variant_unref(reply);
    g_main_context_pop_thread_default(s->context);

    // The loop thread pushes the same context, so the handler runs there; that is why held needs
    // no lock.
    s->thread = std::thread([s] {
        g_main_context_push_thread_default(s->context);
        g_main_loop_run(s->loop);
        g_main_context_pop_thread_default(s->context);
    });
}

FakeFileManager::~FakeFileManager() {
    State* s = state_.get();
    // Quit from inside the loop, so a quit sent before the loop runs is not lost.
    g_main_context_invoke(
        s->context,
        [](gpointer data) {
            auto* state = static_cast<State*>(data);
            // Every held call is answered before quitting, so no client stays blocked on a reply
            // that never comes.
            for (GDBusMethodInvocation* held : state->held)
                g_dbus_method_invocation_return_value(held, nullptr);
            g_main_loop_quit(state->loop);
            return G_SOURCE_REMOVE;
        },
        s);
    // The thread is joined before unregistering and unreferencing, so the loop no longer uses any
    // of these objects.
    s->thread.join();
    g_dbus_connection_unregister_object(s->bus, s->registration);
    g_dbus_connection_close_sync(s->bus, nullptr, nullptr);
    g_object_unref(s->bus);
    g_dbus_node_info_unref(s->node);
    g_main_loop_unref(s->loop);
    g_main_context_unref(s->context);
}

std::vector<std::string> FakeFileManager::shown_uris() const {
    std::lock_guard lock(state_->mutex);
    return state_->uris;
}

}  // namespace quillory::testing
