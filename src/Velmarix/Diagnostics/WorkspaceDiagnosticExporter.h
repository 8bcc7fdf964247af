#pragma once
// One support diagnostic at a time: the captured report, the tmux socket
// inventory taken off the main thread, the resource inventory and the
// encoding done on a worker, and the save of the encoded bytes to the file
// the user picks. One run and one save at a time are kept by refusals.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarRuntime/DiagnosticSessionInventoryCollector.h"
#include "Velmarix/CommandPalette/DiagnosticRecording.h"
#include "Velmarix/Diagnostics/WorkspaceDiagnosticReport.h"

namespace Velmarix {

// The save dialog, shown for a proposed file name; the completion gets the
// chosen path, or none when the user cancelled.
class DiagnosticSavePanel {
public:
    virtual ~DiagnosticSavePanel() = default;
    virtual void present(const std::string& title, const std::string& proposedName,
                         std::function<void(std::optional<std::filesystem::path>)> completion) = 0;
};

class WorkspaceDiagnosticExporter : public std::enable_shared_from_this<WorkspaceDiagnosticExporter> {
public:
    enum class Phase { ready, running, finished, failed };

    // Blocking; called off the main thread.
    using Collector = std::function<VelmarRuntime::DiagnosticSessionInventory(
        const std::vector<VelmarCore::VelmarProject>& projects, const std::optional<std::filesystem::path>& tmux)>;
    // Runs work away from the main thread.
    using Background = std::function<void(std::function<void()>)>;
    // Writes the saved file; an error text on failure.
    using Writer = std::function<std::optional<std::string>(const std::filesystem::path&, const std::string&)>;

    struct Dependencies {
        VelmarPlatform::Executor* main = nullptr;
        Collector collector;      // empty: the standard one, a fresh collector on the user's socket folder
        Background background;    // empty: a thread of its own per call
        Writer writer;            // empty: an atomic write, mode 0600
    };

    // What a run starts from, taken on the main thread at the start.
    struct Start {
        std::function<WorkspaceDiagnosticReport()> capture;
        std::vector<VelmarCore::VelmarProject> projects;
        std::optional<std::filesystem::path> tmuxExecutable;
        std::shared_ptr<DiagnosticRecording> recording;
    };

    static std::shared_ptr<WorkspaceDiagnosticExporter> make(Dependencies dependencies);

    // Names the field that changed: "phase", "report", "exporting", "saveFailed", "saved".
    VelmarPlatform::Signal<std::string_view> changed;

    Phase phase() const { return phase_; }
    const std::optional<WorkspaceDiagnosticReport>& report() const { return report_; }
    const std::optional<std::string>& encodedReport() const { return encoded_; }
    bool exporting() const { return exporting_; }
    bool saveFailed() const { return saveFailed_; }
    bool saved() const { return saved_; }

    // False when refused: a run is under way or a save is in progress.
    bool start(Start start);
    void exportReport(DiagnosticSavePanel& panel, const std::string& title);

    // "Velmarix-diagnostic-yyyy-MM-dd-HHmmssZ.json" of the capture time in UTC.
    static std::string proposedFileName(DiagnosticDate capturedAt);
    // The folder the application's tmux sockets live in: "/tmp/velmarix-<uid>".
    static std::filesystem::path standardSocketRoot();

private:
    explicit WorkspaceDiagnosticExporter(Dependencies dependencies);
    void setPhase(Phase phase);
    void setFlag(bool& flag, bool value, std::string_view name);
    void finishRun(std::optional<std::pair<WorkspaceDiagnosticReport, std::string>> result);

    Dependencies deps_;
    Phase phase_ = Phase::ready;
    std::optional<WorkspaceDiagnosticReport> report_;
    std::optional<std::string> encoded_;
    bool exporting_ = false;
    bool saveFailed_ = false;
    bool saved_ = false;
};

// The diagnostic window: nothing is shown yet.
class WorkspaceDiagnosticWindowController {
public:
    void show() { ++shows_; }
    int shows() const { return shows_; }

private:
    int shows_ = 0;
};

}  // namespace Velmarix
