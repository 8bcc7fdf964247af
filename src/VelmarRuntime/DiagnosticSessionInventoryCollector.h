/*
 * Declares the value types that describe a look at the tmux sockets, and the collector that fills
 * them. An inventory holds one entry per socket, and an entry holds the sessions found there; the
 * enums say how far the look got and, for a failure, why it ended. The three result structs
 * compare member by member, and the three public state and failure enums have a text form in both
 * directions. The collector's own state is the socket root and a command runner, so projects, the
 * tmux path and the stop token come in with each collect call.
 */
#pragma once
// What really runs in tmux, for the support report: per project socket,
// whether it exists, answers, and how many sessions, panes and processes it
// has, plus sockets of unknown projects. Read-only and bounded in time,
// count and size, so a broken or crowded socket folder cannot stall a report.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarRuntime/CommandRunner.h"

namespace VelmarRuntime {

enum class DiagnosticSocketDirectoryState { valid, absent, unsafe, unavailable };
enum class DiagnosticSocketState { observed, absent, staleSocket, unavailable, skipped };
enum class DiagnosticSocketFailure {
    unsafeSocket,
    runtimeUnavailable,
    timeout,
    cancelled,
    queryFailed,
    invalidOutput,
    outputTruncated,
    budgetExceeded,
    directoryUnavailable,
};

std::string_view toString(DiagnosticSocketDirectoryState value);
// The parsed value comes back through the reference and the outcome through the bool, so check the
// return before using `value`.
bool fromString(std::string_view text, DiagnosticSocketDirectoryState& value);
std::string_view toString(DiagnosticSocketState value);
bool fromString(std::string_view text, DiagnosticSocketState& value);
std::string_view toString(DiagnosticSocketFailure value);
bool fromString(std::string_view text, DiagnosticSocketFailure& value);

// The four process counts mirror the values of ProcessState, so a new state there needs a counter
// here as well.
struct DiagnosticLiveSession {
    std::string name;
    std::int64_t paneCount = 0;
    std::int64_t deadPaneCount = 0;
    std::int64_t aliveProcessCount = 0;
    std::int64_t missingProcessCount = 0;
    std::int64_t zombieProcessCount = 0;
    std::int64_t unknownProcessCount = 0;
    std::int64_t attachedClients = 0;
    bool operator==(const DiagnosticLiveSession&) const = default;
};

struct DiagnosticSocketInventory {
    VelmarCore::UUID projectID;
    bool knownProject = false;
    // Starts as unavailable, so an entry that nobody filled in cannot pass for an observed socket.
    DiagnosticSocketState state = DiagnosticSocketState::unavailable;
    std::optional<DiagnosticSocketFailure> failure;
    std::vector<DiagnosticLiveSession> sessions;
    bool operator==(const DiagnosticSocketInventory&) const = default;
};

struct DiagnosticSessionInventory {
    DiagnosticSocketDirectoryState directoryState = DiagnosticSocketDirectoryState::unavailable;
    std::vector<DiagnosticSocketInventory> sockets;
    std::int64_t inspectedSocketCount = 0;
    std::int64_t skippedSocketCount = 0;
    std::int64_t extraSocketCount = 0;
    bool truncated = false;
    bool operator==(const DiagnosticSessionInventory&) const = default;
};

class DiagnosticSessionInventoryCollector {
public:
    explicit DiagnosticSessionInventoryCollector(std::filesystem::path privateSocketRoot);

    // The defaulted stop token has no stop source behind it, so a call without one cannot be
    // cancelled from outside.
    DiagnosticSessionInventory collect(const std::vector<VelmarCore::VelmarProject>& projects,
                                       const std::optional<std::filesystem::path>& tmuxExecutable,
                                       std::stop_token stop = {});

    // Returns a reference into the collector, valid only as long as the collector lives.
    const std::filesystem::path& privateSocketRoot() const { return privateSocketRoot_; }

    enum class ProcessState { alive, missing, zombie, unknown };
    static ProcessState processState(long long pid, bool deadPane);

    // Sessions of one list-panes answer; none when any line is malformed or
    // the time ran out.
    static std::optional<std::vector<DiagnosticLiveSession>> parse(
        std::string_view output, std::chrono::steady_clock::time_point deadline, const std::stop_token& stop);

private:
    // Device and inode number together name a folder on disk independently of its path. Comparing
    // two of them shows whether the path still leads to the same folder.
    struct DirectoryIdentity {
        std::int64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const DirectoryIdentity&) const = default;
    };
    enum class SocketInspection { socket, missing, unsafe, unavailable };

    std::pair<DiagnosticSocketDirectoryState, std::optional<DirectoryIdentity>> inspectDirectory() const;
    // Needs the identity that inspectDirectory yields, so that inspection has to come first.
    std::pair<std::vector<VelmarCore::UUID>, bool> extraSockets(const std::vector<VelmarCore::UUID>& excluding,
                                                                const DirectoryIdentity& identity,
                                                                std::chrono::steady_clock::time_point deadline,
                                                                const std::stop_token& stop) const;
    static SocketInspection inspectSocket(const std::filesystem::path& path);

    std::filesystem::path privateSocketRoot_;
    CommandRunner runner_;
};

}  // namespace VelmarRuntime
