/*
 * Builds the sessions, projects, questions and status maps that the notification tests share.
 * Session ids are random, so tests compare against the objects they built, not against fixed ids.
 */
#pragma once
#include <unistd.h>

#include "VelmarNotifications/AgentToast.h"

namespace VelmarNotificationsTesting {

using namespace VelmarNotifications;

inline AgentSession agentSession(std::int64_t number, bool terminal = false) {
    return AgentSession(number, "/usr/bin/tmux", "/bin/sh", "/usr/bin/claude", UUID::random(), std::nullopt,
                        std::string("claude"), std::nullopt, std::nullopt,
                        terminal ? std::optional(VelmarCore::ProjectSessionKind::terminal) : std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// Session numbers start at 1 while indexes start at 0, so sessions[0] is session number 1.
inline VelmarProject project(int sessions, const std::string& name = "Atlas") {
    VelmarProject p(name, "AT", "3366FF", "/work/" + name, "claude");
    for (int i = 1; i <= sessions; ++i) p.sessions.push_back(agentSession(i));
    return p;
}

// The question expires lifetime seconds from now, so a negative value gives one already past its
// date. Its producer is the test process itself, a pid that is alive while the test runs.
inline QuestionRequest questionFor(const AgentSession& session, bool retains = false, double lifetime = 60) {
    QuestionRequest r;
    r.id = UUID::random();
    r.producerPID = static_cast<std::int32_t>(::getpid());
    r.agentID = session.id();
    r.toolUseID = "toolu_1";
    std::vector<VelmarQuestions::QuestionOption> options = {{"Yes", std::nullopt}, {"No", std::nullopt}};
    r.questions = {VelmarQuestions::AgentQuestion("Go on?", std::nullopt, options, false, std::nullopt, std::nullopt)};
    r.expiresAt = VelmarCore::Date::now().addingSeconds(lifetime);
    if (retains) r.retainsAnswerUntilResolved = true;
    return r;
}

// Pairs statuses with sessions by position. A shorter list leaves the remaining sessions out of
// the map; a longer one makes at() throw.
inline AgentStatuses statuses(const VelmarProject& p, std::initializer_list<AgentStatus> list) {
    AgentStatuses s;
    std::size_t i = 0;
    for (auto status : list) s[p.sessions.at(i++).tmuxName()] = status;
    return s;
}

}  // namespace VelmarNotificationsTesting
