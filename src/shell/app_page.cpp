/*
 * Keeps the web view on the application's own pages. Navigations to other origins and requests for
 * new windows are refused, and each refusal is counted.
 */
#include "shell/app_page.hpp"

#include "shell/schemes.hpp"

namespace quillory {

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    if (is_app_origin(url)) return true;
    ++refused_;
    return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType) {
    ++refused_;
    return nullptr;
}

}  // namespace quillory
