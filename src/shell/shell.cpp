#include "shell/shell.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>

#include "core/app_paths.hpp"
#include "core/helper_program.hpp"
#include "platform/file_io.hpp"
#include "platform/file_manager_reveal.hpp"
#include "platform/quit_signals.hpp"
#include "platform/uri_list.hpp"
#include "rename/queue_state.hpp"
#include "shell/bridge.hpp"
#include "shell/desktop_services.hpp"
#include "shell/event_outbox.hpp"
#include "shell/global_shortcuts.hpp"
#include "shell/page_calls.hpp"
#include "shell/page_http.hpp"
#include "shell/schemes.hpp"
#include "shell/update_dialog.hpp"
#include "shell/updater.hpp"
#include "shell/window.hpp"

namespace quillory {

namespace fs = std::filesystem;

namespace {

constexpr const char* k_not_running_text = "the shell is not running";
constexpr const char* k_ending_text = "the program is ending";
constexpr const char* k_no_quit_signals_text = "quit signals not handled: ";
// How long the end waits for a file step in progress (a rename and its publication).
constexpr std::chrono::milliseconds k_step_wait_at_end{2000};
constexpr const char* k_bridge_bootstrap = R"JS(
(function () {
  // Only the application's own documents, in the main frame, get the bridge.
  if (location.protocol !== 'quillory:' || location.host !== 'localhost' || window.top !== window)
    return;
  function start() {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      window.__quillory_bridge = channel.objects.bridge;
      window.dispatchEvent(new Event('quillory-bridge-ready'));
    });
  }
  if (typeof qt !== 'undefined' && qt.webChannelTransport) start();
})();
)JS";

fs::path executable_dir() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

// resources/, icons/ and binaries/ beside the executable, else the installed data folder.
fs::path bundle_root() {
    fs::path beside = executable_dir();
    for (const char* folder : {"resources", "icons", "binaries"}) {
        if (fs::exists(beside / folder)) return beside;
    }
    return fs::path(QUILLORY_DATA_DIR);
}

QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <class F>
bool post_to_main(F&& work) {
    if (!qApp) return false;
    return QMetaObject::invokeMethod(qApp, std::forward<F>(work), Qt::QueuedConnection);
}

// Runs work on the main thread and gives its result: at once when called there, else
// posted and waited for. The caller must not hold anything the main thread waits for.
template <class F>
std::invoke_result_t<F> call_on_main(F&& work) {
    if (!qApp) return fail(k_not_running_text);
    if (QThread::currentThread() == qApp->thread()) return work();
    std::optional<std::invoke_result_t<F>> result;
    QMetaObject::invokeMethod(
        qApp, [&] { result.emplace(work()); }, Qt::BlockingQueuedConnection);
    if (!result) return fail(k_not_running_text);
    return std::move(*result);
}

}  // namespace

std::string_view tray_icon_of(const AppConfig& config) {
#ifdef Q_OS_MACOS
    return config.tray_icon;  // a template, which the menu bar tints
#else
    return config.tray_panel_icon;
#endif
}

class Shell : public AppHandle, public WindowHost, public TrayContext {
public:
    Shell(const AppConfig& config, EnvLookup env)
        : config_(config),
          env_(std::move(env)),
          bundle_root_(bundle_root()),
          children_(std::make_shared<ChildRegistry>()) {}

    InvokeHandler invoke;
    ServiceEndpoint service;
    std::function<void(AppHandle&)> setup;
    std::function<void(AppHandle&)> early_start;
    SystemTray tray_items = setup_system_tray();
    TrayEventHandler tray_handler;
    WindowEventHandler window_handler;
    std::function<void(AppHandle&)> end_work;
    std::vector<std::pair<std::string, std::string>> relaunch_variables;

    Result<int> run(int argc, char** argv);

