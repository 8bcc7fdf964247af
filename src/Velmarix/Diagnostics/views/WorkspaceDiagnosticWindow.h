#pragma once
// Help › Support Diagnostics: the one window that runs a support diagnostic,
// shows its summary and saves the report, with the palette's recording card.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Diagnostics/DiagnosticSystemCapture.h"
#include "Velmarix/Diagnostics/WorkspaceDiagnosticExporter.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class DiagnosticRecordingControls;
class SymbolView;
class WorkspaceModel;

// The save dialog as a window-modal file dialog on `parent`.
class QtDiagnosticSavePanel final : public DiagnosticSavePanel {
public:
    explicit QtDiagnosticSavePanel(QWidget* parent) : parent_(parent) {}
    void present(const std::string& title, const std::string& proposedName,
                 std::function<void(std::optional<std::filesystem::path>)> completion) override;

private:
    QPointer<QWidget> parent_;
};

// The window's content, following the exporter live.
class WorkspaceDiagnosticsView : public QWidget {
public:
    struct Actions {
        std::function<void()> startRecording;
        std::function<void()> start;
        std::function<void()> exportReport;
        std::function<void()> close;
    };
    WorkspaceDiagnosticsView(std::shared_ptr<WorkspaceDiagnosticExporter> exporter,
                             VelmarOnboarding::OnboardingModel& setup, std::shared_ptr<DiagnosticRecording> recording,
                             VelmarPlatform::Executor& clock, Actions actions, QWidget* parent = nullptr);
    ~WorkspaceDiagnosticsView() override;

    bool busy() const;
    QString phaseText() const;
    QString saveStatusText() const;
    QAbstractButton* closeButton() const { return close_; }
    // The start button of the phase: "start", or "re-run" beside the export.
    QAbstractButton* startButton() const;
    QAbstractButton* exportButton() const { return export_; }
    DiagnosticRecordingControls* recordingControls() const { return recordingControls_; }
    // The button Return presses now, if any.
    QAbstractButton* defaultButton() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void relabel();
    void refresh();
    void rebuildPhaseContent();
    QWidget* resultsContent(const WorkspaceDiagnosticReport& report);

    std::shared_ptr<WorkspaceDiagnosticExporter> exporter_;
    VelmarOnboarding::OnboardingModel& setup_;
    Actions actions_;
    QLabel* title_ = nullptr;
    QLabel* privacyTitle_ = nullptr;
    QLabel* privacyDetail_ = nullptr;
    QLabel* phase_ = nullptr;
    DiagnosticRecordingControls* recordingControls_ = nullptr;
    QVBoxLayout* phaseHost_ = nullptr;
    QWidget* phaseContent_ = nullptr;
    std::optional<WorkspaceDiagnosticExporter::Phase> shownPhase_;
    bool shownReport_ = false;
    QWidget* saveStatus_ = nullptr;
    SymbolView* saveSymbol_ = nullptr;
    QLabel* saveText_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QAbstractButton* start_ = nullptr;
    QAbstractButton* rerun_ = nullptr;
    QAbstractButton* export_ = nullptr;
    std::vector<VelmarPlatform::Connection> connections_;
};

// What the report takes of the application that only the shell knows.
struct DiagnosticApplicationFacts {
    std::optional<std::string> version;
    std::optional<std::string> build;
    std::optional<std::string> bundleIdentifier;
};

class WorkspaceDiagnosticWindowController {
public:
    struct Dependencies {
        std::shared_ptr<WorkspaceDiagnosticExporter> exporter;
        std::shared_ptr<WorkspaceModel> workspace;
        VelmarOnboarding::OnboardingModel* setup = nullptr;
        VelmarPlatform::Executor* clock = nullptr;
        DiagnosticApplicationFacts application;
        std::optional<std::filesystem::path> tmuxExecutable;
        std::shared_ptr<const DiagnosticSystemSource> system;         // empty: the real system
        std::shared_ptr<const DiagnosticAccessibility> accessibility;  // empty: the desktop portal's settings
        std::function<std::unique_ptr<DiagnosticSavePanel>(QWidget*)> savePanel;  // empty: the file dialog
    };
    explicit WorkspaceDiagnosticWindowController(Dependencies dependencies);
    ~WorkspaceDiagnosticWindowController();

    void show(QWidget* sourceWindow);
    QWidget* window() const { return window_; }
    WorkspaceDiagnosticsView* view() const { return view_; }

    // The window's first content size and its minimum, for a screen's visible size.
    static QSize contentSize(QSize visible);
    static QSize minimumContentSize(QSize visible);

    // The report of this instant (the tmux inventory is added by the run).
    WorkspaceDiagnosticReport capture() const;

private:
    void make();
    void start();
    void exportReport();

    void noteWorkedIn(QWidget* active);

    Dependencies deps_;
    QPointer<QWidget> sourceWindow_;
    QPointer<QWidget> lastWorkedIn_;
    QPointer<QWidget> window_;
    WorkspaceDiagnosticsView* view_ = nullptr;
    std::unique_ptr<DiagnosticSavePanel> panel_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    VelmarPlatform::Connection language_;
};

}  // namespace Velmarix
