#pragma once
// The git tab's model: which project's history is shown, the lines of its
// commit graph, the selected commit with its styled text, and the loading
// and failure flags. Main thread only. Reads run in the background, each
// with a stop source; a superseded read is stopped, and its result is
// dropped on the main thread unless its task is still the current one.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarRuntime/GitHistoryReader.h"
#include "Velmarix/Git/GitDiffDocument.h"
#include "Velmarix/Kit/ModelWork.h"

namespace Velmarix {

// What the model reads git through (the real reader, or a test's).
class GitHistoryReading {
public:
    virtual ~GitHistoryReading() = default;
    virtual std::expected<std::vector<VelmarRuntime::GitHistoryRow>, VelmarRuntime::CommandFailure> history(
        const std::string& path, std::int64_t limit, std::stop_token stop) = 0;
    virtual std::expected<std::string, VelmarRuntime::CommandFailure> details(const std::string& path,
                                                                             const std::string& hash,
                                                                             std::stop_token stop) = 0;
    // The history with the count of references git refused; a reader that
    // knows of none answers its rows.
    virtual std::expected<VelmarRuntime::GitHistory, VelmarRuntime::CommandFailure> log(const std::string& path,
                                                                                       std::int64_t limit,
                                                                                       std::stop_token stop) {
        auto rows = history(path, limit, stop);
        if (!rows) return std::unexpected(rows.error());
        VelmarRuntime::GitHistory read;
        read.rows = std::move(*rows);
        return read;
    }
};

class GitHistoryModel {
public:
    static constexpr std::int64_t pageLimit = 150;

    struct Dependencies {
        VelmarPlatform::Executor* main = nullptr;  // without one, nothing is read
        BackgroundRunner background;               // default: a thread per read
        std::shared_ptr<GitHistoryReading> reader;  // default: git itself
    };

    // Named after the field that changed: "project", "rows", "selected",
    // "details", "loading", "loadingDetails", "error", "detailsError",
    // "limit", "errorText", "skippedRefs", "skippedRefsAtLeast". `rows` and `details` notify on
    // every assignment.
    VelmarPlatform::Signal<std::string_view> changed;

    GitHistoryModel();
    explicit GitHistoryModel(Dependencies dependencies);
    ~GitHistoryModel();
    GitHistoryModel(const GitHistoryModel&) = delete;
    GitHistoryModel& operator=(const GitHistoryModel&) = delete;

    // Where reads report back, for a model made before its executor.
    void attach(VelmarPlatform::Executor& main, BackgroundRunner background = {});

    const std::optional<VelmarCore::VelmarProject>& project() const { return project_; }
    const std::vector<VelmarRuntime::GitHistoryRow>& rows() const { return rows_; }
    const std::optional<std::string>& selected() const { return selected_; }
    const std::shared_ptr<const GitDiffDocument>& details() const { return details_; }
    bool loading() const { return loading_; }
    bool loadingDetails() const { return loadingDetails_; }
    bool error() const { return error_; }
    bool detailsError() const { return detailsError_; }
    // Why the last history read failed, as git said it (control characters
    // removed, git's "fatal:" and "error:" lines when there are any, at most
    // 1,600 characters); empty while `error` is false.
    const std::string& errorText() const { return errorText_; }
    // References git refused to list in the last read: left out of it.
    std::int64_t skippedRefs() const { return skippedRefs_; }
    // Git warned about more than could be read: the count is a floor.
    bool skippedRefsAtLeast() const { return skippedRefsAtLeast_; }
    // The failure text shown for a failed read.
    static std::string failureText(std::string_view message);
    std::int64_t limit() const { return limit_; }
    // A full page came back: older commits may exist.
    bool canLoadMore() const;

    void open(const VelmarCore::VelmarProject& project);
    void close();
    void reload(bool more);
    void select(const std::string& hash);

private:
    template <typename T>
    void assign(T& field, T value, std::string_view name) {
        if (field == value) return;
        field = std::move(value);
        changed.emit(name);
    }
    void setRows(std::vector<VelmarRuntime::GitHistoryRow> rows);
    void setDetails(std::shared_ptr<const GitDiffDocument> details);
    void cancelHistory();
    void cancelDetails();

    Dependencies deps_;
    std::optional<VelmarCore::VelmarProject> project_;
    std::vector<VelmarRuntime::GitHistoryRow> rows_;
    std::optional<std::string> selected_;
    std::shared_ptr<const GitDiffDocument> details_;
    bool loading_ = false;
    bool loadingDetails_ = false;
    bool error_ = false;
    bool detailsError_ = false;
    std::string errorText_;
    std::int64_t skippedRefs_ = 0;
    bool skippedRefsAtLeast_ = false;
    std::int64_t limit_ = pageLimit;

    // The current task of each kind: its number and its stop source.
    std::uint64_t nextTask_ = 0;
    std::uint64_t historyTask_ = 0;
    std::uint64_t detailTask_ = 0;
    std::stop_source historyStop_;
    std::stop_source detailStop_;
    std::shared_ptr<GitHistoryModel*> self_;  // the tasks' weak way back
};

}  // namespace Velmarix