    // AppHandle
    Result<fs::path> app_data_dir() const override {
        return resolve_app_data_dir(config_.bundle_identifier, env_);
    }
    const ServiceEndpoint& service_endpoint() const override { return service; }
    fs::path resource_path(std::string_view relative) const override {
        return bundle_root_ / fs::path(relative);
    }
    // Events wait in one outbox, in order, for the main thread; a queue
    // snapshot that a newer one overtakes there is never sent at all.
    Result<void> emit(std::string_view event, const Json& payload) override {
        return send_out({std::string(event), to_compact_json(payload), nullptr});
    }
    // The text is made when a page takes the event, on the main thread.
    Result<void> emit_payload(std::string_view event,
                              std::shared_ptr<const EventPayload> payload) override {
        return send_out({std::string(event), {}, std::move(payload)});
    }
    Result<void> set_tray_item_title(std::string_view item_id, std::string_view title) override {
        std::string id(item_id);
        bool known = false;
        for (const auto& item : tray_items.items)
            known = known || (!item.separator() && item.id == id);
        if (!known) return fail("tray item " + id + " not found");
        QString text = to_qstring(title);
        if (!post_to_main([this, id, text] {
                if (tray_) (void)tray_->set_item_title(id, text.toStdString());
            })) {
            return fail(k_not_running_text);
        }
        return {};
    }
    void show_notification(std::string_view title, std::string_view body) override {
        QString summary = to_qstring(title);
        QString text = to_qstring(body);
        post_to_main([summary, text] {
            send_desktop_notification(QApplication::applicationName(), summary, text);
        });
    }
    Result<std::unique_ptr<ChildProcess>> spawn_helper(
        std::string_view name, const std::vector<std::string>& args) override {
        if (life().ending()) return fail(k_ending_text);
        for (std::string_view helper : config_.helper_executables) {
            if (fs::path(helper).filename() == fs::path(name))
                return ChildProcess::spawn(helper_program(name), args, children_);
        }
        return fail("helper " + std::string(name) + " is not part of the bundle");
    }
    fs::path helper_program(std::string_view name) const override {
        return find_helper_program(AppHandle::helper_program(name), name, env_);
    }
    Result<void> set_dark_theme() override {
        return call_on_main([this]() -> Result<void> {
            std::vector<NativeWindow*> natives;
            for (ShellWindow* w : windows()) natives.push_back(w->winId() ? w : nullptr);
            return quillory::set_dark_theme(natives);
        });
    }
    bool has_window(std::string_view label) const override {
        std::lock_guard lock(labels_mutex_);
        return labels_.contains(std::string(label));
    }
    void set_transparent_title_bar(std::string_view label, bool transparent) override {
        std::string l(label);
        auto apply = [this, l, transparent] {
            if (ShellWindow* w = find_window(l))
                quillory::set_transparent_title_bar(*w, transparent);
        };
        if (qApp && QThread::currentThread() == qApp->thread()) {
            apply();
        } else {
            post_to_main(apply);
        }
    }
    Result<void> register_global_shortcut(std::string_view accelerator,
                                          std::function<void()> on_press) override {
        return call_on_main([&]() -> Result<void> {
            if (!shortcuts_) return fail(k_not_running_text);
            return shortcuts_->register_shortcut(accelerator, std::move(on_press));
        });
    }
    Result<std::vector<std::string>> file_manager_selection() override {
        auto listed = call_on_main(
            []() -> Result<std::vector<std::string>> { return clipboard_file_selection(); });
        if (!listed) return listed;
        // Off the main thread: a stat may wait on a slow file system.
        return existing_paths(std::move(*listed));
    }
    void reveal_in_file_manager(const std::string& path) override {
        quillory::reveal_in_file_manager(path);
    }

    // WindowHost
    NativeApplication& native_application() override { return native_app_; }
    ShellWindow* find_window(std::string_view label) override {
        for (ShellWindow* w : windows()) {
            if (w->label() == label) return w;
        }
        return nullptr;
    }
    std::vector<ShellWindow*> windows() override {
        std::vector<ShellWindow*> out;
        for (const auto& w : windows_) {
            if (w) out.push_back(w.data());
        }
        return out;
    }
    Result<ShellWindow*> build_window(const NewWindow& spec) override {
        if (find_window(spec.label)) return fail("a window labelled " + spec.label + " exists");
        ShellWindow* w = make_window(spec.label, k_default_style_mask, spec.route);
        w->setWindowTitle(QString::fromStdString(spec.title));
        w->resize(spec.width, spec.height);
        if (spec.fullscreen) w->setWindowState(Qt::WindowFullScreen);
        return w;
    }

    // TrayContext
    void open_window(ShellWindow* existing, std::string_view route) override {
        quillory::open_window(*this, existing, route, config_.main_window, std::cerr);
    }
    void kill_children() override { children_->kill_all(); }
    void exit(int status) override { end(status); }

