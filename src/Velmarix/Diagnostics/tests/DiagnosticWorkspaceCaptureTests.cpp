// The panes, the tool setup and the last launch of a support report, from
// plain model values.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "Velmarix/Diagnostics/DiagnosticWorkspaceCapture.h"

using namespace Velmarix;
using VelmarCore::AgentSession;
using VelmarCore::ProjectSessionKind;
using VelmarCore::ToolDetection;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using Report = WorkspaceDiagnosticReport;

namespace {

// The harness path is the same for all sessions, even where another harness or none is expected,
// so an expected harness cannot have come from the path. The counter keeps the session numbers
// apart.
AgentSession session(std::optional<ProjectSessionKind> kind = std::nullopt,
                     std::optional<std::string> harness = std::nullopt, std::optional<UUID> persona = std::nullopt) {
    static std::int64_t number = 0;
    return AgentSession(++number, "/usr/bin/tmux", "/bin/sh", "/usr/bin/claude", UUID::random(), persona,
                        std::move(harness), std::nullopt, std::nullopt, kind, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt);
}

// The project's own session list stays empty. The pane tests hand the sessions over directly, so
// they check that a pane is reported without being looked up in its project.
VelmarProject project(std::string harness = "claude") {
    return VelmarProject(UUID::random(), "Secret Project", "SP", "3366FF", "/home/someone/secret", std::move(harness), 1,
                         {}, {});
}

// Found and failed are independent: the first gives a path made from the id, the second an error
// text. Every detection gets the same category, shells and tmux too, so the results below rest on
// the id.
ToolDetection detection(std::string id, bool found, bool failed = false) {
    return ToolDetection(VelmarCore::ToolDescriptor(id, "Tool", id, VelmarCore::ToolCategory::harness, "",
                                                    VelmarCore::ToolProvisioning::external),
                         found ? std::optional<std::filesystem::path>("/usr/bin/" + id) : std::nullopt, std::nullopt,
                         failed ? std::optional<std::string>("no") : std::nullopt);
}

}  // namespace

// The counts lie around the limit of 64 and include none at all. With 70 panes, 64 are listed, the
// list is marked as cut, and the total still says 70.
TEST(DiagnosticPaneCapture, ListsTheFirst64PanesAndCountsAll) {
    std::vector<VelmarProject> projects;
    for (int i = 0; i < 101; ++i) projects.push_back(project());
    for (const std::size_t count : {std::size_t{0}, std::size_t{64}, std::size_t{65}, std::size_t{70}}) {
        std::vector<AgentSession> sessions;
        for (std::size_t i = 0; i < count; ++i) sessions.push_back(session());
        // Filled only after all sessions are in place. The pane states hold pointers into that
        // vector, and a later push_back could move its elements.
        std::vector<DiagnosticPaneState> panes;
        for (std::size_t i = 0; i < count; ++i) panes.push_back({.session = &sessions[i], .project = &projects[6]});
        Report::Workspace out;
        // The last session is the selected one. With no panes there is no last element, hence the
        // test of count before the index is computed.
        captureDiagnosticPanes(panes, count ? std::optional(sessions[count - 1].id()) : std::nullopt, projects, out);
        EXPECT_EQ(out.visiblePaneCount, static_cast<std::int64_t>(count));
        EXPECT_EQ(out.panes.size(), std::min<std::size_t>(count, 64)) << count;
        EXPECT_EQ(out.panesTruncated, count > 64) << count;
        for (std::size_t i = 0; i < out.panes.size(); ++i) {
            EXPECT_EQ(out.panes[i].alias, static_cast<std::int64_t>(i) + 1);
            // Aliases start at 1, so the project at index 6 is 7.
            EXPECT_EQ(out.panes[i].projectAlias, 7);
            // The selected pane is past the list when there are more than 64.
            EXPECT_EQ(out.panes[i].selected, i + 1 == count) << count;
        }
    }
}

