#pragma once
// The card that runs the extended diagnostic recording: a switch, a line of
// explanation, a live status line with the countdown and the event count,
// and once a recording has ended a hint and a button that discards it.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/CommandPalette/DiagnosticRecording.h"

class QAbstractButton;
class QLabel;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class SwitchToggle;
class SymbolView;
class WorkspaceModel;

class DiagnosticRecordingControls : public QWidget {
public:
    // `start` begins a recording (the embedding window supplies it); the
    // status line is redrawn every second on `clock`.
    DiagnosticRecordingControls(std::shared_ptr<DiagnosticRecording> recording,
                                VelmarOnboarding::OnboardingModel& setup, std::function<void()> start,
                                VelmarPlatform::Executor& clock, QWidget* parent = nullptr);
    ~DiagnosticRecordingControls() override;

    // While set, the switch and the clear button ignore the user (the
    // embedding window is busy with a report).
    void setControlsDisabled(bool disabled);
    bool controlsDisabled() const { return disabled_; }

    SwitchToggle* toggle() const { return toggle_; }
    QAbstractButton* clearButton() const { return clear_; }
    QString statusText() const;
    // Empty while the count is hidden.
    QString eventCountText() const;
    bool clearRowShown() const;
    bool statusSymbolShown() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void retitle();
    void refresh();
    void tick();

    std::shared_ptr<DiagnosticRecording> recording_;
    VelmarOnboarding::OnboardingModel& setup_;
    std::function<void()> start_;
    VelmarPlatform::Executor& clock_;
    bool disabled_ = false;
    VelmarPlatform::ExecutorHandle ticking_ = 0;
    SwitchToggle* toggle_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    SymbolView* statusSymbol_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* count_ = nullptr;
    QWidget* clearRow_ = nullptr;
    QLabel* replaceHint_ = nullptr;
    QAbstractButton* clear_ = nullptr;
    std::vector<VelmarPlatform::Connection> connections_;
};

// The card's start action for the palette of `workspace`: it starts the
// palette's recording with the palette's own state as its samples.
std::function<void()> paletteRecordingStart(WorkspaceModel& workspace, const VelmarOnboarding::OnboardingModel& setup);

// The window Help › Support Diagnostics opens: the recording card alone.
// It hides when closed and is kept for the next opening.
class DiagnosticRecordingWindow : public QWidget {
public:
    DiagnosticRecordingWindow(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup,
                              VelmarPlatform::Executor& clock, QWidget* parent = nullptr);
    DiagnosticRecordingControls* controls() const { return controls_; }

private:
    DiagnosticRecordingControls* controls_ = nullptr;
    VelmarPlatform::Connection language_;
};

}  // namespace Velmarix