    // The one way the process ends, whether by the tray's quit, a signal or a
    // relaunch: no new step or helper starts, the steps in progress are waited
    // for (bounded), every helper's process group is killed, end_work lets the
    // queue writer finish, removes the runs' work folders and records what they
    // renamed, and the process goes with status (after starting relaunch_with).
    // Main thread only. It ends by _Exit after that work: runs are detached
    // threads still under way, which static destructors would pull the ground
    // from under.
    [[noreturn]] void end(int status, std::optional<QString> relaunch_with = std::nullopt) {
        (void)life().close(k_step_wait_at_end);
        kill_children();
        if (end_work) end_work(*this);
        if (relaunch_with) start_again(*relaunch_with);
        std::fflush(nullptr);
        std::_Exit(status);
    }

private:
    void broadcast(const std::string& name, const std::string& payload) {
        for (ShellWindow* w : windows()) {
            if (auto* bridge = w->findChild<Bridge*>()) bridge->deliver(name, payload);
        }
    }

    Result<void> send_out(EventOutbox::Event event) {
        bool post = false;
        {
            std::lock_guard lock(outgoing_mutex_);
            outgoing_.push(std::move(event));
            post = !drain_posted_;
            drain_posted_ = true;
        }
        if (post && !post_to_main([this] { drain_outgoing(); })) {
            std::lock_guard lock(outgoing_mutex_);
            drain_posted_ = false;
            return fail(k_not_running_text);
        }
        return {};
    }

    void drain_outgoing() {
        std::vector<EventOutbox::Event> batch;
        {
            std::lock_guard lock(outgoing_mutex_);
            batch = outgoing_.take();
            outgoing_.acknowledge(batch.size());
            drain_posted_ = false;
        }
        for (ShellWindow* w : windows()) {
            if (auto* bridge = w->findChild<Bridge*>()) bridge->deliver(batch);
        }
    }

    // After an update the running executable's own path names the old bundle, so the
    // updater passes the new one.
    void relaunch(const QString& executable = QCoreApplication::applicationFilePath()) {
        end(0, executable);
    }