// A terminal is reported as terminal whatever harness its session names. For an agent the
// session's own harness comes first, then that of its project. A name outside the enumeration, or
// no project to ask, gives other.
TEST(DiagnosticPaneCapture, KindHarnessProjectAndMeasuredState) {
    std::vector<VelmarProject> projects;
    for (int i = 0; i < 101; ++i) projects.push_back(project(i == 2 ? "codex" : i == 3 ? "vim" : "claude"));
    // This project is kept out of the vector. Its harness is still read through the pane's
    // pointer, but it has no position and so no alias.
    const VelmarProject elsewhere = project("gemini");
    struct Case {
        const char* name;
        AgentSession session;
        // Null stands for a pane without a project.
        const VelmarProject* project;
        ProjectSessionKind kind;
        Report::Harness harness;
        std::optional<std::int64_t> projectAlias;
    };
    const UUID persona = UUID::random();
    // The 101st project is in the vector yet gets no alias, which agrees with a project list that
    // ends at 100: an alias always has to lead to a listed entry. Its harness is reported all the
    // same.
    const Case cases[] = {
        {"a terminal", session(ProjectSessionKind::terminal, "codex"), &projects[0], ProjectSessionKind::terminal,
         Report::Harness::terminal, 1},
        {"no kind is an agent", session(std::nullopt, "opencode"), &projects[0], ProjectSessionKind::agent,
         Report::Harness::opencode, 1},
        {"the project's harness", session(ProjectSessionKind::agent), &projects[2], ProjectSessionKind::agent,
         Report::Harness::codex, 3},
        {"an unlisted harness", session(ProjectSessionKind::agent), &projects[3], ProjectSessionKind::agent,
         Report::Harness::other, 4},
        {"no project", session(), nullptr, ProjectSessionKind::agent, Report::Harness::other, std::nullopt},
        {"the 101st project", session(), &projects[100], ProjectSessionKind::agent, Report::Harness::claude,
         std::nullopt},
        {"a project not in the list", session(std::nullopt, std::nullopt, persona), &elsewhere,
         ProjectSessionKind::agent, Report::Harness::gemini, std::nullopt},
    };
    for (const auto& c : cases) {
        Report::Workspace out;
        captureDiagnosticPanes({{.session = &c.session, .project = c.project}}, std::nullopt, projects, out);
        ASSERT_EQ(out.panes.size(), 1u);
        EXPECT_EQ(out.panes[0].kind, c.kind) << c.name;
        EXPECT_EQ(out.panes[0].harness, c.harness) << c.name;
        EXPECT_EQ(out.panes[0].projectAlias, c.projectAlias) << c.name;
        // Just the presence of a persona is reported, as a flag, and not its identifier.
        EXPECT_EQ(out.panes[0].persona, c.session.personaID().has_value()) << c.name;
        EXPECT_FALSE(out.panes[0].selected) << c.name;
    }

    const AgentSession one = session();
    // Every flag is on at once, so one that the capture forgets to copy makes the joint check
    // fail.
    DiagnosticPaneState state{.session = &one, .project = &projects[0], .attached = true, .connecting = true,
                              .failed = true, .searchPresented = true, .inputBusy = true, .keyboardFocus = true,
                              .mounted = true, .hidden = true, .width = 1439.5, .height = -3, .fontSize = 13.5};
    Report::Workspace out;
    captureDiagnosticPanes({state}, one.id(), projects, out);
    const Report::Pane& pane = out.panes.at(0);
    EXPECT_TRUE(pane.attached && pane.connecting && pane.failed && pane.searchPresented && pane.inputBusy &&
                pane.keyboardFocus && pane.mounted && pane.hidden && pane.selected);
    // The size follows the measuring rule: 1439.5 rounds to 1440 and -3 becomes 0.
    EXPECT_EQ(pane.size, (Report::Size{1440, 0}));
    // The font size does not follow that rule, since rounding would lose the half point.
    EXPECT_EQ(pane.fontSize, 13.5);
}

