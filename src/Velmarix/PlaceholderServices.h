#pragma once
// The services the composition root builds for subsystems that do not exist
// yet, each in the least form the shell needs: it holds its settings and
// does nothing a user could take for the feature (no update check, no
// diagnostic export, no editor recovery, no text-hook rules, no recording,
// no model catalogue). The real subsystems replace these.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "VelmarLocalAI/LocalAI.h"

namespace Velmarix {

// Application updates: never able to check.
class AppUpdates {
public:
    bool canCheck() const { return false; }
    void check() {}
    void start() { started_ = true; }
    bool started() const { return started_; }
    std::function<std::string()> releaseNotesLanguage;
    std::function<void(const std::string& reference)> presentReleaseNotes;

private:
    bool started_ = false;
};

// The support diagnostic: nothing is collected, no window is shown.
class WorkspaceDiagnosticExporter {};
class WorkspaceDiagnosticWindowController {
public:
    void show() { ++shows_; }
    int shows() const { return shows_; }

private:
    int shows_ = 0;
};

// Release notes: nothing is shown.
class ReleaseNotesWindowController {
public:
    void show(const std::string&) {}
};

// The editor's recovery folder and the text-hook settings file: named only.
struct EditorRecovery {
    std::optional<std::filesystem::path> directory;
};
struct TextHookStore {
    std::optional<std::filesystem::path> file;
};

// The palette's extended support recording: never running.
struct DiagnosticRecording {
    double duration = 900;
    int eventLimit = 1024;
    bool running() const { return false; }
};

// The local model catalogue, downloader and remover: empty.
struct EngineModelCatalog {};

// The machine's hardware as known without probing.
class MachineHardwareDetector final : public VelmarLocalAI::LocalHardwareDetecting {
public:
    VelmarLocalAI::LocalHardware detect() override { return VelmarLocalAI::LocalHardware::current(); }
};

}  // namespace Velmarix
