/*
 * Lists a repository's branches and switches between them, with a check for live sessions in front
 * of each switch. `load` renews the generation and fills the snapshot that the picker and `target`
 * read. `requestSwitch` freezes the choice in a draft, queries the sessions, then either calls
 * `perform` or stores the draft as pending for `confirmSwitch`, which queries again. The callbacks
 * of both queries, and the one that takes the switch result, test the draft with `valid` before
 * they change the snapshot, the selection or the messages.
 */
#include "Velmarix/Git/ProjectBranchModel.h"

#include <algorithm>
#include <filesystem>

namespace Velmarix {

using VelmarRuntime::GitBranchChoice;
using VelmarRuntime::GitBranchFailure;
using VelmarRuntime::GitBranchSnapshot;
using Kind = GitBranchFailure::Kind;

namespace {

// Cuts by UTF-8 code points, not bytes, so a multi-byte character is never split. With "éa" and a
// count of 1, the lead byte and its continuation byte are both taken and the result is the two
// bytes of "é".
std::string firstCharacters(const std::string& text, std::size_t count) {
    std::size_t i = 0, n = 0;
    while (i < text.size() && n < count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++n;
    }
    return text.substr(0, i);
}

}  // namespace

// `self_` holds the address of this object, and background work gets only a weak pointer to it.
// Copying is deleted in the class, so that address stays right for the model's whole life.
ProjectBranchModel::ProjectBranchModel(Dependencies dependencies)
    : deps_(std::move(dependencies)), self_(std::make_shared<ProjectBranchModel*>(this)) {
    if (!deps_.git) deps_.git = std::make_shared<VelmarRuntime::ProjectGitBranches>();
}

ProjectBranchModel::~ProjectBranchModel() = default;

// Works on the text alone: links are not resolved and the path need not exist. "/a/./b/../c/"
// becomes "/a/c", while "/" keeps its slash because the loop stops at one character. Roots are
// compared as strings, so both sides must pass through here.
std::optional<std::string> ProjectBranchModel::normalized(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::filesystem::path p(path);
    if (p.is_relative()) {
        std::error_code ec;
        // The error code overload does not throw; if the working directory can't be read it yields
        // an empty path, and the result stays relative.
        p = std::filesystem::current_path(ec) / p;
    }
    auto text = p.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

// Empty when there is no snapshot or it names no current branch. An empty selection then equals
// it, which keeps `canSwitch` false.
std::string ProjectBranchModel::currentID() const {
    if (!snapshot_ || !snapshot_->currentBranch) return {};
    return "refs/heads/" + *snapshot_->currentBranch;
}

// The pointer leads into `snapshot_` and dies when that is assigned, so whoever needs the choice
// for longer must copy it, as `requestSwitch` does.
const GitBranchChoice* ProjectBranchModel::target() const {
    if (!snapshot_) return nullptr;
    for (const auto& b : snapshot_->branches)
        if (b.id == selectedBranchID_) return &b;
    return nullptr;
}

bool ProjectBranchModel::canSwitch() const {
    return !busy() && !pending_ && target() && selectedBranchID_ != currentID();
}

// Does not go through `assign`, which needs an equality that `PendingBranchSwitch` does not
// declare.
void ProjectBranchModel::setPending(std::optional<PendingBranchSwitch> pending) {
    pending_ = std::move(pending);
    changed.emit("pending");
}

void ProjectBranchModel::clearMessages() {
    assign(errorKey_, std::optional<std::string>(), "errorKey");
    assign(errorDetail_, std::optional<std::string>(), "errorDetail");
    assign(switchedBranch_, std::optional<std::string>(), "switchedBranch");
}

// For the model's own moves of the selection. Unlike the picker's write it leaves the intent, the
// pending switch and the messages alone, so an error set just before stays visible.
void ProjectBranchModel::select(const std::string& id) {
    assign(selectedBranchID_, id, "selectedBranchID");
}

void ProjectBranchModel::setSelectedBranchID(const std::string& id) {
    if (id == selectedBranchID_) return;
    assign(selectedBranchID_, id, "selectedBranchID");
    // A new intent makes `valid` refuse any draft taken for the earlier choice. Choosing the same
    // branch again returned above, so it does not drop a pending switch.
    intent_ = VelmarCore::UUID::random();
    setPending(std::nullopt);
    // Must be reset here: the callback of a session query still in flight finds its draft invalid
    // and returns without touching the flag.
    assign(checking_, false, "checking");
    clearMessages();
}

void ProjectBranchModel::failure(const GitBranchFailure& error) {
    // The old detail goes first and the new one comes after the key, so a listener told of
    // "errorKey" can't pair the new key with the previous failure's detail.
    assign(errorDetail_, std::optional<std::string>(), "errorDetail");
    std::string key = "git.branch.error.query_failed";
    std::optional<std::string> detail;
    switch (error.kind) {
        case Kind::switchRejected:
            key = "git.branch.error.switch_failed";
            detail = firstCharacters(error.detail, 4000);
            break;
        case Kind::queryFailed:
        case Kind::cancelled: detail = firstCharacters(error.detail, 4000); break;
        case Kind::notRepository: key = "git.branch.error.not_repository"; break;
        case Kind::invalidTarget: key = "git.branch.error.invalid_target"; break;
        case Kind::localBranchExists: key = "git.branch.error.local_exists"; break;
    }
    assign(errorKey_, std::optional<std::string>(key), "errorKey");
    assign(errorDetail_, detail, "errorDetail");
}

void ProjectBranchModel::load(const std::string& root, std::function<void()> done) {
    // A load would renew the generation and so make the running switch's result invalid. The
    // request is ignored, though `done` still runs.
    if (switching_) {
        if (done) done();
        return;
    }
    generation_ = VelmarCore::UUID::random();
    intent_ = VelmarCore::UUID::random();
    const auto token = generation_;
    root_ = normalized(root);
    // With no snapshot `target` finds nothing, so the old list can't be used for a switch while
    // the new one is read.
    assign(snapshot_, std::optional<GitBranchSnapshot>(), "snapshot");
    select("");
    setPending(std::nullopt);
    assign(checking_, false, "checking");
    clearMessages();
    assign(loading_, true, "loading");
    if (!root_ || !deps_.main) {
        if (!root_) failure(GitBranchFailure::of(Kind::notRepository));
        if (generation_ == token && !root_) assign(loading_, false, "loading");
        if (done) done();
        return;
    }
    using Result = std::expected<std::optional<GitBranchSnapshot>, GitBranchFailure>;
    auto git = deps_.git;
    awaitOnMain<ProjectBranchModel*, Result>(
        deps_.background, *deps_.main, std::weak_ptr<ProjectBranchModel*>(self_),
        [git, path = *root_] { return git->snapshot(path); },
        [token, done](ProjectBranchModel* self, Result result) {
            // A superseded load leaves `loading_` alone, because the flag now belongs to the newer
            // load. Its own `done` is called all the same.
            if (self->generation_ == token) {
                if (result) {
                    self->assign(self->snapshot_, *result, "snapshot");
                    self->select(self->currentID());
                } else if (!result.error().cancelled()) {
                    self->failure(result.error());
                }
                self->assign(self->loading_, false, "loading");
            }
            if (done) done();
        });
}

// Hands `then` three distinct answers: a set of live names, an empty set when none are live, and
// no value when there is no session manager or its query failed. Callers must not treat the last
// two alike.
void ProjectBranchModel::querySessions(
    const VelmarCore::VelmarProject& project,
    std::function<void(ProjectBranchModel&, std::optional<std::set<std::string>>)> then) {
    auto sessions = deps_.sessions;
    using Live = std::optional<std::set<std::string>>;
    awaitOnMain<ProjectBranchModel*, Live>(
        deps_.background, *deps_.main, std::weak_ptr<ProjectBranchModel*>(self_),
        [sessions, project]() -> Live {
            if (!sessions) return std::nullopt;
            auto live = sessions->active(project);
            if (!live) return std::nullopt;
            return *live;
        },
        [then = std::move(then)](ProjectBranchModel* self, Live live) { then(*self, std::move(live)); });
}

// `done(false)` does not have to mean failure: it is also the answer when the switch now waits in
// `pending_` for confirmation. A call made while busy or pending returns before the messages are
// cleared, so they stay.
void ProjectBranchModel::requestSwitch(const VelmarCore::VelmarProject& project, Done done) {
    auto answer = [&done](bool value) {
        if (done) done(value);
    };
    if (busy() || pending_) return answer(false);
    clearMessages();
    const auto projectRoot = normalized(project.rootPath());
    if (!root_ || !projectRoot || *projectRoot != *root_) {
        assign(errorKey_, std::optional<std::string>("git.branch.error.stale_request"), "errorKey");
        assign(errorDetail_, std::optional<std::string>(), "errorDetail");
        return answer(false);
    }
    const auto* chosen = target();
    if (!chosen || selectedBranchID_ == currentID()) {
        failure(GitBranchFailure::of(Kind::invalidTarget));
        return answer(false);
    }
    if (!deps_.main) return answer(false);
    PendingBranchSwitch draft{VelmarCore::UUID::random(), *chosen, {}, false, project.id(), *root_, generation_,
                              intent_, {}};
    assign(checking_, true, "checking");
    querySessions(project, [draft, project, done](ProjectBranchModel& self, std::optional<std::set<std::string>> live) {
        auto answer = [&done](bool value) {
            if (done) done(value);
        };
        // Whatever renewed the intent or generation has already reset `checking_`, and a newer
        // check may have set it again, so it is left alone here.
        if (!self.valid(draft, project)) return answer(false);
        self.assign(self.checking_, false, "checking");
        // Only a known, empty set skips the confirmation; an unreadable state becomes a warning
        // with `statusUnknown` set.
        if (live && live->empty()) return self.perform(draft, project, done);
        self.setPending(self.warning(draft, project, live.value_or(std::set<std::string>{}), !live));
        answer(false);
    });
}

void ProjectBranchModel::confirmSwitch(const VelmarCore::VelmarProject& project, Done done) {
    auto answer = [&done](bool value) {
        if (done) done(value);
    };
    if (busy() || !pending_) return answer(false);
    // A copy, since `pending_` is cleared or replaced before the last use of `p`.
    const PendingBranchSwitch p = *pending_;
    if (!valid(p, project)) {
        setPending(std::nullopt);
        assign(errorKey_, std::optional<std::string>("git.branch.error.stale_request"), "errorKey");
        assign(errorDetail_, std::optional<std::string>(), "errorDetail");
        return answer(false);
    }
    if (!deps_.main) return answer(false);
    assign(checking_, true, "checking");
    querySessions(project, [p, project, done](ProjectBranchModel& self, std::optional<std::set<std::string>> live) {
        auto answer = [&done](bool value) {
            if (done) done(value);
        };
        if (!self.valid(p, project)) return answer(false);
        self.assign(self.checking_, false, "checking");
        // The user agreed to the names they were shown. After a warning for {a, b}, a live set of
        // {a} goes ahead, but {a, c} warns again because c is new. If the state turned unreadable,
        // a fresh warning says so. Agreeing to an unknown state covers whatever the second query
        // finds.
        if (!p.statusUnknown) {
            const bool newcomer =
                !live || std::any_of(live->begin(), live->end(), [&](const std::string& n) { return !p.liveNames.contains(n); });
            if (newcomer) {
                self.setPending(self.warning(p, project, live.value_or(std::set<std::string>{}), !live));
                return answer(false);
            }
        }
        self.setPending(std::nullopt);
        self.perform(p, project, done);
    });
}

// Once git is running there is nothing left to cancel here. Before that, the new intent makes a
// session query in flight end without effect.
void ProjectBranchModel::cancelSwitch() {
    if (switching_) return;
    intent_ = VelmarCore::UUID::random();
    setPending(std::nullopt);
    assign(checking_, false, "checking");
}

// True only while the load, the user's intent, the project, the root and the selected branch are
// all those of the draft. The branch is compared in full, not just by id. `pending_` is not
// consulted, so `confirmSwitch` may clear it before `perform`.
bool ProjectBranchModel::valid(const PendingBranchSwitch& p, const VelmarCore::VelmarProject& project) const {
    const auto projectRoot = normalized(project.rootPath());
    const auto* chosen = target();
    return generation_ == p.generation && intent_ == p.intent && project.id() == p.projectID && root_ &&
           *root_ == p.root && projectRoot && *projectRoot == p.root && selectedBranchID_ == p.target.id && chosen &&
           *chosen == p.target;
}

// Copies the draft's generation, intent, target and root, so the warning passes `valid` as the
// draft did. `liveNames` keeps the raw tmux names for the later comparison; `resourceNames` is for
// display and falls back to the tmux name when no session of the project matches.
PendingBranchSwitch ProjectBranchModel::warning(const PendingBranchSwitch& p, const VelmarCore::VelmarProject& project,
                                                const std::set<std::string>& live, bool unknown) const {
    PendingBranchSwitch w = p;
    w.id = VelmarCore::UUID::random();
    w.statusUnknown = unknown;
    w.liveNames = live;
    w.resourceNames.clear();
    for (const auto& name : live) {
        const auto& sessions = project.sessions;
        const auto it = std::find_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s.tmuxName() == name; });
        w.resourceNames.push_back(it == sessions.end() ? name : project.agentName(*it));
    }
    std::sort(w.resourceNames.begin(), w.resourceNames.end());
    return w;
}