TEST(DiagnosticToolCapture, DetectionsPerToolAndTheSetupChoices) {
    // The tool claude appears twice, once found and once failed, to show how several detections of
    // one tool are merged. The id "vim" is no known tool.
    const std::vector<ToolDetection> detections = {
        detection("claude", true), detection("claude", false, true), detection("shell.zsh", false),
        detection("vim", true),    detection("tmux", false, true),
    };
    // The setup holds the address of the detections, so the vector has to outlive the capture.
    DiagnosticSetupState setup{.detections = &detections, .didScan = true, .isScanning = false, .completed = true,
                               .shellID = "shell.tcsh", .localConfigurationReady = true,
                               .selectedEngineID = "ollama", .installing = true};
    const Report::Tools tools = captureDiagnosticTools(setup);
    // Each known tool has an entry, detected or not, so the length does not depend on the scan.
    ASSERT_EQ(tools.known.size(), 11u);
    // The lookup uses the enumeration value as an index, so the entries have to stand in the order
    // of the enumeration. A tool added in one place alone would break it.
    const auto entry = [&](Report::Tool tool) { return tools.known[static_cast<std::size_t>(tool)]; };
    // The two detections are joined by "or": one brought the path, the other the error, and the
    // entry shows both.
    EXPECT_EQ(entry(Report::Tool::claude), (Report::ToolAvailability{Report::Tool::claude, true, true, true}));
    EXPECT_EQ(entry(Report::Tool::zsh), (Report::ToolAvailability{Report::Tool::zsh, true, false, false}));
    EXPECT_EQ(entry(Report::Tool::tmux), (Report::ToolAvailability{Report::Tool::tmux, true, false, true}));
    // A tool without a detection has all flags off. That differs from zsh above, which was looked
    // for and not found.
    EXPECT_EQ(entry(Report::Tool::codex), (Report::ToolAvailability{Report::Tool::codex, false, false, false}));
    // An unknown id is counted and not named, so "vim" itself does not enter the report.
    EXPECT_EQ(tools.unknownDetectionCount, 1);
    // A shell that is chosen but not in the enumeration is other. No choice at all gives no value,
    // as the empty setup below shows.
    EXPECT_EQ(tools.selectedShell, Report::Shell::other);
    EXPECT_EQ(tools.selectedLocalEngine, Report::Engine::ollama);
    EXPECT_TRUE(tools.scanCompleted && tools.onboardingCompleted && tools.localConfigurationReady &&
                tools.installationInProgress);
    EXPECT_FALSE(tools.scanning);

    const Report::Tools empty = captureDiagnosticTools({});
    EXPECT_EQ(empty.known.size(), 11u);
    EXPECT_EQ(empty.selectedShell, std::nullopt);
    EXPECT_EQ(empty.selectedLocalEngine, std::nullopt);
    DiagnosticSetupState fish;
    fish.shellID = "shell.fish";
    EXPECT_EQ(captureDiagnosticTools(fish).selectedShell, Report::Shell::fish);
}

// A tmux entry that was not found does not end the search, and a different tool that was found is
// passed over. Without a usable entry there is no path, instead of a guessed one.
TEST(DiagnosticToolCapture, TheRunTakesTheFirstFoundTmux) {
    EXPECT_EQ(diagnosticTmuxExecutable({detection("tmux", false), detection("claude", true), detection("tmux", true)}),
              std::filesystem::path("/usr/bin/tmux"));
    EXPECT_EQ(diagnosticTmuxExecutable({detection("tmux", false, true)}), std::nullopt);
    EXPECT_EQ(diagnosticTmuxExecutable({}), std::nullopt);
}