    // The new program gets back what the entry took out of the environment (the
    // service credential): it is this program, and needs it as this one did.
    void start_again(const QString& executable) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : relaunch_variables)
            environment.insert(QString::fromStdString(name), QString::fromStdString(value));
        QProcess next;
        next.setProgram(executable);
        next.setArguments(QCoreApplication::arguments().mid(1));
        next.setProcessEnvironment(environment);
        next.startDetached();
    }

    // SIGTERM, SIGINT and SIGHUP reach the main thread as a readable pipe.
    void end_on_quit_signals() {
        auto installed = QuitSignals::install();
        if (!installed) {
            std::cerr << k_no_quit_signals_text << installed.error().report() << std::endl;
            return;
        }
        quit_signals_.emplace(std::move(*installed));
        auto* notifier = new QSocketNotifier(quit_signals_->fd(), QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, qApp, [this] {
            if (quit_signals_->take() != 0) end(0);
        });
    }

    std::unique_ptr<Updater> make_updater() {
        UpdaterHooks hooks;
        hooks.emit = [this](std::string_view event, const Json& payload) {
            (void)emit(event, payload);
        };
        hooks.ask_to_install = ask_to_install_update;
        hooks.tell_not_installable = tell_update_not_installable;
        hooks.tell_failure = tell_update_failed;
        hooks.relaunch = [this](const fs::path& executable) {
            QString path = QString::fromStdString(executable.string());
            post_to_main([this, path] { relaunch(path); });
        };
        return std::make_unique<Updater>(
            updater_settings_from(config_, service.base_url, executable_dir()), std::move(hooks));
    }

    ShellWindow* make_window(const std::string& label, std::uint64_t style_mask,
                             const std::string& route) {
        auto* w = new ShellWindow(label, native_app_, style_mask);
        w->set_event_handler(window_handler);
        windows_.emplace_back(w);
        {
            std::lock_guard lock(labels_mutex_);
            labels_.insert(label);
        }
        QObject::connect(w, &QObject::destroyed, qApp, [this, label] {
            std::lock_guard lock(labels_mutex_);
            labels_.erase(label);
        });
        w->show_pages(profile_, page_url(route));
        auto* page = w->web_view()->page();
        auto* channel = new QWebChannel(page);
        BridgeServices services{
            invoke,
            calls_.get(),
            shortcuts_.get(),
            http_.get(),
            [this](const QString& n, const QString& p) {
                broadcast(n.toStdString(), p.toStdString());
            },
            [this] { relaunch(); },
            [](const QString& address) { return QDesktopServices::openUrl(QUrl(address)); },
            [this] {
                if (updater_) updater_->check_in_background();
            },
            [page = QPointer<QWebEnginePage>(page)] { return page ? page->url() : QUrl(); },
            workers_.get(),
        };
        auto* bridge = new Bridge(*w, std::move(services), w);
        channel->registerObject(QStringLiteral("bridge"), bridge);
        page->setWebChannel(channel);
        if (env_("QUILLORY_TRACE_PAGE_LOADS")) {
            QObject::connect(page, &QWebEnginePage::loadFinished, page, [page](bool ok) {
                std::cout << "page " << (ok ? "loaded " : "failed ")
                          << page->url().toString().toStdString() << std::endl;
            });
        }
        return w;
    }

    void install_page_scopes() {
        profile_ = new QWebEngineProfile(qApp);
        auto app_data = app_data_dir();
        auto home = env_("HOME");
        const fs::path home_dir = home ? fs::path(*home) : fs::path();
        auto config_home = env_("XDG_CONFIG_HOME");
        const fs::path config_dir =
            config_home && !config_home->empty() ? fs::path(*config_home) : home_dir / ".config";
        // Dotfile managers often keep user-dirs.dirs as a link; the user made it so.
        auto user_dirs = read_whole_file((config_dir / "user-dirs.dirs").string(),
                                         k_max_preference_bytes, LinkRule::follow);
        auto folders = scope_folders_for(
            app_data ? *app_data : fs::path(), home_dir, bundle_root_,
            desktop_folder(home_dir, user_dirs ? std::optional<std::string>(std::move(*user_dirs))
                                               : std::nullopt));
        calls_ = std::make_unique<PageCalls>(config_, folders);
        auto asset_scope = PathScope::from_patterns(
            {config_.asset_scope.begin(), config_.asset_scope.end()}, folders, "asset scope");
        profile_->installUrlSchemeHandler(
            k_page_scheme, new PageSchemeHandler(QStringLiteral(":/ui"),
                                                 config_.content_security_policy, profile_));
        profile_->installUrlSchemeHandler(
            k_asset_scheme,
            new AssetSchemeHandler(asset_scope, config_.content_security_policy, profile_));
        QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        client.open(QIODevice::ReadOnly);
        QWebEngineScript script;
        script.setName(QStringLiteral("quillory-bridge"));
        script.setSourceCode(QString::fromUtf8(client.readAll()) + k_bridge_bootstrap);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        profile_->scripts()->insert(script);
        network_ = new QNetworkAccessManager(qApp);
        http_ = std::make_unique<PageHttp>(*network_, service);
        shortcuts_ = std::make_unique<GlobalShortcuts>();
        workers_ = std::make_unique<BridgeWorkers>();
    }

    const AppConfig& config_;
    EnvLookup env_;
    fs::path bundle_root_;
    std::shared_ptr<ChildRegistry> children_;
    std::optional<QuitSignals> quit_signals_;
    QtNativeApplication native_app_;
    QWebEngineProfile* profile_ = nullptr;
    QNetworkAccessManager* network_ = nullptr;
    std::unique_ptr<PageCalls> calls_;
    std::unique_ptr<PageHttp> http_;
    std::unique_ptr<GlobalShortcuts> shortcuts_;
    // Declared after what its work uses, so that it is dropped, and waited for, first.
    std::unique_ptr<BridgeWorkers> workers_;
    std::unique_ptr<TrayIcon> tray_;
    std::unique_ptr<Updater> updater_;
    std::vector<QPointer<ShellWindow>> windows_;
    mutable std::mutex labels_mutex_;
    std::set<std::string> labels_;
    // The native side's events until the main thread takes them; one drain
    // posted at a time.
    std::mutex outgoing_mutex_;
    EventOutbox outgoing_{{std::string(k_rename_selected_files_event)}};
    bool drain_posted_ = false;
};

