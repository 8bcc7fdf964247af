/*
 * Checks how the relationship between a caller and its target changes the stored permission rule,
 * by calling MCPControlRelationships::rule directly without starting a host. Each test adds agents
 * to the fake workspace, edits a permissions value held by the fixture and asks for the rule
 * again. An ask becomes allow when the relationship holds, while a deny from the caller's own rule
 * stands. Most cases alter one condition at a time and put it back, so order matters within a
 * test.
 */
#include "MCPControlHostFixture.h"
#include "Velmarix/ControlHost/MCPControlRelationships.h"

using namespace Velmarix;
using namespace Velmarix::testing;
using VelmarControl::ControlPermissions;
using VelmarControl::ControlPersonaPolicy;
using VelmarControl::ControlRule;
using VelmarControl::ControlTask;
using VelmarControl::ControlTaskStatus;

namespace {

class Relationships : public HostFixture {
protected:
    // This is a plain value, not the host's settings, so an edit counts from the next rule() call
    // without being saved or published.
    ControlPermissions permissions;
    std::size_t home_ = addProject("Atlas", "AT");
    std::size_t other = addProject("Borealis", "BO");
    Agent lead = addAgent(home_, personaOf(home_));

    void SetUp() override {
        HostFixture::SetUp();
        permissions.enabled = true;
        // Ask is the useful starting point, because only an ask shows whether the relationship
        // upgraded it.
        permissions.globalRules[ControlTool::sendMessage] = ControlRule::ask;
        policy(lead).coordinationEnabled = true;
    }
    // Indexing creates the policy if there is none. The persona ID is dereferenced, so pass only
    // an agent that has a persona.
    ControlPersonaPolicy& policy(const Agent& agent) { return permissions.personaPolicies[*agent.caller.personaID]; }
    // Takes a new inventory on each call, so agents added or sessions erased since the last call
    // count. The caller's session must still be in its project, because the search result is
    // dereferenced without a check for not found.
    ControlRule rule(ControlTool tool, const Agent& caller, std::size_t target,
                     std::optional<UUID> targetSession = std::nullopt,
                     std::optional<ControlTask> task = std::nullopt) {
        auto projects = *workspace->inventory();
        const auto& callerProject = projects.at(caller.project);
        auto session = *std::find_if(callerProject.sessions.begin(), callerProject.sessions.end(),
                                     [&](const auto& s) { return s.id() == caller.sessionID; });
        // Stays empty when no session is named, and also when the named session is not in the
        // target project.
        std::optional<AgentSession> targetAgent;
        if (targetSession)
            for (const auto& s : projects.at(target).sessions)
                if (s.id() == *targetSession) targetAgent = s;
        return MCPControlRelationships::rule(tool, permissions, caller.caller, session, projects,
                                             projects.at(target), targetAgent, task);
    }
};

TEST_F(Relationships, OwnWorkerAsTargetUpgradesAskOnly) {
    Agent worker = addAgent(home_, std::nullopt, startedBy(lead));
    // Ownership goes by session: a worker started by this second session is not the lead's own,
    // although both sessions share a persona.
    Agent lead2 = addAgent(home_, personaOf(home_));  // same persona, another session
    Agent byOtherSession = addAgent(home_, std::nullopt, startedBy(lead2));
    Agent userStarted = addAgent(home_);
    Agent terminal = addAgent(home_, std::nullopt, startedBy(lead), true, VelmarCore::ProjectSessionKind::terminal);

    // The worker was started by this very session, so ask is raised to allow for sending,
    // restarting and stopping alike. The four targets after it each miss one part of that
    // relationship and keep ask.
    EXPECT_EQ(rule(ControlTool::sendMessage, lead, home_, worker.sessionID), ControlRule::allow);
    EXPECT_EQ(rule(ControlTool::restartAgent, lead, home_, worker.sessionID), ControlRule::allow);
    EXPECT_EQ(rule(ControlTool::stopAgent, lead, home_, worker.sessionID), ControlRule::allow);
    EXPECT_EQ(rule(ControlTool::sendMessage, lead, home_, byOtherSession.sessionID), ControlRule::ask);
    EXPECT_EQ(rule(ControlTool::sendMessage, lead, home_, userStarted.sessionID), ControlRule::ask);
    EXPECT_EQ(rule(ControlTool::sendMessage, lead, home_, terminal.sessionID), ControlRule::ask);
    EXPECT_EQ(rule(ControlTool::sendMessage, lead, home_, lead2.sessionID), ControlRule::ask);  // a persona target

    // The relationship raises ask and nothing else: a deny stays a deny and an allow stays as it
    // is.
    permissions.globalRules[ControlTool::sendMessage] = ControlRule::deny;
    EXPECT_EQ(rule(ControlTool::sendMessage, lead, home_, worker.sessionID), ControlRule::deny);
    permissions.globalRules[ControlTool::sendMessage] = ControlRule::allow;
    EXPECT_EQ(rule(ControlTool::sendMessage, lead, home_, worker.sessionID), ControlRule::allow);
    permissions.globalRules[ControlTool::sendMessage] = ControlRule::ask;
    policy(lead).coordinationEnabled = false;  // canControl no longer holds
    EXPECT_EQ(rule(ControlTool::sendMessage, lead, home_, worker.sessionID), ControlRule::ask);
}

TEST_F(Relationships, WorkerReportingItsCoordinatorsTask) {
    Agent worker = addAgent(home_, std::nullopt, startedBy(lead));
    ControlTask task(UUID::random(), worker.caller.projectID, "Survey", "Look", lead.caller, "Lead", worker.sessionID,
                     ControlTaskStatus::running, now());
    // Allowed because the task is assigned to this worker and its origin is the coordinator that
    // started it. Each case below breaks one of these conditions and falls back to ask.
    EXPECT_EQ(rule(ControlTool::reportTaskResult, worker, home_, std::nullopt, task), ControlRule::allow);

    ControlTask fromWorker = task;
    fromWorker.origin = addAgent(home_).caller;  // the origin has no persona
    EXPECT_EQ(rule(ControlTool::reportTaskResult, worker, home_, std::nullopt, fromWorker), ControlRule::ask);
    ControlTask elsewhere = task;
    // The origin is still the lead, but the task now belongs to some other session, so this worker
    // has no claim to report it.
    elsewhere.assignedSessionID = UUID::random();
    EXPECT_EQ(rule(ControlTool::reportTaskResult, worker, home_, std::nullopt, elsewhere), ControlRule::ask);
    policy(lead).coordinationEnabled = false;
    EXPECT_EQ(rule(ControlTool::reportTaskResult, worker, home_, std::nullopt, task), ControlRule::ask);
    policy(lead).coordinationEnabled = true;

    // The coordinator's session is gone.
    {
        std::lock_guard lock(workspace->mutex);
        // Only the lead's session is erased; its persona policy still has coordination on. The
        // upgrade therefore needs a live coordinator session, not just a policy that allows it.
        std::erase_if(workspace->projects.at(home_).sessions, [&](const auto& s) { return s.id() == lead.sessionID; });
    }
    EXPECT_EQ(rule(ControlTool::reportTaskResult, worker, home_, std::nullopt, task), ControlRule::ask);
}

// A worker in another project may answer its coordinator although its stored
// send rule toward that project is deny: the relationship gives it its own
// project's send rule, with ask upgraded.
TEST_F(Relationships, WorkerAnsweringItsCoordinatorAcrossProjects) {
    // The lead sits in Atlas and the worker in Borealis, so the lead can control this worker only
    // while Borealis is among its allowed projects.
    policy(lead).allowedProjectIDs.insert(project(other).id());
    Agent worker = addAgent(other, std::nullopt, startedBy(lead));
    EXPECT_EQ(permissions.rule(ControlTool::sendMessage, worker.caller, lead.caller.projectID, lead.sessionID),
              ControlRule::deny);
    // The stored rule toward Atlas is deny, but the worker's rule inside Borealis is the global
    // ask. The relationship picks that one and raises it, so the result is allow.
    EXPECT_EQ(rule(ControlTool::sendMessage, worker, home_, lead.sessionID), ControlRule::allow);

    // Only to the coordinator's own session.
    Agent bystander = addAgent(home_);
    EXPECT_EQ(rule(ControlTool::sendMessage, worker, home_, bystander.sessionID), ControlRule::deny);
    // Not when the coordinator may no longer control the worker.
    policy(lead).allowedProjectIDs.clear();
    EXPECT_EQ(rule(ControlTool::sendMessage, worker, home_, lead.sessionID), ControlRule::deny);
    policy(lead).allowedProjectIDs.insert(project(other).id());
    // Not when the coordinator's own send rule toward the worker is deny.
    policy(lead).rules[ControlTool::sendMessage] = ControlRule::deny;
    EXPECT_EQ(rule(ControlTool::sendMessage, worker, home_, lead.sessionID), ControlRule::deny);
    policy(lead).rules.clear();
    // The worker's own-project send rule decides, deny included.
    permissions.globalRules[ControlTool::sendMessage] = ControlRule::deny;
    // Here the relationship itself holds again, as the lead's own rules were cleared; the deny
    // comes from the global send rule that the worker has in its own project.
    EXPECT_EQ(rule(ControlTool::sendMessage, worker, home_, lead.sessionID), ControlRule::deny);
}

TEST_F(Relationships, TaskManagementAndCreation) {
    permissions.globalRules[ControlTool::createTask] = ControlRule::ask;
    permissions.globalRules[ControlTool::cancelTask] = ControlRule::ask;
    // The coordinator needs no target agent or task for this upgrade: creating a task in its own
    // project is enough.
    EXPECT_EQ(rule(ControlTool::createTask, lead, home_), ControlRule::allow);
    Agent plain = addAgent(home_);
    EXPECT_EQ(rule(ControlTool::createTask, plain, home_), ControlRule::deny);  // a coordinator tool

    ControlTask mine(UUID::random(), plain.caller.projectID, "Mine", "x", plain.caller, "AT2", std::nullopt,
                     ControlTaskStatus::queued, now());
    // Being the origin of a task is enough to cancel it, even for an agent without a persona. The
    // next case changes only the origin and gets ask.
    EXPECT_EQ(rule(ControlTool::cancelTask, plain, home_, std::nullopt, mine), ControlRule::allow);
    ControlTask foreign = mine;
    foreign.origin = lead.caller;
    EXPECT_EQ(rule(ControlTool::cancelTask, plain, home_, std::nullopt, foreign), ControlRule::ask);
    // Without a task there is no origin to compare with the caller, so the stored ask stands.
    EXPECT_EQ(rule(ControlTool::cancelTask, plain, home_), ControlRule::ask);
}

}  // namespace
