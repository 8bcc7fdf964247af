/*
 * Holds the commit list of one project and the details of the selected commit, and loads both in
 * the background. Opening a project starts a log read; its result fills the rows and, if the old
 * selection is gone, selects the first commit, which starts a details read followed by styling.
 * Each kind of load has its own stop source and task number. A result is applied on the main
 * executor only if its number is still the current one, so cancelling or starting anew makes older
 * results harmless.
 */
#include "Velmarix/Git/GitHistoryModel.h"

#include <algorithm>

namespace Velmarix {

using VelmarRuntime::CommandFailure;
using VelmarRuntime::GitHistoryRow;

namespace {

class GitReader final : public GitHistoryReading {
public:
    std::expected<std::vector<GitHistoryRow>, CommandFailure> history(const std::string& path, std::int64_t limit,
                                                                      std::stop_token stop) override {
        return reader_.history(path, limit, stop);
    }
    std::expected<std::string, CommandFailure> details(const std::string& path, const std::string& hash,
                                                       std::stop_token stop) override {
        return reader_.details(path, hash, stop);
    }
    std::expected<VelmarRuntime::GitHistory, CommandFailure> log(const std::string& path, std::int64_t limit,
                                                                 std::stop_token stop) override {
        return reader_.log(path, limit, stop);
    }

private:
    VelmarRuntime::GitHistoryReader reader_;
};

}  // namespace

GitHistoryModel::GitHistoryModel() : GitHistoryModel(Dependencies{}) {}

// self_ holds a pointer to this model, and the loads get only a weak reference to it. It expires
// with the model, so a load that outlives the model does not keep a usable pointer.
GitHistoryModel::GitHistoryModel(Dependencies dependencies)
    : deps_(std::move(dependencies)), self_(std::make_shared<GitHistoryModel*>(this)) {
    if (!deps_.reader) deps_.reader = std::make_shared<GitReader>();
}

GitHistoryModel::~GitHistoryModel() {
    historyStop_.request_stop();
    detailStop_.request_stop();
}

// Until a main executor is set, reload and select update their state but return before they start
// a read. An empty runner leaves the present one in place.
void GitHistoryModel::attach(VelmarPlatform::Executor& main, BackgroundRunner background) {
    deps_.main = &main;
    if (background) deps_.background = std::move(background);
}

// Rows without a hash are not commits and don't count. With a limit of 100, a list of 100 commits
// and 20 other rows may have more to load, while 99 commits means the end was reached.
bool GitHistoryModel::canLoadMore() const {
    const auto commits = std::count_if(rows_.begin(), rows_.end(), [](const GitHistoryRow& r) { return r.hash.has_value(); });
    return commits >= limit_;
}

void GitHistoryModel::setRows(std::vector<GitHistoryRow> rows) {
    rows_ = std::move(rows);
    changed.emit("rows");
}

void GitHistoryModel::setDetails(std::shared_ptr<const GitDiffDocument> details) {
    details_ = std::move(details);
    changed.emit("details");
}

// A stop source can't be rearmed after a request, so the next load needs a new one. Setting the
// task to 0 makes a result already on its way fail its number check.
void GitHistoryModel::cancelHistory() {
    historyStop_.request_stop();
    historyStop_ = std::stop_source();
    historyTask_ = 0;
}

void GitHistoryModel::cancelDetails() {
    detailStop_.request_stop();
    detailStop_ = std::stop_source();
    detailTask_ = 0;
}

// Opening the same project again, by root path and id, keeps rows, selection and limit and only
// reads the log anew. For another project the old state is cleared first, so its commits are never
// shown under the new one.
void GitHistoryModel::open(const VelmarCore::VelmarProject& project) {
    const bool same = project_ && project_->rootPath() == project.rootPath() && project_->id() == project.id();
    if (!same) {
        cancelHistory();
        cancelDetails();
        setRows({});
        assign(selected_, std::optional<std::string>(), "selected");
        setDetails(nullptr);
        assign(limit_, pageLimit, "limit");
        assign(loadingDetails_, false, "loadingDetails");
    }
    assign(project_, std::optional<VelmarCore::VelmarProject>(project), "project");
    reload(false);
}

// The loads are cancelled before the state is cleared, so a late result can't fill the closed
// model again.
void GitHistoryModel::close() {
    cancelHistory();
    cancelDetails();
    assign(project_, std::optional<VelmarCore::VelmarProject>(), "project");
    setRows({});
    assign(selected_, std::optional<std::string>(), "selected");
    setDetails(nullptr);
    assign(limit_, pageLimit, "limit");
    assign(loading_, false, "loading");
    assign(loadingDetails_, false, "loadingDetails");
    assign(error_, false, "error");
    assign(errorText_, std::string(), "errorText");
    assign(skippedRefs_, std::int64_t{0}, "skippedRefs");
    assign(skippedRefsAtLeast_, false, "skippedRefsAtLeast");
    assign(detailsError_, false, "detailsError");
}

// Reduces a command's message to the part worth showing: the lines with "fatal:" or "error:", each
// from that word on, or the whole message if there are none. "hint: a\nremote: fatal: b\n" gives
// "fatal: b".
std::string GitHistoryModel::failureText(std::string_view message) {
    // git's own lines of why, when it gave them.
    std::string chosen;
    for (std::size_t start = 0; start < message.size();) {
        const auto end = std::min(message.find('\n', start), message.size());
        const auto line = message.substr(start, end - start);
        const auto fatal = line.find("fatal:"), error = line.find("error:");
        // npos is the largest value, so the minimum is the earlier of the two words, or npos when
        // neither is found.
        const auto at = std::min(fatal, error);
        if (at != std::string_view::npos) {
            if (!chosen.empty()) chosen += '\n';
            chosen += line.substr(at);
        }
        start = end + 1;
    }
    const std::string_view text = chosen.empty() ? message : std::string_view(chosen);
    std::string out;
    std::size_t count = 0;
    // The limit counts characters, not bytes, so a cut never splits a multi-byte sequence.
    for (std::size_t i = 0; i < text.size() && count < 1600;) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        n = std::min(n, text.size() - i);
        // Drops control characters but keeps tab (9) and line feed (10); dropped ones don't count
        // towards the limit.
        if (!(n == 1 && ((c <= 8) || (c >= 11 && c <= 31) || c == 127))) {
            out.append(text.substr(i, n));
            ++count;
        }
        i += n;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return out;
}

void GitHistoryModel::reload(bool more) {
    if (!project_) return;
    cancelHistory();
    if (more) assign(limit_, limit_ + pageLimit, "limit");
    assign(loading_, true, "loading");
    assign(error_, false, "error");
    assign(errorText_, std::string(), "errorText");
    if (!deps_.main) return;
    // The work gets copies of the root, limit, token and reader, so it never touches the model
    // from another thread.
    const auto task = historyTask_ = ++nextTask_;
    const auto stop = historyStop_.get_token();
    const std::string root = project_->rootPath();
    const auto limit = limit_;
    auto reader = deps_.reader;
    using Result = std::expected<VelmarRuntime::GitHistory, CommandFailure>;
    awaitOnMain<GitHistoryModel*, Result>(
        deps_.background, *deps_.main, std::weak_ptr<GitHistoryModel*>(self_),
        [reader, root, limit, stop] { return reader->log(root, limit, stop); },
        [task](GitHistoryModel* self, Result result) {
            // The number decides, not the stop request, because a read may have finished before
            // the stop reached it.
            if (self->historyTask_ != task) return;  // superseded or closed
            self->historyTask_ = 0;
            // On failure the rows and the selection stay as they were; only the error state
            // changes.
            if (!result) {
                self->assign(self->loading_, false, "loading");
                self->assign(self->errorText_, failureText(result.error().message), "errorText");
                self->assign(self->error_, true, "error");
                return;
            }
            self->assign(self->skippedRefsAtLeast_, result->skippedRefsAtLeast, "skippedRefsAtLeast");
            self->assign(self->skippedRefs_, result->skippedRefs, "skippedRefs");
            self->setRows(std::move(result->rows));
            self->assign(self->loading_, false, "loading");
            const auto& rows = self->rows_;
            // A selection still in the list keeps its loaded details, so a reload or a longer list
            // doesn't read them again.
            if (self->selected_ && std::any_of(rows.begin(), rows.end(), [&](const GitHistoryRow& r) {
                    return r.hash == self->selected_;
                }))
                return;
            const auto first = std::find_if(rows.begin(), rows.end(), [](const GitHistoryRow& r) { return r.hash.has_value(); });
            if (first != rows.end()) {
                self->select(*first->hash);
            } else {
                self->assign(self->selected_, std::optional<std::string>(), "selected");
                self->setDetails(nullptr);
            }
        });
}

// Clears the former details at once, so they never stand beside the newly selected hash while the
// read runs.
void GitHistoryModel::select(const std::string& hash) {
    if (!project_) return;
    cancelDetails();
    assign(selected_, std::optional<std::string>(hash), "selected");
    setDetails(nullptr);
    assign(loadingDetails_, true, "loadingDetails");
    assign(detailsError_, false, "detailsError");
    if (!deps_.main) return;
    // Both kinds of load draw from one counter, so no two loads share a number.
    const auto task = detailTask_ = ++nextTask_;
    const auto stop = detailStop_.get_token();
    const std::string root = project_->rootPath();
    auto reader = deps_.reader;
    using Text = std::expected<std::string, CommandFailure>;
    awaitOnMain<GitHistoryModel*, Text>(
        deps_.background, *deps_.main, std::weak_ptr<GitHistoryModel*>(self_),
        [reader, root, hash, stop] { return reader->details(root, hash, stop); },
        [task](GitHistoryModel* self, Text text) {
            // On success the number stays set until the styling is done, as the second stage
            // checks the same one. Clearing it here would make the styled document be dropped.
            if (self->detailTask_ != task) return;
            if (!text) {
                self->detailTask_ = 0;
                self->assign(self->loadingDetails_, false, "loadingDetails");
                self->assign(self->detailsError_, true, "detailsError");
                return;
            }
            // The styling runs off the main thread too; its result is
            // dropped the same way when the selection moved on.
            using Styled = std::shared_ptr<const GitDiffDocument>;
            awaitOnMain<GitHistoryModel*, Styled>(
                self->deps_.background, *self->deps_.main, std::weak_ptr<GitHistoryModel*>(self->self_),
                [text = std::move(*text)] { return std::make_shared<const GitDiffDocument>(GitDiffDocument::format(text)); },
                [task](GitHistoryModel* self, Styled document) {
                    if (self->detailTask_ != task) return;
                    self->detailTask_ = 0;
                    self->setDetails(std::move(document));
                    self->assign(self->loadingDetails_, false, "loadingDetails");
                });
        });
}

}  // namespace Velmarix
