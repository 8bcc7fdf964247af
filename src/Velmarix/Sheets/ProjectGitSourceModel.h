#pragma once
// The git-clone source of the new-project sheet while the user fills it in:
// address, parent folder, folder name, branch, the remote's branches, and
// the state of the listing and of the clone as text keys. It proposes a
// folder name from the address, lists branches when asked and clones.
//
// Main thread only. The services run where `background` puts them; their
// answers and progress come back as tasks on the main executor, dropped once
// the model is gone. A listing that is no longer the current one changes
// nothing.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarRuntime/GitCloneService.h"
#include "Velmarix/Kit/ModelWork.h"

namespace Velmarix {

class ProjectGitSourceModel : public std::enable_shared_from_this<ProjectGitSourceModel> {
public:
    static std::shared_ptr<ProjectGitSourceModel> make(std::shared_ptr<VelmarRuntime::GitCloning> cloner,
                                                       std::shared_ptr<VelmarRuntime::GitRemoteBranchListing> branchReader,
                                                       VelmarPlatform::Executor& main, BackgroundRunner background = {});

    // Named after the field that changed.
    VelmarPlatform::Signal<std::string_view> changed;

    const std::string& repository() const { return repository_; }
    void setRepository(std::string text) { assign(repository_, std::move(text), "repository"); }
    const std::string& parentPath() const { return parentPath_; }
    void setParentPath(std::string text) { assign(parentPath_, std::move(text), "parentPath"); }
    const std::string& directoryName() const { return directoryName_; }
    void setDirectoryName(std::string text) { assign(directoryName_, std::move(text), "directoryName"); }
    const std::string& branch() const { return branch_; }
    void setBranch(std::string text) { assign(branch_, std::move(text), "branch"); }
    const std::vector<std::string>& branches() const { return branches_; }
    const std::optional<std::string>& defaultBranch() const { return defaultBranch_; }
    bool loadingBranches() const { return loadingBranches_; }
    const std::optional<VelmarRuntime::GitCloneProgress>& progress() const { return progress_; }
    const std::optional<std::string>& errorKey() const { return errorKey_; }
    const std::optional<std::string>& errorDetail() const { return errorDetail_; }
    const std::optional<std::string>& informationKey() const { return informationKey_; }
    // The sheet clears the messages when the source changes or a creation begins.
    void clearErrors() {
        assign(errorKey_, std::optional<std::string>(), "errorKey");
        assign(errorDetail_, std::optional<std::string>(), "errorDetail");
    }

    bool valid() const;
    std::optional<std::filesystem::path> destination() const;
    std::string phaseKey() const;

    void clearBranches();
    // The folder name proposed for the address ("" for none).
    std::string suggestDirectory();
    // `done` runs on the main thread once the listing has ended.
    void loadBranches(std::stop_token stop, std::function<void()> done = {});
    // The folder the clone lies in, or none when it did not happen.
    void clone(std::stop_token stop, std::function<void(std::optional<std::filesystem::path>)> done);

private:
    ProjectGitSourceModel(std::shared_ptr<VelmarRuntime::GitCloning> cloner,
                          std::shared_ptr<VelmarRuntime::GitRemoteBranchListing> branchReader,
                          VelmarPlatform::Executor& main, BackgroundRunner background);
    template <typename T>
    void assign(T& field, T value, std::string_view name) {
        if (field == value) return;
        field = std::move(value);
        changed.emit(name);
    }
    void clearMessages();
    void record(const VelmarRuntime::GitCloneFailure& failure, const std::string& fallback);

    std::shared_ptr<VelmarRuntime::GitCloning> cloner_;
    std::shared_ptr<VelmarRuntime::GitRemoteBranchListing> branchReader_;
    VelmarPlatform::Executor& main_;
    BackgroundRunner background_;

    std::string repository_;
    std::string parentPath_;
    std::string directoryName_;
    std::string branch_;
    std::vector<std::string> branches_;
    std::optional<std::string> defaultBranch_;
    bool loadingBranches_ = false;
    std::optional<VelmarRuntime::GitCloneProgress> progress_;
    std::optional<std::string> errorKey_;
    std::optional<std::string> errorDetail_;
    std::optional<std::string> informationKey_;
    std::string previousSuggestion_;
    VelmarCore::UUID branchRequestID_ = VelmarCore::UUID::random();
};

// A folder name or parent path without its surrounding blanks and line ends.
std::string trimmedField(std::string_view text);

}  // namespace Velmarix
