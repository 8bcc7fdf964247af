#pragma once
// The sheet that explains a failed agent start check by check and saves
// the record as a JSON file. It follows the overview model while open, so
// a record that arrives later replaces the progress indicator.
#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Velmarix/Kit/ModelWork.h"
#include "VelmarPlatform/Signal.h"

class QVBoxLayout;

namespace VelmarOnboarding {
class OnboardingModel;
}
namespace VelmarPlatform {
class Executor;
}

namespace Velmarix {

class ProjectOverviewModel;

class LaunchDiagnosticsView : public QDialog {
public:
    // Asks where to save; none when cancelled.
    using SaveChooser = std::function<std::optional<std::filesystem::path>()>;
    // The free-standing save dialog; tests replace it.
    static SaveChooser& defaultSaveChooser();

    LaunchDiagnosticsView(ProjectOverviewModel& overview, VelmarOnboarding::OnboardingModel& setup,
                          VelmarPlatform::Executor& main, BackgroundRunner background = {}, QWidget* parent = nullptr);
    ~LaunchDiagnosticsView() override;

    SaveChooser saveChooser = defaultSaveChooser();
    bool exportFailed() const { return exportFailed_; }
    // Saves the shown record through the chooser; the result comes back later.
    void exportRecord();

private:
    void rebuild();
    ProjectOverviewModel& overview_;
    VelmarOnboarding::OnboardingModel& setup_;
    VelmarPlatform::Executor& main_;
    BackgroundRunner background_;
    bool exportFailed_ = false;
    QWidget* body_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    VelmarPlatform::Connection connection_;
};

}  // namespace Velmarix
