#include "VelmarRuntime/ProjectGitStatus.h"

#include <charconv>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace VelmarRuntime {

namespace {

std::vector<std::string_view> splitBlanks(std::string_view s, std::size_t maxPieces = SIZE_MAX) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i <= s.size()) {
        if (pieces.size() + 1 == maxPieces) {
            auto rest = s.substr(i);
            if (!rest.empty()) pieces.push_back(rest);
            break;
        }
        const auto blank = s.find(' ', i);
        const auto piece = s.substr(i, blank == std::string_view::npos ? std::string_view::npos : blank - i);
        if (!piece.empty()) pieces.push_back(piece);
        if (blank == std::string_view::npos) break;
        i = blank + 1;
    }
    return pieces;
}

std::int64_t signedCount(std::string_view piece) {
    if (piece.size() < 2) return 0;
    piece.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc{} || end != piece.data() + piece.size()) return 0;
    return value;
}

// One status run of git, which may outlive the call that started it.
struct StatusRun {
    std::mutex mutex;
    std::condition_variable_any done;
    bool finished = false;
    std::optional<std::string> output;
};

// The status runs in flight in this process, by repository path.
struct StatusRuns {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<StatusRun>> byRepository;

    // Never destroyed: a run may end while the process ends.
    static StatusRuns& shared() {
        static auto* runs = new StatusRuns;
        return *runs;
    }
};

}  // namespace

ProjectGitStatus ProjectGitStatus::fromPorcelain(std::string_view porcelain) {
    ProjectGitStatus status;
    std::string head, oid;
    std::size_t start = 0;
    while (start <= porcelain.size()) {
        const auto nl = porcelain.find('\n', start);
        const auto line = porcelain.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? porcelain.size() + 1 : nl + 1;
        if (line.empty()) continue;
        if (line.starts_with("# branch.oid ")) {
            oid = std::string(line.substr(13, 7));
        } else if (line.starts_with("# branch.head ")) {
            head = std::string(line.substr(14));
        } else if (line.starts_with("# branch.upstream ")) {
            status.upstream = std::string(line.substr(18));
        } else if (line.starts_with("# branch.ab ")) {
            const auto pieces = splitBlanks(line);
            if (pieces.size() == 4) {
                status.ahead = signedCount(pieces[2]);
                status.behind = signedCount(pieces[3]);
            }
        } else if (line.starts_with("? ")) {
            ++status.untracked;
        } else if (line.starts_with("u ")) {
            ++status.conflicts;
        } else if (line.starts_with("1 ") || line.starts_with("2 ")) {
            const auto pieces = splitBlanks(line, 3);
            if (pieces.size() >= 2 && pieces[1].size() == 2) {
                if (pieces[1][0] != '.') ++status.staged;
                if (pieces[1][1] != '.') ++status.modified;
            }
        }
    }
    status.branch = head == "(detached)" ? "HEAD \u00B7 " + oid : head;
    return status;
}

std::optional<ProjectGitStatus> ProjectGitReader::status(const std::string& path, std::stop_token stop) const {
    if (stop.stop_requested()) return std::nullopt;
    auto& runs = StatusRuns::shared();
    auto pending = std::make_shared<StatusRun>();
    {
        std::lock_guard lock(runs.mutex);
        // The earlier run is still cleaning: another would only start the
        // same work again.
        if (!runs.byRepository.emplace(path, pending).second) return std::nullopt;
    }
    // Edits inside a submodule are not looked at: the submodule's own
    // configuration could name filters the superproject does not.
    auto run = GitRun::on(path,
                          {"status", "--porcelain=v2", "--branch", "--untracked-files=normal",
                           "--ignore-submodules=dirty"},
                          hardLimit_, 65536);
    run.filters = true;
    // Neither the caller's deadline nor its stop request ends git: a user's
    // filter cut off half-way (git-lfs) leaves behind the copy it was
    // writing. Nor does the program's end: git goes on without it. The hard
    // limit bounds them all, after the program too.
    run.outlivesTheProgram = true;
    try {
        std::thread([git = git_, run = std::move(run), pending, path] {
            auto output = git.run(run);
            {
                // Out of the record first: whoever sees the result may ask again at once.
                auto& all = StatusRuns::shared();
                std::lock_guard lock(all.mutex);
                all.byRepository.erase(path);
            }
            {
                std::lock_guard lock(pending->mutex);
                if (output) pending->output = std::move(*output);
                pending->finished = true;
            }
            pending->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(runs.mutex);
        runs.byRepository.erase(path);
        return std::nullopt;
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_for(lock, stop, ProjectGitReader::deadline, [&] { return pending->finished; }))
        return std::nullopt;
    const auto output = std::move(pending->output);
    lock.unlock();
    if (!output || output->size() > 65499) return std::nullopt;
    auto status = ProjectGitStatus::fromPorcelain(*output);
    if (status.branch.empty()) return std::nullopt;
    return status;
}

}  // namespace VelmarRuntime
