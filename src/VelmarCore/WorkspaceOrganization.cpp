/*
 * Files projects under workspaces and keeps the order of workspaces, of projects within a
 * workspace and of resources within a project. Stored orders are treated as wishes: queries pass
 * them through reconciled with the real members, so stale entries drop out and new ones show at
 * the end. reconcile writes that cleaned state back. The moving methods edit the stored maps
 * directly and ignore projects without an entry there, so reconcile has to run on new projects
 * before they can be moved.
 */
#include "VelmarCore/WorkspaceOrganization.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "VelmarCore/TextRules.h"

namespace VelmarCore {
namespace {

bool contains(const std::vector<UUID>& list, const UUID& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

// ---- shared rules ------------------------------------------------------------

std::vector<UUID> WorkspaceOrganization::reconciled(const std::vector<UUID>& stored,
                                                    const std::vector<UUID>& members) {
    // Stored entries come first, cut down to real members, then the members not yet listed, in
    // their own order. Stored [C, X, A, C] with members [A, B, C] gives [C, A, B]: X is no member,
    // the second C is a repeat, and B was not stored. Repeats within members collapse as well.
    std::vector<UUID> result;
    result.reserve(members.size());
    // A project's few resources: scanning beats building two hash sets, and
    // the palette reconciles every project on each key.
    if (stored.size() + members.size() <= 32) {
        auto has = [](const std::vector<UUID>& list, const UUID& id) {
            return std::find(list.begin(), list.end(), id) != list.end();
        };
        for (const auto& id : stored)
            if (has(members, id) && !has(result, id)) result.push_back(id);
        for (const auto& id : members)
            if (!has(result, id)) result.push_back(id);
        return result;
    }
    // Above 32 entries hash sets replace the scans. Both branches must give the same order, since
    // only the sizes decide which one runs.
    std::unordered_set<UUID> memberSet(members.begin(), members.end());
    std::unordered_set<UUID> taken;
    taken.reserve(members.size());
    for (const auto& id : stored)
        if (memberSet.contains(id) && taken.insert(id).second) result.push_back(id);
    for (const auto& id : members)
        if (taken.insert(id).second) result.push_back(id);
    return result;
}

// Every refusal comes before the first change, so a false result means that list is untouched.
// Without before, the entry goes to the end.
bool WorkspaceOrganization::move(const UUID& id, const std::optional<UUID>& before, std::vector<UUID>& list) {
    if (!contains(list, id)) return false;
    if (before && *before == id) return false;
    if (before && !contains(list, *before)) return false;
    // The place of before is looked up after the erase, because erasing shifts positions. Moving A
    // before C in [A, B, C] gives [B, C] and then [B, A, C].
    std::erase(list, id);
    if (before)
        list.insert(std::find(list.begin(), list.end(), *before), id);
    else
        list.push_back(id);
    return true;
}

std::optional<std::string> WorkspaceOrganization::validName(std::string_view name,
                                                            const std::optional<UUID>& except) const {
    // Length is measured after trimming, so a name of spaces counts as 0 and is refused. Counting
    // graphemes makes a letter with a combining accent count once.
    std::string trimmed = trimmingWhitespaceAndNewlines(name);
    const std::size_t length = graphemeCount(trimmed);
    if (length < 1 || length > maximumNameLength) return std::nullopt;
    if (containsScalar(trimmed, isControlOrFormat)) return std::nullopt;
    for (const auto& workspace : workspaces) {
        // A workspace may not clash with itself, so renaming "work" to "Work" passes.
        if (except && workspace.id == *except) continue;
        if (localizedCaseInsensitiveEquals(trimmed, workspace.name)) return std::nullopt;
    }
    return trimmed;
}

bool WorkspaceOrganization::hasWorkspace(const UUID& id) const {
    return std::any_of(workspaces.begin(), workspaces.end(), [&](const auto& w) { return w.id == id; });
}

// ---- queries -----------------------------------------------------------------

UUID WorkspaceOrganization::workspaceID(const UUID& projectID) const {
    auto it = projectAssignments.find(projectID);
    // A missing assignment and one that names a vanished workspace both resolve to Global. Callers
    // cannot tell these cases from a real assignment to Global and must check projectAssignments
    // where that matters.
    if (it != projectAssignments.end() && hasWorkspace(it->second)) return it->second;
    return NamedWorkspace::globalID;
}

// Sessions with the same persona share one resource, named by the persona; a session without one
// stands for itself.
UUID WorkspaceOrganization::resourceID(const AgentSession& session) {
    return session.personaID().value_or(session.id());
}

std::vector<UUID> WorkspaceOrganization::resourceIDs(const VelmarProject& project) {
    auto group = [](const AgentSession& s) {
        // Tested before the terminal flag, so a terminal with a persona sorts with the persona
        // sessions.
        if (s.personaID()) return 0;
        return s.isTerminal() ? 2 : 1;
    };
    // The pointers lead into project.sessions and are used only during this call, which spares
    // copying the sessions.
    std::vector<const AgentSession*> sorted;
    sorted.reserve(project.sessions.size());
    for (const auto& s : project.sessions) sorted.push_back(&s);
    const auto before = [&](const AgentSession* a, const AgentSession* b) {
        const int ga = group(*a), gb = group(*b);
        if (ga != gb) return ga < gb;
        return a->number() < b->number();
    };
    // A project's few sessions sort in place, equal ones kept in order,
    // without the buffer a stable sort takes: the palette asks on every key.
    if (sorted.size() <= 32) {
        // A swap happens only when the later session sorts strictly earlier, which is what keeps
        // ties in their old order.
        for (std::size_t i = 1; i < sorted.size(); ++i)
            for (std::size_t j = i; j > 0 && before(sorted[j], sorted[j - 1]); --j) std::swap(sorted[j], sorted[j - 1]);
    } else {
        std::stable_sort(sorted.begin(), sorted.end(), before);
    }
    std::vector<UUID> ids;
    ids.reserve(sorted.size() + project.personas.size());
    for (const auto* s : sorted) ids.push_back(resourceID(*s));
    for (const auto& p : project.personas) ids.push_back(p.id());
    // An empty stored order turns reconciled into a filter for repeats. A persona in use appears
    // twice in ids, once through its session and once from the persona list; it keeps the earlier
    // place, and unused personas end up last.
    return reconciled({}, ids);
}

std::vector<UUID> WorkspaceOrganization::orderedResourceIDs(const VelmarProject& project) const {
    auto it = resourceOrder.find(project.id());
    // Nothing is saved here, so resources missing from the stored order are appended afresh on
    // each call until reconcile stores them.
    return reconciled(it != resourceOrder.end() ? it->second : std::vector<UUID>{}, resourceIDs(project));
}

std::vector<VelmarProject> WorkspaceOrganization::orderedProjects(const std::vector<VelmarProject>& projects,
                                                                  const std::optional<UUID>& workspaceID) const {
    std::vector<VelmarProject> result;
    for (const auto* p : orderedProjectPointers(projects, workspaceID)) result.push_back(*p);
    return result;
}

// The returned pointers lead into projects, so that vector must outlive them and must not be
// changed in a way that moves its elements.
std::vector<const VelmarProject*> WorkspaceOrganization::orderedProjectPointers(
    const std::vector<VelmarProject>& projects, const std::optional<UUID>& workspaceID) const {
    std::unordered_map<UUID, const VelmarProject*> index;
    index.reserve(projects.size());
    // The first project with a given identifier wins. The identifiers looked up below come from
    // this same vector, so index.at finds each of them.
    for (const auto& p : projects) index.try_emplace(p.id(), &p);

    std::vector<UUID> listed;
    if (workspaceID) {
        // Global is accepted even when workspaces lacks it, since unassigned projects resolve to
        // it. Another unknown workspace gives an empty result.
        if (!hasWorkspace(*workspaceID) && *workspaceID != NamedWorkspace::globalID) return {};
        listed.push_back(*workspaceID);
    } else {
        // Without a requested workspace, projects follow workspace by workspace. A repeated
        // workspace is listed once, or its projects would appear twice. Projects that resolve to
        // Global show up only if workspaces contains it, which reconcile ensures.
        for (const auto& w : workspaces)
            if (!contains(listed, w.id)) listed.push_back(w.id);
    }

    std::vector<const VelmarProject*> result;
    result.reserve(projects.size());
    for (const auto& w : listed) {
        std::vector<UUID> members;
        members.reserve(projects.size());
        for (const auto& p : projects)
            if (this->workspaceID(p.id()) == w) members.push_back(p.id());
        auto stored = projectOrder.find(w);
        for (const auto& id : reconciled(stored != projectOrder.end() ? stored->second : std::vector<UUID>{}, members))
            result.push_back(index.at(id));
    }
    return result;
}

// ---- reconciling ---------------------------------------------------------------

void WorkspaceOrganization::reconcile(const std::vector<VelmarProject>& projects) {
    // 1. Unique workspaces, Global present under its own name.
    std::vector<NamedWorkspace> unique;
    // W collects the surviving workspaces and P, further down, the known projects. W has to be
    // complete, Global included, before the later steps prune by it.
    std::set<UUID> W;
    for (const auto& w : workspaces) {
        if (!W.insert(w.id).second) continue;
        unique.push_back(w.isGlobal() ? NamedWorkspace::global() : w);
    }
    // Global goes to the front only when it was missing; one already in the list keeps its place.
    if (W.insert(NamedWorkspace::globalID).second) unique.insert(unique.begin(), NamedWorkspace::global());
    workspaces = std::move(unique);

    std::set<UUID> P;
    for (const auto& p : projects) P.insert(p.id());

    std::erase_if(hiddenWorkspaceIDs, [&](const UUID& id) { return !W.contains(id); });

    std::erase_if(projectAssignments, [&](const auto& entry) { return !P.contains(entry.first); });
    // From here on each project has an entry naming an existing workspace. This has to precede the
    // project orders below, which group projects by these entries.
    for (const auto& p : projects) {
        auto it = projectAssignments.find(p.id());
        if (it == projectAssignments.end() || !W.contains(it->second))
            projectAssignments.insert_or_assign(p.id(), NamedWorkspace::globalID);
    }

    std::erase_if(projectOrder, [&](const auto& entry) { return !W.contains(entry.first); });
    // Indexing creates an empty order for a workspace that had none, so afterwards each workspace
    // has an order holding its own projects once.
    for (const auto& w : workspaces) {
        std::vector<UUID> members;
        for (const auto& p : projects)
            if (workspaceID(p.id()) == w.id) members.push_back(p.id());
        projectOrder[w.id] = reconciled(projectOrder[w.id], members);
    }

    std::erase_if(resourceOrder, [&](const auto& entry) { return !P.contains(entry.first); });
    std::erase_if(layouts, [&](const auto& entry) { return !P.contains(entry.first); });
    for (const auto& p : projects) {
        const auto resources = resourceIDs(p);
        resourceOrder[p.id()] = reconciled(resourceOrder[p.id()], resources);
        // The layout is cut to the same resources as the order. A project without a layout is not
        // given one.
        auto layout = layouts.find(p.id());
        if (layout != layouts.end()) layout->second.retainResources(std::set<UUID>(resources.begin(), resources.end()));
    }

    if (!W.contains(selectedWorkspaceID)) selectedWorkspaceID = NamedWorkspace::globalID;
}

// ---- workspaces ------------------------------------------------------------------

std::optional<UUID> WorkspaceOrganization::createWorkspace(std::string_view name) {
    auto accepted = validName(name, std::nullopt);
    if (!accepted) return std::nullopt;
    NamedWorkspace workspace(UUID::random(), *accepted);
    // The new workspace goes last and is not selected; the returned identifier lets the caller do
    // that.
    workspaces.push_back(workspace);
    projectOrder[workspace.id] = {};
    return workspace.id;
}

bool WorkspaceOrganization::renameWorkspace(const UUID& id, std::string_view name) {
    // Global keeps its own name; reconcile would restore it in any case.
    if (id == NamedWorkspace::globalID) return false;
    auto it = std::find_if(workspaces.begin(), workspaces.end(), [&](const auto& w) { return w.id == id; });
    if (it == workspaces.end()) return false;
    auto accepted = validName(name, id);
    if (!accepted) return false;
    it->name = *accepted;
    return true;
}

// Projects outlive their workspace and move to Global. They must move before the workspace is
// erased: afterwards workspaceID would already answer Global, assign would see nothing to do, and
// the entries would keep naming the deleted workspace.
void WorkspaceOrganization::deleteWorkspace(const UUID& id) {
    if (id == NamedWorkspace::globalID || !hasWorkspace(id)) return;

    std::vector<UUID> moving;
    if (auto order = projectOrder.find(id); order != projectOrder.end()) {
        // A copy is needed because assign erases from the stored order while the loop below runs.
        // Its sequence is kept when the projects join the end of Global's order.
        moving = order->second;
    } else {
        for (const auto& [project, workspace] : projectAssignments)
            if (workspace == id) moving.push_back(project);
        // Without a stored order, sorting by the printed identifier gives a repeatable sequence.
        std::sort(moving.begin(), moving.end(),
                  [](const UUID& a, const UUID& b) { return a.uuidString() < b.uuidString(); });
    }
    for (const auto& project : moving) assign(project, NamedWorkspace::globalID);

    // Catches projects assigned here that the stored order did not list. Those moved by the first
    // pass now name Global and are not collected again.
    std::vector<UUID> remaining;
    for (const auto& [project, workspace] : projectAssignments)
        if (workspace == id) remaining.push_back(project);
    for (const auto& project : remaining) assign(project, NamedWorkspace::globalID);

    std::erase_if(workspaces, [&](const auto& w) { return w.id == id; });
    projectOrder.erase(id);
    hiddenWorkspaceIDs.erase(id);
    if (selectedWorkspaceID == id) selectedWorkspaceID = NamedWorkspace::globalID;
}

void WorkspaceOrganization::assign(const UUID& projectID, const UUID& target) {
    auto entry = projectAssignments.find(projectID);
    // A project already in the target is left alone, so it keeps its place in the order instead of
    // jumping to the end.
    if (entry == projectAssignments.end() || !hasWorkspace(target) || workspaceID(projectID) == target) return;
    // Clearing the project from all orders, not just that of its old workspace, ensures that it
    // ends up listed in the target's order alone.
    for (auto& [workspace, order] : projectOrder) std::erase(order, projectID);
    entry->second = target;
    projectOrder[target].push_back(projectID);
}

void WorkspaceOrganization::moveWorkspace(const UUID& id, const std::optional<UUID>& before) {
    std::vector<UUID> ids;
    for (const auto& w : workspaces) ids.push_back(w.id);
    if (!move(id, before, ids)) return;
    // The identifiers were taken from workspaces, so each search succeeds. They should be unique,
    // as reconcile leaves them, because move erases every copy and puts back one.
    std::vector<NamedWorkspace> rebuilt;
    for (const auto& wid : ids)
        rebuilt.push_back(*std::find_if(workspaces.begin(), workspaces.end(), [&](const auto& w) { return w.id == wid; }));
    workspaces = std::move(rebuilt);
}

// Changes workspace and position in one call. The checks come before assign, so a refused move
// changes nothing. Without workspace the project stays where it is filed, and without before it
// goes to the end.
void WorkspaceOrganization::moveProject(const UUID& id, const std::optional<UUID>& before,
                                        const std::optional<UUID>& workspace) {
    if (!projectAssignments.contains(id)) return;
    const UUID target = workspace.value_or(workspaceID(id));
    if (!hasWorkspace(target) || (before && *before == id)) return;
    // The second test is needed because workspaceID answers Global for an unknown project too,
    // which would pass the first test when Global is the target.
    if (before && (workspaceID(*before) != target || !projectAssignments.contains(*before))) return;
    // assign must run first, since move only shifts an entry already in the list. Dropping C
    // before B into [A, B] gives [A, B, C] and then [A, C, B].
    assign(id, target);
    move(id, before, projectOrder[target]);
}

// ---- resources -------------------------------------------------------------------

void WorkspaceOrganization::moveResource(const UUID& projectID, const UUID& id, const std::optional<UUID>& before) {
    // Works on the stored order only, so a resource that reconcile has not yet stored cannot be
    // moved or used as before.
    auto order = resourceOrder.find(projectID);
    if (order == resourceOrder.end()) return;
    move(id, before, order->second);
}

void WorkspaceOrganization::swapResources(const UUID& projectID, const UUID& first, const UUID& second) {
    if (first == second) return;
    auto order = resourceOrder.find(projectID);
    if (order == resourceOrder.end()) return;
    auto& list = order->second;
    auto a = std::find(list.begin(), list.end(), first);
    auto b = std::find(list.begin(), list.end(), second);
    if (a == list.end() || b == list.end()) return;
    std::iter_swap(a, b);

    auto layout = layouts.find(projectID);
    if (layout == layouts.end()) return;
    // Weights belong to resources, so they are exchanged too and each place keeps its size. If A
    // with weight 2 and B with weight 1 swap, B comes first and takes 2. Both are read before
    // either is written, or the second write would use a value already replaced.
    const auto firstWeights = layout->second.weights(first);
    const auto secondWeights = layout->second.weights(second);
    layout->second.setWeights(ProjectPaneLayout::Weights(secondWeights.horizontal, secondWeights.vertical), first);
    layout->second.setWeights(ProjectPaneLayout::Weights(firstWeights.horizontal, firstWeights.vertical), second);
}

// ---- JSON --------------------------------------------------------------------------

JSON WorkspaceOrganization::toJSON() const {
    return ObjectWriter()
        .set("workspaces", workspaces)
        .set("projectAssignments", projectAssignments)
        .set("projectOrder", projectOrder)
        .set("resourceOrder", resourceOrder)
        .set("layouts", layouts)
        .set("overviewMode", overviewMode)
        .set("selectedWorkspaceID", selectedWorkspaceID)
        .set("hiddenWorkspaceIDs", hiddenWorkspaceIDs)
        .json();
}

// JSON has no number for infinity or NaN, so such a pane weight gives an error naming the project.
// toJSON does not make this check itself.
std::expected<JSON, EncodingError> WorkspaceOrganization::encodedJSON() const {
    for (const auto& [project, layout] : layouts)
        if (!layout.hasFiniteWeights())
            return std::unexpected(EncodingError{"WorkspaceOrganization: pane weight of project " +
                                                 project.uuidString() + " is not a finite number"});
    return toJSON();
}

// Each field falls back to the value of a default-constructed object. The maps are not compared
// with one another or with the projects here; reconcile does that.
std::expected<WorkspaceOrganization, DecodingError> WorkspaceOrganization::fromJSON(const JSON& json) {
    return decodeRecord<WorkspaceOrganization>(json, "WorkspaceOrganization", [](const ObjectReader& r) {
        WorkspaceOrganization o;
        o.workspaces = r.value("workspaces", o.workspaces);
        o.projectAssignments = r.value("projectAssignments", o.projectAssignments);
        o.projectOrder = r.value("projectOrder", o.projectOrder);
        o.resourceOrder = r.value("resourceOrder", o.resourceOrder);
        o.layouts = r.value("layouts", o.layouts);
        o.overviewMode = r.value("overviewMode", o.overviewMode);
        o.selectedWorkspaceID = r.value("selectedWorkspaceID", o.selectedWorkspaceID);
        o.hiddenWorkspaceIDs = r.value("hiddenWorkspaceIDs", o.hiddenWorkspaceIDs);
        return o;
    });
}

}  // namespace VelmarCore
