// The main of the sign-in window's tests: its engine may load web pages,
// as the sign-in program's does. One application object for all tests,
// made after the schemes are registered; listing makes none.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "VelmarWebView/WebViewSchemes.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Chromium refuses its sandbox to root; a test machine's CI runs as root.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    VelmarWebView::prepareApplication(VelmarWebView::EngineNetwork::web);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
