#pragma once
// The legend of every key in force: the 56 actions by category with the
// binding the store holds now, then the fixed navigation keys of single
// views. It redraws when the store or the language changes.
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

#include "Velmarix/Kit/views/PageControls.h"
#include "VelmarPlatform/Signal.h"

class QVBoxLayout;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class HotkeyStore;

class KeyboardShortcutsView : public QWidget {
public:
    struct NativeGroup {
        std::string titleKey;
        std::vector<std::pair<std::string, std::string>> rows;  // key text, description key
    };
    // The fixed keys, with the Linux names of the modifiers.
    static const std::vector<NativeGroup>& nativeGroups();

    KeyboardShortcutsView(VelmarOnboarding::OnboardingModel& model, HotkeyStore& hotkeys, QWidget* parent = nullptr);
    void rebuildNow();

protected:
    void showEvent(QShowEvent*) override;

private:
    void rebuild();
    VelmarOnboarding::OnboardingModel& model_;
    HotkeyStore& hotkeys_;
    QWidget* column_ = nullptr;
    QVBoxLayout* host_ = nullptr;
    DeferredRebuild deferred_;
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
