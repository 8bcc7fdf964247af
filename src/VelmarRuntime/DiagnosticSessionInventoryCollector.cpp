/*
 * Takes a bounded snapshot of the tmux servers behind the sockets of one private folder. The
 * collection starts from the project ids, checks the folder, adds further UUID-named sockets found
 * there, then runs one tmux query per usable socket and turns its text into pane and process
 * counts per session. One deadline and one stop token run through the scan, the queries and the
 * parsing. The folder's device and inode are taken once and compared again before the scan and
 * each query, so a folder swapped midway is not mistaken for the first. Trouble with one socket is
 * reported in its own entry and the others go on.
 */
#include "VelmarRuntime/DiagnosticSessionInventoryCollector.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <set>

namespace VelmarRuntime {

namespace {

using Clock = std::chrono::steady_clock;

// Covers the whole collection; a single query gets at most one second of it.
constexpr auto budget = std::chrono::seconds(6);
constexpr std::size_t maximumCandidates = 100;
constexpr std::size_t maximumExtraSockets = 100;
// Counts the names examined, whether or not they turn out to be sockets.
constexpr std::size_t maximumDirectoryEntries = 2048;
// A socket folder holding more names than this is no folder the launcher made.
constexpr std::size_t listedNamesLimit = 65536;
// One line stands for one pane, so this bounds the panes of one server.
constexpr std::size_t maximumLines = 2048;
constexpr std::int64_t queryOutputLimit = 131072;

// Unknown text leaves `value` untouched and answers false.
template <typename E, std::size_t N>
bool fromTable(const std::array<std::string_view, N>& names, std::string_view text, E& value) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) {
            value = static_cast<E>(i);
            return true;
        }
    return false;
}

// The enumerator's numeric value is the index into its table in both directions, so the order of
// names must follow the enum: "absent" at index 1 stands for value 1. An enumerator inserted
// without its name at the same place shifts those after it.
constexpr std::array<std::string_view, 4> directoryStateNames = {"valid", "absent", "unsafe", "unavailable"};
constexpr std::array<std::string_view, 5> socketStateNames = {"observed", "absent", "staleSocket", "unavailable",
                                                              "skipped"};
constexpr std::array<std::string_view, 9> failureNames = {
    "unsafeSocket", "runtimeUnavailable", "timeout", "cancelled", "queryFailed", "invalidOutput", "outputTruncated",
    "budgetExceeded", "directoryUnavailable"};

// Decimal text: an optional sign and digits, nothing else.
std::optional<long long> decimal(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Without the digit check "+-5" would pass, because from_chars takes a minus sign of its own
    // once the plus is gone.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for long long ends here with no value, instead of being clamped.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

// Empty pieces are kept, so there is always one piece more than separators: "a::b" split at ':'
// gives "a", "" and "b", and empty text gives one empty piece. The pieces are views into `text`
// and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return pieces;
}

}  // namespace

std::string_view toString(DiagnosticSocketDirectoryState value) { return directoryStateNames[std::size_t(value)]; }
bool fromString(std::string_view text, DiagnosticSocketDirectoryState& value) {
    return fromTable(directoryStateNames, text, value);
}
std::string_view toString(DiagnosticSocketState value) { return socketStateNames[std::size_t(value)]; }
bool fromString(std::string_view text, DiagnosticSocketState& value) { return fromTable(socketStateNames, text, value); }
std::string_view toString(DiagnosticSocketFailure value) { return failureNames[std::size_t(value)]; }
bool fromString(std::string_view text, DiagnosticSocketFailure& value) { return fromTable(failureNames, text, value); }

DiagnosticSessionInventoryCollector::DiagnosticSessionInventoryCollector(std::filesystem::path privateSocketRoot)
    : privateSocketRoot_(std::move(privateSocketRoot).lexically_normal()) {}

