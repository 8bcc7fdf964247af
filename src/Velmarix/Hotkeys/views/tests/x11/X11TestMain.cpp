// Runs the keymap and key tests with Qt on an X server of its own, so keys
// can be sent as a keyboard sends them; the watcher tests listen to servers
// of their own.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "VelmarPlatform/testing/VirtualDisplay.h"
#include "VelmarQtPlatform/KeyRepeats.h"
#include "VelmarQtPlatform/KeyTurns.h"

namespace fs = std::filesystem;
using VelmarTesting::VirtualDisplay;

VelmarTesting::VirtualDisplay* qtDisplay = nullptr;

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::string_view(argv[i]).starts_with("--gtest_list_tests");
    if (listing || ::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    std::unique_ptr<VirtualDisplay> display;
    if (fs::exists("/usr/bin/Xvfb") && fs::exists("/usr/bin/setxkbmap")) {
        display = std::make_unique<VirtualDisplay>();
        if (!display->name().empty()) {
            qtDisplay = display.get();
            ::setenv("DISPLAY", display->name().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int result;
    {
        QApplication application(argc, argv);
        // The program's rules for keys, as the program has them.
        VelmarQtPlatform::KeyRepeats::install();
        VelmarQtPlatform::KeyTurns::install();
        result = RUN_ALL_TESTS();
    }
    return result;
}
