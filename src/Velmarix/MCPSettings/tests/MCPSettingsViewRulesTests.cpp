// The decisions behind the approval card and the MCP page, as tables.
#include <gtest/gtest.h>

#include "Velmarix/MCPSettings/MCPSettingsViewRules.h"

using namespace Velmarix;
using namespace VelmarControl;
using VelmarCore::AgentSession;
using VelmarCore::Date;
using VelmarCore::Persona;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

namespace {

// Repeats a whole string, which the character constructor of std::string cannot do for a letter of
// two bytes in UTF-8, such as the umlaut used below.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Gives the key back in angle brackets. An expected value then shows which key was looked up and
// where its text lands, without depending on real wording.
const MCPTextLookup text = [](const std::string& key) { return "<" + key + ">"; };

// The caller is fixed as Lead in Atlas. The expected hints below rely on both names.
MCPApprovalPresentation request(ControlTool action, std::optional<std::string> target,
                                std::optional<std::string> targetProject) {
    MCPApprovalPresentation p;
    p.id = UUID::random();
    p.callerName = "Lead";
    p.callerProjectName = "Atlas";
    p.targetName = std::move(target);
    p.targetProjectName = std::move(targetProject);
    p.action = action;
    return p;
}

TEST(MCPApprovalCardRules, FreshnessAndRemainingSeconds) {
    const Date now{1000};
    struct Case {
        double left;
        bool fresh;
        // Seconds are cut down, not rounded, and never fall below zero: 299.9 shows 299. With 0.6
        // seconds left the request shows 0 and is still fresh, so the number alone does not tell
        // whether it has expired; at exactly 0.0 it has.
        std::int64_t seconds;
    } cases[] = {{300, true, 300}, {299.9, true, 299}, {1.0, true, 1}, {0.6, true, 0},
                 {0.0, false, 0},  {-0.4, false, 0},   {-30, false, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(approvalIsFresh(now.addingSeconds(c.left), now), c.fresh) << c.left;
        EXPECT_EQ(approvalRemainingSeconds(now.addingSeconds(c.left), now), c.seconds) << c.left;
    }
}

TEST(MCPApprovalCardRules, TargetLineRememberedTargetAndAlwaysHint) {
    // A message without a target goes to the project channel and says so on the card. Other
    // actions without a target show no target line, yet the remembered name still calls them an
    // operation on the project. The hint names the target's project if there is one, else the
    // caller's, Atlas.
    struct Case {
        ControlTool action;
        std::optional<std::string> target;
        std::optional<std::string> targetProject;
        std::optional<std::string> line;
        std::string remembered;
        std::string hintProject;
    } cases[] = {
        {ControlTool::sendMessage, std::nullopt, std::nullopt, "<mcp.approval.project_channel>",
         "<mcp.approval.project_channel>", "Atlas"},
        {ControlTool::sendMessage, "AT2", "Borealis", "AT2", "AT2", "Borealis"},
        {ControlTool::startAgent, std::nullopt, std::nullopt, std::nullopt, "<mcp.approval.project_operation>", "Atlas"},
        {ControlTool::createTask, std::nullopt, "Borealis", std::nullopt, "<mcp.approval.project_operation>",
         "Borealis"},
        {ControlTool::stopAgent, "Worker", std::nullopt, "Worker", "Worker", "Atlas"},
    };
    for (const auto& c : cases) {
        const auto r = request(c.action, c.target, c.targetProject);
        EXPECT_EQ(approvalTargetArgument(r, text), c.line) << rawValue(c.action);
        EXPECT_EQ(rememberedTargetName(r, text), c.remembered);
        const auto hint = alwaysHintArguments(r, "Start agent", text);
        // The order matters, because the card passes these four on as the numbered arguments of
        // one text: caller, tool, project, remembered target.
        EXPECT_EQ(hint, (std::array<std::string, 4>{"Lead", "Start agent", c.hintProject, c.remembered}));
    }
}

TEST(MCPApprovalCardRules, TheRowWhileItFitsElseTheColumn) {
    // The first number is the width the row needs, the second the width there is. An exact fit
    // stays a row, one pixel more turns it into a column, and so does a width of zero.
    EXPECT_EQ(approvalButtonLayout(300, 300), ApprovalButtonLayout::row);
    EXPECT_EQ(approvalButtonLayout(200, 468), ApprovalButtonLayout::row);
    EXPECT_EQ(approvalButtonLayout(301, 300), ApprovalButtonLayout::column);
    EXPECT_EQ(approvalButtonLayout(10, 0), ApprovalButtonLayout::column);
}

TEST(MCPSettingsRules, EffectiveRuleAndGloballyDenied) {
    ControlPermissions permissions;  // no stored rule at all
    int allowed = 0;
    for (auto tool : allControlTools) {
        const auto rule = effectiveGlobalRule(permissions, tool);
        EXPECT_NE(rule, ControlRule::deny) << rawValue(tool);
        // Without a stored rule the tool's own nature decides: reading is allowed, anything else
        // asks. No tool starts out denied.
        EXPECT_EQ(rule, isReadOnly(tool) ? ControlRule::allow : ControlRule::ask) << rawValue(tool);
        allowed += rule == ControlRule::allow;
        EXPECT_FALSE(globallyDenied(permissions, tool));
    }
    // Pins the number of tools that run without asking. A further read-only tool changes it and
    // has to be counted in here deliberately.
    EXPECT_EQ(allowed, 9);
    permissions.globalRules[ControlTool::stopAgent] = ControlRule::deny;
    permissions.globalRules[ControlTool::getTask] = ControlRule::ask;
    // A stored rule is taken as it stands and wins over the default for the tool.
    EXPECT_EQ(effectiveGlobalRule(permissions, ControlTool::getTask), ControlRule::ask);
    EXPECT_TRUE(globallyDenied(permissions, ControlTool::stopAgent));
    EXPECT_FALSE(globallyDenied(permissions, ControlTool::startAgent));
}

// Each call draws a new identifier, so projects are told apart by it even if their names match.
VelmarProject makeProject(const std::string& name, std::vector<Persona> personas = {},
                          std::vector<AgentSession> sessions = {}) {
    return VelmarProject(UUID::random(), name, name.substr(0, 2), "3DD6C9", "/tmp/" + name, "claude", 3,
                         std::move(sessions), std::move(personas));
}

Persona persona(const std::string& name) {
    return Persona(name, VelmarCore::PersonaTheme::planner, "claude", std::nullopt);
}

TEST(MCPSettingsRules, GrantNamesFromTheCurrentProjects) {
    const auto lead = persona("Lead");
    auto atlas = makeProject("Atlas", {lead});
    const AgentSession worker(2, "/bin/tmux", "/bin/sh", "/bin/claude", UUID::random(), std::nullopt, "claude",
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt);
    // The session has to be in place before projects is filled below, since the vector takes atlas
    // as it is at that point.
    atlas.sessions.push_back(worker);
    const auto borealis = makeProject("Borealis");
    const std::vector<VelmarProject> projects{atlas, borealis};
    // Matches no project, session or persona, and so plays the part of whatever was deleted.
    const UUID gone = UUID::random();

    // The caller is named by its persona, failing that by its session, failing that by the text
    // for an unavailable caller. The project's name stands in front only while that project
    // exists. A target without an agent reads as the channel for messages and as an operation on
    // the project for other tools.
    struct Case {
        std::string what;
        ControlPermissionGrant grant;
        std::string caller;
        std::string target;
    } cases[] = {
        {"persona and session both exist: the persona names it",
         ControlPermissionGrant(UUID::random(), atlas.id(), worker.id(), lead.id(), ControlTool::sendMessage,
                                borealis.id(), std::nullopt),
         "Atlas \u00B7 Lead", "Borealis \u00B7 <mcp.approval.project_channel>"},
        {"session without persona; a task on the project as a whole",
         ControlPermissionGrant(UUID::random(), atlas.id(), worker.id(), std::nullopt, ControlTool::createTask,
                                atlas.id(), std::nullopt),
         "Atlas \u00B7 " + atlas.agentName(worker), "Atlas \u00B7 <mcp.approval.project_operation>"},
        {"deleted persona and session; a target agent that exists",
         ControlPermissionGrant(UUID::random(), atlas.id(), gone, UUID::random(), ControlTool::stopAgent, atlas.id(),
                                worker.id()),
         "Atlas \u00B7 <mcp.settings.unavailable_caller>", "Atlas \u00B7 " + atlas.agentName(worker)},
        {"deleted projects on both sides",
         ControlPermissionGrant(UUID::random(), gone, gone, std::nullopt, ControlTool::startAgent, gone, std::nullopt),
         "<mcp.settings.unavailable_caller>", "<mcp.settings.unavailable_target>"},
        {"a deleted target agent in an existing project",
         ControlPermissionGrant(UUID::random(), atlas.id(), worker.id(), std::nullopt, ControlTool::stopAgent,
                                borealis.id(), gone),
         "Atlas \u00B7 " + atlas.agentName(worker), "Borealis \u00B7 <mcp.settings.unavailable_target>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grantCallerName(c.grant, projects, text), c.caller) << c.what;
        EXPECT_EQ(grantTargetName(c.grant, projects, text), c.target) << c.what;
    }
}

TEST(MCPSettingsRules, TheSelectionFollowsTheProjects) {
    const auto p1 = persona("P1");
    const auto p2 = persona("P2");
    const auto q1 = persona("Q1");
    const auto a = makeProject("A");
    const auto b = makeProject("B", {p1, p2});
    const auto c = makeProject("C", {q1});
    using S = MCPPersonaSelection;
    // A selection is kept while its project and persona exist, whatever their order. If the
    // persona is gone, the first one of the same project takes over. If the project is gone, the
    // first project that has personas is chosen, which is why {a, c} leads to C: A has none.
    // Without any projects the selection becomes empty.
    struct Case {
        std::string what;
        std::vector<VelmarProject> projects;
        S before;
        S after;
    } cases[] = {
        {"no projects", {}, S{}, S{}},
        {"first load: the first project with personas", {a, b}, S{}, S{b.id(), p1.id()}},
        {"no project has personas: the first", {a}, S{}, S{a.id(), std::nullopt}},
        {"the selected project went", {a, c}, S{b.id(), p2.id()}, S{c.id(), q1.id()}},
        {"the selected persona went", {a, b}, S{b.id(), UUID::random()}, S{b.id(), p1.id()}},
        {"reordered: the selection stays", {c, b, a}, S{b.id(), p2.id()}, S{b.id(), p2.id()}},
        {"a project without personas stays chosen", {b, a}, S{a.id(), std::nullopt}, S{a.id(), std::nullopt}},
        {"everything went", {}, S{b.id(), p1.id()}, S{}},
    };
    for (const auto& cs : cases) EXPECT_EQ(reconcileSelection(cs.projects, cs.before), cs.after) << cs.what;

    const std::vector<VelmarProject> projects{a, b};
    // Choosing a project also selects its first persona, or none where it has no personas.
    EXPECT_EQ(chooseProject(projects, b.id()), (S{b.id(), p1.id()}));
    EXPECT_EQ(chooseProject(projects, a.id()), (S{a.id(), std::nullopt}));
    EXPECT_EQ(selectedPersona(projects, S{b.id(), p2.id()})->name(), "P2");
    // P2 exists, but in B. The persona is looked up in the selected project only, so the mismatch
    // gives null.
    EXPECT_EQ(selectedPersona(projects, S{a.id(), p2.id()}), nullptr);
}

TEST(MCPSettingsRules, ReviewButtonWording) {
    // The flag picks the German wording, and the count goes into either text.
    EXPECT_EQ(reviewPendingTitle(3, false), "Review 3 pending approvals");
    EXPECT_EQ(reviewPendingTitle(3, true), "3 offene Genehmigungen prüfen");
}

TEST(MCPGuideEditorRules, StatusSizeAndButtons) {
    ControlUsageGuides guides;
    const auto role = ControlUsageGuideRole::persona;
    const std::string builtIn = guides.text("claude", role);
    const std::string key = ControlUsageGuides::key("claude", role);
    // Holds guides by reference, so the override set further down is seen by later calls. Passing
    // nullopt means that no draft exists, which differs from an empty draft.
    auto state = [&](std::optional<std::string> draft, bool loaded = true) {
        std::map<std::string, std::string> drafts;
        if (draft) drafts[key] = *draft;
        return guideEditorState(guides, loaded, "claude", role, drafts);
    };

    auto shown = state(std::nullopt);
    EXPECT_EQ(shown.key, "claude:persona");
    EXPECT_EQ(shown.draft, builtIn);
    EXPECT_EQ(shown.status, GuideStatus::standard);
    EXPECT_FALSE(shown.resetEnabled);
    EXPECT_FALSE(shown.saveEnabled);
    // A draft equal to the stored text counts as unchanged.
    EXPECT_EQ(state(builtIn).status, GuideStatus::standard);

    // The limit counts bytes of UTF-8, not letters: 8000 plain letters and 4000 umlauts of two
    // bytes make exactly 16000, while 8001 umlauts make 16002. Tab and line feed may be saved, a
    // carriage return may not, and blanks alone do not count as a text.
    struct Case {
        std::string what;
        std::string draft;
        std::size_t bytes;
        bool saveable;
    } cases[] = {
        {"16,000 bytes", std::string(16000, 'a'), 16000, true},
        {"16,001 bytes", std::string(16001, 'a'), 16001, false},
        {"umlauts count their bytes", std::string(8000, 'a') + repeat("\u00E4", 4000), 16000, true},
        {"one more umlaut", repeat("\u00E4", 8001), 16002, false},
        {"a tab and a line feed", "Use\tthe ledger.\nThen report.", 28, true},
        {"a carriage return", "Use the ledger.\r\nThen report.", 29, false},
        {"blank", " \n\t \n", 5, false},
        {"a no-break space stays", "Use\u00A0it", 7, true},
    };
    for (const auto& c : cases) {
        const auto s = state(c.draft);
        EXPECT_EQ(s.bytes, c.bytes) << c.what;
        EXPECT_EQ(s.status, GuideStatus::unsaved) << c.what;
        EXPECT_EQ(s.valid, c.saveable) << c.what;
        EXPECT_EQ(s.saveEnabled, c.saveable) << c.what;
        // Reset stays open even for a draft that cannot be saved, so there is a way back from it.
        // Before the guides are loaded both buttons are off, however good the draft is.
        EXPECT_TRUE(s.resetEnabled) << c.what;
        EXPECT_FALSE(state(c.draft, false).saveEnabled) << c.what;
        EXPECT_FALSE(state(c.draft, false).resetEnabled) << c.what;
    }

    // Customised, with the draft edited back to the built-in text: still a change.
    guides.overrides[key] = "Mine";
    // The override now stands in for the built-in text. Without a draft there is something to
    // reset but nothing to save.
    EXPECT_EQ(state(std::nullopt).status, GuideStatus::customized);
    EXPECT_TRUE(state(std::nullopt).resetEnabled);
    EXPECT_FALSE(state(std::nullopt).saveEnabled);
    EXPECT_TRUE(state(builtIn).saveEnabled);
}

TEST(MCPBackgroundRules, SymbolAndHeadline) {
    EXPECT_EQ(backgroundKindSymbol("task_result"), "checkmark.bubble");
    // A kind that is not known, such as something_new, falls back to the general symbol instead of
    // having none.
    for (const char* kind : {"task_assigned", "coordinator_message", "worker_message", "something_new"})
        EXPECT_EQ(backgroundKindSymbol(kind), "bubble.left.and.bubble.right") << kind;
    // The project comes first in the headline, although the agent's name comes first in the
    // initialiser.
    EXPECT_EQ(backgroundHeadline({UUID::random(), "AT2", "Atlas", "task_result", "queued"}), "Atlas \u00B7 AT2");
}

}  // namespace
