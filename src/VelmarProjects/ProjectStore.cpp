/*
 * Keeps the project list in one JSON file with a cached copy, and edits projects and personas
 * while ending their tmux sessions through the session backend. An edit locks the mutex, checks
 * its arguments and claims, changes a copy of the list and commits it through save. Deletions give
 * up the lock during tmux calls, so claims keep conflicting work out in the meantime, and the list
 * is fetched again before it is changed. The status queries at the end go straight to the backend.
 */
#include "VelmarProjects/ProjectStore.h"

#include <system_error>

#include "VelmarCore/JSONFile.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarCore/TextRules.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarProjects/StoreSupport.h"

namespace VelmarProjects {

using VelmarRuntime::ClaimKind;
using VelmarRuntime::Claims;

using VelmarCore::AgentSession;
using VelmarCore::JSONFileError;
using VelmarCore::Persona;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using detail::findProject;
using detail::unlocked;

namespace {

// The two texts that validation rewrites. The colour, path and harness are only checked, so
// callers store those as they were given.
struct ProjectFields {
    std::string name;
    std::string abbreviation;
};

// The argument rules shared by create and update; nothing is read.
ProjectResult<ProjectFields> validateProject(std::string_view name, std::string_view abbreviation,
                                             std::string_view colorHex, std::string_view rootPath,
                                             std::string_view harnessID) {
    // Trimmed before the empty test, so a name made only of spaces or newlines is refused.
    auto trimmedName = VelmarCore::trimmingWhitespaceAndNewlines(name);
    if (trimmedName.empty() || !VelmarCore::isValidUTF8(trimmedName)) return std::unexpected(ProjectFailure::invalid);

    // Upper-cased before it is counted and checked, so " ab1 " passes as "AB1" with a count of 3,
    // while "ab-1" fails on the dash.
    auto upper = detail::uppercased(VelmarCore::trimmingWhitespaceAndNewlines(abbreviation));
    const auto count = VelmarCore::graphemeCount(upper);
    if (count < 1 || count > 6) return std::unexpected(ProjectFailure::invalid);
    for (unsigned char c : upper)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::unexpected(ProjectFailure::invalid);

    // Only ASCII hexadecimal digits: every reader of the colour parses those.
    if (colorHex.size() != 6) return std::unexpected(ProjectFailure::invalid);
    for (unsigned char c : colorHex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::unexpected(ProjectFailure::invalid);

    if (harnessID.empty()) return std::unexpected(ProjectFailure::invalid);

    // With an error code, a path that cannot be examined makes is_directory return false instead
    // of throwing, so it is refused like a missing folder or a plain file.
    std::error_code ec;
    if (rootPath.empty() || !std::filesystem::is_directory(std::filesystem::path(rootPath), ec))
        return std::unexpected(ProjectFailure::invalid);
    return ProjectFields{std::move(trimmedName), std::move(upper)};
}

// An update passes its own identifier as the exception, or a project that keeps its name would
// clash with itself; create passes null and compares with the whole list. The new abbreviation is
// already in upper case, so typing "ab" clashes with a stored "AB".
bool isDuplicate(const std::vector<VelmarProject>& list, const ProjectFields& fields, const UUID* except) {
    for (const auto& p : list) {
        if (except && p.id() == *except) continue;
        if (p.abbreviation() == fields.abbreviation) return true;
        if (VelmarCore::localizedCaseInsensitiveEquals(p.name(), fields.name)) return true;
    }
    return false;
}

// Errors are dropped on purpose of the error code: a folder that cannot be removed does not make
// the caller's operation fail.
void removeAdapterFolder(const UUID& id) {
    std::error_code ec;
    std::filesystem::remove_all(VelmarCore::PersonaConversation::directory(id), ec);
}

}  // namespace

// A null support or preparation is replaced by the runtime's own. The session backend has no
// replacement and is used without a null test, so it has to be given.
ProjectStore::ProjectStore(std::optional<std::filesystem::path> file, std::shared_ptr<ProjectSessionManaging> sessions,
                           std::shared_ptr<HarnessLaunchSupport> support,
                           std::shared_ptr<VelmarRuntime::HarnessPreparation> preparation)
    : file_(file ? std::move(*file) : VelmarPlatform::applicationSupportDirectory() / "projects.json"),
      sessions_(std::move(sessions)),
      support_(support ? std::move(support) : std::make_shared<RuntimeHarnessLaunchSupport>()),
      preparation_(preparation ? std::move(preparation) : std::make_shared<VelmarRuntime::HarnessPreparation>()) {}

// ---- the list, the file and the launch count

ProjectResult<std::vector<VelmarProject>> ProjectStore::projectList() {
    // Returns a copy, so callers can edit it freely and a failed operation leaves the cache as it
    // was. The caller must hold the mutex, because the first call fills the cache.
    if (projects_) return *projects_;
    VelmarCore::sweepLeftoversBeside(file_);
    auto json = VelmarCore::readJSONFile(file_, maximumFileBytes);
    if (!json) {
        // A missing file becomes an empty cached list. Other errors are not cached, so the next
        // call reads the file again.
        if (json.error().kind != JSONFileError::Kind::missing) return std::unexpected(json.error());
        projects_.emplace();
        return *projects_;
    }
    auto list = VelmarCore::decode<std::vector<VelmarProject>>(*json);
    if (!list) return std::unexpected(JSONFileError{JSONFileError::Kind::malformed, list.error().message});
    projects_ = std::move(*list);
    return *projects_;
}

ProjectResult<> ProjectStore::save(std::vector<VelmarProject> list) {
    // A file that loading refuses is left for the user, never replaced.
    if (auto refused = VelmarCore::refusalOf<std::vector<VelmarProject>>(file_, maximumFileBytes))
        return std::unexpected(std::move(*refused));
    if (auto made = VelmarPlatform::createDirectories(file_.parent_path()); !made)
        return std::unexpected(JSONFileError{JSONFileError::Kind::unwritable, made.error().message});
    if (auto written = VelmarCore::writeJSONFile(file_, VelmarCore::encode(list)); !written)
        return std::unexpected(written.error());
    // The cache follows the file: it changes only after the write succeeded, so a failed save
    // leaves the old list in force.
    projects_ = std::move(list);
    return {};
}

// Launching and deleting a project shut each other out: this refuses while a deletion is claimed,
// and deleteProject refuses while a launch is claimed. The caller must hold the mutex and keep the
// returned claim for as long as its work runs.
ProjectResult<Claims::Claim> ProjectStore::beginLaunch(const UUID& projectID) {
    if (claims_.held(ClaimKind::deletingProject, projectID)) return std::unexpected(ProjectFailure::unavailable);
    return std::move(*claims_.take(ClaimKind::launchingProject, projectID));
}

ProjectResult<std::vector<VelmarProject>> ProjectStore::load() {
    Lock lock(mutex_);
    return projectList();
}

// ---- projects

ProjectResult<> ProjectStore::create(std::string_view name, std::string_view abbreviation, std::string_view colorHex,
                                     std::string_view rootPath, std::string_view harnessID) {
    Lock lock(mutex_);
    auto fields = validateProject(name, abbreviation, colorHex, rootPath, harnessID);
    if (!fields) return std::unexpected(fields.error());
    auto list = projectList();
    if (!list) return std::unexpected(list.error());
    // No project is exempt here, as the new one is not yet in the list.
    if (isDuplicate(*list, *fields, nullptr)) return std::unexpected(ProjectFailure::duplicate);
    list->emplace_back(fields->name, fields->abbreviation, std::string(colorHex), std::string(rootPath),
                       std::string(harnessID));
    return save(std::move(*list));
}

ProjectResult<VelmarProject> ProjectStore::update(const UUID& id, std::string_view name, std::string_view abbreviation,
                                                  std::string_view colorHex, std::string_view rootPath,
                                                  std::string_view harnessID) {
    Lock lock(mutex_);
    // A deletion gives up the mutex while it ends sessions, so holding the mutex does not prove
    // that none is under way; the claim does.
    if (claims_.held(ClaimKind::deletingProject, id)) return std::unexpected(ProjectFailure::unavailable);
    auto fields = validateProject(name, abbreviation, colorHex, rootPath, harnessID);
    if (!fields) return std::unexpected(fields.error());
    auto list = projectList();
    if (!list) return std::unexpected(list.error());
    auto* old = findProject(*list, id);
    if (!old) return std::unexpected(ProjectFailure::unavailable);
    // One agent in the middle of a restart blocks the edit of its whole project.
    for (const auto& s : old->sessions)
        if (claims_.held(ClaimKind::restartingSession, s.id())) return std::unexpected(ProjectFailure::unavailable);
    if (isDuplicate(*list, *fields, &id)) return std::unexpected(ProjectFailure::duplicate);

    // Agents that never recorded a harness keep the one they were started with.
    std::vector<AgentSession> sessions;
    // The old harness must be read before the entry is overwritten below. If the project moves
    // from "claude" to "codex", an agent with no recorded harness is bound to "claude".
    for (const auto& s : old->sessions) sessions.push_back(s.bindingHarness(old->harnessID()));
    // The identifier, the next agent number and the personas carry over, so an edit neither
    // restarts the numbering nor loses a persona.
    VelmarProject updated(id, fields->name, fields->abbreviation, std::string(colorHex), std::string(rootPath),
                          std::string(harnessID), old->nextAgentNumber, std::move(sessions), old->personas);
    *old = updated;
    if (auto saved = save(std::move(*list)); !saved) return std::unexpected(saved.error());
    return updated;
}

// Ends those of the given sessions that are alive and returns the names still alive on the
// project's socket afterwards. The caller enters with the mutex locked, but it is given up around
// each backend call, so list data fetched earlier may be out of date on return. The caller decides
// which survivors matter.
ProjectResult<std::set<std::string>> ProjectStore::terminateLive(Lock& lock, const VelmarProject& project,
                                                                 const std::vector<AgentSession>& sessions) {
    auto live = unlocked(lock, [&] { return projectResult(sessions_->active(project)); });
    if (!live) return std::unexpected(live.error());
    for (const auto& session : sessions) {
        // A session that is already gone needs no termination, so deleting a stopped agent does
        // not fail here.
        if (!live->contains(session.tmuxName())) continue;
        auto ended = unlocked(lock, [&] { return projectResult(sessions_->terminate(project, session)); });
        if (ended) continue;
        // A failed termination only matters while the session is still alive.
        auto again = unlocked(lock, [&] { return projectResult(sessions_->active(project)); });
        if (!again) return std::unexpected(again.error());
        if (again->contains(session.tmuxName())) return std::unexpected(ended.error());
    }
    // Asked once more at the end, because a terminate call that reports success is not taken as
    // proof that the session is gone.
    return unlocked(lock, [&] { return projectResult(sessions_->active(project)); });
}

ProjectResult<> ProjectStore::deleteProject(const UUID& id) {
    Lock lock(mutex_);
    // This test and the claim below happen under one hold of the mutex, so no launch can slip in
    // between them. A second deletion of the same project fails to get the claim.
    if (claims_.held(ClaimKind::launchingProject, id)) return std::unexpected(ProjectFailure::unavailable);
    auto deleting = claims_.take(ClaimKind::deletingProject, id);
    if (!deleting) return std::unexpected(ProjectFailure::unavailable);

    auto list = projectList();
    if (!list) return std::unexpected(list.error());
    auto* found = findProject(*list, id);
    if (!found) return std::unexpected(ProjectFailure::unavailable);
    const VelmarProject project = *found;

    auto remaining = terminateLive(lock, project, project.sessions);
    if (!remaining) return std::unexpected(remaining.error());
    // Any session still on the project's socket, recorded or not, keeps the project.
    if (!remaining->empty()) return std::unexpected(ProjectFailure::unavailable);

    // Other projects may have been edited while the mutex was given up. Saving the list fetched at
    // the start would undo those edits, so the removal is made on a fresh copy.
    auto fresh = projectList();
    if (!fresh) return std::unexpected(fresh.error());
    std::erase_if(*fresh, [&](const VelmarProject& p) { return p.id() == id; });
    return save(std::move(*fresh));
}

// ---- personas

ProjectResult<Persona> ProjectStore::createPersona(const UUID& projectID, std::string_view name,
                                                   VelmarCore::PersonaTheme theme,
                                                   const std::optional<VelmarCore::AgentLaunchConfiguration>& configuration) {
    Lock lock(mutex_);
    if (claims_.held(ClaimKind::deletingProject, projectID)) return std::unexpected(ProjectFailure::unavailable);
    auto trimmed = VelmarCore::trimmingWhitespaceAndNewlines(name);
    if (!VelmarCore::isValidUTF8(trimmed)) return std::unexpected(ProjectFailure::invalid);
    // Counted in graphemes after trimming, so a letter with a combining accent counts as one of
    // the 40.
    const auto count = VelmarCore::graphemeCount(trimmed);
    if (count < 1 || count > 40) return std::unexpected(ProjectFailure::invalid);
    if (VelmarCore::containsScalar(trimmed, VelmarCore::isControlOrFormat))
        return std::unexpected(ProjectFailure::invalid);

    auto list = projectList();
    if (!list) return std::unexpected(list.error());
    auto* project = findProject(*list, projectID);
    if (!project) return std::unexpected(ProjectFailure::unavailable);
    // Personas and agents share one set of names within a project, so a persona cannot take the
    // name an agent already shows. Other projects are not compared.
    for (const auto& p : project->personas)
        if (VelmarCore::localizedCaseInsensitiveEquals(p.name(), trimmed)) return std::unexpected(ProjectFailure::duplicate);
    for (const auto& s : project->sessions)
        if (VelmarCore::localizedCaseInsensitiveEquals(project->agentName(s), trimmed))
            return std::unexpected(ProjectFailure::duplicate);

    // Without a configuration the persona records the project's present harness. It keeps that one
    // when the project's harness is changed later, since update copies personas unchanged.
    Persona persona(trimmed, theme, configuration ? configuration->harnessID() : project->harnessID(),
                    configuration ? configuration->localModel() : std::nullopt);
    project->personas.push_back(persona);
    if (auto saved = save(std::move(*list)); !saved) return std::unexpected(saved.error());
    return persona;
}

ProjectResult<> ProjectStore::deletePersona(const UUID& projectID, const UUID& personaID) {
    Lock lock(mutex_);
    // Deleting a persona counts as a launch on its project, which makes deleteProject refuse while
    // the sessions below are being ended without the mutex.
    auto launch = beginLaunch(projectID);
    if (!launch) return std::unexpected(launch.error());
    if (claims_.held(ClaimKind::activatingPersona, personaID) || claims_.held(ClaimKind::deletingPersona, personaID))
        return std::unexpected(ProjectFailure::unavailable);

    auto list = projectList();
    if (!list) return std::unexpected(list.error());
    auto* found = findProject(*list, projectID);
    auto hasPersona = [&](const VelmarProject& p) {
        for (const auto& persona : p.personas)
            if (persona.id() == personaID) return true;
        return false;
    };
    if (!found || !hasPersona(*found)) return std::unexpected(ProjectFailure::unavailable);
    const VelmarProject project = *found;
    std::vector<AgentSession> owned;
    for (const auto& s : project.sessions)
        if (s.personaID() == personaID) owned.push_back(s);
    // Checked for all of the persona's agents before the first is ended, so a refusal here leaves
    // them all running.
    for (const auto& s : owned)
        if (claims_.held(ClaimKind::restartingSession, s.id()) || claims_.held(ClaimKind::closingSession, s.id()))
            return std::unexpected(ProjectFailure::unavailable);

    // Taken only after the checks have passed. The mutex has been held since the claim was seen to
    // be free, so the result needs no test.
    auto release = claims_.take(ClaimKind::deletingPersona, personaID);

    // A persona without agents is deleted without asking tmux at all.
    if (!owned.empty()) {
        auto remaining = terminateLive(lock, project, owned);
        if (!remaining) return std::unexpected(remaining.error());
        // Only this persona's own sessions matter here; other agents on the same socket may go on
        // running, unlike in deleteProject.
        for (const auto& s : owned)
            if (remaining->contains(s.tmuxName())) return std::unexpected(ProjectFailure::unavailable);
    }

    // The mutex may have been given up above, so the project and persona are looked up again in a
    // fresh list.
    auto fresh = projectList();
    if (!fresh) return std::unexpected(fresh.error());
    auto* current = findProject(*fresh, projectID);
    if (!current || !hasPersona(*current)) return std::unexpected(ProjectFailure::unavailable);
    std::erase_if(current->personas, [&](const Persona& p) { return p.id() == personaID; });
    std::erase_if(current->sessions, [&](const AgentSession& s) { return s.personaID() == personaID; });
    // Saved before the folders are removed: if the write fails, the persona is still listed and
    // its folders are still there.
    if (auto saved = save(std::move(*fresh)); !saved) return saved;

    // Folders are named by identifier, one for the persona and one for each of its agents found at
    // the start.
    std::set<UUID> folders{personaID};
    for (const auto& s : owned) folders.insert(s.id());
    for (const auto& id : folders) removeAdapterFolder(id);
    return {};
}

// Takes no lock, as it touches no list or claim, so a slow tmux answer does not hold up edits. The
// caller's copy of the project is used as it stands, without a check that it is still listed.
ProjectResult<std::map<std::string, VelmarCore::AgentStatus>> ProjectStore::statuses(const VelmarProject& project) {
    return projectResult(sessions_->statuses(project));
}

ProjectResult<std::set<std::string>> ProjectStore::active(const VelmarProject& project) {
    return projectResult(sessions_->active(project));
}

ProjectResult<VelmarRuntime::StartCheck> ProjectStore::checkStart(const VelmarProject& project,
                                                                  const AgentSession& session, bool release) {
    return projectResult(sessions_->checkStart(project, session, release));
}

}  // namespace VelmarProjects
