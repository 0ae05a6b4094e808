// The shell's tests drive real Qt objects on a private X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <iostream>

#include "shell/schemes.hpp"
#include "support/xvfb.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    auto server = quillory::testing::XvfbServer::start();
    if (!server) {
        std::cerr << "cannot start Xvfb: " << server.error().report() << "\n";
        return 1;
    }
    ::setenv("DISPLAY", (*server)->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    // What the shell's own start does before its application object exists.
    quillory::register_schemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int status;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        status = RUN_ALL_TESTS();
    }
    return status;
}