// The identity comes back only with the state `valid`; callers check the state before they
// dereference it.
std::pair<DiagnosticSocketDirectoryState, std::optional<DiagnosticSessionInventoryCollector::DirectoryIdentity>>
DiagnosticSessionInventoryCollector::inspectDirectory() const {
    if (!privateSocketRoot_.is_absolute()) return {DiagnosticSocketDirectoryState::unsafe, std::nullopt};
    struct stat info {};
    // lstat judges the name itself, so a symbolic link is not followed to the folder it points to.
    if (::lstat(privateSocketRoot_.c_str(), &info) != 0)
        return {errno == ENOENT ? DiagnosticSocketDirectoryState::absent : DiagnosticSocketDirectoryState::unavailable,
                std::nullopt};
    if (!VelmarPlatform::isPrivateFolderStatus(info)) return {DiagnosticSocketDirectoryState::unsafe, std::nullopt};
    return {DiagnosticSocketDirectoryState::valid,
            DirectoryIdentity{static_cast<std::int64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}};
}

// A symbolic link to a socket counts as unsafe, as does a plain file or another user's socket,
// because lstat does not follow links.
DiagnosticSessionInventoryCollector::SocketInspection DiagnosticSessionInventoryCollector::inspectSocket(
    const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? SocketInspection::missing : SocketInspection::unavailable;
    if (S_ISSOCK(info.st_mode) && info.st_uid == VelmarPlatform::currentUser()) return SocketInspection::socket;
    return SocketInspection::unsafe;
}

// Finds sockets in the folder that belong to none of the ids in `excluding`. The flag says that
// the list may be incomplete; a folder that cannot be opened or listed gives an empty list with
// the flag set.
std::pair<std::vector<VelmarCore::UUID>, bool> DiagnosticSessionInventoryCollector::extraSockets(
    const std::vector<VelmarCore::UUID>& excluding, const DirectoryIdentity& identity, Clock::time_point deadline,
    const std::stop_token& stop) const {
    auto folder = VelmarPlatform::Folder(privateSocketRoot_, {.isPrivate = true, .create = false}).open();
    struct stat info {};
    // Compares the folder actually opened with the one inspected earlier; if another took its
    // place in between, nothing in it is listed.
    if (!folder || ::fstat(folder->descriptor(), &info) != 0 ||
        !(DirectoryIdentity{static_cast<std::int64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)} == identity))
        return {{}, true};
    // One listing of the folder; the scan examines its first entries only.
    auto names = folder->names(listedNamesLimit);
    if (!names) return {{}, true};

    const std::set<VelmarCore::UUID> excluded(excluding.begin(), excluding.end());
    std::vector<VelmarCore::UUID> found;
    std::set<VelmarCore::UUID> seen;
    std::size_t entries = 0;
    bool truncated = false;
    for (const std::string& name : *names) {
        // Tested before the next name is taken, so a folder of exactly 2048 names is scanned whole
        // and only a 2049th marks the list truncated.
        if (entries == maximumDirectoryEntries || Clock::now() >= deadline || stop.stop_requested()) {
            truncated = true;
            break;
        }
        ++entries;
        const auto id = VelmarCore::UUID::fromString(name);
        // The name must be the lowercase spelling itself, since `collect` rebuilds the socket path
        // from the id in lowercase and would miss a file spelled otherwise.
        if (!id || id->lowercaseString() != name || excluded.contains(*id) || seen.contains(*id)) continue;
        if (inspectSocket(privateSocketRoot_ / name) != SocketInspection::socket) continue;
        seen.insert(*id);
        found.push_back(*id);
        if (found.size() == maximumExtraSockets) {
            truncated = true;
            break;
        }
    }
    // A complete list is sorted, so it does not depend on the folder's own order; one cut short
    // stays as it was found.
    if (!truncated)
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.uuidString() < b.uuidString(); });
    return {found, truncated};
}

