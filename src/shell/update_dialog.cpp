/*
 * Shows the updater's three message boxes on the GUI thread, whatever thread calls them.
 * on_main_thread runs the work inline on the GUI thread. From any other thread it queues the work
 * to qApp and blocks until it finishes, which lets the lambdas capture the caller's locals and
 * results by reference.
 */
#include "shell/update_dialog.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace quillory {

namespace {

constexpr const char* k_available_title = "A new version of Quillory is available";
constexpr const char* k_failed_title = "Quillory was not updated";
constexpr const char* k_failed_text = "The update could not be installed; this version stays. ";

template <class F>
void on_main_thread(F&& work) {
    // Without an application object nothing is shown, so ask_to_install_update then returns false.
    if (!qApp) return;
    // On the GUI thread the work must run inline, because a blocking queued call to the thread's
    // own objects would wait on itself.
    if (QThread::currentThread() == qApp->thread()) {
        work();
    } else {
        QMetaObject::invokeMethod(qApp, std::forward<F>(work), Qt::BlockingQueuedConnection);
    }
}

// Takes an explicit length, because a string_view need not end in a null.
QString text_of(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

bool ask_to_install_update(const UpdateManifest& manifest, std::string_view current_version) {
    bool install = false;
    on_main_thread([&] {
        QMessageBox box(QMessageBox::Question, QString::fromUtf8(k_available_title),
                        QStringLiteral("Quillory %1 is available; you have %2. Install it now?")
                            .arg(text_of(manifest.version), text_of(current_version)),
                        QMessageBox::Yes | QMessageBox::No);
        if (manifest.notes && !manifest.notes->empty())
            box.setInformativeText(QStringLiteral("Release notes:\n") + text_of(*manifest.notes));
        box.setDefaultButton(QMessageBox::Yes);
        // Closing the box any way other than Yes counts as declining.
        install = box.exec() == QMessageBox::Yes;
    });
    return install;
}

void tell_update_not_installable(const UpdateManifest& manifest, std::string_view current_version,
                                 const std::string& reason) {
    on_main_thread([&] {
        QMessageBox box(QMessageBox::Information, QString::fromUtf8(k_available_title),
                        QStringLiteral("Quillory %1 is available; you have %2.")
                            .arg(text_of(manifest.version), text_of(current_version)),
                        QMessageBox::Ok);
        box.setInformativeText(text_of(reason));
        box.exec();
    });
}

void tell_update_failed(const std::string& reason) {
    on_main_thread([&] {
        QMessageBox::warning(nullptr, QString::fromUtf8(k_failed_title),
                             QString::fromUtf8(k_failed_text) + text_of(reason));
    });
}

}  // namespace quillory