void ProjectBranchModel::perform(PendingBranchSwitch p, VelmarCore::VelmarProject project, Done done) {
    auto answer = [&done](bool value) {
        if (done) done(value);
    };
    if (mutation_) return answer(false);
    if (!valid(p, project)) return answer(false);
    const auto token = VelmarCore::UUID::random();
    mutation_ = token;
    assign(switching_, true, "switching");
    using Result = std::expected<GitBranchSnapshot, GitBranchFailure>;
    auto git = deps_.git;
    awaitOnMain<ProjectBranchModel*, Result>(
        deps_.background, *deps_.main, std::weak_ptr<ProjectBranchModel*>(self_),
        [git, root = p.root, target = p.target] { return git->switchBranch(root, target); },
        [p, project, token, done](ProjectBranchModel* self, Result result) {
            // The flag falls before `done` runs, so a `load` called from `done` is not turned away
            // by `switching_`.
            auto finish = [self, token, done](bool value) {
                if (self->mutation_ == token) {
                    self->mutation_.reset();
                    self->assign(self->switching_, false, "switching");
                }
                if (done) done(value);
            };
            if (result) {
                if (!self->valid(p, project)) return finish(false);
                // The snapshot must be replaced before the selection moves, because `currentID`
                // reads the branch from it.
                self->assign(self->snapshot_, std::optional<GitBranchSnapshot>(*result), "snapshot");
                self->select(self->currentID());
                self->assign(self->switchedBranch_, result->currentBranch, "switchedBranch");
                self->assign(self->errorKey_, std::optional<std::string>(), "errorKey");
                self->assign(self->errorDetail_, std::optional<std::string>(), "errorDetail");
                return finish(true);
            }
            if (!self->valid(p, project) || result.error().cancelled()) return finish(false);
            self->failure(result.error());
            // Show the branch the working copy is really on.
            using Snapshot = std::expected<std::optional<GitBranchSnapshot>, GitBranchFailure>;
            auto git = self->deps_.git;
            // `switching_` stays true through this second read, since `finish` is called only in
            // its callback. If the read fails, the earlier snapshot and the error remain.
            awaitOnMain<ProjectBranchModel*, Snapshot>(
                self->deps_.background, *self->deps_.main, std::weak_ptr<ProjectBranchModel*>(self->self_),
                [git, root = p.root] { return git->snapshot(root); },
                [p, project, finish](ProjectBranchModel* self, Snapshot snap) {
                    if (snap && self->valid(p, project)) {
                        self->assign(self->snapshot_, *snap, "snapshot");
                        self->select(self->currentID());
                    }
                    finish(false);
                });
        });
}

}  // namespace Velmarix
