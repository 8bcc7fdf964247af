/*
 * Keeps the current organization in memory and passes changes on to observers and the store. An
 * edit works on a copy of value_, and commit() swaps that copy in, schedules a delayed save and
 * calls onChange. load() has to succeed before edits made through change() take effect. Each save
 * carries a snapshot together with the revision number it was taken at, so a result that arrives
 * late can be compared with the present state. Store calls go to the background runner, and their
 * results are applied to the model afterwards.
 */
#include "Velmarix/Organization/ProjectOrganizationModel.h"

#include <algorithm>
#include <expected>

namespace Velmarix {

namespace {
constexpr std::string_view loadError = "organization.load_error";
constexpr std::string_view saveError = "organization.save_error";
constexpr std::string_view invalidName = "organization.invalid_name";
}  // namespace

// Uses new because the constructor is private and std::make_shared could not reach it. The model
// must be owned by a shared_ptr, since load(), scheduleSave() and flush() rely on
// weak_from_this().
std::shared_ptr<ProjectOrganizationModel> ProjectOrganizationModel::make(
    std::shared_ptr<VelmarProjects::OrganizationStore> store, VelmarPlatform::Executor& main, BackgroundRunner background) {
    return std::shared_ptr<ProjectOrganizationModel>(
        new ProjectOrganizationModel(std::move(store), main, std::move(background)));
}

ProjectOrganizationModel::ProjectOrganizationModel(std::shared_ptr<VelmarProjects::OrganizationStore> store,
                                                   VelmarPlatform::Executor& main, BackgroundRunner background)
    : store_(std::move(store)), main_(main), background_(std::move(background)) {}

std::vector<VelmarCore::NamedWorkspace> ProjectOrganizationModel::visibleWorkspaces() const {
    std::vector<VelmarCore::NamedWorkspace> out;
    for (const auto& w : value_.workspaces)
        if (!value_.hiddenWorkspaceIDs.contains(w.id)) out.push_back(w);
    return out;
}

bool ProjectOrganizationModel::anyWorkspaceVisible() const { return !visibleWorkspaces().empty(); }

// There is one slot for errors, so a newer failure replaces an older key of another kind.
void ProjectOrganizationModel::setErrorKey(std::optional<std::string> key) {
    if (key == errorKey_) return;
    errorKey_ = std::move(key);
    changed.emit("errorKey");
}

// Clears the key only if it is the one named, so a successful save does not wipe out a load error.
void ProjectOrganizationModel::clearErrorKey(std::string_view key) {
    if (errorKey_ && *errorKey_ == key) setErrorKey(std::nullopt);
}

void ProjectOrganizationModel::setValue(WorkspaceOrganization value) {
    if (value == value_) return;
    value_ = std::move(value);
    changed.emit("value");
}

void ProjectOrganizationModel::raiseRevision() {
    ++revision_;  // wraps
    changed.emit("revision");
}

// Zero means no timer is waiting. A write whose timer has already fired is out of reach here,
// because the timer sets saveTask_ to zero before it starts the write.
void ProjectOrganizationModel::cancelSave() {
    if (saveTask_ == 0) return;
    main_.cancel(std::exchange(saveTask_, 0));
    changed.emit("saveTask");
}

// Each call replaces the waiting timer, so quick changes end in one write: with changes at 0 s and
// 0.1 s, the first timer is cancelled and the write starts at about 0.3 s with the second
// snapshot.
void ProjectOrganizationModel::scheduleSave() {
    raiseRevision();
    const auto snapshot = value_;
    const auto number = revision_;
    cancelSave();
    std::weak_ptr<ProjectOrganizationModel> weak = weak_from_this();
    saveTask_ = main_.postAfter(saveDelay, [weak, snapshot, number] {
        // The timer holds the model weakly, so a waiting save does not keep it alive; once the
        // model is gone, the timer writes nothing. flush() writes without this delay.
        auto self = weak.lock();
        if (!self) return;
        // From here on the write completes even when a newer change comes.
        self->saveTask_ = 0;
        self->changed.emit("saveTask");
        // The background work gets its own shared_ptr to the store and its own snapshot, so it
        // never touches the model's fields.
        auto store = self->store_;
        awaitOnMain<ProjectOrganizationModel, bool>(
            self->background_, self->main_, weak, [store, snapshot, number] { return store->save(snapshot, number).has_value(); },
            [number](ProjectOrganizationModel& model, bool saved) {
                // A failure is shown whatever its revision, but a success clears the error only
                // while it is the newest. If write 5 succeeds when revision_ is already 6, the key
                // stays until a later save succeeds.
                if (!saved) model.setErrorKey(std::string(saveError));
                else if (model.revision_ == number) model.clearErrorKey(saveError);
            });
    });
    changed.emit("saveTask");
}

// The order matters: scheduleSave() takes its snapshot from value_, so the new value must be in
// place first, and onChange runs last so that it sees both the value and the waiting save.
void ProjectOrganizationModel::commit(WorkspaceOrganization organization) {
    if (organization == value_) return;
    setValue(std::move(organization));
    scheduleSave();
    if (onChange) onChange();
}

// Edits before a successful load are dropped without an error key. An edit that leaves the copy
// equal ends in commit() with no signal and no save.
template <typename Change>
void ProjectOrganizationModel::change(Change&& apply) {
    if (!loaded_) return;
    auto copy = value_;
    apply(copy);
    commit(std::move(copy));
}

void ProjectOrganizationModel::load(const std::vector<VelmarCore::VelmarProject>& projects, std::function<void()> done) {
    if (loaded_) {
        reconcile(projects);
        if (done) done();
        return;
    }
    // A call during a running read starts no second one: done runs at once, before the read has
    // finished, and this project list is not used.
    if (loading_) {
        if (done) done();
        return;
    }
    loading_ = true;
    auto store = store_;
    using Loaded = std::expected<WorkspaceOrganization, VelmarCore::JSONFileError>;
    awaitOnMain<ProjectOrganizationModel, Loaded>(
        background_, main_, weak_from_this(), [store] { return store->load(); },
        [projects, done = std::move(done)](ProjectOrganizationModel& model, Loaded read) {
            model.loading_ = false;
            if (!model.loaded_) {
                // After a failed read loaded_ stays false and loading_ is already reset, so the
                // next load() tries the store again.
                if (!read) {
                    model.setErrorKey(std::string(loadError));
                } else {
                    // Reconciling comes before setValue(), so observers never see the raw stored
                    // state. "value" is emitted before "loaded", so a listener to "loaded" finds
                    // the value filled in.
                    read->reconcile(projects);
                    model.setValue(std::move(*read));
                    model.loaded_ = true;
                    model.changed.emit("loaded");
                    model.clearErrorKey(loadError);
                    model.scheduleSave();
                }
            }
            if (done) done();
        });
}

// Repeats the steps of commit() apart from onChange, which stays silent for this kind of update.
void ProjectOrganizationModel::reconcile(const std::vector<VelmarCore::VelmarProject>& projects) {
    if (!loaded_) return;
    auto copy = value_;
    copy.reconcile(projects);
    if (copy == value_) return;
    setValue(std::move(copy));
    scheduleSave();
}

// Before a load there is nothing to write, and done receives true.
void ProjectOrganizationModel::flush(std::function<void(bool)> done) {
    if (!loaded_) {
        if (done) done(true);
        return;
    }
    // Drops the waiting timer, since this write already covers its snapshot. The raised revision
    // then keeps an older write that finishes late from clearing an error set by this one.
    cancelSave();
    raiseRevision();
    auto store = store_;
    auto snapshot = value_;
    auto number = revision_;
    awaitOnMain<ProjectOrganizationModel, bool>(
        background_, main_, weak_from_this(), [store, snapshot, number] { return store->save(snapshot, number).has_value(); },
        [done = std::move(done)](ProjectOrganizationModel& model, bool saved) {
            if (saved) model.clearErrorKey(saveError);
            else model.setErrorKey(std::string(saveError));
            if (done) done(saved);
        });
}

void ProjectOrganizationModel::toggleWorkspaceVisibility(const UUID& id) {
    // Unknown ids are turned away here; otherwise the toggle below would add them to the hidden
    // set.
    const bool exists = std::any_of(value_.workspaces.begin(), value_.workspaces.end(), [&](const auto& w) { return w.id == id; });
    if (!exists) return;
    change([&](WorkspaceOrganization& o) {
        // erase() returns 0 if the id was not hidden, and then it is inserted.
        if (!o.hiddenWorkspaceIDs.erase(id)) o.hiddenWorkspaceIDs.insert(id);
    });
}

void ProjectOrganizationModel::setAllWorkspacesVisible(bool visible) {
    change([&](WorkspaceOrganization& o) {
        o.hiddenWorkspaceIDs.clear();
        if (!visible)
            for (const auto& w : o.workspaces) o.hiddenWorkspaceIDs.insert(w.id);
    });
}

void ProjectOrganizationModel::setLayout(const VelmarCore::ProjectPaneLayout& layout, const UUID& projectID) {
    change([&](WorkspaceOrganization& o) { o.layouts.insert_or_assign(projectID, layout); });
}

// Does not use change(), because the caller needs the new id or the refusal. Creating, selecting
// and switching the overview happen on one copy, so they cause one "value" signal and one save. On
// refusal the copy is discarded.
std::optional<VelmarCore::UUID> ProjectOrganizationModel::createWorkspace(std::string_view name) {
    if (!loaded_) return std::nullopt;
    auto copy = value_;
    auto id = copy.createWorkspace(name);
    if (!id) {
        setErrorKey(std::string(invalidName));
        return std::nullopt;
    }
    clearErrorKey(invalidName);
    copy.selectedWorkspaceID = *id;
    copy.overviewMode = VelmarCore::WorkspaceOverviewMode::workspaces;
    commit(std::move(copy));
    return id;
}

bool ProjectOrganizationModel::renameWorkspace(const UUID& id, std::string_view name) {
    if (!loaded_) return false;
    auto copy = value_;
    if (!copy.renameWorkspace(id, name)) {
        setErrorKey(std::string(invalidName));
        return false;
    }
    clearErrorKey(invalidName);
    commit(std::move(copy));
    // True means the copy accepted the name, even if commit() then found nothing different.
    return true;
}

// Only the sign of offset counts, so a move is always one step. In A, B, C, D, moving B forward
// gives i = 1 and before = D, hence A, C, B, D. Moving C forward gives i + 2 = 4, past the last
// index, so before is none. A at the front cannot go back, nor D forward.
bool ProjectOrganizationModel::neighbour(const std::vector<UUID>& sequence, const UUID& id, int offset,
                                         std::optional<UUID>& before) {
    const auto it = std::find(sequence.begin(), sequence.end(), id);
    if (it == sequence.end() || offset == 0) return false;
    const auto i = static_cast<std::ptrdiff_t>(it - sequence.begin());
    const auto size = static_cast<std::ptrdiff_t>(sequence.size());
    const auto target = offset < 0 ? i - 1 : i + 1;
    if (target < 0 || target >= size) return false;
    if (offset < 0) before = sequence[static_cast<std::size_t>(i - 1)];
    else before = i + 2 < size ? std::optional<UUID>(sequence[static_cast<std::size_t>(i + 2)]) : std::nullopt;
    return true;
}

void ProjectOrganizationModel::moveWorkspace(const UUID& id, int offset) {
    std::vector<UUID> ids;
    for (const auto& w : value_.workspaces) ids.push_back(w.id);
    std::optional<UUID> before;
    if (!neighbour(ids, id, offset, before)) return;
    change([&](WorkspaceOrganization& o) { o.moveWorkspace(id, before); });
}

void ProjectOrganizationModel::moveProject(const UUID& id, int offset) {
    const auto workspace = value_.workspaceID(id);
    const auto it = value_.projectOrder.find(workspace);
    // A workspace with no stored order yields an empty sequence, in which neighbour() finds
    // nothing, so the call ends without a change.
    const auto sequence = it == value_.projectOrder.end() ? std::vector<UUID>{} : it->second;
    std::optional<UUID> before;
    if (!neighbour(sequence, id, offset, before)) return;
    change([&](WorkspaceOrganization& o) { o.moveProject(id, before, std::nullopt); });
}

void ProjectOrganizationModel::moveResource(const UUID& projectID, const UUID& id, int offset) {
    const auto it = value_.resourceOrder.find(projectID);
    const auto sequence = it == value_.resourceOrder.end() ? std::vector<UUID>{} : it->second;
    std::optional<UUID> before;
    if (!neighbour(sequence, id, offset, before)) return;
    change([&](WorkspaceOrganization& o) { o.moveResource(projectID, id, before); });
}

void ProjectOrganizationModel::assign(const UUID& projectID, const UUID& workspaceID) {
    change([&](WorkspaceOrganization& o) { o.assign(projectID, workspaceID); });
}

void ProjectOrganizationModel::moveProject(const UUID& id, const std::optional<UUID>& before,
                                           const std::optional<UUID>& workspaceID) {
    change([&](WorkspaceOrganization& o) { o.moveProject(id, before, workspaceID); });
}

void ProjectOrganizationModel::moveResource(const UUID& projectID, const UUID& id, const std::optional<UUID>& before) {
    change([&](WorkspaceOrganization& o) { o.moveResource(projectID, id, before); });
}

// The ids are passed on unchecked; whether anything is announced or saved depends on the copy
// differing afterwards.
void ProjectOrganizationModel::swapResources(const UUID& projectID, const UUID& first, const UUID& second) {
    change([&](WorkspaceOrganization& o) { o.swapResources(projectID, first, second); });
}

void ProjectOrganizationModel::moveWorkspace(const UUID& id, const std::optional<UUID>& before) {
    change([&](WorkspaceOrganization& o) { o.moveWorkspace(id, before); });
}

void ProjectOrganizationModel::deleteWorkspace(const UUID& id) {
    change([&](WorkspaceOrganization& o) { o.deleteWorkspace(id); });
}

// Setting the mode already in force leaves the copy equal, so no save is scheduled.
void ProjectOrganizationModel::setOverviewMode(VelmarCore::WorkspaceOverviewMode mode) {
    change([&](WorkspaceOrganization& o) { o.overviewMode = mode; });
}

}  // namespace Velmarix
