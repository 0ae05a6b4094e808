#pragma once

#include <QWebEnginePage>

namespace quillory {

// A page that only ever shows the application's own pages: navigations of the
// window or of any frame to another origin (links, forms, scripts, redirects) and
// new windows are refused. External web addresses open only through the shell's
// open call, in the default browser. Main thread only.
class AppPage : public QWebEnginePage {
    Q_OBJECT
public:
    AppPage(QWebEngineProfile* profile, QObject* parent = nullptr);

    // The navigations refused so far, for diagnostics and tests.
    int refused_navigations() const { return refused_; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    int refused_ = 0;
};

}  // namespace quillory
