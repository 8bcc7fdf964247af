/*
 * Declares the plain value types that a support report is built from, along with its conversions
 * to and from JSON. A caller fills the sections; encoded() turns the whole report into text, while
 * toJSON and workspaceDiagnosticReportFromJSON are the two directions at the level of JSON values.
 * Enum values have text forms, given by rawValue and read by the diagnostic...Named functions.
 * Optional members keep "there was none" apart from a zero, a false or an "other".
 */
#pragma once
// The anonymous support report, format version 3: the application, the
// system, the window and displays, projects and panes by alias only, the
// tool setup, the last launch, the palette's snapshot and recording, and
// the tmux resource inventory. Encoded pretty-printed with sorted keys;
// read back strictly.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/ProjectSessionKind.h"
#include "Velmarix/CommandPalette/DiagnosticRecording.h"
#include "Velmarix/CommandPalette/PaletteDiagnostics.h"
#include "Velmarix/Diagnostics/DiagnosticHarness.h"
#include "Velmarix/Diagnostics/DiagnosticJSON.h"
#include "Velmarix/Diagnostics/WorkspaceResourceDiagnostic.h"

namespace Velmarix {

// The nested structs each have a defaulted ==, but the report itself declares none, so two reports
// are compared section by section. Members start from neutral defaults, which means a section left
// unfilled looks like one whose values were really zero or false.
struct WorkspaceDiagnosticReport {
    // Raise this whenever the shape of the report changes, since schemaVersion below starts from
    // it.
    static constexpr std::int64_t currentSchemaVersion = 3;

    using Harness = DiagnosticHarness;
    // Unlike Engine and Shell, this enum has no "other", so a tool outside the list cannot get a
    // ToolAvailability entry. A new enumerator also needs its text in rawValue and
    // diagnosticToolNamed, and its place in allDiagnosticTools.
    enum class Tool { claude, codex, opencode, gemini, tmux, omlx, ollama, lmstudio, zsh, bash, fish };
    enum class Engine { omlx, ollama, lmstudio, other };
    enum class Shell { zsh, bash, fish, other };
    enum class LaunchOperation { agentStart, terminalStart, personaResume, other };
    // Two different answers must not be merged here: "none" is the default of Window::responder,
    // while "other" is for a responder that fits no listed kind.
    enum class Responder { none, window, terminal, textField, textView, view, other };
    // Launch::error starts at "other", so a launch whose cause was never set reads the same as one
    // with an unlisted cause.
    enum class LaunchError {
        rootMissing, runtimeMissing, shellMissing, harnessMissing, ended, startMissing, agentStart, terminalStart,
        unsupportedResume, missingConversation, personaActivation, localOffline, localModelMissing,
        localIncomplete, toolsUnsupported, openCodeVersion, openCodeDatabaseUnavailable,
        openCodeDatabaseIncompatible, openCodeConversationMissing, other,
    };
    // With a single enumerator the field can only say "cached", which marks the workspace's
    // session activity as remembered state and not as a fresh look at tmux.
    enum class SessionStateSource { cached };

