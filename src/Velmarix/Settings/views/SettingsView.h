#pragma once
// The settings window's content: the sidebar of twelve pages in three
// groups, the header of the current page, its content and the save bar.
// A page is built anew when it is chosen (its view state starts afresh);
// the window keeps the page and tabs for as long as it exists.
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "VelmarQtPlatform/KeyDownOffers.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Settings/SettingsWindowModel.h"
#include "VelmarPlatform/Signal.h"

class QKeyEvent;
class QLabel;
class QVBoxLayout;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;
class MicrophonePermission;

// Pages that other features build; absent ones show an empty area under
// their title until their feature places its factory here.
struct SettingsPageFactories {
    std::function<QWidget*(QWidget* parent)> notifications;
    std::function<QWidget*(QWidget* parent)> updates;
    std::function<QWidget*(QWidget* parent)> mcp;
    std::function<QWidget*(QWidget* parent)> applets;
};

class SettingsView : public QWidget {
public:
    SettingsView(VelmarOnboarding::OnboardingModel& model, WorkspaceModel& workspace,
                 std::shared_ptr<MicrophonePermission> microphone, SettingsPageFactories factories = {},
                 QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsWindowModel& windowModel() { return window_; }
    // The current page's widget.
    QWidget* pageContent() const { return page_; }
    QWidget* saveBar() const { return saveBar_; }
    QMessageBox* pathAlert() const { return alert_; }
    // The application became active (the pages reread what the desktop decides).
    VelmarPlatform::Signal<> activated;
    // Builds what is scheduled at once.
    void rebuildNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void rebuild();
    void rebuildSidebar();
    void rebuildHeader();
    void rebuildPage();
    void rebuildSaveBar();
    void propagateLanguage();
    void presentAlert();
    // Super or Alt and a digit: the page of that number.
    bool navigate(const QKeyEvent& key);
    QWidget* makePage();
    QWidget* languagePage();
    QWidget* appearancePage();
    QWidget* shellPage();
    QWidget* localAIPage();
    QWidget* standIn();

    VelmarOnboarding::OnboardingModel& model_;
    WorkspaceModel& workspace_;
    std::shared_ptr<MicrophonePermission> microphone_;
    SettingsPageFactories factories_;
    SettingsWindowModel window_;
    double terminalFontSize_;
    bool optionAsMetaKey_;

    QWidget* sidebar_ = nullptr;
    QVBoxLayout* sidebarHost_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    QVBoxLayout* pageHost_ = nullptr;
    QWidget* page_ = nullptr;
    QWidget* saveBarHost_ = nullptr;
    QWidget* saveBar_ = nullptr;
    QString pageIdentity_;
    bool shownOnce_ = false;
    bool filtering_ = false;
    QPointer<QMessageBox> alert_;
    VelmarQtPlatform::KeyDownOffers keyDowns_;
    DeferredRebuild deferred_;
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
