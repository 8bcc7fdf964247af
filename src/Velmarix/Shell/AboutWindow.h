#pragma once
// The About window: the application's icon and name, the running build's
// version and build number, a preview notice, the website and licence
// links, and the copyright line. Made on the first showing and reused; it
// follows the interface language at once, its title at the next showing.
#include <QWidget>
#include <functional>
#include <memory>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Shell/AppInformation.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Velmarix {

class AboutView : public QWidget {
public:
    static constexpr int width = 540;
    static constexpr int height = 650;

    AboutView(VelmarOnboarding::OnboardingModel& setup, AppInformation information, std::function<void()> openWebsite,
              std::function<void()> showLicenses, std::function<void()> close, QWidget* parent = nullptr);

    const AppInformation& information() const { return information_; }
    QWidget* previewCard() const { return preview_; }
    QLabel* versionLabel() const { return version_; }
    QLabel* copyrightLabel() const { return copyright_; }
    QPushButton* websiteButton() const { return website_; }
    QPushButton* licensesButton() const { return licenses_; }
    QPushButton* closeButton() const { return close_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void retranslate();

    VelmarOnboarding::OnboardingModel& setup_;
    AppInformation information_;
    QLabel* version_;
    QLabel* description_;
    QWidget* preview_ = nullptr;
    QLabel* previewTitle_ = nullptr;
    QLabel* previewHint_ = nullptr;
    QPushButton* website_;
    QPushButton* licenses_;
    QLabel* licensesTitle_ = nullptr;
    QLabel* copyright_;
    QPushButton* close_;
    VelmarPlatform::Connection language_;
};

// Closes on Command-W (Super) and Escape, by key position.
class AboutWindow : public QWidget {
public:
    explicit AboutWindow(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class AboutWindowController {
public:
    AboutWindowController(VelmarOnboarding::OnboardingModel& setup, std::function<void()> showLicenses);
    ~AboutWindowController();

    void show();
    AboutWindow* window() const { return window_.get(); }
    AboutView* view() const { return view_; }

private:
    VelmarOnboarding::OnboardingModel& setup_;
    std::function<void()> showLicenses_;
    std::unique_ptr<AboutWindow> window_;
    AboutView* view_ = nullptr;
};

}  // namespace Velmarix
