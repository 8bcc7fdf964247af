#include "Velmarix/Diagnostics/WorkspaceDiagnosticReport.h"

#include <array>
#include <cmath>

namespace Velmarix {

using Report = WorkspaceDiagnosticReport;

namespace {

template <std::size_t N>
using Names = std::array<std::string_view, N>;

constexpr Names<11> toolNames{"claude", "codex",    "opencode",  "gemini",     "tmux",      "omlx",
                              "ollama", "lmstudio", "shell.zsh", "shell.bash", "shell.fish"};
constexpr Names<4> engineNames{"omlx", "ollama", "lmstudio", "other"};
constexpr Names<4> shellNames{"shell.zsh", "shell.bash", "shell.fish", "other"};
constexpr Names<4> operationNames{"agent-start", "terminal-start", "persona-resume", "other"};
constexpr Names<7> responderNames{"none", "window", "terminal", "textField", "textView", "view", "other"};
constexpr Names<20> launchErrorNames{
    "diagnostic.root_missing",         "diagnostic.missing.runtime",
    "diagnostic.missing.shell",        "diagnostic.missing.harness",
    "diagnostic.ended",                "projects.start_missing",
    "projects.start_error",            "terminal.start_error",
    "persona.unsupported_resume",      "persona.missing_conversation",
    "persona.activation_error",        "projects.local_ai_offline",
    "projects.local_model_missing",    "projects.local_ai_incomplete",
    "health.no_tools",                 "projects.opencode_version",
    "projects.opencode_database_unavailable", "projects.opencode_database_incompatible",
    "projects.opencode_conversation_missing", "other",
};

template <typename E, std::size_t N>
std::optional<E> namedIn(const Names<N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// Any number in the document that is not finite.
bool allFinite(const DiagnosticJSON& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_object() || value.is_array())
        for (const auto& item : value)
            if (!allFinite(item)) return false;
    return true;
}

DiagnosticJSON toJSON(const Report::Size& s) { return {{"width", s.width}, {"height", s.height}}; }

DiagnosticJSON toJSON(const Report::App& a) {
    DiagnosticJSON j{{"bundleIdentifier", a.bundleIdentifier}, {"language", a.language}, {"active", a.active}};
    if (a.version) j["version"] = *a.version;
    if (a.build) j["build"] = *a.build;
    return j;
}

DiagnosticJSON toJSON(const Report::System& s) {
    DiagnosticJSON j{{"macOSMajor", s.macOSMajor},
                     {"macOSMinor", s.macOSMinor},
                     {"macOSPatch", s.macOSPatch},
                     {"architecture", s.architecture},
                     {"uptimeSeconds", s.uptimeSeconds},
                     {"physicalMemoryGiB", s.physicalMemoryGiB},
                     {"processorCount", s.processorCount},
                     {"reduceMotion", s.reduceMotion},
                     {"increaseContrast", s.increaseContrast}};
    if (s.macOSBuild) j["macOSBuild"] = *s.macOSBuild;
    return j;
}

DiagnosticJSON toJSON(const Report::Window& w) {
    DiagnosticJSON j{{"size", toJSON(w.size)},
                     {"scale", w.scale},
                     {"visible", w.visible},
                     {"key", w.key},
                     {"main", w.main},
                     {"miniaturized", w.miniaturized},
                     {"fullScreen", w.fullScreen},
                     {"sheetAttached", w.sheetAttached},
                     {"responder", rawValue(w.responder)}};
    if (w.contentSize) j["contentSize"] = toJSON(*w.contentSize);
    return j;
}

DiagnosticJSON toJSON(const Report::Display& d) {
    return {{"size", toJSON(d.size)},
            {"visibleSize", toJSON(d.visibleSize)},
            {"scale", d.scale},
            {"containsWindow", d.containsWindow}};
}

DiagnosticJSON toJSON(const Report::StatusCounts& s) {
    return {{"idle", s.idle},           {"working", s.working}, {"question", s.question},
            {"completed", s.completed}, {"unknown", s.unknown}, {"unavailable", s.unavailable}};
}

DiagnosticJSON toJSON(const Report::Project& p) {
    return {{"alias", p.alias},
            {"preferredHarness", caseName(p.preferredHarness)},
            {"sessions", p.sessions},
            {"terminals", p.terminals},
            {"personas", p.personas},
            {"cachedActiveSessions", p.cachedActiveSessions},
            {"cachedActivePersonas", p.cachedActivePersonas},
            {"statusUnavailable", p.statusUnavailable},
            {"starting", p.starting},
            {"status", toJSON(p.status)}};
}

DiagnosticJSON toJSON(const Report::Pane& p) {
    DiagnosticJSON j{{"alias", p.alias},
                     {"kind", VelmarCore::toString(p.kind)},
                     {"harness", caseName(p.harness)},
                     {"persona", p.persona},
                     {"selected", p.selected},
                     {"attached", p.attached},
                     {"connecting", p.connecting},
                     {"failed", p.failed},
                     {"mounted", p.mounted},
                     {"hidden", p.hidden},
                     {"keyboardFocus", p.keyboardFocus},
                     {"searchPresented", p.searchPresented},
                     {"inputBusy", p.inputBusy},
                     {"size", toJSON(p.size)},
                     {"fontSize", p.fontSize}};
    if (p.projectAlias) j["projectAlias"] = *p.projectAlias;
    return j;
}

DiagnosticJSON toJSON(const Report::Workspace& w) {
    DiagnosticJSON projects = DiagnosticJSON::array();
    for (const auto& p : w.projects) projects.push_back(toJSON(p));
    DiagnosticJSON panes = DiagnosticJSON::array();
    for (const auto& p : w.panes) panes.push_back(toJSON(p));
    return {{"sessionStateSource", "cached"},
            {"selectedTab", w.selectedTab},
            {"loaded", w.loaded},
            {"projectCount", w.projectCount},
            {"sessionCount", w.sessionCount},
            {"terminalCount", w.terminalCount},
            {"personaCount", w.personaCount},
            {"cachedActiveSessionCount", w.cachedActiveSessionCount},
            {"unavailableProjectCount", w.unavailableProjectCount},
            {"startingProjectCount", w.startingProjectCount},
            {"restartingSessionCount", w.restartingSessionCount},
            {"activatingPersonaCount", w.activatingPersonaCount},
            {"deletingPersonaCount", w.deletingPersonaCount},
            {"projectTabAvailable", w.projectTabAvailable},
            {"soloTabAvailable", w.soloTabAvailable},
            {"gitTabAvailable", w.gitTabAvailable},
            {"notesTabAvailable", w.notesTabAvailable},
            {"editorTabAvailable", w.editorTabAvailable},
            {"switchingTerminals", w.switchingTerminals},
            {"terminalAttachmentFailed", w.terminalAttachmentFailed},
            {"overviewHasError", w.overviewHasError},
            {"launchDiagnosticPending", w.launchDiagnosticPending},
            {"notificationsPresented", w.notificationsPresented},
            {"optionAsMetaKey", w.optionAsMetaKey},
            {"projects", projects},
            {"projectsTruncated", w.projectsTruncated},
            {"visiblePaneCount", w.visiblePaneCount},
            {"panes", panes},
            {"panesTruncated", w.panesTruncated}};
}

DiagnosticJSON toJSON(const Report::Tools& t) {
    DiagnosticJSON known = DiagnosticJSON::array();
    for (const auto& k : t.known)
        known.push_back({{"id", rawValue(k.id)},
                         {"scanned", k.scanned},
                         {"available", k.available},
                         {"detectionFailed", k.detectionFailed}});
    DiagnosticJSON j{{"scanCompleted", t.scanCompleted},
                     {"scanning", t.scanning},
                     {"onboardingCompleted", t.onboardingCompleted},
                     {"known", known},
                     {"unknownDetectionCount", t.unknownDetectionCount},
                     {"localConfigurationReady", t.localConfigurationReady},
                     {"installationInProgress", t.installationInProgress}};
    if (t.selectedShell) j["selectedShell"] = rawValue(*t.selectedShell);
    if (t.selectedLocalEngine) j["selectedLocalEngine"] = rawValue(*t.selectedLocalEngine);
    return j;
}

DiagnosticJSON toJSON(const Report::Launch& l) {
    DiagnosticJSON j{{"operation", rawValue(l.operation)},
                     {"error", rawValue(l.error)},
                     {"harness", caseName(l.harness)},
                     {"localModelConfigured", l.localModelConfigured},
                     {"rootExists", l.rootExists},
                     {"runtimeExecutable", l.runtimeExecutable},
                     {"harnessExecutable", l.harnessExecutable},
                     {"shellExecutable", l.shellExecutable}};
    if (l.localEngine) j["localEngine"] = rawValue(*l.localEngine);
    return j;
}

// ---- reading -------------------------------------------------------------------------------------------

using namespace DiagnosticRead;

#define READ(into, expression)                                \
    do {                                                      \
        auto read_ = (expression);                            \
        if (!read_) return std::unexpected(read_.error());    \
        into = std::move(*read_);                             \
    } while (false)

template <typename E, std::size_t N>
auto by(const Names<N>& names) {
    return [&names](std::string_view text) { return namedIn<E>(names, text); };
}

Result<double> number(const DiagnosticJSON& j, std::string_view key) {
    const DiagnosticJSON* v = nullptr;
    READ(v, requiredValue(j, key));
    if (!v->is_number()) return std::unexpected("\"" + std::string(key) + "\" is not a number");
    return v->get<double>();
}

Result<std::optional<std::string>> optionalText(const DiagnosticJSON& j, std::string_view key) {
    const auto* v = optionalValue(j, key);
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return std::unexpected("\"" + std::string(key) + "\" is not a string");
    return std::optional<std::string>(v->get<std::string>());
}

template <typename T, typename Read>
Result<std::vector<T>> list(const DiagnosticJSON& j, std::string_view key, Read read) {
    const DiagnosticJSON* items = nullptr;
    READ(items, array(j, key));
    std::vector<T> out;
    for (const auto& item : *items) {
        if (!item.is_object()) return std::unexpected("\"" + std::string(key) + "\" holds a value that is not an object");
        T value;
        READ(value, read(item));
        out.push_back(std::move(value));
    }
    return out;
}

template <typename T, typename Read>
Result<T> nested(const DiagnosticJSON& j, std::string_view key, Read read) {
    const DiagnosticJSON* v = nullptr;
    READ(v, object(j, key));
    auto value = read(*v);
    if (!value) return std::unexpected(std::string(key) + ": " + value.error());
    return std::move(*value);
}

template <typename T, typename Read>
Result<std::optional<T>> optionalNested(const DiagnosticJSON& j, std::string_view key, Read read) {
    const auto* v = optionalValue(j, key);
    if (!v) return std::optional<T>();
    if (!v->is_object()) return std::unexpected("\"" + std::string(key) + "\" is not an object");
    auto value = read(*v);
    if (!value) return std::unexpected(std::string(key) + ": " + value.error());
    return std::optional<T>(std::move(*value));
}

Result<Report::Size> sizeFrom(const DiagnosticJSON& j) {
    Report::Size s;
    READ(s.width, number(j, "width"));
    READ(s.height, number(j, "height"));
    return s;
}

Result<Report::App> appFrom(const DiagnosticJSON& j) {
    Report::App a;
    READ(a.version, optionalText(j, "version"));
    READ(a.build, optionalText(j, "build"));
    READ(a.bundleIdentifier, text(j, "bundleIdentifier"));
    READ(a.language, text(j, "language"));
    READ(a.active, boolean(j, "active"));
    return a;
}

Result<Report::System> systemFrom(const DiagnosticJSON& j) {
    Report::System s;
    READ(s.macOSMajor, integer(j, "macOSMajor"));
    READ(s.macOSMinor, integer(j, "macOSMinor"));
    READ(s.macOSPatch, integer(j, "macOSPatch"));
    READ(s.macOSBuild, optionalText(j, "macOSBuild"));
    READ(s.architecture, text(j, "architecture"));
    READ(s.uptimeSeconds, integer(j, "uptimeSeconds"));
    READ(s.physicalMemoryGiB, integer(j, "physicalMemoryGiB"));
    READ(s.processorCount, integer(j, "processorCount"));
    READ(s.reduceMotion, boolean(j, "reduceMotion"));
    READ(s.increaseContrast, boolean(j, "increaseContrast"));
    return s;
}

Result<Report::Window> windowFrom(const DiagnosticJSON& j) {
    Report::Window w;
    READ(w.size, nested<Report::Size>(j, "size", sizeFrom));
    READ(w.contentSize, optionalNested<Report::Size>(j, "contentSize", sizeFrom));
    READ(w.scale, number(j, "scale"));
    READ(w.visible, boolean(j, "visible"));
    READ(w.key, boolean(j, "key"));
    READ(w.main, boolean(j, "main"));
    READ(w.miniaturized, boolean(j, "miniaturized"));
    READ(w.fullScreen, boolean(j, "fullScreen"));
    READ(w.sheetAttached, boolean(j, "sheetAttached"));
    READ(w.responder, enumeration<Report::Responder>(j, "responder", by<Report::Responder>(responderNames)));
    return w;
}

Result<Report::Display> displayFrom(const DiagnosticJSON& j) {
    Report::Display d;
    READ(d.size, nested<Report::Size>(j, "size", sizeFrom));
    READ(d.visibleSize, nested<Report::Size>(j, "visibleSize", sizeFrom));
    READ(d.scale, number(j, "scale"));
    READ(d.containsWindow, boolean(j, "containsWindow"));
    return d;
}

Result<Report::StatusCounts> statusFrom(const DiagnosticJSON& j) {
    Report::StatusCounts s;
    READ(s.idle, integer(j, "idle"));
    READ(s.working, integer(j, "working"));
    READ(s.question, integer(j, "question"));
    READ(s.completed, integer(j, "completed"));
    READ(s.unknown, integer(j, "unknown"));
    READ(s.unavailable, integer(j, "unavailable"));
    return s;
}

Result<Report::Project> projectFrom(const DiagnosticJSON& j) {
    Report::Project p;
    READ(p.alias, integer(j, "alias"));
    READ(p.preferredHarness, enumeration<Report::Harness>(j, "preferredHarness", diagnosticHarnessNamed));
    READ(p.sessions, integer(j, "sessions"));
    READ(p.terminals, integer(j, "terminals"));
    READ(p.personas, integer(j, "personas"));
    READ(p.cachedActiveSessions, integer(j, "cachedActiveSessions"));
    READ(p.cachedActivePersonas, integer(j, "cachedActivePersonas"));
    READ(p.statusUnavailable, boolean(j, "statusUnavailable"));
    READ(p.starting, boolean(j, "starting"));
    READ(p.status, nested<Report::StatusCounts>(j, "status", statusFrom));
    return p;
}

Result<Report::Pane> paneFrom(const DiagnosticJSON& j) {
    Report::Pane p;
    READ(p.alias, integer(j, "alias"));
    READ(p.projectAlias, optionalInteger(j, "projectAlias"));
    READ(p.kind, enumeration<VelmarCore::ProjectSessionKind>(j, "kind", VelmarCore::ProjectSessionKinds::fromRawValue));
    READ(p.harness, enumeration<Report::Harness>(j, "harness", diagnosticHarnessNamed));
    READ(p.persona, boolean(j, "persona"));
    READ(p.selected, boolean(j, "selected"));
    READ(p.attached, boolean(j, "attached"));
    READ(p.connecting, boolean(j, "connecting"));
    READ(p.failed, boolean(j, "failed"));
    READ(p.mounted, boolean(j, "mounted"));
    READ(p.hidden, boolean(j, "hidden"));
    READ(p.keyboardFocus, boolean(j, "keyboardFocus"));
    READ(p.searchPresented, boolean(j, "searchPresented"));
    READ(p.inputBusy, boolean(j, "inputBusy"));
    READ(p.size, nested<Report::Size>(j, "size", sizeFrom));
    READ(p.fontSize, number(j, "fontSize"));
    return p;
}

Result<Report::Workspace> workspaceFrom(const DiagnosticJSON& j) {
    Report::Workspace w;
    READ(w.sessionStateSource, enumeration<Report::SessionStateSource>(j, "sessionStateSource", [](std::string_view t) {
             return t == "cached" ? std::optional(Report::SessionStateSource::cached) : std::nullopt;
         }));
    READ(w.selectedTab, text(j, "selectedTab"));
    READ(w.loaded, boolean(j, "loaded"));
    READ(w.projectCount, integer(j, "projectCount"));
    READ(w.sessionCount, integer(j, "sessionCount"));
    READ(w.terminalCount, integer(j, "terminalCount"));
    READ(w.personaCount, integer(j, "personaCount"));
    READ(w.cachedActiveSessionCount, integer(j, "cachedActiveSessionCount"));
    READ(w.unavailableProjectCount, integer(j, "unavailableProjectCount"));
    READ(w.startingProjectCount, integer(j, "startingProjectCount"));
    READ(w.restartingSessionCount, integer(j, "restartingSessionCount"));
    READ(w.activatingPersonaCount, integer(j, "activatingPersonaCount"));
    READ(w.deletingPersonaCount, integer(j, "deletingPersonaCount"));
    READ(w.projectTabAvailable, boolean(j, "projectTabAvailable"));
    READ(w.soloTabAvailable, boolean(j, "soloTabAvailable"));
    READ(w.gitTabAvailable, boolean(j, "gitTabAvailable"));
    READ(w.notesTabAvailable, boolean(j, "notesTabAvailable"));
    READ(w.editorTabAvailable, boolean(j, "editorTabAvailable"));
    READ(w.switchingTerminals, boolean(j, "switchingTerminals"));
    READ(w.terminalAttachmentFailed, boolean(j, "terminalAttachmentFailed"));
    READ(w.overviewHasError, boolean(j, "overviewHasError"));
    READ(w.launchDiagnosticPending, boolean(j, "launchDiagnosticPending"));
    READ(w.notificationsPresented, boolean(j, "notificationsPresented"));
    READ(w.optionAsMetaKey, boolean(j, "optionAsMetaKey"));
    READ(w.projects, list<Report::Project>(j, "projects", projectFrom));
    READ(w.projectsTruncated, boolean(j, "projectsTruncated"));
    READ(w.visiblePaneCount, integer(j, "visiblePaneCount"));
    READ(w.panes, list<Report::Pane>(j, "panes", paneFrom));
    READ(w.panesTruncated, boolean(j, "panesTruncated"));
    return w;
}

Result<Report::ToolAvailability> toolFrom(const DiagnosticJSON& j) {
    Report::ToolAvailability t;
    READ(t.id, enumeration<Report::Tool>(j, "id", by<Report::Tool>(toolNames)));
    READ(t.scanned, boolean(j, "scanned"));
    READ(t.available, boolean(j, "available"));
    READ(t.detectionFailed, boolean(j, "detectionFailed"));
    return t;
}

Result<Report::Tools> toolsFrom(const DiagnosticJSON& j) {
    Report::Tools t;
    READ(t.scanCompleted, boolean(j, "scanCompleted"));
    READ(t.scanning, boolean(j, "scanning"));
    READ(t.onboardingCompleted, boolean(j, "onboardingCompleted"));
    READ(t.known, list<Report::ToolAvailability>(j, "known", toolFrom));
    READ(t.unknownDetectionCount, integer(j, "unknownDetectionCount"));
    READ(t.selectedShell, optionalEnumeration<Report::Shell>(j, "selectedShell", by<Report::Shell>(shellNames)));
    READ(t.localConfigurationReady, boolean(j, "localConfigurationReady"));
    READ(t.selectedLocalEngine,
         optionalEnumeration<Report::Engine>(j, "selectedLocalEngine", by<Report::Engine>(engineNames)));
    READ(t.installationInProgress, boolean(j, "installationInProgress"));
    return t;
}

Result<Report::Launch> launchFrom(const DiagnosticJSON& j) {
    Report::Launch l;
    READ(l.operation, enumeration<Report::LaunchOperation>(j, "operation", by<Report::LaunchOperation>(operationNames)));
    READ(l.error, enumeration<Report::LaunchError>(j, "error", by<Report::LaunchError>(launchErrorNames)));
    READ(l.harness, enumeration<Report::Harness>(j, "harness", diagnosticHarnessNamed));
    READ(l.localEngine, optionalEnumeration<Report::Engine>(j, "localEngine", by<Report::Engine>(engineNames)));
    READ(l.localModelConfigured, boolean(j, "localModelConfigured"));
    READ(l.rootExists, boolean(j, "rootExists"));
    READ(l.runtimeExecutable, boolean(j, "runtimeExecutable"));
    READ(l.harnessExecutable, boolean(j, "harnessExecutable"));
    READ(l.shellExecutable, boolean(j, "shellExecutable"));
    return l;
}

}  // namespace

const std::vector<Report::Tool>& allDiagnosticTools() {
    static const std::vector<Report::Tool> tools = [] {
        std::vector<Report::Tool> out;
        for (std::size_t i = 0; i < toolNames.size(); ++i) out.push_back(static_cast<Report::Tool>(i));
        return out;
    }();
    return tools;
}

std::string_view rawValue(Report::Tool v) { return toolNames[static_cast<std::size_t>(v)]; }
std::string_view rawValue(Report::Engine v) { return engineNames[static_cast<std::size_t>(v)]; }
std::string_view rawValue(Report::Shell v) { return shellNames[static_cast<std::size_t>(v)]; }
std::string_view rawValue(Report::LaunchOperation v) { return operationNames[static_cast<std::size_t>(v)]; }
std::string_view rawValue(Report::Responder v) { return responderNames[static_cast<std::size_t>(v)]; }
std::string_view rawValue(Report::LaunchError v) { return launchErrorNames[static_cast<std::size_t>(v)]; }
std::optional<Report::Tool> diagnosticToolNamed(std::string_view t) { return namedIn<Report::Tool>(toolNames, t); }
std::optional<Report::Engine> diagnosticEngineNamed(std::string_view t) { return namedIn<Report::Engine>(engineNames, t); }
std::optional<Report::Shell> diagnosticShellNamed(std::string_view t) { return namedIn<Report::Shell>(shellNames, t); }
std::optional<Report::LaunchOperation> diagnosticLaunchOperationNamed(std::string_view t) {
    return namedIn<Report::LaunchOperation>(operationNames, t);
}
std::optional<Report::Responder> diagnosticResponderNamed(std::string_view t) {
    return namedIn<Report::Responder>(responderNames, t);
}
std::optional<Report::LaunchError> diagnosticLaunchErrorNamed(std::string_view t) {
    return namedIn<Report::LaunchError>(launchErrorNames, t);
}

DiagnosticJSON toJSON(const Report& r) {
    DiagnosticJSON displays = DiagnosticJSON::array();
    for (const auto& d : r.displays) displays.push_back(toJSON(d));
    DiagnosticJSON j{{"schemaVersion", r.schemaVersion},
                     {"capturedAt", diagnosticDateText(r.capturedAt)},
                     {"app", toJSON(r.app)},
                     {"system", toJSON(r.system)},
                     {"displays", displays},
                     {"workspace", toJSON(r.workspace)},
                     {"tools", toJSON(r.tools)},
                     {"palette", toJSON(r.palette)},
                     {"extendedRecording", toJSON(r.extendedRecording)}};
    if (r.window) j["window"] = toJSON(*r.window);
    if (r.lastLaunch) j["lastLaunch"] = toJSON(*r.lastLaunch);
    if (r.runtimeResources) j["runtimeResources"] = toJSON(*r.runtimeResources);
    return j;
}

std::expected<std::string, std::string> Report::encoded() const {
    const auto json = toJSON(*this);
    // The JSON library would write these as null, which the format forbids.
    if (!allFinite(json)) return std::unexpected("a number of the report is not finite");
    try {
        return json.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(e.what());
    }
}

std::expected<Report, std::string> workspaceDiagnosticReportFromJSON(const DiagnosticJSON& j) {
    if (!j.is_object()) return std::unexpected("the report is not an object");
    Report r;
    READ(r.schemaVersion, integer(j, "schemaVersion"));
    READ(r.capturedAt, date(j, "capturedAt"));
    READ(r.app, nested<Report::App>(j, "app", appFrom));
    READ(r.system, nested<Report::System>(j, "system", systemFrom));
    READ(r.window, optionalNested<Report::Window>(j, "window", windowFrom));
    READ(r.displays, list<Report::Display>(j, "displays", displayFrom));
    READ(r.workspace, nested<Report::Workspace>(j, "workspace", workspaceFrom));
    READ(r.tools, nested<Report::Tools>(j, "tools", toolsFrom));
    READ(r.palette, nested<PaletteDiagnosticSnapshot>(j, "palette", paletteDiagnosticSnapshotFromJSON));
    READ(r.lastLaunch, optionalNested<Report::Launch>(j, "lastLaunch", launchFrom));
    READ(r.runtimeResources,
         optionalNested<WorkspaceResourceDiagnostic>(j, "runtimeResources", workspaceResourceDiagnosticFromJSON));
    READ(r.extendedRecording,
         nested<DiagnosticRecordingSnapshot>(j, "extendedRecording", diagnosticRecordingSnapshotFromJSON));
    return r;
}

#undef READ

}  // namespace Velmarix
