// The least a Qt WebEngine window costs: one 900 x 600 window showing a blank
// page, nothing else. bench_startup starts it beside the application and
// compares the two. Prints "page loaded about:blank" once the page has loaded.
#include <QApplication>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <iostream>

int main(int argc, char** argv) {
    // As the application does: WebEngine wants this set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(900, 600);
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&view](bool ok) {
        std::cout << "page " << (ok ? "loaded " : "failed ") << view.url().toString().toStdString()
                  << std::endl;
    });
    view.load(QUrl(QStringLiteral("about:blank")));
    view.show();
    return app.exec();
}
