#pragma once
// The one QApplication of a test binary, made on first use.
#include <QApplication>

namespace VelmarixTesting {

inline QApplication& application() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static int argc = 1;
    static char name[] = "VelmarixTests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace VelmarixTesting
