#pragma once
// The hotkeys page of the settings window: search, category picker, one
// card per category with a row per action (key button, options menu, the
// recording line and the store's refusal under the row), the banner for
// errors of no row, and reset all behind a confirmation.
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "Velmarix/Hotkeys/HotkeySettingsPage.h"
#include "Velmarix/Hotkeys/views/ShortcutRecorderField.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "VelmarPlatform/Signal.h"

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class SettingsContent;
class SettingsSearchField;

class HotkeySettingsView : public QWidget {
public:
    HotkeySettingsView(VelmarOnboarding::OnboardingModel& setup, HotkeyStore& hotkeys, QWidget* parent = nullptr);
    ~HotkeySettingsView() override;

    HotkeySettingsPage& page() { return page_; }
    SettingsSearchField* searchField() const { return search_; }
    QComboBox* categoryPicker() const { return picker_; }
    // The recording line's field while one is shown.
    ShortcutRecorderField* recorderField() const { return recorder_; }
    QMessageBox* resetAllAlert() const { return alert_; }
    // Builds the list at once instead of on the next turn of the loop.
    void rebuildNow();

protected:
    void hideEvent(QHideEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void rebuild();
    void relabelHeader();
    QWidget* card(const std::string& category);
    QWidget* row(HotkeyAction action);
    QWidget* warning(bool previousKept);
    void presentResetAll();

    VelmarOnboarding::OnboardingModel& setup_;
    HotkeyStore& hotkeys_;
    HotkeySettingsPage page_;
    SettingsSearchField* search_ = nullptr;
    QComboBox* picker_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* footerHint_ = nullptr;
    QWidget* resetAllButton_ = nullptr;
    SettingsContent* content_ = nullptr;
    QWidget* list_ = nullptr;
    QPointer<ShortcutRecorderField> recorder_;
    QPointer<QMessageBox> alert_;
    DeferredRebuild deferred_;
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