Result<int> Shell::run(int argc, char** argv) {
    const AppConfig& config = config_;
    // Qt aborts without a display; say so instead.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    bool wants_x11 = !platform || std::string_view(platform).starts_with("xcb");
    if (wants_x11 && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        return fail("no display to show the window on (DISPLAY is not set)");
    }
    register_schemes();
    // The application gives itself the dark appearance at every start, and the
    // web engine reads its colour scheme once, when it starts.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--force-dark-mode")) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --force-dark-mode").trimmed());
    }
    // The web engine adds this variable when it starts, while the bus thread
    // started below reads the environment without Qt's lock; adding a variable
    // can move the environment away under that read. Set here, before any
    // thread exists, it only gets its value replaced then.
    if (!qEnvironmentVariableIsSet("force_s3tc_enable")) qputenv("force_s3tc_enable", "true");
    // A test may bring its own application object.
    std::unique_ptr<QApplication> owned_app;
    if (!qApp) {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        owned_app = std::make_unique<QApplication>(argc, argv);
    }
    // The tray asks the bus for a status-notifier host; the connection is made
    // beside the web engine's start instead of inside the tray's.
    const std::jthread bus_connecting = connect_session_bus_early();
    QApplication::setApplicationName(to_qstring(config.product_name));
    QApplication::setApplicationVersion(to_qstring(config.version));
    QApplication::setQuitOnLastWindowClosed(false);
    load_embedded_pages();
    if (!QFile::exists(QStringLiteral(":/ui/index.html")))
        return fail("the embedded pages are missing");

    install_page_scopes();
    // After the web engine's start, so that its handlers do not replace these.
    end_on_quit_signals();
    // After the web engine's start, which the work would slow as much as it gained
    // (both fault in memory in one process); it then overlaps the tray and the window.
    if (early_start) early_start(*this);

    tray_ = std::make_unique<TrayIcon>(tray_items, resource_path(tray_icon_of(config)).string(),
                                       config, [this](const TrayEvent& event) {
                                           if (tray_handler) tray_handler(*this, event);
                                       });

    const WindowConfig& wc = config.main_window;
    std::uint64_t mask =
        k_default_style_mask | (wc.title_bar_overlay ? k_style_full_size_content_view : 0);
    ShellWindow* main_window = make_window(std::string(wc.label), mask, "/");
    main_window->setWindowTitle(to_qstring(wc.title));
    main_window->set_titlebar_appears_transparent(wc.title_bar_overlay);
    main_window->set_title_visibility(wc.hidden_title ? TitleVisibility::hidden
                                                      : TitleVisibility::visible);
    main_window->resize(wc.width, wc.height);
    if (wc.centered) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            main_window->move(area.center() - QPoint(wc.width / 2, wc.height / 2));
        }
    }
    if (wc.visible) main_window->show();

    // The pages' check-for-update works from the start; the updater's own check at start
    // needs a key to verify an update with.
    updater_ = make_updater();
    if (setup) setup(*this);
    if (!config.updater_public_key.empty()) updater_->check_in_background();
    int status = QApplication::exec();
    tray_.reset();
    for (ShellWindow* w : windows()) delete w;
    shortcuts_.reset();
    return status;
}

ShellBuilder::ShellBuilder(const AppConfig& config, EnvLookup env)
    : shell_(std::make_unique<Shell>(config, std::move(env))) {}
ShellBuilder::~ShellBuilder() = default;

AppHandle& ShellBuilder::handle() { return *shell_; }

ShellBuilder& ShellBuilder::invoke_handler(InvokeHandler handler) {
    shell_->invoke = std::move(handler);
    return *this;
}
ShellBuilder& ShellBuilder::service_endpoint(ServiceEndpoint endpoint) {
    shell_->service = std::move(endpoint);
    return *this;
}
ShellBuilder& ShellBuilder::setup(std::function<void(AppHandle&)> routine) {
    shell_->setup = std::move(routine);
    return *this;
}
ShellBuilder& ShellBuilder::early_start(std::function<void(AppHandle&)> routine) {
    shell_->early_start = std::move(routine);
    return *this;
}
ShellBuilder& ShellBuilder::system_tray(SystemTray tray) {
    shell_->tray_items = std::move(tray);
    return *this;
}
ShellBuilder& ShellBuilder::on_system_tray_event(TrayEventHandler handler) {
    shell_->tray_handler = std::move(handler);
    return *this;
}
ShellBuilder& ShellBuilder::on_end(std::function<void(AppHandle&)> work) {
    shell_->end_work = std::move(work);
    return *this;
}
ShellBuilder& ShellBuilder::relaunch_variables(
    std::vector<std::pair<std::string, std::string>> variables) {
    shell_->relaunch_variables = std::move(variables);
    return *this;
}
ShellBuilder& ShellBuilder::on_window_event(WindowEventHandler handler) {
    shell_->window_handler = std::move(handler);
    return *this;
}

Result<int> ShellBuilder::run(int argc, char** argv) { return shell_->run(argc, argv); }

}  // namespace quillory