TEST(DiagnosticLaunchCapture, ReducesTheDiagnosticToItsEnumerationsAndFlags) {
    EXPECT_EQ(captureDiagnosticLaunch(std::nullopt), std::nullopt);
    // The free texts set here, such as the version, the shell's path and the last lines, are
    // marked so that they would stand out. The expected record consists of four enumeration values
    // and five flags and has no place for them.
    VelmarRuntime::LaunchDiagnostic diagnostic;
    diagnostic.operation = "agent-start";
    diagnostic.errorCode = "projects.start_error";
    diagnostic.harness = "codex";
    diagnostic.harnessVersion = "9.9 secret";
    diagnostic.shell = "/home/someone/bin/zsh";
    diagnostic.localEngine = "lmstudio";
    // The name of the model is reduced to the fact that one is set.
    diagnostic.localModel = "private-model";
    diagnostic.rootExists = true;
    diagnostic.harnessExecutable = true;
    diagnostic.lastLines = "typed secret";
    const auto launch = captureDiagnosticLaunch(diagnostic);
    ASSERT_TRUE(launch);
    EXPECT_EQ(*launch, (Report::Launch{Report::LaunchOperation::agentStart, Report::LaunchError::agentStart,
                                       Report::Harness::codex, Report::Engine::lmstudio, true, true, false, true,
                                       false}));

    // The same object is used again, so fields not touched here keep their earlier values. The
    // names are compared exactly: a change of case alone turns a known operation into other.
    diagnostic.operation = "Agent-Start";
    diagnostic.errorCode = "projects.unlisted";
    // An empty harness name is treated like an unlisted one and gives other, not a missing value.
    diagnostic.harness = "";
    diagnostic.localEngine = "vllm";
    diagnostic.localModel.reset();
    const auto other = captureDiagnosticLaunch(diagnostic);
    EXPECT_EQ(other->operation, Report::LaunchOperation::other);
    EXPECT_EQ(other->error, Report::LaunchError::other);
    EXPECT_EQ(other->harness, Report::Harness::other);
    EXPECT_EQ(other->localEngine, Report::Engine::other);
    EXPECT_FALSE(other->localModelConfigured);
}

TEST(DiagnosticWindowCapture, ResponderRulesInOrder) {
    using F = DiagnosticFocus;
    using R = Report::Responder;
    // The order matters in the first rows: none and window keep their own answer although the pane
    // flag is true. The next three kinds become terminal because of the flag. Without it the kind
    // of focus decides, so the same textView is once terminal and once textView.
    const std::tuple<F, bool, R> cases[] = {
        {F::none, true, R::none},          {F::window, true, R::window},          {F::otherWidget, true, R::terminal},
        {F::textView, true, R::terminal},  {F::notWidget, true, R::terminal},     {F::textField, false, R::textField},
        {F::textView, false, R::textView}, {F::otherWidget, false, R::view},      {F::notWidget, false, R::other},
    };
    for (const auto& [focus, pane, expected] : cases)
        EXPECT_EQ(diagnosticResponder(focus, pane), expected) << static_cast<int>(focus) << " " << pane;
}

// 17 screens are one more than the list takes, and the screen with the window is the one that
// falls off.
TEST(DiagnosticWindowCapture, TheFirst16ScreensByTheSizeRule) {
    std::vector<DiagnosticScreen> screens;
    for (int i = 0; i < 17; ++i)
        screens.push_back({1439.5 + i, 900, 1440, 875.2, i == 0 ? 2.0 : 1.0, i == 16});
    // A width that is no number must not reach the report, so it becomes 0, and 250000.7 is held
    // to 100000. Both screens stay in the list, which keeps the positions of those after them.
    screens[1].width = std::nan("");
    screens[2].height = 250000.7;
    const auto displays = captureDiagnosticDisplays(screens);
    ASSERT_EQ(displays.size(), 16u);
    EXPECT_EQ(displays[0].size, (Report::Size{1440, 900}));
    EXPECT_EQ(displays[0].visibleSize, (Report::Size{1440, 875}));
    // The scale is passed on as it is and not measured like the lengths.
    EXPECT_EQ(displays[0].scale, 2.0);
    EXPECT_EQ(displays[1].size.width, 0);
    EXPECT_EQ(displays[2].size.height, 100000);
    // The window is on the 17th screen, which is not listed.
    for (const auto& display : displays) EXPECT_FALSE(display.containsWindow);
    // Now a listed screen shows the window too. The flag arrives, so its absence before came from
    // the cut at 16 and not from a lost field.
    screens[3].showsWindow = true;
    EXPECT_TRUE(captureDiagnosticDisplays(screens)[3].containsWindow);
    EXPECT_TRUE(captureDiagnosticDisplays({}).empty());
}
