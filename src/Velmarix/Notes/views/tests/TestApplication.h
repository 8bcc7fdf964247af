#pragma once
// One application object per test, ended with it.
#include <QApplication>

namespace NotesViewsTesting {
struct Application {
    int argc = 1;
    char name[6] = "tests";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};
}  // namespace NotesViewsTesting
