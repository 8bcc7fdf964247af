#pragma once
// The content of the setup window: a sidebar with the steps and the
// language menu, the page of the current step (or the terms agreement), a
// warning when the finished scan found no tmux, and the footer with the
// wizard's buttons. It shows the refused-path alert while the model holds
// an error message.
#include <QWidget>
#include <functional>
#include <map>

#include "VelmarOnboarding/LicenseConsent.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Signal.h"

class QComboBox;
class QMessageBox;
class QVBoxLayout;
class QHBoxLayout;

namespace Velmarix {

class LicenseAgreementView;

class OnboardingView : public QWidget {
public:
    static constexpr int windowWidth = 1040;
    static constexpr int windowHeight = 720;
    static constexpr int sidebarWidth = 255;

    // Without a consent gate there is no terms step.
    OnboardingView(VelmarOnboarding::OnboardingModel& model, VelmarOnboarding::LicenseConsent* license,
                   std::function<void()> acceptLicense, std::function<void()> declineLicense,
                   QWidget* parent = nullptr);

    bool showingLicense() const;
    // "license", "welcome", "step-N" or "local-engine"/"local-model".
    const QString& pageIdentity() const { return pageIdentity_; }
    QWidget* page() const { return page_; }
    QWidget* footer() const { return footer_; }
    QWidget* sidebar() const { return sidebar_; }
    QComboBox* languageMenu() const { return languageMenu_; }
    QMessageBox* alert() const { return alert_; }
    LicenseAgreementView* agreement() const { return agreement_; }

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;
    // Return and Escape that no control took: the footer's default and
    // cancel buttons.
    void keyPressEvent(QKeyEvent*) override;
    // A held key's repeats stay on the page its press began on.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool gateOpen() const;
    void refresh();
    void keepFocus();
    void rebuildSidebar();
    void rebuildPage();
    void rebuildWarning();
    void rebuildFooter();
    void runRefreshTask();
    void presentAlert();
    void pressReturn();
    void pressEscape();
    QWidget* heading(const char* kicker, const char* title, const char* subtitle);
    QWidget* feature(const char* symbol, const char* title, const char* detail);
    QWidget* welcomePage();
    QWidget* readyPage();

    VelmarOnboarding::OnboardingModel& model_;
    VelmarOnboarding::LicenseConsent* license_;
    std::function<void()> acceptLicense_;
    std::function<void()> declineLicense_;
    bool licenseStep_ = false;

    QHBoxLayout* frame_;
    QVBoxLayout* content_;
    QVBoxLayout* pageArea_;
    QWidget* sidebar_ = nullptr;
    QWidget* page_ = nullptr;
    QWidget* warning_ = nullptr;
    QWidget* footer_ = nullptr;
    QComboBox* languageMenu_ = nullptr;
    QMessageBox* alert_ = nullptr;
    LicenseAgreementView* agreement_ = nullptr;
    QString pageIdentity_;
    // The keys held down in the window, with the page each went down on.
    std::map<int, QString> keysDown_;
    QString taskIdentity_;
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