    // Comparison is exact on both doubles, with no tolerance, and a NaN makes a size unequal even
    // to itself.
    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };
    struct App {
        std::optional<std::string> version;
        std::optional<std::string> build;
        std::string bundleIdentifier;
        std::string language;
        bool active = false;
        bool operator==(const App&) const = default;
    };
    // Uptime and memory are whole numbers in the unit their names give, so a fraction of a second
    // or of a GiB cannot be kept.
    struct System {
        std::int64_t macOSMajor = 0;
        std::int64_t macOSMinor = 0;
        std::int64_t macOSPatch = 0;
        std::optional<std::string> macOSBuild;
        std::string architecture;
        std::int64_t uptimeSeconds = 0;
        std::int64_t physicalMemoryGiB = 0;
        std::int64_t processorCount = 0;
        bool reduceMotion = false;
        bool increaseContrast = false;
        bool operator==(const System&) const = default;
    };
    struct Window {
        Size size;
        std::optional<Size> contentSize;
        double scale = 1;
        bool visible = false;
        bool key = false;
        bool main = false;
        bool miniaturized = false;
        bool fullScreen = false;
        bool sheetAttached = false;
        Responder responder = Responder::none;
        bool operator==(const Window&) const = default;
    };
    struct Display {
        Size size;
        Size visibleSize;
        double scale = 1;
        bool containsWindow = false;
        bool operator==(const Display&) const = default;
    };
    struct StatusCounts {
        std::int64_t idle = 0, working = 0, question = 0, completed = 0, unknown = 0, unavailable = 0;
        bool operator==(const StatusCounts&) const = default;
    };
    struct Project {
        std::int64_t alias = 0;
        Harness preferredHarness = Harness::other;
        std::int64_t sessions = 0;
        std::int64_t terminals = 0;
        std::int64_t personas = 0;
        std::int64_t cachedActiveSessions = 0;
        std::int64_t cachedActivePersonas = 0;
        bool statusUnavailable = false;
        bool starting = false;
        StatusCounts status;
        bool operator==(const Project&) const = default;
    };
    // projectAlias is optional, so a pane can be reported without any project; test it before use
    // and do not read a missing one as alias 0.
    struct Pane {
        std::int64_t alias = 0;
        std::optional<std::int64_t> projectAlias;
        VelmarCore::ProjectSessionKind kind = VelmarCore::ProjectSessionKind::agent;
        Harness harness = Harness::other;
        bool persona = false;
        bool selected = false;
        bool attached = false;
        bool connecting = false;
        bool failed = false;
        bool mounted = false;
        bool hidden = false;
        bool keyboardFocus = false;
        bool searchPresented = false;
        bool inputBusy = false;
        Size size;
        double fontSize = 0;
        bool operator==(const Pane&) const = default;
    };
    // The counts stand apart from the lists on purpose: when projectsTruncated or panesTruncated
    // is set, projects.size() or panes.size() no longer gives the total.
    struct Workspace {
        SessionStateSource sessionStateSource = SessionStateSource::cached;
        std::string selectedTab;
        bool loaded = false;
        std::int64_t projectCount = 0;
        std::int64_t sessionCount = 0;
        std::int64_t terminalCount = 0;
        std::int64_t personaCount = 0;
        std::int64_t cachedActiveSessionCount = 0;
        std::int64_t unavailableProjectCount = 0;
        std::int64_t startingProjectCount = 0;
        std::int64_t restartingSessionCount = 0;
        std::int64_t activatingPersonaCount = 0;
        std::int64_t deletingPersonaCount = 0;
        bool projectTabAvailable = false;
        bool soloTabAvailable = false;
        bool gitTabAvailable = false;
        bool notesTabAvailable = false;
        bool editorTabAvailable = false;
        bool switchingTerminals = false;
        bool terminalAttachmentFailed = false;
        bool overviewHasError = false;
        bool launchDiagnosticPending = false;
        bool notificationsPresented = false;
        bool optionAsMetaKey = false;
        std::vector<Project> projects;
        bool projectsTruncated = false;
        std::int64_t visiblePaneCount = 0;
        std::vector<Pane> panes;
        bool panesTruncated = false;
        bool operator==(const Workspace&) const = default;
    };
    // The default id is simply the first enumerator, so assign id before the entry means anything.
    // The three flags are independent, which lets a failed detection differ from a tool that was
    // looked for and not found.
    struct ToolAvailability {
        Tool id = Tool::claude;
        bool scanned = false;
        bool available = false;
        bool detectionFailed = false;
        bool operator==(const ToolAvailability&) const = default;
    };
    // In selectedShell and selectedLocalEngine an empty optional means no choice, while "other"
    // means a choice outside the listed names. Detections that match no Tool value can only be
    // counted, in unknownDetectionCount.
    struct Tools {
        bool scanCompleted = false;
        bool scanning = false;
        bool onboardingCompleted = false;
        std::vector<ToolAvailability> known;
        std::int64_t unknownDetectionCount = 0;
        std::optional<Shell> selectedShell;
        bool localConfigurationReady = false;
        std::optional<Engine> selectedLocalEngine;
        bool installationInProgress = false;
        bool operator==(const Tools&) const = default;
    };
    // localEngine is empty when no local engine applies, which differs from Engine::other. The
    // remaining flags are separate facts, so several can be false for one launch.
    struct Launch {
        LaunchOperation operation = LaunchOperation::other;
        LaunchError error = LaunchError::other;
        Harness harness = Harness::other;
        std::optional<Engine> localEngine;
        bool localModelConfigured = false;
        bool rootExists = false;
        bool runtimeExecutable = false;
        bool harnessExecutable = false;
        bool shellExecutable = false;
        bool operator==(const Launch&) const = default;
    };

    // An ordinary member and not just the constant, so a report that was read back can carry the
    // version it was written with.
    std::int64_t schemaVersion = currentSchemaVersion;
    DiagnosticDate capturedAt{};
    App app;
    System system;
    std::optional<Window> window;
    std::vector<Display> displays;
    Workspace workspace;
    Tools tools;
    PaletteDiagnosticSnapshot palette;
    std::optional<Launch> lastLaunch;
    // Empty when no inventory was taken; a present value with empty lists says instead that one
    // was taken and listed nothing.
    std::optional<WorkspaceResourceDiagnostic> runtimeResources;
    DiagnosticRecordingSnapshot extendedRecording;

    // The UTF-8 JSON document; fails as a whole on any number that is not finite.
    std::expected<std::string, std::string> encoded() const;
};

// Every tool in its declared order.
const std::vector<WorkspaceDiagnosticReport::Tool>& allDiagnosticTools();

// The scoped enum's type picks the overload here. The readers below all take the same string_view,
// and C++ cannot overload on the return type alone, so each needs a name of its own; they return
// an empty optional for a text they do not know.
std::string_view rawValue(WorkspaceDiagnosticReport::Tool value);
std::string_view rawValue(WorkspaceDiagnosticReport::Engine value);
std::string_view rawValue(WorkspaceDiagnosticReport::Shell value);
std::string_view rawValue(WorkspaceDiagnosticReport::LaunchOperation value);
std::string_view rawValue(WorkspaceDiagnosticReport::Responder value);
std::string_view rawValue(WorkspaceDiagnosticReport::LaunchError value);
std::optional<WorkspaceDiagnosticReport::Tool> diagnosticToolNamed(std::string_view text);
std::optional<WorkspaceDiagnosticReport::Engine> diagnosticEngineNamed(std::string_view text);
std::optional<WorkspaceDiagnosticReport::Shell> diagnosticShellNamed(std::string_view text);
std::optional<WorkspaceDiagnosticReport::LaunchOperation> diagnosticLaunchOperationNamed(std::string_view text);
std::optional<WorkspaceDiagnosticReport::Responder> diagnosticResponderNamed(std::string_view text);
std::optional<WorkspaceDiagnosticReport::LaunchError> diagnosticLaunchErrorNamed(std::string_view text);

// The signature has no way to report an error, whereas encoded() can return one. The reader
// returns either a complete report or an error text, never a half-filled report.
DiagnosticJSON toJSON(const WorkspaceDiagnosticReport& report);
std::expected<WorkspaceDiagnosticReport, std::string> workspaceDiagnosticReportFromJSON(const DiagnosticJSON& json);

}  // namespace Velmarix
