/*
 * Holds the fields of a git source and turns them into a target folder, a branch listing and a
 * clone. Setters and results go through assign(), which emits the field's name only when the value
 * differs. Listing and cloning copy their inputs, run the service through awaitOnMain, and write
 * the answer back on the main executor. A listing also carries a request ID, so that an answer
 * overtaken by a newer request or by clearBranches() leaves the fields alone.
 */
#include "Velmarix/Sheets/ProjectGitSourceModel.h"

#include "VelmarCore/TextRules.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarRuntime/CommandRunner.h"

namespace fs = std::filesystem;
using VelmarRuntime::GitCloneFailure;
using VelmarRuntime::GitClonePhase;
using VelmarRuntime::GitCloneProgress;
using VelmarRuntime::GitCloneService;

namespace Velmarix {

std::string trimmedField(std::string_view text) { return VelmarRuntime::trimWhitespaceAndNewlines(text); }

// The constructor is private, so std::make_shared cannot reach it. The model must be owned by a
// shared_ptr, because loadBranches() and clone() hand out weak_from_this().
std::shared_ptr<ProjectGitSourceModel> ProjectGitSourceModel::make(
    std::shared_ptr<VelmarRuntime::GitCloning> cloner, std::shared_ptr<VelmarRuntime::GitRemoteBranchListing> branchReader,
    VelmarPlatform::Executor& main, BackgroundRunner background) {
    return std::shared_ptr<ProjectGitSourceModel>(
        new ProjectGitSourceModel(std::move(cloner), std::move(branchReader), main, std::move(background)));
}

ProjectGitSourceModel::ProjectGitSourceModel(std::shared_ptr<VelmarRuntime::GitCloning> cloner,
                                             std::shared_ptr<VelmarRuntime::GitRemoteBranchListing> branchReader,
                                             VelmarPlatform::Executor& main, BackgroundRunner background)
    : cloner_(std::move(cloner)), branchReader_(std::move(branchReader)), main_(main), background_(std::move(background)) {}

std::optional<fs::path> ProjectGitSourceModel::destination() const {
    std::string parent = trimmedField(parentPath_);
    // Only the tilde is dropped, the slash stays: with the home /home/u, "~/src" becomes
    // /home/u/src. A form such as "~other" is left as it is and fails the leading slash test
    // below.
    if (parent == "~" || parent.starts_with("~/")) parent = VelmarPlatform::homeDirectory().string() + parent.substr(1);
    const std::string name = trimmedField(directoryName_);
    // The name must be a single path component. A slash, "." or ".." would make the result
    // something other than a new folder directly inside the parent.
    if (!parent.starts_with('/') || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos || VelmarCore::containsScalar(name, VelmarCore::isControlOrFormat))
        return std::nullopt;
    return fs::path(parent) / name;
}

bool ProjectGitSourceModel::valid() const {
    // destination() looks at the text only, so a folder that already exists can still come back
    // from the clone as destinationExists.
    return GitCloneService::validateRepository(repository_) && destination().has_value();
}

std::string ProjectGitSourceModel::phaseKey() const {
    // No report yet, as between the start of clone() and its first progress, reads as connecting.
    if (!progress_) return "projects.git.connecting";
    switch (progress_->phase) {
        case GitClonePhase::connecting: return "projects.git.connecting";
        case GitClonePhase::counting: return "projects.git.counting";
        case GitClonePhase::compressing: return "projects.git.compressing";
        case GitClonePhase::receiving: return "projects.git.receiving";
        case GitClonePhase::resolving: return "projects.git.resolving";
        case GitClonePhase::checkingOut: return "projects.git.checking_out";
        case GitClonePhase::finishing: return "projects.git.finishing";
    }
    return "projects.git.connecting";
}

void ProjectGitSourceModel::clearMessages() {
    assign(errorKey_, std::optional<std::string>(), "errorKey");
    assign(errorDetail_, std::optional<std::string>(), "errorDetail");
    assign(informationKey_, std::optional<std::string>(), "informationKey");
}

void ProjectGitSourceModel::clearBranches() {
    // A fresh ID makes a running listing stale. Its answer then skips the loading flag too, which
    // is why the flag is reset here.
    branchRequestID_ = VelmarCore::UUID::random();
    assign(loadingBranches_, false, "loadingBranches");
    assign(branch_, std::string(), "branch");
    assign(branches_, std::vector<std::string>(), "branches");
    assign(defaultBranch_, std::optional<std::string>(), "defaultBranch");
    clearMessages();
}

std::string ProjectGitSourceModel::suggestDirectory() {
    const std::string suggestion = GitCloneService::suggestedDirectoryName(repository_).value_or("");
    // The proposal follows the address only while the user has not typed a name. With "app"
    // proposed and still in the field, a new proposal "lib" replaces it; a field changed to "mine"
    // stays.
    if (directoryName_.empty() || directoryName_ == previousSuggestion_) setDirectoryName(suggestion);
    // Remembered even when the field was kept, so the next comparison is against the latest
    // proposal.
    previousSuggestion_ = suggestion;
    return suggestion;
}

void ProjectGitSourceModel::record(const GitCloneFailure& failure, const std::string& fallback) {
    using Kind = GitCloneFailure::Kind;
    std::string key = fallback;
    switch (failure.kind) {
        case Kind::invalidURL: key = "projects.git.invalid_url"; break;
        case Kind::invalidDestination: key = "projects.git.invalid_destination"; break;
        case Kind::destinationExists: key = "projects.git.destination_exists"; break;
        case Kind::gitUnavailable: key = "projects.git.unavailable"; break;
        case Kind::authentication: key = "projects.git.authentication"; break;
        // The detail is set before the key, so a listener woken by "errorKey" already finds it.
        // The key itself stays the caller's fallback.
        case Kind::failed: assign(errorDetail_, std::optional<std::string>(failure.detail), "errorDetail"); break;
        // Would show the fallback as an error; both callers sort out cancelled failures before
        // they come here.
        case Kind::cancelled: break;
    }
    assign(errorKey_, std::optional<std::string>(key), "errorKey");
}

void ProjectGitSourceModel::loadBranches(std::stop_token stop, std::function<void()> done) {
    const auto request = VelmarCore::UUID::random();
    // The newest request wins: if a second listing starts before the first answers, the first
    // finds another ID here and writes nothing.
    branchRequestID_ = request;
    const std::string repository = repository_;
    assign(loadingBranches_, true, "loadingBranches");
    clearMessages();
    using Result = std::expected<VelmarRuntime::GitRemoteBranches, GitCloneFailure>;
    auto reader = branchReader_;
    awaitOnMain<ProjectGitSourceModel, Result>(
        background_, main_, weak_from_this(), [reader, repository, stop] { return reader->branches(repository, stop); },
        [request, stop, done](ProjectGitSourceModel& m, Result result) {
            // A stopped listing counts as not current even when its answer arrived complete, so
            // cancelling never fills the list.
            const bool current = m.branchRequestID_ == request && !stop.stop_requested();
            if (current && result) {
                m.assign(m.branches_, result->names, "branches");
                m.assign(m.defaultBranch_, result->defaultBranch, "defaultBranch");
                // A branch chosen earlier that the remote does not list falls back to empty, which
                // clone() takes as no branch given.
                if (std::find(m.branches_.begin(), m.branches_.end(), m.branch_) == m.branches_.end())
                    m.assign(m.branch_, std::string(), "branch");
                if (m.branches_.empty())
                    m.assign(m.informationKey_, std::optional<std::string>("projects.git.no_branches"), "informationKey");
            } else if (current && !result.error().cancelled()) {
                m.record(result.error(), "projects.git.branches_failed");
            }
            // Tests the ID alone, without the stop token: a stopped listing must still end the
            // loading state, while an overtaken one leaves it to its successor.
            if (m.branchRequestID_ == request) m.assign(m.loadingBranches_, false, "loadingBranches");
            if (done) done();
        });
}

void ProjectGitSourceModel::clone(std::stop_token stop, std::function<void(std::optional<fs::path>)> done) {
    clearMessages();
    assign(progress_, std::optional<GitCloneProgress>(), "progress");
    // Taken once at the start, so edits to the fields during the clone do not move its target.
    const auto target = destination();
    if (!target) {
        assign(errorKey_, std::optional<std::string>("projects.git.invalid_destination"), "errorKey");
        // On this path done runs before clone() returns, so a caller must be ready for the answer
        // within the call.
        done(std::nullopt);
        return;
    }
    const std::string repository = repository_;
    std::optional<std::string> branch;
    if (!branch_.empty()) branch = branch_;
    auto cloner = cloner_;
    auto& main = main_;
    std::weak_ptr<ProjectGitSourceModel> weak = weak_from_this();
    // Reports hop to the main thread; a model gone by then drops them.
    auto progress = [&main, weak](const GitCloneProgress& report) {
        main.post([weak, report] {
            if (auto m = weak.lock()) m->assign(m->progress_, std::optional<GitCloneProgress>(report), "progress");
        });
    };
    using Result = std::expected<fs::path, GitCloneFailure>;
    awaitOnMain<ProjectGitSourceModel, Result>(
        background_, main_, weak, [=] { return cloner->clone(repository, *target, branch, progress, stop); },
        [done](ProjectGitSourceModel& m, Result result) {
            if (result) {
                // After a success the last progress stays in place until the next clone() resets
                // it; the failure path below drops it.
                m.assign(m.informationKey_, std::optional<std::string>("projects.git.cloned"), "informationKey");
                done(*result);
                return;
            }
            // A cancelled clone is told as information, not as an error, so errorKey stays empty.
            if (result.error().cancelled())
                m.assign(m.informationKey_, std::optional<std::string>("projects.git.cancelled"), "informationKey");
            else
                m.record(result.error(), "projects.git.failed");
            m.assign(m.progress_, std::optional<GitCloneProgress>(), "progress");
            done(std::nullopt);
        });
}

}  // namespace Velmarix
