#pragma once
// The setup pages that work directly on the onboarding model and are shown
// both by the onboarding window and by the settings window: the harness
// page and the shell page (the local AI page is the local AI feature's).
// Each rebuilds its rows whenever the model changes.
#include <QAbstractButton>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/LocalAI/views/DiscoveryStatusRow.h"

class QLabel;
class QVBoxLayout;

namespace Velmarix {

class SettingsSearchField;

// The found/missing/busy badge of a harness row; it is the row's menu button.
class HarnessAvailabilityIndicator : public QAbstractButton {
public:
    HarnessAvailabilityIndicator(bool isScanning, bool isFound, QWidget* parent = nullptr);
    bool isScanning() const { return scanning_; }
    bool isFound() const { return found_; }
    QSize sizeHint() const override { return {26, 26}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool scanning_;
    bool found_;
};

class HarnessSettingsView : public QWidget {
public:
    // Asks the user for a program file; none when cancelled. The default
    // shows a file dialog on the page's window.
    using PathChooser = std::function<std::optional<std::filesystem::path>(const VelmarCore::ToolDescriptor&)>;

    HarnessSettingsView(VelmarOnboarding::OnboardingModel& model, bool showsHeader, QWidget* parent = nullptr);

    void setQuery(const QString& query);
    void choosePath(const VelmarCore::ToolDescriptor& tool);
    PathChooser pathChooser;

protected:
    void showEvent(QShowEvent*) override;

private:
    void rebuild();
    QWidget* row(const VelmarCore::HarnessChoice& choice, const VelmarCore::ToolDescriptor& tool);

    VelmarOnboarding::OnboardingModel& model_;
    bool showsHeader_;
    QString query_;
    QVBoxLayout* list_;
    SettingsSearchField* search_ = nullptr;
    QWidget* rows_ = nullptr;
    std::vector<QWidget*> texts_;
    VelmarPlatform::Connection connection_;
};

class ShellSelectionView : public QWidget {
public:
    ShellSelectionView(VelmarOnboarding::OnboardingModel& model, bool showsHeader, QWidget* parent = nullptr);

private:
    void rebuild();
    VelmarOnboarding::OnboardingModel& model_;
    bool showsHeader_;
    QWidget* content_ = nullptr;
    VelmarPlatform::Connection connection_;
};

}  // namespace Velmarix
