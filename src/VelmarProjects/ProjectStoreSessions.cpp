// The session lifecycle of the project store: starts, persona activations,
// terminations, closes and restarts.
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <system_error>
#include <thread>

#include "VelmarCore/PersonaAgentName.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarProjects/ProjectStore.h"
#include "VelmarProjects/StoreSupport.h"
#include "VelmarRuntime/HarnessKind.h"
#include "VelmarRuntime/PersonaResumeAdapter.h"
#include "VelmarRuntime/SessionRestartIdentity.h"
#include "VelmarPlatform/Process.h"

namespace VelmarProjects {

using VelmarRuntime::ClaimKind;
using VelmarRuntime::HarnessKind;
using VelmarRuntime::Claims;

using VelmarCore::AgentSession;
using VelmarCore::LocalModelBinding;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using detail::findProject;
using detail::findSession;
using detail::unlocked;
using VelmarRuntime::PersonaResumeAdapter;
namespace SessionRestartIdentity = VelmarRuntime::SessionRestartIdentity;

namespace {

// An identifier that harnessKind does not know yields false here, so callers need no separate
// check before asking for the assistant presentation.
bool hasAssistantBridge(VelmarRuntime::HarnessPreparation& preparation, const std::string& harnessID) {
    const auto harness = VelmarRuntime::harnessKind(harnessID);
    return harness && preparation.hasAssistantBridge(*harness);
}

using VelmarPlatform::isExecutableFile;

// canonical() needs an existing path. On failure the input comes back unchanged instead of an
// error, and the executable check in validateLaunch reports a missing file.
std::string resolvingSymlinks(const std::string& path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    return ec ? path : resolved.string();
}

// Call this inside unlocked(): the thread sleeps for the full 200 ms, and with the mutex held
// every other store call would wait as well.
void settle() { std::this_thread::sleep_for(ProjectStore::launchSettleTime); }

// A start whose session has already ended keeps nothing valid: ending it
// through the launcher revokes its credential and removes its launch scripts
// (the kill itself finds no session; its failure says nothing new).
void discardEndedStart(VelmarRuntime::ProjectSessionManaging& sessions, const VelmarProject& project,
                       const AgentSession& session) {
    (void)sessions.terminate(project, session);
}

// The stored record with what a restart changed: the resumed conversation,
// the harness bound, the shell and harness paths and the presentation.
AgentSession mergedRestart(const AgentSession& stored, const AgentSession& relaunched) {
    // The constructor takes its arguments by position, and several neighbours share a type:
    // runtime, shell and harness paths are all strings, so swapping two of them still compiles.
    // The runtime path comes from the stored record, the other two paths from the relaunched one.
    return AgentSession(stored.number(), stored.runtimePath(), relaunched.shellPath(), relaunched.harnessPath(),
                        stored.id(), stored.personaID(), relaunched.harnessID(), relaunched.resumeConversationID(),
                        stored.localModel(), stored.kind(), stored.openCodeDatabasePath(),
                        stored.openCodeMajorVersion(), stored.controlProvenance(), stored.initialTaskInstructions(),
                        stored.displayName(), relaunched.assistant());
}

}  // namespace

// Checks run in a fixed order (project folder, runtime, shell, harness) and the first failure
// decides the error. An absent harness skips the last check, which is how terminals pass; an empty
// string would be checked and refused. The result holds only for the moment of the call.
ProjectResult<> ProjectStore::validateLaunch(const VelmarProject& project, const std::string& runtime,
                                             const std::string& shell, const std::optional<std::string>& harness) const {
    std::error_code ec;
    // The error_code overload makes an unreadable path count as "not a directory" instead of
    // throwing.
    if (project.rootPath().empty() || !std::filesystem::is_directory(project.rootPath(), ec))
        return std::unexpected(SessionLaunchFailure::projectDirectoryMissing());
    if (!isExecutableFile(runtime)) return std::unexpected(SessionLaunchFailure::executableMissing("runtime"));
    if (!isExecutableFile(shell)) return std::unexpected(SessionLaunchFailure::executableMissing("shell"));
    if (harness && !isExecutableFile(*harness)) return std::unexpected(SessionLaunchFailure::executableMissing("harness"));
    return {};
}

// Builds the name shown for an agent that a persona started, unique within the project passed in.
// That uniqueness lasts only if the caller saves the session without waiting in between, so it
// must be given a freshly read list.
ProjectResult<std::optional<std::string>> ProjectStore::personaAgentDisplayName(
    const std::optional<std::string>& name, const std::optional<VelmarCore::AgentControlProvenance>& provenance,
    const VelmarProject& project) const {
    // No requested name is a success with an empty optional, unlike a name without provenance,
    // which is invalid because the caller's persona name forms the first part.
    if (!name) return std::optional<std::string>();
    if (!provenance) return std::unexpected(ProjectFailure::invalid);
    auto normalized = VelmarCore::PersonaAgentName::normalized(*name);
    if (!normalized) return std::unexpected(ProjectFailure::invalid);
    const std::string base = provenance->callerPersonaName + " \u00B7 " + *normalized;

    // Session names and persona names share one set, so an agent cannot take the name of a persona
    // either. Both sides are folded before they are compared.
    std::set<std::string> taken;
    for (const auto& s : project.sessions) taken.insert(detail::folded(project.agentName(s)));
    for (const auto& p : project.personas) taken.insert(detail::folded(p.name()));
    std::string candidate = base;
    // Numbering begins at 2 because the plain name counts as the first. With caller "Ada" and name
    // "tests", the results are "Ada · tests", then "Ada · tests 2", then "Ada · tests 3". The set
    // is finite, so the loop ends.
    for (std::int64_t counter = 2; taken.contains(detail::folded(candidate)); ++counter)
        candidate = base + " " + std::to_string(counter);
    return std::optional<std::string>(candidate);
}

// Picks the executable for a launch that may continue an earlier session. Harnesses other than
// OpenCode keep the given path. OpenCode without an earlier session gets its symlinks resolved;
// with one, the support object chooses from the given path, the path used before and the recorded
// major version. The caller must hold the lock, which is released during that choice.
ProjectResult<std::string> ProjectStore::resumeHarness(Lock& lock, const std::string& harness,
                                                       const std::optional<AgentSession>& previous,
                                                       const std::string& harnessID) {
    if (VelmarRuntime::harnessKind(harnessID) != HarnessKind::opencode) return harness;
    if (!previous) return resolvingSymlinks(harness);
    return unlocked(lock, [&] {
        return support_->openCodeResumeExecutable(harness, previous->harnessPath(), previous->openCodeMajorVersion());
    });
}

// ---- starting

ProjectResult<AgentSession> ProjectStore::start(const StartRequest& request) {
    // The names bind to the fields of StartRequest by position, so reordering the struct's fields
    // means reordering this list. They refer into the request and copy nothing.
    const auto& [id, runtime, shell, harness, localModel, configuration, controlProvenance, initialTaskInstructions,
                 agentName, onSessionReserved] = request;
    Lock lock(mutex_);
    // The claim needs a named variable, as a temporary would give it up at the end of this line.
    // Declared after the lock, it is destroyed first, while the mutex is still held.
    auto launch = beginLaunch(id);
    if (!launch) return std::unexpected(launch.error());

    auto list = projectList();
    if (!list) return std::unexpected(list.error());
    const auto* found = findProject(*list, id);
    if (!found) return std::unexpected(ProjectFailure::unavailable);
    // An early refusal before the slow checks. personaAgentDisplayName tests the name again later,
    // against the fresh list, where the final name is chosen.
    if (agentName && (!controlProvenance || !VelmarCore::PersonaAgentName::normalized(*agentName)))
        return std::unexpected(ProjectFailure::invalid);
    if (auto valid = validateLaunch(*found, runtime, shell, harness); !valid) return std::unexpected(valid.error());

    // A configuration overrides the project's harness for this one agent; the project record keeps
    // its own.
    const std::string harnessID = configuration ? configuration->harnessID() : found->harnessID();
    // An identifier no launcher road knows would start as a bare command without hooks.
    const auto kind = VelmarRuntime::harnessKind(harnessID);
    if (!kind) return std::unexpected(ProjectFailure::invalid);
    std::optional<LocalModelBinding> binding;
    // A configuration decides the model alone: if it names none, the request's localModel is
    // ignored and an OpenCode start is refused below. Without a configuration, localModel counts
    // for OpenCode only, so a Claude start drops it.
    if (configuration) binding = configuration->localModel();
    else if (kind == HarnessKind::opencode) binding = localModel;
    const bool openCode = kind == HarnessKind::opencode;
    if (openCode && !binding) return std::unexpected(ProjectFailure::unavailable);

    if (binding) {
        auto usable = unlocked(lock, [&] { return support_->validateLocalModel(*binding); });
        if (!usable) return std::unexpected(usable.error());
    }
    // The resolved path goes into the session record, where resumeHarness later reads it as the
    // path used before.
    const std::string harnessPath = openCode ? resolvingSymlinks(harness) : harness;
    std::optional<OpenCodeLaunchSelection> selection;
    if (openCode) {
        auto resolved = unlocked(lock, [&] {
            // The three empty arguments are database path, major version and conversation to
            // resume; a new agent has none of them yet.
            return support_->resolveOpenCode(harnessPath, std::nullopt, std::nullopt, std::nullopt);
        });
        if (!resolved) return std::unexpected(resolved.error());
        selection = *resolved;
    }

    // Other calls may have changed the list while the checks above waited.
    auto fresh = projectList();
    if (!fresh) return std::unexpected(fresh.error());
    // From this read to the save below the lock is not released. Two starts running side by side
    // therefore cannot get the same number or display name.
    auto* project = findProject(*fresh, id);
    if (!project) return std::unexpected(ProjectFailure::unavailable);
    auto displayName = personaAgentDisplayName(agentName, controlProvenance, *project);
    if (!displayName) return std::unexpected(displayName.error());
    // Refused because the increment below would overflow a signed integer.
    if (project->nextAgentNumber == std::numeric_limits<std::int64_t>::max())
        return std::unexpected(ProjectFailure::unavailable);

    AgentSession session(project->nextAgentNumber, runtime, shell, harnessPath, UUID::random(), std::nullopt, harnessID,
                         std::nullopt, binding, std::nullopt,
                         selection ? std::optional(selection->databasePath) : std::nullopt,
                         selection ? std::optional(selection->majorVersion) : std::nullopt, controlProvenance,
                         initialTaskInstructions, *displayName, std::nullopt);
    // The number is used up once saved, even if the launch then fails. With a next number of 5,
    // this agent is 5 and the following one is 6, whatever becomes of this one.
    project->nextAgentNumber += 1;
    project->sessions.push_back(session);
    // The copy must come after push_back, so that the launcher sees a project containing the
    // session, and before the move, after which `project` no longer points at usable data.
    const VelmarProject launched = *project;
    if (auto saved = save(std::move(*fresh)); !saved) return std::unexpected(saved.error());

    // The record is in the list now, so the claim has to exist before the lock is first released.
    // Terminate, close and restart look for it and refuse the session until this call returns.
    auto starting = claims_.take(ClaimKind::startingSession, session.id());
    // The session is saved by now, so a failing callback prevents the launch but leaves the record
    // in the list. The same holds for the launch failures below.
    if (onSessionReserved) {
        auto reserved = unlocked(lock, [&] { return onSessionReserved(session); });
        if (!reserved) return std::unexpected(reserved.error());
    }
    auto started = unlocked(lock, [&] { return projectResult(sessions_->start(launched, session)); });
    if (!started) return std::unexpected(started.error());
    // A successful start only says that the launcher did its part. A harness that exits at once
    // shows up by its tmux name missing from the active set after the pause.
    auto live = unlocked(lock, [&] {
        settle();
        return projectResult(sessions_->active(launched));
    });
    if (!live) return std::unexpected(live.error());
    if (!live->contains(session.tmuxName())) {
        unlocked(lock, [&] { discardEndedStart(*sessions_, launched, session); });
        return std::unexpected(SessionLaunchFailure::endedImmediately());
    }
    return session;
}

ProjectResult<AgentSession> ProjectStore::startTerminal(const UUID& id, const std::string& runtime,
                                                        const std::string& shell) {
    Lock lock(mutex_);
    auto launch = beginLaunch(id);
    if (!launch) return std::unexpected(launch.error());

    // Nothing waits between this read and the save, so one read of the list is enough here.
    auto list = projectList();
    if (!list) return std::unexpected(list.error());
    auto* project = findProject(*list, id);
    if (!project) return std::unexpected(ProjectFailure::unavailable);
    if (auto valid = validateLaunch(*project, runtime, shell, std::nullopt); !valid)
        return std::unexpected(valid.error());

    // Terminals are numbered apart from agents, one above the highest still in the list: with
    // terminals 1 and 3 the next is 4, and with none it is 1. A number can therefore come back
    // once the highest terminal has been removed.
    std::int64_t highest = 0;
    for (const auto& s : project->sessions)
        if (s.isTerminal()) highest = std::max(highest, s.number());
    if (highest == std::numeric_limits<std::int64_t>::max()) return std::unexpected(ProjectFailure::unavailable);

    // The empty harness path and the terminal kind mark a session without an agent; validateLaunch
    // was accordingly called without a harness.
    AgentSession session(highest + 1, runtime, shell, "", UUID::random(), std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, VelmarCore::ProjectSessionKind::terminal, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    project->sessions.push_back(session);
    const VelmarProject launched = *project;
    if (auto saved = save(std::move(*list)); !saved) return std::unexpected(saved.error());

    auto started = unlocked(lock, [&] { return projectResult(sessions_->start(launched, session)); });
    if (!started) return std::unexpected(started.error());
    auto live = unlocked(lock, [&] { return projectResult(sessions_->active(launched)); });
    if (!live) return std::unexpected(live.error());
    if (!live->contains(session.tmuxName())) return std::unexpected(SessionLaunchFailure::endedImmediately());
    return session;
}

// ---- personas

ProjectResult<AgentSession> ProjectStore::activatePersona(const UUID& projectID, const UUID& personaID,
                                                          const std::string& runtime, const std::string& shell,
                                                          const std::string& harness,
                                                          const std::optional<LocalModelBinding>& localModel) {
    // Leaving the presentation absent keeps the one the persona's session already has. The flag
    // telling whether a launch took place is dropped.
    auto result = activatePersonaResult(projectID, personaID, runtime, shell, harness, localModel, std::nullopt);
    if (!result) return std::unexpected(result.error());
    return result->session;
}

// A persona has one session record that is reused across activations. If that session is alive it
// is returned as it is, with false. Otherwise the record is rebuilt around the saved conversation,
// stored, launched and checked, and returned with true.
ProjectResult<PersonaActivationResult> ProjectStore::activatePersonaResult(
    const UUID& projectID, const UUID& personaID, const std::string& runtime, const std::string& shell,
    const std::string& harness, const std::optional<LocalModelBinding>& localModel, std::optional<bool> assistant) {
    Lock lock(mutex_);
    auto launch = beginLaunch(projectID);
    if (!launch) return std::unexpected(launch.error());
    if (claims_.held(ClaimKind::deletingPersona, personaID)) return std::unexpected(PersonaActivationFailure::unavailable);
    // Held until the return, this refuses a second activation of the same persona and also a
    // restart of its session, which checks for the claim.
    auto activating = claims_.take(ClaimKind::activatingPersona, personaID);
    if (!activating) return std::unexpected(PersonaActivationFailure::alreadyStarting);

    auto list = projectList();
    if (!list) return std::unexpected(list.error());
    const auto* found = findProject(*list, projectID);
    if (!found) return std::unexpected(PersonaActivationFailure::unavailable);
    const VelmarProject project = *found;
    std::optional<VelmarCore::Persona> persona;
    for (const auto& p : project.personas)
        if (p.id() == personaID) {
            persona = p;
            break;
        }
    if (!persona) return std::unexpected(PersonaActivationFailure::unavailable);
    const std::string& harnessID = persona->harnessID();
    if (!PersonaResumeAdapter::supports(harnessID)) return std::unexpected(PersonaActivationFailure::unsupportedHarness);

    std::optional<AgentSession> existing;
    for (const auto& s : project.sessions)
        if (s.personaID() == personaID) {
            existing = s;
            break;
        }
    // An explicit request wins, then the existing session's choice, then terminal. For example, an
    // absent argument with a stored true gives the assistant, while an explicit false gives a
    // terminal even then.
    const bool mode = assistant ? *assistant : (existing && existing->assistant().value_or(false));
    const auto kind = VelmarRuntime::harnessKind(harnessID);
    if (mode && kind != HarnessKind::claude && kind != HarnessKind::codex)
        return std::unexpected(PersonaActivationFailure::unsupportedHarness);
    // Saved as an assistant, the persona would choose that mode again at every activation.
    if (mode && !hasAssistantBridge(*preparation_, harnessID)) return std::unexpected(PersonaActivationFailure::unavailable);
    // Counterpart of the activatingPersona check in restart: whichever call claims first wins, and
    // the other is refused. It stands before the first wait, so neither can slip past the other.
    if (existing && (claims_.held(ClaimKind::restartingSession, existing->id()) || claims_.held(ClaimKind::closingSession, existing->id())))
        return std::unexpected(SessionRestartFailure::alreadyRestarting);

    // The model already recorded for the session comes first, then the persona's, then the
    // caller's. A persona that has run with one model thus keeps it, even if the caller passes
    // another.
    std::optional<LocalModelBinding> binding =
        existing && existing->localModel() ? existing->localModel() : persona->localModel() ? persona->localModel() : localModel;
    const bool openCode = kind == HarnessKind::opencode;
    if (openCode && !binding) return std::unexpected(PersonaActivationFailure::unavailable);

    if (existing) {
        auto live = unlocked(lock, [&] { return projectResult(sessions_->active(project)); });
        if (!live) return std::unexpected(live.error());
        if (live->contains(existing->tmuxName())) {
            // A running session is never switched between terminal and assistant here.
            if (existing->isAssistant() != mode) return std::unexpected(SessionRestartFailure::alreadyRestarting);
            // Nothing is launched or saved on this path, so the runtime, shell and harness passed
            // in have no effect on a running session.
            return PersonaActivationResult{*existing, false};
        }
    }
    if (openCode) {
        auto usable = unlocked(lock, [&] { return support_->validateLocalModel(*binding); });
        if (!usable) return std::unexpected(usable.error());
    }
    // This comes before validateLaunch because for OpenCode the chosen executable can differ from
    // the one passed in, and the chosen one is what must be executable.
    auto harnessPath = resumeHarness(lock, harness, existing, harnessID);
    if (!harnessPath) return std::unexpected(harnessPath.error());
    if (auto valid = validateLaunch(project, runtime, shell, *harnessPath); !valid)
        return std::unexpected(valid.error());

    std::optional<VelmarCore::PersonaConversation> conversation;
    if (existing) {
        // An existing record without a readable conversation stops the activation. Going on would
        // start an empty conversation under a persona that already has a history.
        auto read = VelmarCore::PersonaConversation::read(existing->id());
        if (!read) return std::unexpected(PersonaActivationFailure::missingConversation);
        conversation = *read;
    }
    std::optional<OpenCodeLaunchSelection> selection;
    if (openCode) {
        std::optional<std::string> resumeID = conversation ? std::optional(conversation->sessionID) : std::nullopt;
        // An identifier only reserved before an OpenCode 2 launch is not yet in its database.
        if (conversation && conversation->pending.value_or(false) && existing->openCodeMajorVersion() == 2)
            resumeID.reset();
        auto resolved = unlocked(lock, [&] {
            return support_->resolveOpenCode(*harnessPath, existing ? existing->openCodeDatabasePath() : std::nullopt,
                                             existing ? existing->openCodeMajorVersion() : std::nullopt, resumeID);
        });
        if (!resolved) return std::unexpected(resolved.error());
        selection = *resolved;
    }

    // The first launch uses the persona's identifier as the session's, later ones keep the
    // existing identifier. The conversation folder is found by it, so changing it would lose the
    // history. Persona sessions carry number 0 and take nothing from nextAgentNumber. A binding is
    // recorded for OpenCode only.
    AgentSession record(0, runtime, shell, *harnessPath, existing ? existing->id() : personaID, personaID, harnessID,
                        conversation ? std::optional(conversation->sessionID) : std::nullopt,
                        openCode ? binding : std::nullopt, std::nullopt,
                        selection ? std::optional(selection->databasePath) : std::nullopt,
                        selection ? std::optional(selection->majorVersion) : std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, mode);
    // For OpenCode 2 the expected conversation identifier is written down before the launch, under
    // the identifier that the next activation reads from.
    if (selection && selection->majorVersion == 2) {
        auto expected = PersonaResumeAdapter::openCodeV2SessionID(record);
        if (!expected) return std::unexpected(expected.error());
        if (auto recorded = VelmarCore::PersonaConversation::recordExpected(record.id(), *expected); !recorded)
            return std::unexpected(recorded.error());
    }

    auto fresh = projectList();
    if (!fresh) return std::unexpected(fresh.error());
    auto* current = findProject(*fresh, projectID);
    if (!current) return std::unexpected(PersonaActivationFailure::unavailable);
    // Replacing the record in place keeps a single session per persona; appending happens on the
    // first launch, or if the record has gone in the meantime.
    if (auto* stored = findSession(*current, record.id())) *stored = record;
    else current->sessions.push_back(record);
    const VelmarProject launched = *current;
    if (auto saved = save(std::move(*fresh)); !saved) return std::unexpected(saved.error());

    auto started = unlocked(lock, [&] { return projectResult(sessions_->start(launched, record)); });
    if (!started) return std::unexpected(started.error());
    auto live = unlocked(lock, [&] {
        settle();
        return projectResult(sessions_->active(launched));
    });
    if (!live) return std::unexpected(live.error());
    if (!live->contains(record.tmuxName())) {
        unlocked(lock, [&] { discardEndedStart(*sessions_, launched, record); });
        return std::unexpected(SessionLaunchFailure::endedImmediately());
    }
    return PersonaActivationResult{record, true};
}

// ---- ending and closing

ProjectResult<> ProjectStore::terminate(const UUID& projectID, const UUID& sessionID) {
    Lock lock(mutex_);
    // Ending an agent launches nothing, but counting it as a launch keeps it apart from a deletion
    // of the project.
    auto launch = beginLaunch(projectID);
    if (!launch) return std::unexpected(launch.error());
    if (claims_.held(ClaimKind::startingSession, sessionID) || claims_.held(ClaimKind::restartingSession, sessionID))
        return std::unexpected(SessionRestartFailure::alreadyRestarting);
    // Held until the launcher returns, so a restart or an activation cannot bring the session back
    // while it is being ended.
    auto closing = claims_.take(ClaimKind::closingSession, sessionID);
    if (!closing) return std::unexpected(SessionRestartFailure::alreadyRestarting);

    auto list = projectList();
    if (!list) return std::unexpected(list.error());
    auto* project = findProject(*list, projectID);
    auto* session = project ? findSession(*project, sessionID) : nullptr;
    if (!session) return std::unexpected(ProjectFailure::unavailable);
    if (session->personaID() && claims_.held(ClaimKind::deletingPersona, *session->personaID()))
        return std::unexpected(ProjectFailure::unavailable);
    const VelmarProject captured = *project;
    const AgentSession target = *session;
    return unlocked(lock, [&] { return projectResult(sessions_->terminate(captured, target)); });
}

// The order matters: end the session, confirm that it is gone, remove the record, then delete the
// folder. A failure at one step leaves the later ones undone, so a live agent keeps its record and
// a recorded one keeps its folder.
ProjectResult<> ProjectStore::closeAgentSession(const UUID& projectID, const UUID& sessionID) {
    Lock lock(mutex_);
    if (claims_.held(ClaimKind::startingSession, sessionID) || claims_.held(ClaimKind::restartingSession, sessionID))
        return std::unexpected(SessionRestartFailure::alreadyRestarting);
    auto closing = claims_.take(ClaimKind::closingSession, sessionID);
    if (!closing) return std::unexpected(SessionRestartFailure::alreadyRestarting);

    auto list = projectList();
    if (!list) return std::unexpected(list.error());
    auto* found = findProject(*list, projectID);
    auto* foundSession = found ? findSession(*found, sessionID) : nullptr;
    if (!foundSession) return std::unexpected(ProjectFailure::unavailable);
    // A persona's session holds its conversation, so it cannot be removed this way; terminate ends
    // it and keeps the record.
    if (foundSession->personaID()) return std::unexpected(ProjectFailure::unavailable);
    const VelmarProject project = *found;
    const AgentSession session = *foundSession;

    auto remaining = terminateLive(lock, project, {session});
    if (!remaining) return std::unexpected(remaining.error());
    if (remaining->contains(session.tmuxName())) return std::unexpected(ProjectFailure::unavailable);

    auto fresh = projectList();
    if (!fresh) return std::unexpected(fresh.error());
    auto* current = findProject(*fresh, projectID);
    auto* stored = current ? findSession(*current, sessionID) : nullptr;
    // The record is compared as a whole with the copy taken before the wait. If another call
    // changed it, it stays in the list, although the session itself has ended by then.
    if (!stored || !(*stored == session)) return std::unexpected(ProjectFailure::unavailable);
    std::erase_if(current->sessions, [&](const AgentSession& s) { return s.id() == sessionID; });
    if (auto saved = save(std::move(*fresh)); !saved) return saved;
    std::error_code ec;
    // Errors are ignored on purpose of the result: the record is already gone, so a folder that
    // cannot be deleted does not turn the close into a failure.
    std::filesystem::remove_all(VelmarCore::PersonaConversation::directory(sessionID), ec);
    return {};
}

// ---- restarting

ProjectResult<AgentSession> ProjectStore::restart(const UUID& projectID, const UUID& sessionID,
                                                  const std::optional<std::string>& shell,
                                                  const std::optional<std::string>& harness,
                                                  std::optional<bool> assistant) {
    Lock lock(mutex_);
    auto launch = beginLaunch(projectID);
    if (!launch) return std::unexpected(launch.error());
    if (claims_.held(ClaimKind::startingSession, sessionID) || claims_.held(ClaimKind::closingSession, sessionID))
        return std::unexpected(SessionRestartFailure::alreadyRestarting);
    auto restarting = claims_.take(ClaimKind::restartingSession, sessionID);
    if (!restarting) return std::unexpected(SessionRestartFailure::alreadyRestarting);

    auto list = projectList();
    if (!list) return std::unexpected(list.error());
    auto* foundProject = findProject(*list, projectID);
    auto* foundSession = foundProject ? findSession(*foundProject, sessionID) : nullptr;
    if (!foundSession) return std::unexpected(SessionRestartFailure::unavailable);
    const VelmarProject project = *foundProject;
    const AgentSession session = *foundSession;
    if (const auto& persona = session.personaID()) {
        if (claims_.held(ClaimKind::activatingPersona, *persona)) return std::unexpected(SessionRestartFailure::alreadyRestarting);
        if (claims_.held(ClaimKind::deletingPersona, *persona)) return std::unexpected(ProjectFailure::unavailable);
    }

    // Records without a harness of their own follow the project's current one.
    const std::string harnessID = session.harnessID().value_or(project.harnessID());
    auto prepared = SessionRestartIdentity::prepare(session, harnessID, *preparation_);
    if (!prepared) return std::unexpected(projectError(prepared.error()));
    // The caller's path takes precedence over the recorded one; for OpenCode, resumeHarness still
    // decides between them.
    auto harnessPath = resumeHarness(lock, harness.value_or(session.harnessPath()), session, harnessID);
    if (!harnessPath) return std::unexpected(harnessPath.error());
    AgentSession relaunched =
        prepared->resumingConversation(*prepared->resumeConversationID(), shell, *harnessPath);
    if (assistant) {
        const auto kind = VelmarRuntime::harnessKind(harnessID);
        // Any explicit presentation, false included, needs a persona session on Claude or Codex.
        // An agent without a persona must be restarted with the argument absent.
        if (!session.personaID() || (kind != HarnessKind::claude && kind != HarnessKind::codex))
            return std::unexpected(SessionRestartFailure::unsupportedHarness);
        relaunched = relaunched.presentingAssistant(*assistant);
    }
    // Tested on the relaunched record, so it also covers a stored assistant presentation kept
    // because the caller gave none.
    if (relaunched.isAssistant() && !hasAssistantBridge(*preparation_, harnessID))
        return std::unexpected(PersonaActivationFailure::unavailable);
    if (auto valid = validateLaunch(project, relaunched.runtimePath(), relaunched.shellPath(), relaunched.harnessPath());
        !valid)
        return std::unexpected(valid.error());

    auto live = unlocked(lock, [&] { return projectResult(sessions_->active(project)); });
    if (!live) return std::unexpected(live.error());
    // Restart replaces a running session. One that has already ended is refused here; for a
    // persona, activation is the way to start it again.
    if (!live->contains(session.tmuxName())) return std::unexpected(SessionRestartFailure::unavailable);
    if (auto current = SessionRestartIdentity::validateCurrent(relaunched); !current)
        return std::unexpected(projectError(current.error()));

    auto before = projectList();
    if (!before) return std::unexpected(before.error());
    auto* beforeProject = findProject(*before, projectID);
    auto* beforeSession = beforeProject ? findSession(*beforeProject, sessionID) : nullptr;
    // Only the root path and this session must be unchanged since the first read. A new project
    // name or another added agent does not stop the restart.
    if (!beforeSession || beforeProject->rootPath() != project.rootPath() || !(*beforeSession == session))
        return std::unexpected(SessionRestartFailure::unavailable);
    *beforeSession = relaunched;
    // This changed list is handed to the launcher but not saved, so a failed restart leaves the
    // stored record as it was.
    const VelmarProject relaunchProject = *beforeProject;
    auto restarted = unlocked(lock, [&] { return projectResult(sessions_->restart(relaunchProject, relaunched)); });
    if (!restarted) return std::unexpected(restarted.error());

    // The list is read again because the restart released the lock; saving the earlier copy would
    // undo what other calls stored meanwhile.
    auto after = projectList();
    if (!after) return std::unexpected(after.error());
    auto* afterProject = findProject(*after, projectID);
    auto* afterSession = afterProject ? findSession(*afterProject, sessionID) : nullptr;
    if (!afterSession) return std::unexpected(SessionRestartFailure::unavailable);
    // The agent already runs relaunched: a record changed meanwhile keeps its
    // changes and takes the restart's, so the record says what runs.
    AgentSession saved = *afterSession == session ? relaunched : mergedRestart(*afterSession, relaunched);
    *afterSession = saved;
    const VelmarProject savedProject = *afterProject;
    if (auto written = save(std::move(*after)); !written) return std::unexpected(written.error());

    auto alive = unlocked(lock, [&] {
        settle();
        return projectResult(sessions_->active(savedProject));
    });
    if (!alive) return std::unexpected(alive.error());
    // On an early end the updated record stays saved; only what the launcher set up for the start
    // is cleared away.
    if (!alive->contains(saved.tmuxName())) {
        unlocked(lock, [&] { discardEndedStart(*sessions_, savedProject, saved); });
        return std::unexpected(SessionLaunchFailure::endedImmediately());
    }
    return saved;
}

}  // namespace VelmarProjects
