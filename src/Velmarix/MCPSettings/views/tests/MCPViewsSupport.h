/*
 * Gives widget tests one lazily made QApplication, a model built on a temporary home, two ways to
 * run the event loop, and lookups that skip hidden widgets. A test calls application() before it
 * makes a widget, then uses pump to wait for a condition or settle to let queued events run.
 * visibleTexts settles by itself; named does not.
 */
#pragma once
// What the MCP views' tests share: the application object, the onboarding
// model over the shipped text tables, and small widget searches.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/TextTables.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

namespace MCPViewsTesting {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's input devices go with the process.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

inline std::unique_ptr<VelmarOnboarding::OnboardingModel> makeSetup(const VelmarTesting::TemporaryHome& home) {
    // One executor serves all the models made here and lives as long as the process, so a model
    // held by a test does not outlive it.
    static VelmarPlatform::ManualExecutor setupExecutor;
    return std::make_unique<VelmarOnboarding::OnboardingModel>(
        std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
        VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
        VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, setupExecutor, std::vector<std::string>{"en"},
        std::make_shared<VelmarOnboarding::TextTables>(std::filesystem::path(VELMAR_SOURCE_ROOT) /
                                                        "src/VelmarOnboarding/resources"));
}

inline bool pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds gives true even with a
    // limit of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void settle() {
    // Handling one event can queue another, hence several passes; work on other threads or timers
    // needs pump.
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

template <typename T>
T* named(QWidget& root, const QString& name) {
    // isVisibleTo asks whether the widget would show if root were shown, so the root itself may
    // stay hidden.
    for (auto* w : root.findChildren<T*>(name))
        if (w->isVisibleTo(&root)) return w;
    return nullptr;
}

inline QStringList visibleTexts(QWidget& root) {
    settle();
    QStringList out;
    for (auto* l : root.findChildren<QLabel*>())
        if (l->isVisibleTo(&root)) out << l->text();
    return out;
}

}  // namespace MCPViewsTesting
