#include "VelmarRuntime/ProjectGitStatus.h"

#include <charconv>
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
    // Edits inside a submodule are not looked at: the submodule's own
    // configuration could name filters the superproject does not.
    auto run = GitRun::on(path,
                          {"status", "--porcelain=v2", "--branch", "--untracked-files=normal",
                           "--ignore-submodules=dirty"},
                          std::chrono::seconds(5), 65536);
    run.filters = true;
    auto output = git_.run(run, stop);
    if (!output || output->size() > 65499) return std::nullopt;
    auto status = ProjectGitStatus::fromPorcelain(*output);
    if (status.branch.empty()) return std::nullopt;
    return status;
}

}  // namespace VelmarRuntime
