#pragma once
// The branch picker and switcher of one project's working copy. A switch
// first asks which of the project's tmux sessions are live; while any are
// (or when that cannot be read), it waits as a pending switch for the
// user's confirmation. Main thread only; every wait runs in the background,
// and a load generation, the user's intent and the running switch's token
// drop every result that arrives after the user or the view moved on.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarRuntime/ProjectGitBranches.h"
#include "VelmarRuntime/ProjectSessionManaging.h"
#include "Velmarix/Kit/ModelWork.h"

namespace Velmarix {

struct PendingBranchSwitch {
    VelmarCore::UUID id;
    VelmarRuntime::GitBranchChoice target;
    std::vector<std::string> resourceNames;  // sorted
    bool statusUnknown = false;
    VelmarCore::UUID projectID;
    std::string root;
    VelmarCore::UUID generation;
    VelmarCore::UUID intent;
    std::set<std::string> liveNames;
};

class ProjectBranchModel {
public:
    using Done = std::function<void(bool switched)>;

    struct Dependencies {
        VelmarPlatform::Executor* main = nullptr;
        BackgroundRunner background;  // default: a thread per wait
        std::shared_ptr<VelmarRuntime::GitBranchManaging> git;  // default: ProjectGitBranches
        std::shared_ptr<VelmarRuntime::ProjectSessionManaging> sessions;
    };

    // Named after the member that changed; "pending" on every write.
    VelmarPlatform::Signal<std::string_view> changed;

    explicit ProjectBranchModel(Dependencies dependencies);
    ~ProjectBranchModel();
    ProjectBranchModel(const ProjectBranchModel&) = delete;
    ProjectBranchModel& operator=(const ProjectBranchModel&) = delete;

    const std::optional<VelmarRuntime::GitBranchSnapshot>& snapshot() const { return snapshot_; }
    const std::string& selectedBranchID() const { return selectedBranchID_; }
    bool loading() const { return loading_; }
    bool checking() const { return checking_; }
    bool switching() const { return switching_; }
    bool busy() const { return loading_ || checking_ || switching_; }
    bool canSwitch() const;
    const std::optional<std::string>& errorKey() const { return errorKey_; }
    const std::optional<std::string>& errorDetail() const { return errorDetail_; }
    const std::optional<std::string>& switchedBranch() const { return switchedBranch_; }
    const std::optional<PendingBranchSwitch>& pending() const { return pending_; }

    // The picker's write: a choice by the user.
    void setSelectedBranchID(const std::string& id);

    void load(const std::string& root, std::function<void()> done = {});
    void requestSwitch(const VelmarCore::VelmarProject& project, Done done = {});
    void confirmSwitch(const VelmarCore::VelmarProject& project, Done done = {});
    void cancelSwitch();

    // An empty text gives none; "." and ".." and doubled separators go.
    static std::optional<std::string> normalized(const std::string& path);

private:
    template <typename T>
    void assign(T& field, T value, std::string_view name) {
        if (field == value) return;
        field = std::move(value);
        changed.emit(name);
    }
    void setPending(std::optional<PendingBranchSwitch> pending);
    void select(const std::string& id);
    std::string currentID() const;
    const VelmarRuntime::GitBranchChoice* target() const;
    void failure(const VelmarRuntime::GitBranchFailure& error);
    void clearMessages();
    bool valid(const PendingBranchSwitch& p, const VelmarCore::VelmarProject& project) const;
    void perform(PendingBranchSwitch p, VelmarCore::VelmarProject project, Done done);
    PendingBranchSwitch warning(const PendingBranchSwitch& p, const VelmarCore::VelmarProject& project,
                                const std::set<std::string>& live, bool unknown) const;
    void querySessions(const VelmarCore::VelmarProject& project,
                       std::function<void(ProjectBranchModel&, std::optional<std::set<std::string>>)> then);

    Dependencies deps_;
    std::optional<VelmarRuntime::GitBranchSnapshot> snapshot_;
    std::string selectedBranchID_;
    bool loading_ = false;
    bool checking_ = false;
    bool switching_ = false;
    std::optional<std::string> errorKey_;
    std::optional<std::string> errorDetail_;
    std::optional<std::string> switchedBranch_;
    std::optional<PendingBranchSwitch> pending_;
    std::optional<std::string> root_;
    VelmarCore::UUID generation_ = VelmarCore::UUID::random();
    VelmarCore::UUID intent_ = VelmarCore::UUID::random();
    std::optional<VelmarCore::UUID> mutation_;
    std::shared_ptr<ProjectBranchModel*> self_;
};

}  // namespace Velmarix
