/*
 * Checks how a permission set decides whether a tool call is allowed, needs asking or is denied,
 * and which agents a caller may control. Most expectations start from a JSON fixture with fixed
 * ids, decoded anew for each use so that a test may change its copy; others start from the
 * built-in initial set. The decision combines the global rule, the policy of the caller's persona,
 * the target and remembered grants. A set that is disabled or breaks a limit denies everything.
 * The last tests pin down how grants are matched and which JSON texts can be read.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <fmt/format.h>

#include <functional>
#include <sstream>

#include "VelmarControl/ControlPermissions.h"

using namespace VelmarControl;
using VelmarCore::Date;
using VelmarCore::UUID;

namespace {

// The text must be a well-formed UUID, since the optional is dereferenced unchecked.
UUID id(const char* text) { return *UUID::fromString(text); }

// Home project of the callers below, because caller() uses it unless told otherwise.
const UUID P1 = id("11111111-0000-4000-8000-000000000001");
// A foreign project that the policies of personas A and B allow.
const UUID P2 = id("22222222-0000-4000-8000-000000000002");
// A foreign project that persona A's policy does not allow.
const UUID P3 = id("33333333-0000-4000-8000-000000000003");
const UUID personaA = id("aaaaaaaa-0000-4000-8000-000000000001");
const UUID personaB = id("bbbbbbbb-0000-4000-8000-000000000002");
const UUID personaC = id("cccccccc-0000-4000-8000-000000000003");
// Used only as the target of a call or grant, never as a caller.
const UUID agentX = id("7e7e7e7e-0000-4000-8000-000000000001");

// The launch id is random on each run, so no expectation can rest on a particular launch; project,
// session and persona are what the rules see as fixed.
ControlCaller caller(const char* session, std::optional<UUID> persona, UUID project = P1) {
    return ControlCaller(project, id(session), persona, "claude", UUID::random(), Date{0});
}

// The callers of the fixture: two agents without persona, two sessions of
// coordinator persona A, one of persona B (coordination off) and one of
// persona C, which has no stored policy.
const ControlCaller S1 = caller("51515151-0000-4000-8000-000000000001", std::nullopt);
const ControlCaller S2 = caller("51515151-0000-4000-8000-000000000002", std::nullopt);
const ControlCaller A1 = caller("5a5a5a5a-0000-4000-8000-000000000001", personaA);
const ControlCaller A2 = caller("5a5a5a5a-0000-4000-8000-000000000002", personaA);
const ControlCaller B1 = caller("5b5b5b5b-0000-4000-8000-000000000001", personaB);
const ControlCaller C1 = caller("5c5c5c5c-0000-4000-8000-000000000001", personaC);
// The order here sets the columns of the strings that rulesFor returns, so a change of order
// breaks every expected string.
const std::vector<ControlCaller> callers{S1, S2, A1, A2, B1, C1};

// A file that cannot be opened gives an empty string here rather than an error. The directory
// comes from a macro that the build must define.
std::string fixtureText() {
    std::ifstream in(std::string(VELMAR_TEST_SOURCE_DIR) + "/fixtures/permissions.json");
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a decoding
// failure the test goes on with a default set instead of dereferencing nothing.
ControlPermissions fixture() {
    auto decoded = VelmarCore::decodeText<ControlPermissions>(fixtureText());
    EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().message);
    return decoded.value_or(ControlPermissions());
}

char letter(ControlRule rule) { return rule == ControlRule::allow ? 'a' : rule == ControlRule::ask ? 'q' : 'd'; }

// Builds one letter per caller, so "ddaadd" means that only A1 and A2 are allowed. Without project
// and agent the call concerns the caller's own project as a whole.
std::string rulesFor(const ControlPermissions& permissions, ControlTool tool, std::optional<UUID> project = std::nullopt,
                     std::optional<UUID> agent = std::nullopt) {
    std::string out;
    for (const auto& c : callers) out += letter(permissions.rule(tool, c, project, agent));
    return out;
}

// In the row "aqddqq" for report_task_result, S1 is allowed while S2 must ask: a grant to a
// session without persona does not extend to another session. In "ddaadd" for assign_task, both
// sessions of persona A are allowed, as a grant to a persona covers all its sessions.
TEST(ControlPermissions, FixtureJudgesEveryToolForEveryCallerKind) {
    // Columns: S1 S2 A1 A2 B1 C1; a = allow, q = ask, d = deny.
    const std::map<std::string, std::string> expected{
        {"create_task", "ddqqdd"},         {"update_task", "aaaaaa"},
        {"cancel_task", "dddddd"},         {"archive_task", "qqqqqq"},
        {"restore_task", "qqqqqq"},        {"get_webapplet_guide", "aaaaaa"},
        {"get_context", "aaaaaa"},         {"get_usage_guide", "aaaaaa"},
        {"list_agents", "aaaaaa"},         {"list_projects", "aaaaaa"},
        {"get_inbox", "aaqqaa"},           {"send_message", "qqaaqq"},
        {"forward_message", "ddqqdd"},     {"start_agent", "ddaadd"},
        {"assign_task", "ddaadd"},         {"get_task", "qqqqqq"},
        {"get_tasks", "qqaaqq"},           {"report_task_result", "aqddqq"},
        {"restart_agent", "ddqqdd"},       {"stop_agent", "ddqqdd"},
        {"get_request_status", "aaaaaa"},
    };
    // Together with at(), which throws for an unknown name, this makes a newly added tool fail
    // until it has a row above.
    ASSERT_EQ(expected.size(), allControlTools.size());
    ControlPermissions permissions = fixture();
    // Checked first because an invalid set denies everything, which would turn every row below
    // into a confusing mismatch.
    ASSERT_TRUE(permissions.isValid());
    for (auto tool : allControlTools) {
        std::string name(rawValue(tool));
        EXPECT_EQ(rulesFor(permissions, tool), expected.at(name)) << name;
        // Naming the caller's own project is the same as naming none.
        EXPECT_EQ(rulesFor(permissions, tool, P1), expected.at(name)) << name;
    }

    // Turning the switch off overrides rules and grants alike, even for tools that only read.
    ControlPermissions off = permissions;
    off.enabled = false;
    for (auto tool : allControlTools) EXPECT_EQ(rulesFor(off, tool), "dddddd") << rawValue(tool);
}

TEST(ControlPermissions, FixtureJudgesTargetsAndRememberedApprovals) {
    // An empty project stands for the caller's own, and an empty agent for a call that names no
    // agent.
    struct Case {
        const char* what;
        ControlTool tool;
        ControlCaller caller;
        std::optional<UUID> project;
        std::optional<UUID> agent;
        ControlRule expected;
    };
    // Two things are tested. A foreign project must be listed in the persona's policy, otherwise
    // the answer is deny before any asking. A grant must match the target exactly: B1 is allowed
    // to message agentX in P2 but must ask when naming no agent, and a grant without agent does
    // not cover a call that names one.
    const std::vector<Case> cases{
        {"no persona, foreign project", ControlTool::sendMessage, S1, P2, std::nullopt, ControlRule::deny},
        {"allowed foreign project", ControlTool::sendMessage, A1, P2, std::nullopt, ControlRule::allow},
        {"foreign project not allowed", ControlTool::sendMessage, A1, P3, std::nullopt, ControlRule::deny},
        {"allowed project without coordination", ControlTool::sendMessage, B1, P2, std::nullopt, ControlRule::ask},
        {"grant for that agent", ControlTool::sendMessage, B1, P2, agentX, ControlRule::allow},
        {"grant for an agent, call names none", ControlTool::sendMessage, B1, P2, std::nullopt, ControlRule::ask},
        {"no policy, foreign project", ControlTool::getContext, C1, P2, std::nullopt, ControlRule::deny},
        {"grant without agent, call names one", ControlTool::reportTaskResult, S1, P1, agentX, ControlRule::ask},
        {"persona grant, other session, names agent", ControlTool::assignTask, A2, P1, agentX, ControlRule::ask},
        {"grant is for another project", ControlTool::assignTask, A1, P2, std::nullopt, ControlRule::ask},
        {"get_tasks grant is for another project", ControlTool::getTasks, A1, P2, std::nullopt, ControlRule::ask},
    };
    ControlPermissions permissions = fixture();
    for (const auto& c : cases)
        EXPECT_EQ(permissions.rule(c.tool, c.caller, c.project, c.agent), c.expected) << c.what;
}

TEST(ControlPermissions, PersonaRulesAndCombinedTools) {
    struct Case {
        const char* what;
        std::function<void(ControlPermissions&)> change;
        ControlTool tool;
        ControlCaller caller;
        ControlRule expected;
    };
    // Returns a change to be run later. Capturing by value is needed, since the parameters are
    // gone by the time it runs.
    auto global = [](ControlTool tool, ControlRule rule) {
        return [=](ControlPermissions& p) { p.globalRules[tool] = rule; };
    };
    // Sets the global rule and persona A's own rule for one tool, to show which of the two wins.
    auto both = [](ControlTool tool, ControlRule globalRule, ControlRule personaRule) {
        return [=](ControlPermissions& p) {
            p.globalRules[tool] = globalRule;
            p.personaPolicies[personaA].rules[tool] = personaRule;
        };
    };
    // Remembers an approval for the caller's own project with no agent, which is exactly the
    // target that the loop below asks about.
    auto grant = [](ControlTool tool, const ControlCaller& c) {
        return [=](ControlPermissions& p) { p.grants.emplace_back(UUID::random(), c, tool, c.projectID, std::nullopt); };
    };
    // The order of precedence shown here: a global deny is final; otherwise the persona's rule
    // replaces the global one, whether looser or stricter; a grant then turns ask into allow but
    // never lifts a deny.
    const std::vector<Case> cases{
        {"global deny beats persona allow", both(ControlTool::sendMessage, ControlRule::deny, ControlRule::allow),
         ControlTool::sendMessage, A1, ControlRule::deny},
        {"persona allow loosens global ask", both(ControlTool::sendMessage, ControlRule::ask, ControlRule::allow),
         ControlTool::sendMessage, A1, ControlRule::allow},
        {"persona ask tightens global allow", both(ControlTool::sendMessage, ControlRule::allow, ControlRule::ask),
         ControlTool::sendMessage, A1, ControlRule::ask},
        {"grant never lifts a persona deny",
         [&](ControlPermissions& p) {
             // Global allow and a matching grant are both present, yet the persona's deny stands.
             both(ControlTool::updateTask, ControlRule::allow, ControlRule::deny)(p);
             grant(ControlTool::updateTask, A1)(p);
         },
         ControlTool::updateTask, A1, ControlRule::deny},
        {"coordinator tool without persona, despite allow and grant",
         [&](ControlPermissions& p) {
             // S1 has no persona and so cannot coordinate, which no rule or grant can make up for.
             global(ControlTool::startAgent, ControlRule::allow)(p);
             grant(ControlTool::startAgent, S1)(p);
         },
         ControlTool::startAgent, S1, ControlRule::deny},
        {"get_tasks allowed but get_task ask", global(ControlTool::getTask, ControlRule::ask), ControlTool::getTasks,
         S1, ControlRule::ask},
        {"get_tasks with a remembered batch approval",
         [&](ControlPermissions& p) {
             // The rule for get_task alone would make get_tasks ask, as in the case before. A
             // grant for get_tasks is enough to lift that; none is needed for get_task.
             global(ControlTool::getTask, ControlRule::ask)(p);
             grant(ControlTool::getTasks, S1)(p);
         },
         ControlTool::getTasks, S1, ControlRule::allow},
        {"get_tasks with get_task denied", global(ControlTool::getTask, ControlRule::deny), ControlTool::getTasks, S1,
         ControlRule::deny},
        {"get_tasks ask stays ask even if get_task allows", global(ControlTool::getTasks, ControlRule::ask),
         ControlTool::getTasks, S1, ControlRule::ask},
        {"forward_message needs send_message",
         [&](ControlPermissions& p) {
             // Forwarding is allowed in its own right, but it also sends, so the deny on
             // send_message carries over.
             global(ControlTool::forwardMessage, ControlRule::allow)(p);
             global(ControlTool::sendMessage, ControlRule::deny)(p);
         },
         ControlTool::forwardMessage, A1, ControlRule::deny},
        {"forward_message for a coordinator", global(ControlTool::forwardMessage, ControlRule::allow),
         ControlTool::forwardMessage, A1, ControlRule::allow},
        {"defaults: mutation asks", [](ControlPermissions&) {}, ControlTool::updateTask, S1, ControlRule::ask},
        {"defaults: read allows", [](ControlPermissions&) {}, ControlTool::getInbox, S1, ControlRule::allow},
        {"tool without global entry falls back to its default",
         [](ControlPermissions& p) { p.globalRules.erase(ControlTool::getInbox); }, ControlTool::getInbox, S1,
         ControlRule::allow},
    };
    for (const auto& c : cases) {
        ControlPermissions p = ControlPermissions::initial();
        // The initial set is switched off and would answer deny in every case.
        p.enabled = true;
        // Makes persona A a coordinator without rules of its own, so global rules apply until a
        // case adds some. It must come before the change, as it would overwrite rules that the
        // change writes.
        p.personaPolicies[personaA] = ControlPersonaPolicy(true, {}, {}, 3, false);
        c.change(p);
        EXPECT_EQ(p.rule(c.tool, c.caller, std::nullopt, std::nullopt), c.expected) << c.what;
    }

    // The default rules are present from the start but have no effect while the set is disabled:
    // even get_inbox, which is allowed by default, is denied.
    ControlPermissions initial = ControlPermissions::initial();
    EXPECT_FALSE(initial.enabled);
    EXPECT_EQ(initial.globalRules, ControlPermissions::defaultRules());
    EXPECT_EQ(initial.rule(ControlTool::updateTask, S1, std::nullopt, std::nullopt), ControlRule::deny);
    EXPECT_EQ(initial.rule(ControlTool::getInbox, S1, std::nullopt, std::nullopt), ControlRule::deny);
}

// Control of another agent is a yes or no question, separate from the tool rules. Origin is the
// persona that started the target, and it is empty when the user did.
TEST(ControlPermissions, CanControl) {
    struct Case {
        const char* what;
        ControlCaller caller;
        UUID project;
        std::optional<UUID> targetPersona;
        std::optional<UUID> origin;
        bool expected;
    };
    // With P1 and origin persona A, A1 may control the target. Changing one thing at a time turns
    // that into a refusal: project P3, another origin, or a target that has a persona itself.
    const std::vector<Case> cases{
        {"own worker", A1, P1, std::nullopt, personaA, true},
        {"own worker in an allowed project", A1, P2, std::nullopt, personaA, true},
        {"own worker in a project not allowed", A1, P3, std::nullopt, personaA, false},
        {"worker started by the user", A1, P1, std::nullopt, std::nullopt, false},
        {"worker of another persona", A1, P1, std::nullopt, personaB, false},
        {"target is a persona session", A1, P1, personaB, personaA, false},
        {"coordination disabled, even controlling all", B1, P1, std::nullopt, std::nullopt, false},
        {"persona without policy", C1, P1, std::nullopt, personaC, false},
        {"caller without persona", S1, P1, std::nullopt, std::nullopt, false},
    };
    ControlPermissions permissions = fixture();
    for (const auto& c : cases)
        EXPECT_EQ(permissions.canControl(c.caller, c.project, c.targetPersona, c.origin), c.expected) << c.what;

    // Lifts only the condition on origin, so workers started by the user or by persona B become
    // controllable. Persona sessions and projects outside the policy stay out of reach.
    permissions.personaPolicies[personaA].controlsAllNormalAgents = true;
    EXPECT_TRUE(permissions.canControl(A1, P1, std::nullopt, std::nullopt));
    EXPECT_TRUE(permissions.canControl(A1, P2, std::nullopt, personaB));
    EXPECT_FALSE(permissions.canControl(A1, P1, personaB, std::nullopt));
    EXPECT_FALSE(permissions.canControl(A1, P3, std::nullopt, std::nullopt));

    // The same call is allowed in the first case above while the set is enabled.
    permissions.enabled = false;
    EXPECT_FALSE(permissions.canControl(A1, P1, std::nullopt, personaA));
}

TEST(ControlPermissions, ValueBreakingALimitDeniesEverything) {
    struct Case {
        const char* what;
        std::function<void(ControlPermissions&)> change;
        bool valid;
    };
    // Only the target agent varies. The number is padded to 12 digits, so 7 ends in 000000000007
    // and every grant has a scope of its own. With equal scopes a large set would be invalid as
    // duplicates, not because of its size.
    auto grantAt = [](int i) {
        return ControlPermissionGrant(UUID::random(), S1, ControlTool::sendMessage, P1,
                                      UUID::fromString(fmt::format("00000000-0000-4000-8000-{:012}", i)));
    };
    // Limits are tested on both sides: 1024 policies pass and 1025 fail, 1 and 16 concurrent
    // agents pass while 0 and 17 fail, 2048 grants pass and 2049 fail.
    const std::vector<Case> cases{
        {"1024 policies",
         [](ControlPermissions& p) {
             while (p.personaPolicies.size() < 1024) p.personaPolicies[UUID::random()] = ControlPersonaPolicy();
         },
         true},
        {"1025 policies",
         [](ControlPermissions& p) {
             while (p.personaPolicies.size() < 1025) p.personaPolicies[UUID::random()] = ControlPersonaPolicy();
         },
         false},
        {"maxConcurrentAgents 0", [](ControlPermissions& p) { p.personaPolicies[personaA].maxConcurrentAgents = 0; }, false},
        {"maxConcurrentAgents 1", [](ControlPermissions& p) { p.personaPolicies[personaA].maxConcurrentAgents = 1; }, true},
        {"maxConcurrentAgents 16", [](ControlPermissions& p) { p.personaPolicies[personaA].maxConcurrentAgents = 16; }, true},
        {"maxConcurrentAgents 17", [](ControlPermissions& p) { p.personaPolicies[personaA].maxConcurrentAgents = 17; }, false},
        {"1025 allowed projects",
         [](ControlPermissions& p) {
             // Looping on the size tops up whatever the fixture already holds, and a repeated
             // random id could not leave the set short.
             auto& ids = p.personaPolicies[personaB].allowedProjectIDs;
             while (ids.size() < 1025) ids.insert(UUID::random());
         },
         false},
        {"2048 grants",
         [&](ControlPermissions& p) {
             // Starting from none makes the count exact, whatever the fixture contains.
             p.grants.clear();
             for (int i = 0; i < 2048; ++i) p.grants.push_back(grantAt(i));
         },
         true},
        {"2049 grants",
         [&](ControlPermissions& p) {
             p.grants.clear();
             for (int i = 0; i < 2049; ++i) p.grants.push_back(grantAt(i));
         },
         false},
        {"two grants with one id",
         [&](ControlPermissions& p) {
             // Takes over only the id of an existing grant. Ids must be unique even when the
             // grants cover different things.
             auto g = grantAt(1);
             g.id = p.grants.front().id;
             p.grants.push_back(g);
         },
         false},
        {"two grants that differ only in id",
         [](ControlPermissions& p) {
             // The reverse case: a new id but the same caller, tool and target, so two grants
             // would stand for one approval.
             auto g = p.grants.front();
             g.id = UUID::random();
             p.grants.push_back(g);
         },
         false},
    };
    for (const auto& c : cases) {
        ControlPermissions p = fixture();
        c.change(p);
        EXPECT_EQ(p.isValid(), c.valid) << c.what;
        // For a set at its limit, one ordinary allow shows that the rules are still being applied.
        if (c.valid) {
            EXPECT_EQ(p.rule(ControlTool::getContext, S1, std::nullopt, std::nullopt), ControlRule::allow) << c.what;
            continue;
        }
        // Breaking one limit denies all tools to all callers, including those whose own policy and
        // grants are unaffected.
        for (auto tool : allControlTools) EXPECT_EQ(rulesFor(p, tool), "dddddd") << c.what << " " << rawValue(tool);
        // The intact fixture answers true to this call, so the refusal comes from the broken
        // limit.
        EXPECT_FALSE(p.canControl(A1, P1, std::nullopt, personaA)) << c.what;
    }
}

TEST(ControlPermissionGrant, ScopeKeyAndMatching) {
    // Given by A1, whose persona makes the grant belong to persona A and not to one session. The
    // key therefore names the persona, and UUIDs appear in upper case although they were parsed
    // from lower case.
    ControlPermissionGrant personaGrant(id("99999999-0000-4000-8000-000000000001"), A1, ControlTool::assignTask, P2, agentX);
    EXPECT_EQ(personaGrant.scopeKey(),
              "11111111-0000-4000-8000-000000000001/persona:AAAAAAAA-0000-4000-8000-000000000001/assign_task/"
              "22222222-0000-4000-8000-000000000002/7E7E7E7E-0000-4000-8000-000000000001");
    // A2 is another session of the same persona, so the grant applies.
    EXPECT_TRUE(personaGrant.matches(A2, ControlTool::assignTask, P2, agentX));
    EXPECT_FALSE(personaGrant.matches(A2, ControlTool::assignTask, P2, std::nullopt));
    EXPECT_FALSE(personaGrant.matches(B1, ControlTool::assignTask, P2, agentX));
    // Same session and persona as A1 but home project P3: the caller's project must match as well
    // as the target project.
    EXPECT_FALSE(personaGrant.matches(caller("5a5a5a5a-0000-4000-8000-000000000001", personaA, P3),
                                      ControlTool::assignTask, P2, agentX));

    // Without a persona the grant is tied to the session, and the key says agent. The last part
    // reads "project" when no target agent is named.
    ControlPermissionGrant agentGrant(id("99999999-0000-4000-8000-000000000002"), S1, ControlTool::sendMessage, P1,
                                      std::nullopt);
    EXPECT_EQ(agentGrant.scopeKey(),
              "11111111-0000-4000-8000-000000000001/agent:51515151-0000-4000-8000-000000000001/send_message/"
              "11111111-0000-4000-8000-000000000001/project");
    EXPECT_TRUE(agentGrant.matches(S1, ControlTool::sendMessage, P1, std::nullopt));
    // S2 differs from S1 in its session, which is enough to miss the grant.
    EXPECT_FALSE(agentGrant.matches(S2, ControlTool::sendMessage, P1, std::nullopt));
    EXPECT_FALSE(agentGrant.matches(S1, ControlTool::getTask, P1, std::nullopt));
}

TEST(ControlPermissions, JSONForm) {
    ControlPermissions permissions = fixture();
    VelmarCore::JSON json = permissions.toJSON();
    auto back = VelmarCore::decode<ControlPermissions>(json);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, permissions);
    // Optional ids that are empty are left out rather than written as null.
    EXPECT_FALSE(json["grants"][0].contains("callerPersonaID"));
    EXPECT_FALSE(json["grants"][0].contains("targetAgentID"));
    // Maps are written as flat arrays of alternating keys and values, so the first element is a
    // persona id and its policy comes next.
    EXPECT_EQ(json["personaPolicies"][0], "AAAAAAAA-0000-4000-8000-000000000001");

    const std::string policy =
        R"({"coordinationEnabled":true,"rules":[],"allowedProjectIDs":[],"maxConcurrentAgents":3,"controlsAllNormalAgents":false})";
    // The second argument is pasted in after the global rules and must bring its own leading
    // comma. With "[]" and "" the text has no personaPolicies at all.
    auto document = [&](const std::string& globalRules, const std::string& rest) {
        return R"({"enabled":true,"globalRules":)" + globalRules + rest + "}";
    };
    // One complete pair of id and policy, which lets the cases on global rules fail for no other
    // reason.
    const std::string policies = R"(,"personaPolicies":["AAAAAAAA-0000-4000-8000-000000000001",)" + policy + "]";
    struct Case {
        std::string text;
        bool decodes;
    };
    // Grants may be missing or null, but personaPolicies must be an array of complete pairs. An
    // odd number of elements, names in the wrong case, an object in place of the array, a bad UUID
    // or a missing field each reject the whole document.
    const std::vector<Case> cases{
        {document(R"(["get_context","deny"])", policies), true},
        {document(R"(["get_context","deny"])", policies + R"(,"grants":null)"), true},
        {document(R"(["get_context","deny","send_message"])", policies), false},
        {document(R"(["Get_context","deny"])", policies), false},
        {document(R"(["get_context","Deny"])", policies), false},
        {document(R"({"get_context":"deny"})", policies), false},
        {document("[]", ""), false},
        {document("[]", R"(,"personaPolicies":null)"), false},
        {document("[]", R"(,"personaPolicies":["AAAAAAAA-0000-4000-8000-000000000001"])"), false},
        {document("[]", R"(,"personaPolicies":["not-a-uuid",)" + policy + "]"), false},
        {document("[]", R"(,"personaPolicies":["AAAAAAAA-0000-4000-8000-000000000001",{"coordinationEnabled":true,"rules":[],"allowedProjectIDs":[],"maxConcurrentAgents":3}])"), false},
        {document("[]", R"(,"personaPolicies":["AAAAAAAA-0000-4000-8000-000000000001",{"coordinationEnabled":true,"rules":[],"allowedProjectIDs":["x"],"maxConcurrentAgents":3,"controlsAllNormalAgents":false}])"), false},
        {document("[]", R"(,"personaPolicies":[],"grants":[{"id":"99999999-0000-4000-8000-000000000001"}])"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelmarCore::decodeText<ControlPermissions>(c.text).has_value(), c.decodes) << c.text;

    // A repeated key keeps its later value; limits are not checked on reading.
    auto repeated = VelmarCore::decodeText<ControlPermissions>(
        document(R"(["get_context","deny","get_context","allow"])",
                 R"(,"personaPolicies":["AAAAAAAA-0000-4000-8000-000000000001",{"coordinationEnabled":true,"rules":[],"allowedProjectIDs":[],"maxConcurrentAgents":0,"controlsAllNormalAgents":false}])"));
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(repeated->globalRules.at(ControlTool::getContext), ControlRule::allow);
    // A limit of 0 concurrent agents got through decoding, so a successful read does not mean that
    // the set is usable; isValid catches it, and such a set denies everything.
    EXPECT_FALSE(repeated->isValid());
}

}  // namespace