// Answers `alive` or `zombie` only when the process entry under /proc confirms the pid and its
// owner. What cannot be confirmed is `unknown`, never a guess.
DiagnosticSessionInventoryCollector::ProcessState DiagnosticSessionInventoryCollector::processState(long long pid,
                                                                                                  bool deadPane) {
    // `parse` lets pid 0 through; it ends here without a lookup.
    if (pid <= 1) return ProcessState::unknown;
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat owner {};
    std::ifstream statFile(folder + "/stat");
    std::string line;
    if (::stat(folder.c_str(), &owner) == 0 && statFile && std::getline(statFile, line)) {
        // "pid (command) state …": the command may itself hold parentheses.
        const auto close = line.rfind(')');
        // For "42 (a (b)) S 1" the pid is the text before the first space, 42; the last ')' is at
        // index 9, so the state letter is at index 11, 'S'.
        const auto reportedPID = decimal(std::string_view(line).substr(0, line.find(' ')));
        // A pid can be reused once its process has ended, so another user's process, or any
        // process found under a dead pane's pid, says nothing about the pane.
        if (close == std::string::npos || close + 2 >= line.size() || reportedPID != pid || owner.st_uid != VelmarPlatform::currentUser() ||
            deadPane)
            return ProcessState::unknown;
        switch (line[close + 2]) {
            // A zombie has ended but has not been reaped by its parent. Stopped and traced
            // processes ('T', 't') still exist and count as alive below.
            case 'Z': return ProcessState::zombie;
            case 'R': case 'S': case 'D': case 'T': case 't': case 'I': case 'W': case 'P': case 'K':
                return ProcessState::alive;
            default: return ProcessState::unknown;
        }
    }
    // Without a readable entry only a definite absence is accepted; a process that merely seems to
    // exist stays unknown. The cast keeps the value because `parse` admits no pid above
    // 2147483647.
    if (VelmarPlatform::processLiveness(static_cast<pid_t>(pid)) == VelmarPlatform::ProcessLiveness::missing)
        return ProcessState::missing;
    return ProcessState::unknown;
}

// Groups the pane lines by session. A single malformed line, a passed deadline or a stop request
// discards the whole result, so the counts are never partial; `collect` reports that as
// `invalidOutput`.
std::optional<std::vector<DiagnosticLiveSession>> DiagnosticSessionInventoryCollector::parse(
    std::string_view output, Clock::time_point deadline, const std::stop_token& stop) {
    // No text means no panes, which is a valid answer. Split, it would give one empty line and
    // fail the four-field check.
    if (output.empty()) return std::vector<DiagnosticLiveSession>{};
    // The runner has already trimmed the output, so a final line break leaves no empty last line.
    const auto lines = split(output, '\n');
    if (lines.size() > maximumLines) return std::nullopt;

    std::map<std::string, DiagnosticLiveSession> sessions;
    for (const auto line : lines) {
        if (Clock::now() >= deadline || stop.stop_requested()) return std::nullopt;
        const auto fields = split(line, '\t');
        if (fields.size() != 4) return std::nullopt;
        const auto name = fields[0];
        const auto attached = decimal(fields[1]);
        const auto dead = decimal(fields[2]);
        const auto pid = decimal(fields[3]);
        if (name.empty() || name.size() > 256) return std::nullopt;
        if (!attached || *attached < 0 || *attached > 1000000) return std::nullopt;
        if (!dead || (*dead != 0 && *dead != 1)) return std::nullopt;
        if (!pid || *pid < 0 || *pid > 2147483647LL) return std::nullopt;

        auto [entry, inserted] = sessions.try_emplace(std::string(name));
        DiagnosticLiveSession& session = entry->second;
        if (inserted) {
            session.name = std::string(name);
            session.attachedClients = *attached;
        } else if (session.attachedClients != *attached) {
            // The attached count belongs to the session, not the pane, so all lines of a session
            // must agree on it.
            return std::nullopt;
        }
        session.paneCount += 1;
        session.deadPaneCount += *dead;
        // Exactly one of the four counters rises per pane, so they add up to `paneCount`. Two
        // lines for session "a", one pane live and one dead, give paneCount 2 and deadPaneCount 1;
        // the dead one counts as missing or unknown here.
        switch (processState(*pid, *dead == 1)) {
            case ProcessState::alive: ++session.aliveProcessCount; break;
            case ProcessState::missing: ++session.missingProcessCount; break;
            case ProcessState::zombie: ++session.zombieProcessCount; break;
            case ProcessState::unknown: ++session.unknownProcessCount; break;
        }
    }
    std::vector<DiagnosticLiveSession> result;
    // The map makes the sessions come out in order of name.
    for (auto& [name, session] : sessions) result.push_back(std::move(session));
    return result;
}

