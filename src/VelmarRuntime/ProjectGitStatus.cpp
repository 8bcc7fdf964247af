#include "VelmarRuntime/ProjectGitStatus.h"

#include <charconv>
#include <set>
#include <vector>

#include "VelmarPlatform/Process.h"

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

Environment gitEnvironment() {
    Environment env = VelmarPlatform::processEnvironment();
    std::erase_if(env, [](const auto& entry) { return entry.first.starts_with("GIT_"); });
    env["GIT_OPTIONAL_LOCKS"] = "0";
    env["GIT_TERMINAL_PROMPT"] = "0";
    return env;
}

std::optional<std::vector<std::string>> hardenedGitArguments(const CommandRunner& runner, const std::string& path,
                                                            const Environment& environment, std::stop_token stop) {
    std::vector<std::string> args{"--no-pager", "-c", "core.fsmonitor=", "-c", "core.hooksPath=/dev/null",
                                  "-c", "diff.external="};
    // Reading the configuration runs nothing; it names the filter drivers
    // whose clean and process programs a status could otherwise start.
    auto listed = runner.execute("/usr/bin/git",
                                 {"--no-pager", "-C", path, "config", "--null", "--name-only", "--get-regexp",
                                  "^filter\\..*\\.(clean|smudge|process)$"},
                                 environment, std::chrono::seconds(5), 65536, CommandOptions{}, stop);
    if (!listed || listed->timedOut) return std::nullopt;
    if (listed->exitCode != 0 && listed->exitCode != 1) return std::nullopt;  // 1: none configured
    std::set<std::string> drivers;
    std::string_view rest = listed->output;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const auto key = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (key.empty()) continue;
        const auto last = key.rfind('.');
        if (!key.starts_with("filter.") || last == std::string_view::npos || last <= 7) return std::nullopt;
        const auto name = key.substr(7, last - 7);
        // "-c" splits at the first "=": such a name cannot be overridden.
        if (name.find('=') != std::string_view::npos) return std::nullopt;
        drivers.emplace(name);
    }
    for (const auto& d : drivers)
        for (const char* kind : {".clean=", ".smudge=", ".process="}) {
            args.push_back("-c");
            args.push_back("filter." + d + kind);
        }
    return args;
}

std::optional<ProjectGitStatus> ProjectGitReader::status(const std::string& path, std::stop_token stop) const {
    const Environment environment = gitEnvironment();
    auto args = hardenedGitArguments(runner_, path, environment, stop);
    if (!args) return std::nullopt;
    for (const char* a : {"--no-optional-locks", "-C"}) args->push_back(a);
    args->push_back(path);
    for (const char* a : {"status", "--porcelain=v2", "--branch", "--untracked-files=normal"}) args->push_back(a);
    auto output = runner_.run("/usr/bin/git", *args, environment, std::chrono::seconds(5), 65536, stop);
    if (!output || output->size() > 65499) return std::nullopt;
    auto status = ProjectGitStatus::fromPorcelain(*output);
    if (status.branch.empty()) return std::nullopt;
    return status;
}

}  // namespace VelmarRuntime
