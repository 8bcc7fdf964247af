#pragma once
// The commit graph of all branches as rows ready to draw, and the full text
// of one commit, for the history browser. No state and no cache: the
// browser pages by asking again with a larger limit.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarRuntime/GitCommand.h"

namespace VelmarRuntime {

// One line of git's graph log.
struct GitHistoryRow {
    std::int64_t id = 0;  // the line's position in the output
    std::string graph;    // never trimmed
    std::optional<std::string> hash;
    std::string subject;
    std::string author;
    std::string date;  // YYYY-MM-DD
    std::string refs;  // "(HEAD -> main, origin/main)", or empty

    bool operator==(const GitHistoryRow&) const = default;
};

class GitHistoryReader {
public:
    static constexpr std::int64_t outputLimit = 2'000'000;

    GitHistoryReader() = default;

    // Thread-safe; calls may overlap. A stop request ends the git run.
    bool isRepository(const std::string& path, std::stop_token stop = {}) const;
    std::expected<std::vector<GitHistoryRow>, CommandFailure> history(const std::string& path, std::int64_t limit,
                                                                      std::stop_token stop = {}) const;
    std::expected<std::string, CommandFailure> details(const std::string& path, const std::string& hash,
                                                       std::stop_token stop = {}) const;

    // The rows of the log's text; never fails.
    static std::vector<GitHistoryRow> parseHistory(std::string_view text);
    // 40 to 64 ASCII hexadecimal digits.
    static bool validCommit(std::string_view hash);

private:
    std::expected<std::string, CommandFailure> read(const std::string& path, std::vector<std::string> command,
                                                    std::stop_token stop) const;

    GitCommand git_;
};

}  // namespace VelmarRuntime