DiagnosticSessionInventory DiagnosticSessionInventoryCollector::collect(
    const std::vector<VelmarCore::VelmarProject>& projects,
    const std::optional<std::filesystem::path>& tmuxExecutable, std::stop_token stop) {
    const auto deadline = Clock::now() + budget;
    DiagnosticSessionInventory inventory;

    std::vector<VelmarCore::UUID> distinct;
    std::set<VelmarCore::UUID> seen;
    // Repeated projects count once and keep the place of their first mention, which decides who
    // falls under the limit.
    for (const auto& project : projects)
        if (seen.insert(project.id()).second) distinct.push_back(project.id());
    struct Candidate {
        VelmarCore::UUID id;
        bool known;
    };
    std::vector<Candidate> candidates;
    for (const auto& id : distinct) {
        if (candidates.size() < maximumCandidates) {
            candidates.push_back({id, true});
        } else {
            // Projects past the limit get no entry, only a count: 103 distinct projects leave 100
            // candidates and add 3 here.
            ++inventory.skippedSocketCount;
            inventory.truncated = true;
        }
    }

    const auto [directoryState, identity] = inspectDirectory();
    inventory.directoryState = directoryState;
    // Without a valid folder no query runs. An absent folder simply means that no socket exists,
    // so its entries carry no failure; an unsafe or unreadable one says nothing about the sockets.
    if (directoryState != DiagnosticSocketDirectoryState::valid) {
        for (const auto& candidate : candidates) {
            if (directoryState == DiagnosticSocketDirectoryState::absent)
                inventory.sockets.push_back({candidate.id, candidate.known, DiagnosticSocketState::absent, {}, {}});
            else
                inventory.sockets.push_back({candidate.id, candidate.known, DiagnosticSocketState::unavailable,
                                             DiagnosticSocketFailure::directoryUnavailable, {}});
        }
        return inventory;
    }

    // Excludes all distinct projects, not just the candidates, so that a project dropped at the
    // limit is not found again as an extra and counted twice.
    auto [extras, extrasTruncated] = extraSockets(distinct, *identity, deadline, stop);
    // Counts the extras found, even those that get no place: with 95 projects and 10 extras it is
    // 10, while 5 become candidates and 5 are skipped.
    inventory.extraSocketCount = static_cast<std::int64_t>(extras.size());
    if (extrasTruncated) inventory.truncated = true;
    for (const auto& id : extras) {
        if (candidates.size() < maximumCandidates) {
            candidates.push_back({id, false});
        } else {
            ++inventory.skippedSocketCount;
            inventory.truncated = true;
        }
    }

    // This is the child's complete environment; nothing is inherited. LANG=C keeps system error
    // texts in English, which the matching of messages further down relies on.
    const Environment environment = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C"}, {"TERM", "dumb"}};
    for (const auto& candidate : candidates) {
        // Starts as `unavailable`, so a branch that sets only a failure leaves that state in
        // place.
        DiagnosticSocketInventory entry{candidate.id, candidate.known, DiagnosticSocketState::unavailable, {}, {}};
        const auto skip = [&](DiagnosticSocketFailure failure) {
            entry.state = DiagnosticSocketState::skipped;
            entry.failure = failure;
            ++inventory.skippedSocketCount;
            inventory.truncated = true;
        };
        // Read once, so the value tested against the deadline is also the one the timeout is
        // computed from, which therefore stays above zero.
        const auto now = Clock::now();
        const auto socket = privateSocketRoot_ / candidate.id.lowercaseString();
        struct stat info {};
        if (stop.stop_requested()) {
            skip(DiagnosticSocketFailure::cancelled);
        } else if (now >= deadline) {
            skip(DiagnosticSocketFailure::budgetExceeded);
        } else if (auto current = inspectDirectory().second; !current || !(*current == *identity)) {
            // The folder has been replaced, has gone or no longer passes inspection; its sockets
            // are not the ones listed before.
            entry.failure = DiagnosticSocketFailure::directoryUnavailable;
        } else if (::lstat(socket.c_str(), &info) != 0) {
            if (errno == ENOENT) entry.state = DiagnosticSocketState::absent;
            else entry.failure = DiagnosticSocketFailure::queryFailed;
        } else if (!S_ISSOCK(info.st_mode) || info.st_uid != VelmarPlatform::currentUser()) {
            entry.failure = DiagnosticSocketFailure::unsafeSocket;
        } else if (!tmuxExecutable || !tmuxExecutable->is_absolute() || !VelmarPlatform::isExecutableFile(*tmuxExecutable)) {
            // Tested after the socket, so a missing socket is reported as absent even where tmux
            // is not available.
            entry.failure = DiagnosticSocketFailure::runtimeUnavailable;
        } else {
            // Counts the queries attempted, including those that fail.
            ++inventory.inspectedSocketCount;
            // With 0.3 seconds of the budget left, the query gets 0.3 seconds, not a full one.
            const auto timeout = std::min<std::chrono::duration<double>>(deadline - now, std::chrono::seconds(1));
            // -N keeps tmux from starting a server, so looking at a socket never creates what it
            // looks for. -a lists the panes of all sessions, in the four tab-separated fields that
            // `parse` expects.
            auto output = runner_.run(*tmuxExecutable,
                                      {"-u", "-N", "-S", socket.string(), "list-panes", "-a", "-F",
                                       "#{session_name}\t#{session_attached}\t#{pane_dead}\t#{pane_pid}"},
                                      environment, timeout, queryOutputLimit, stop);
            if (output) {
                // The runner returns cut output as a success with this marker. It must be caught
                // before parsing, for a line cut inside a number could still read as valid.
                if (output->find("[Output truncated]") != std::string::npos) {
                    entry.failure = DiagnosticSocketFailure::outputTruncated;
                    inventory.truncated = true;
                } else if (auto sessions = parse(*output, deadline, stop)) {
                    entry.state = DiagnosticSocketState::observed;
                    entry.sessions = std::move(*sessions);
                } else {
                    entry.failure = DiagnosticSocketFailure::invalidOutput;
                }
            } else {
                const std::string& message = output.error().message;
                // The runner reports a stop request and a timeout with the same words, so the
                // token is asked first to tell them apart.
                if (stop.stop_requested()) {
                    skip(DiagnosticSocketFailure::cancelled);
                } else if (message.find("timed out or was cancelled") != std::string::npos) {
                    entry.failure = DiagnosticSocketFailure::timeout;
                } else if (inspectSocket(socket) == SocketInspection::missing) {
                    // The socket was there before the query and has gone since, so it is reported
                    // as absent rather than failed.
                    entry.state = DiagnosticSocketState::absent;
                } else if (message.find("Connection refused") != std::string::npos ||
                           message.find("no server running on ") != std::string::npos) {
                    // The socket file remains but no server answers on it.
                    entry.state = DiagnosticSocketState::staleSocket;
                } else {
                    entry.failure = DiagnosticSocketFailure::queryFailed;
                }
            }
        }
        // Each candidate gets one entry here, known projects before extras.
        inventory.sockets.push_back(std::move(entry));
    }
    return inventory;
}

}  // namespace VelmarRuntime
