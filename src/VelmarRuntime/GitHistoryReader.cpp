#include "VelmarRuntime/GitHistoryReader.h"

#include <algorithm>

namespace VelmarRuntime {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Blanks, tabs and the other space characters, not line ends.
std::string trimSpaces(std::string_view s) {
    auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::expected<std::string, CommandFailure> GitHistoryReader::read(const std::string& path,
                                                                  std::vector<std::string> command,
                                                                  std::stop_token stop) const {
    return git_.run(GitRun::on(path, std::move(command), std::chrono::seconds(10), outputLimit), stop);
}

bool GitHistoryReader::isRepository(const std::string& path, std::stop_token stop) const {
    auto answer = read(path, {"rev-parse", "--is-inside-work-tree"}, stop);
    return answer && trimWhitespaceAndNewlines(*answer) == "true";
}

std::vector<GitHistoryRow> GitHistoryReader::parseHistory(std::string_view text) {
    std::vector<GitHistoryRow> rows;
    std::int64_t id = 0;
    for (auto line : split(text, '\n')) {
        GitHistoryRow row;
        row.id = id++;
        const auto record = line.find('\x1e');
        row.graph = std::string(line.substr(0, record));
        if (record != std::string_view::npos) {
            const auto fields = split(line.substr(record + 1), '\x1f');
            if (fields.size() == 5) {
                row.hash = std::string(fields[0]);
                row.subject = std::string(fields[1]);
                row.author = std::string(fields[2]);
                row.date = std::string(fields[3]);
                row.refs = trimSpaces(fields[4]);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::expected<std::vector<GitHistoryRow>, CommandFailure> GitHistoryReader::history(const std::string& path,
                                                                                    std::int64_t limit,
                                                                                    std::stop_token stop) const {
    auto any = read(path, {"rev-list", "--all", "--max-count=1"}, stop);
    if (!any) return std::unexpected(any.error());
    if (any->empty()) return std::vector<GitHistoryRow>{};
    auto log = read(path,
                    {"log", "--all", "--graph", "--date-order", "--color=never", "--decorate=short",
                     "--max-count=" + std::to_string(std::max<std::int64_t>(limit, 1)),
                     "--format=%x1e%H%x1f%s%x1f%an%x1f%as%x1f%d"},
                    stop);
    if (!log) return std::unexpected(log.error());
    return parseHistory(*log);
}

bool GitHistoryReader::validCommit(std::string_view hash) {
    return hash.size() >= 40 && hash.size() <= 64 && std::all_of(hash.begin(), hash.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::expected<std::string, CommandFailure> GitHistoryReader::details(const std::string& path,
                                                                     const std::string& hash,
                                                                     std::stop_token stop) const {
    if (!validCommit(hash)) return std::unexpected(CommandFailure("Invalid commit"));
    return read(path,
                {"show", "--no-ext-diff", "--no-textconv", "--color=never", "--format=fuller", "--stat", "--patch",
                 "--diff-merges=first-parent", hash, "--"},
                stop);
}

}  // namespace VelmarRuntime
