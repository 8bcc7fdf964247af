#pragma once
#include <QApplication>

namespace VelmarixKitTesting {

// Left to the process's end: a static QApplication would outlive the
// devices Qt tears down at exit.
inline void app() {
    static int argc = 1;
    static char name[] = "VelmarixKitViewsTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

}  // namespace VelmarixKitTesting
