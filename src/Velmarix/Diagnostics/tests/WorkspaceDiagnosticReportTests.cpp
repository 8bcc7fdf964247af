// The support report's document: sorted, pretty, without nulls or
// non-finite numbers, and read back strictly.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Velmarix/Diagnostics/WorkspaceDiagnosticReport.h"

namespace {

using namespace Velmarix;
using Report = WorkspaceDiagnosticReport;

// Builds the baseline report that the first three tests start from. It leaves window and
// lastLaunch unset, so the key list in the first test has to change if either is filled in here.
Report sample() {
    Report r;
    r.capturedAt = DiagnosticDate(std::chrono::seconds(1'740'821'405));  // 2025-03-01T09:30:05Z
    r.app = {"1.4.2", "812", "local.dravenli.velmarix", "en", true};
    r.system = {6, 1, 0, "12", "x86_64", 4242, 31, 8, false, true};
    r.displays = {{{1440, 900}, {1440, 876}, 2, false}, {{1920, 1080}, {1920, 1080}, 1, false}};
    r.workspace.selectedTab = "overview";
    r.workspace.loaded = true;
    r.workspace.projectCount = 1;
    r.workspace.sessionCount = 2;
    // Alias 1 is repeated as the pane's projectAlias below, so the pane points at a project that
    // is in the list.
    Report::Project project;
    project.alias = 1;
    project.preferredHarness = Report::Harness::codex;
    project.sessions = 2;
    project.status = {1, 0, 0, 0, 0, 1};
    r.workspace.projects = {project};
    r.workspace.visiblePaneCount = 1;
    Report::Pane pane;
    pane.alias = 1;
    pane.projectAlias = 1;
    pane.harness = Report::Harness::codex;
    pane.size = {800, 600};
    pane.fontSize = 13.5;
    r.workspace.panes = {pane};
    // Takes the tools from allDiagnosticTools() in that order, because a later check counts 11
    // entries and expects a given tool at index 8. Only gemini gets false for the third field.
    for (const auto tool : allDiagnosticTools()) r.tools.known.push_back({tool, true, tool != Report::Tool::gemini, false});
    r.palette.recentEvents.push_back({PaletteDiagnosticEvent::Kind::viewUpdated, 3, PaletteDiagnosticPage::search,
                                      true, 2, 0, std::nullopt});
    // The same instant as r.capturedAt, but held here as a plain number of seconds. The strict
    // reading test replaces its written form with a word that is no date.
    r.extendedRecording.capturedAt = 1'740'821'405;
    r.extendedRecording.durationLimitSeconds = 900;
    r.extendedRecording.eventLimit = 1024;
    WorkspaceResourceDiagnostic resources;
    resources.collectedAt = r.capturedAt;
    resources.metadataLoaded = true;
    r.runtimeResources = resources;
    return r;
}

// Searches the raw text for a line break, exactly this indent and a quote. With two spaces, a line
// holding "app" matches, while the deeper "active" does not, because its third character is
// another space and not a quote.
std::vector<std::string> keysInOrder(const std::string& text, const std::string& indent) {
    // The keys of one object level as they stand in the pretty text.
    std::vector<std::string> keys;
    std::size_t at = 0;
    const std::string marker = "\n" + indent + "\"";
    while ((at = text.find(marker, at)) != std::string::npos) {
        // Moves past the quote, so that the position is the key's first character and the next
        // search cannot find the same marker again.
        at += marker.size();
        // Cuts at the next quote, which fits keys without escaped quotes. A key that held one
        // would come back shortened.
        keys.push_back(text.substr(at, text.find('"', at) - at));
    }
    return keys;
}

TEST(SupportReport, EncodesSortedAndPrettyWithoutNulls) {
    auto r = sample();
    const auto bytes = r.encoded();
    // Stops the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(bytes) << bytes.error();
    // Looks through the whole text, values included, so no string in sample() may contain this
    // word. The unset window and lastLaunch have to be left out rather than written as null.
    EXPECT_EQ(bytes->find("null"), std::string::npos);
    // Order is checked on the text, because the parsed object below sorts its keys itself and
    // would hide a wrong order. Neither window nor lastLaunch appears, since sample() sets
    // neither.
    EXPECT_EQ(keysInOrder(*bytes, "  "),
              (std::vector<std::string>{"app", "capturedAt", "displays", "extendedRecording", "palette",
                                        "runtimeResources", "schemaVersion", "system", "tools", "workspace"}));
    const auto json = nlohmann::json::parse(*bytes);
    EXPECT_EQ(json["capturedAt"], "2025-03-01T09:30:05Z");
    EXPECT_EQ(json["schemaVersion"], 3);
    // The parsed object is sorted, so its first and last keys are the smallest and largest names.
    // They would change if a key were added before or after them in the alphabet.
    EXPECT_EQ(json["system"].begin().key(), "architecture");
    EXPECT_EQ((--json["system"].end()).key(), "uptimeSeconds");
    EXPECT_EQ(json["app"].begin().key(), "active");
    EXPECT_EQ((--json["app"].end()).key(), "version");
    EXPECT_EQ(json["tools"]["known"].size(), 11u);
    // An array keeps its order through parsing, so this fixes the ninth entry of
    // allDiagnosticTools(). A tool inserted ahead of it moves the index.
    EXPECT_EQ(json["tools"]["known"][8]["id"], "shell.zsh");
    EXPECT_FALSE(json["tools"].contains("selectedShell") || json["tools"].contains("selectedLocalEngine"));
    // sample() never sets this value, so it has to come from a default or from the writer.
    EXPECT_EQ(json["workspace"]["sessionStateSource"], "cached");

    // A window without content size, a launch without an engine.
    r.window = Report::Window{{1200, 800}, std::nullopt, 2, true, true, true, false, false, false,
                              Report::Responder::textField};
    // The fourth member is the missing engine. The operation and the error are written as raw
    // strings that differ from the enumerator names, as the last two checks show.
    r.lastLaunch = Report::Launch{Report::LaunchOperation::personaResume, Report::LaunchError::openCodeVersion,
                                  Report::Harness::opencode, std::nullopt, false, true, true, false, true};
    // Encodes the changed report again, since the earlier text was made before window and
    // lastLaunch were set.
    const auto more = nlohmann::json::parse(*r.encoded());
    EXPECT_FALSE(more["window"].contains("contentSize"));
    EXPECT_EQ(more["window"]["responder"], "textField");
    EXPECT_FALSE(more["lastLaunch"].contains("localEngine"));
    EXPECT_EQ(more["lastLaunch"]["operation"], "persona-resume");
    EXPECT_EQ(more["lastLaunch"]["error"], "projects.opencode_version");
}

// JSON has no form for NaN or infinity, and the library's own dump would write null for them. One
// such number has to make encoded() fail as a whole, wherever it sits: in a pane, a display or the
// palette.
TEST(SupportReport, NonFiniteNumbersFailTheWholeEncoding) {
    const std::vector<std::pair<const char*, std::function<void(Report&)>>> cases{
        {"font size NaN", [](Report& r) { r.workspace.panes[0].fontSize = std::nan(""); }},
        {"display scale infinite", [](Report& r) { r.displays[0].scale = std::numeric_limits<double>::infinity(); }},
        {"palette rectangle", [](Report& r) {
             // sample() fills in no scroll record, so this case builds one with a single bad
             // coordinate and three finite ones.
             PaletteDiagnosticScroll scroll;
             scroll.scrollFrame = PaletteDiagnosticRect{std::nan(""), 0, 1, 1};
             r.palette.scroll = scroll;
         }},
    };
    for (const auto& [name, change] : cases) {
        // Each case gets a fresh report, so a failure can only come from its own change.
        auto r = sample();
        change(r);
        EXPECT_FALSE(r.encoded()) << name;
    }
}

// Reads an encoded report back, then changes one thing at a time to show which departures the
// reader refuses and which it accepts.
TEST(SupportReport, ReadsBackStrictly) {
    const auto original = sample();
    const auto text = *original.encoded();
    const auto json = nlohmann::json::parse(text);
    const auto back = workspaceDiagnosticReportFromJSON(json);
    ASSERT_TRUE(back) << back.error();
    // Comparing the two texts covers each value that is written, without naming the members one by
    // one.
    EXPECT_EQ(*back->encoded(), text);

    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        // Whether the reader still accepts the document after the change.
        bool reads;
    };
    // Required keys must be present, not null, of the right type and, for enumerations, spelled
    // exactly, so "Codex" fails where "codex" reads. Null is accepted for optional members,
    // unknown keys are passed over, and a wrong total does no harm because it is worked out again.
    const std::vector<Case> cases{
        {"no schema version", [](nlohmann::json& j) { j.erase("schemaVersion"); }, false},
        {"harness in another case", [](nlohmann::json& j) { j["workspace"]["projects"][0]["preferredHarness"] = "Codex"; },
         false},
        {"unknown harness", [](nlohmann::json& j) { j["workspace"]["panes"][0]["harness"] = "aider"; }, false},
        {"count as text", [](nlohmann::json& j) { j["workspace"]["projectCount"] = "1"; }, false},
        {"null required", [](nlohmann::json& j) { j["app"]["language"] = nullptr; }, false},
        {"date with a fraction", [](nlohmann::json& j) { j["capturedAt"] = "2025-03-01T09:30:05.5Z"; }, false},
        {"date without zone", [](nlohmann::json& j) { j["capturedAt"] = "2025-03-01T09:30:05"; }, false},
        {"recording date", [](nlohmann::json& j) { j["extendedRecording"]["capturedAt"] = "yesterday"; }, false},
        {"palette page", [](nlohmann::json& j) { j["palette"]["page"] = "Search"; }, false},
        {"window null", [](nlohmann::json& j) { j["window"] = nullptr; }, true},
        {"optional version null", [](nlohmann::json& j) { j["app"]["version"] = nullptr; }, true},
        {"extra keys", [](nlohmann::json& j) {
             // One unknown key at the top and one inside a list item, so that both levels have to
             // ignore what they do not know.
             j["extra"] = 1;
             j["workspace"]["panes"][0]["extra"] = "x";
         },
         true},
        {"wrong resource total", [](nlohmann::json& j) { j["runtimeResources"]["counts"]["resourceTotal"] = 7; }, true},
    };
    for (const auto& c : cases) {
        auto j = json;
        c.change(j);
        const auto read = workspaceDiagnosticReportFromJSON(j);
        // The reader's message is added only if reading failed, since a successful result has no
        // error to show.
        EXPECT_EQ(read.has_value(), c.reads) << c.name << (read ? "" : ": " + read.error());
    }
    auto windowNull = json;
    windowNull["window"] = nullptr;
    // A null window reads as no window at all, the same as a missing key.
    EXPECT_FALSE(workspaceDiagnosticReportFromJSON(windowNull)->window);
    auto total = json;
    total["runtimeResources"]["counts"]["resourceTotal"] = 7;
    // The stored 7 is dropped and the total is computed from the counts. Those are all zero in
    // sample(), so 0 is written.
    EXPECT_EQ(nlohmann::json::parse(*workspaceDiagnosticReportFromJSON(total)->encoded())["runtimeResources"]["counts"]
                                   ["resourceTotal"],
              0);
}

TEST(SupportReport, EnumerationsByTheirRawStrings) {
    EXPECT_EQ(allDiagnosticTools().size(), 11u);
    // Each tool's raw string has to lead back to the same tool, which also means that no two tools
    // may share a string.
    for (const auto tool : allDiagnosticTools()) EXPECT_EQ(diagnosticToolNamed(rawValue(tool)), tool);
    EXPECT_EQ(diagnosticShellNamed("shell.fish"), Report::Shell::fish);
    // The prefix belongs to the raw string, so the bare name finds nothing.
    EXPECT_FALSE(diagnosticShellNamed("fish"));
    EXPECT_EQ(diagnosticLaunchErrorNamed("health.no_tools"), Report::LaunchError::toolsUnsupported);
    EXPECT_EQ(rawValue(Report::LaunchError::other), "other");
    EXPECT_EQ(diagnosticLaunchOperationNamed("agent-start"), Report::LaunchOperation::agentStart);
    EXPECT_EQ(diagnosticHarness("gemini"), Report::Harness::gemini);
    // This lookup has no failure: a name it does not match exactly, even by case, becomes other.
    // The report reader is stricter and refuses "Codex" outright.
    EXPECT_EQ(diagnosticHarness("Gemini"), Report::Harness::other);
}

}  // namespace

namespace {

using namespace Velmarix;
using Report = WorkspaceDiagnosticReport;

// Every record with each of its optional members present.
Report fullSample() {
    // Where sample() leaves gaps, this one fills window, lastLaunch and their optional members,
    // because the key lists and the fault paths below need them to be there.
    Report r;
    r.capturedAt = DiagnosticDate(std::chrono::seconds(1'740'821'405));
    r.app = {"1.4.2", "812", "local.dravenli.velmarix", "de", true};
    r.system = {6, 1, 3, "12", "aarch64", 4242, 31, 8, true, false};
    r.window = Report::Window{{1200, 800}, Report::Size{1180, 760}, 2, true, false, true, true, false, true,
                              Report::Responder::terminal};
    r.displays = {{{1440, 900}, {1440, 876}, 2, true}};
    auto& w = r.workspace;
    w.selectedTab = "git";
    w.loaded = true;
    // The counters run from 2 to 12 without a repeat, so two fields swapped by the writer or by
    // the reader alone would show up in the comparison. They need not agree with the lists: two
    // projects are counted and one is listed.
    w.projectCount = 2;
    w.sessionCount = 3;
    w.terminalCount = 4;
    w.personaCount = 5;
    w.cachedActiveSessionCount = 6;
    w.unavailableProjectCount = 7;
    w.startingProjectCount = 8;
    w.restartingSessionCount = 9;
    w.activatingPersonaCount = 10;
    w.deletingPersonaCount = 11;
    // Flags not named in these two chains keep their defaults. Their keys are expected in the text
    // all the same, as with notesTabAvailable.
    w.projectTabAvailable = w.gitTabAvailable = w.editorTabAvailable = w.terminalAttachmentFailed = true;
    w.launchDiagnosticPending = w.optionAsMetaKey = w.projectsTruncated = true;
    w.visiblePaneCount = 12;
    // The status figures in the inner braces are all different, for the same reason as the
    // counters above.
    w.projects = {{3, Report::Harness::claude, 1, 2, 3, 4, 5, true, false, {1, 2, 3, 4, 5, 6}}};
    Report::Pane pane;
    pane.alias = 2;
    pane.projectAlias = 3;
    pane.kind = VelmarCore::ProjectSessionKind::terminal;
    pane.harness = Report::Harness::gemini;
    pane.persona = pane.attached = pane.mounted = pane.keyboardFocus = pane.inputBusy = true;
    pane.size = {640, 480};
    pane.fontSize = 12.5;
    w.panes = {pane};
    // Holds a single known tool, so index 0 in the checks below is fish.
    r.tools = {true, false, true, {{Report::Tool::fish, true, false, true}}, 2, Report::Shell::bash, true,
               Report::Engine::lmstudio, false};
    r.lastLaunch = Report::Launch{Report::LaunchOperation::terminalStart, Report::LaunchError::shellMissing,
                                  Report::Harness::codex, Report::Engine::ollama, true, false, true, false, true};
    r.extendedRecording.capturedAt = 1'740'821'405;
    return r;
}

// Iterating a parsed object gives its keys in sorted order, so the expected lists have to be
// written in that order too.
std::vector<std::string> keysOf(const nlohmann::json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(SupportReport, EveryRecordKeepsItsKeysAndReadsBack) {
    const auto original = fullSample();
    const auto text = original.encoded();
    ASSERT_TRUE(text) << text.error();
    const auto json = nlohmann::json::parse(*text);
    using Keys = std::vector<std::string>;
    // Each row pairs a JSON pointer with the full key list of the object found there. The lists
    // are compared whole, so a key that is added, dropped or renamed fails the row.
    const std::vector<std::pair<const char*, Keys>> records{
        {"/app", {"active", "build", "bundleIdentifier", "language", "version"}},
        {"/system",
         {"architecture", "increaseContrast", "macOSBuild", "macOSMajor", "macOSMinor", "macOSPatch",
          "physicalMemoryGiB", "processorCount", "reduceMotion", "uptimeSeconds"}},
        {"/window",
         {"contentSize", "fullScreen", "key", "main", "miniaturized", "responder", "scale", "sheetAttached", "size",
          "visible"}},
        {"/window/contentSize", {"height", "width"}},
        {"/displays/0", {"containsWindow", "scale", "size", "visibleSize"}},
        {"/workspace",
         {"activatingPersonaCount", "cachedActiveSessionCount", "deletingPersonaCount", "editorTabAvailable",
          "gitTabAvailable", "launchDiagnosticPending", "loaded", "notesTabAvailable", "notificationsPresented",
          "optionAsMetaKey", "overviewHasError", "panes", "panesTruncated", "personaCount", "projectCount",
          "projectTabAvailable", "projects", "projectsTruncated", "restartingSessionCount", "selectedTab",
          "sessionCount", "sessionStateSource", "soloTabAvailable", "startingProjectCount", "switchingTerminals",
          "terminalAttachmentFailed", "terminalCount", "unavailableProjectCount", "visiblePaneCount"}},
        {"/workspace/projects/0",
         {"alias", "cachedActivePersonas", "cachedActiveSessions", "personas", "preferredHarness", "sessions",
          "starting", "status", "statusUnavailable", "terminals"}},
        {"/workspace/projects/0/status", {"completed", "idle", "question", "unavailable", "unknown", "working"}},
        {"/workspace/panes/0",
         {"alias", "attached", "connecting", "failed", "fontSize", "harness", "hidden", "inputBusy", "keyboardFocus",
          "kind", "mounted", "persona", "projectAlias", "searchPresented", "selected", "size"}},
        {"/tools",
         {"installationInProgress", "known", "localConfigurationReady", "onboardingCompleted", "scanCompleted",
          "scanning", "selectedLocalEngine", "selectedShell", "unknownDetectionCount"}},
        {"/tools/known/0", {"available", "detectionFailed", "id", "scanned"}},
        {"/lastLaunch",
         {"error", "harness", "harnessExecutable", "localEngine", "localModelConfigured", "operation", "rootExists",
          "runtimeExecutable", "shellExecutable"}},
    };
    // Looking up a path that does not exist throws, so a record missing from the text ends the
    // test instead of passing unnoticed.
    for (const auto& [pointer, keys] : records) EXPECT_EQ(keysOf(json.at(nlohmann::json::json_pointer(pointer))), keys) << pointer;

    EXPECT_EQ(json["window"]["responder"], "terminal");
    EXPECT_EQ(json["workspace"]["panes"][0]["kind"], "terminal");
    EXPECT_EQ(json["workspace"]["panes"][0]["harness"], "gemini");
    EXPECT_EQ(json["workspace"]["projects"][0]["preferredHarness"], "claude");
    EXPECT_EQ(json["tools"]["known"][0]["id"], "shell.fish");
    EXPECT_EQ(json["tools"]["selectedShell"], "shell.bash");
    EXPECT_EQ(json["tools"]["selectedLocalEngine"], "lmstudio");
    EXPECT_EQ(json["lastLaunch"]["error"], "diagnostic.missing.shell");
    EXPECT_EQ(json["lastLaunch"]["operation"], "terminal-start");
    EXPECT_EQ(json["lastLaunch"]["localEngine"], "ollama");
    // Size takes the width first: {1180, 760} gives 1180 here.
    EXPECT_EQ(json["window"]["contentSize"]["width"], 1180.0);

    const auto back = workspaceDiagnosticReportFromJSON(json);
    ASSERT_TRUE(back) << back.error();
    // Comparing record by record shows which one differs. The text comparison at the end also
    // takes in the parts not compared here, such as the recording.
    EXPECT_EQ(back->app, original.app);
    EXPECT_EQ(back->system, original.system);
    EXPECT_EQ(back->window, original.window);
    EXPECT_EQ(back->displays, original.displays);
    EXPECT_EQ(back->workspace, original.workspace);
    EXPECT_EQ(back->tools, original.tools);
    EXPECT_EQ(back->lastLaunch, original.lastLaunch);
    EXPECT_EQ(*back->encoded(), *text);

    // A fault deep inside names the records it sits in; a list item names none.
    struct Fault {
        const char* pointer;
        nlohmann::json value;
        const char* error;
    };
    // For example, "shell.tcsh" as the id of the first known tool is reported under "tools" alone,
    // without "known" or an index. If the item itself is the number 1, the message names "known",
    // because the fault then lies in the list.
    const std::vector<Fault> faults{
        {"/window/contentSize/width", "wide", "window: contentSize: \"width\" is not a number"},
        {"/workspace/projects/0/status/idle", nullptr, "workspace: status: \"idle\" is null"},
        {"/tools/known/0/id", "shell.tcsh", "tools: \"id\" has an unknown value"},
        {"/tools/known/0", 1, "tools: \"known\" holds a value that is not an object"},
        {"/lastLaunch/localEngine", "vllm", "lastLaunch: \"localEngine\" has an unknown value"},
        {"/app/version", 1, "app: \"version\" is not a string"},
    };
    for (const auto& f : faults) {
        auto j = json;
        // Each path already exists in the full report, so this replaces a value and adds no new
        // key.
        j[nlohmann::json::json_pointer(f.pointer)] = f.value;
        const auto read = workspaceDiagnosticReportFromJSON(j);
        // Stops here if the reader accepted the document, because there would be no error to
        // compare.
        ASSERT_FALSE(read) << f.pointer;
        EXPECT_EQ(read.error(), f.error) << f.pointer;
    }
}

}  // namespace
