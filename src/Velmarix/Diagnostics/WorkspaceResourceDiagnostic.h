/*
 * Holds one snapshot of tmux sockets and their sessions as plain value types, and declares its
 * conversion to JSON and back. The make functions join a collected inventory with the
 * application's project list: known projects carry their sessions and personas, while unregistered
 * sockets and sessions go to flat extra lists. These parts point at each other through aliases, so
 * an alias means something only within its own snapshot. Lists can be cut, and separate counts and
 * truncation flags tell a cut list from a complete one.
 */
#pragma once
// The support report's inventory of the private tmux sockets beside the
// projects, session records and personas the application knows. It names
// nothing: projects, sessions and personas appear as their positions from
// 1, extra sockets and sessions as running numbers.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/ProjectSessionKind.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarRuntime/DiagnosticSessionInventoryCollector.h"
#include "Velmarix/Diagnostics/DiagnosticJSON.h"
#include "Velmarix/Diagnostics/DiagnosticHarness.h"

namespace Velmarix {

struct WorkspaceResourceDiagnostic {
    using Harness = DiagnosticHarness;
    using DirectoryState = VelmarRuntime::DiagnosticSocketDirectoryState;
    using SocketState = VelmarRuntime::DiagnosticSocketState;
    using SocketFailure = VelmarRuntime::DiagnosticSocketFailure;

    // With a single value this is a fixed label for what the process figures cover, not a choice.
    enum class ProcessScope { velmarixTmuxPaneRoots };
    // unknown is the default wherever a session state is stored below, so an entry left unfilled
    // never reads as running or gone.
    enum class SessionState { running, notListed, deadPane, missingProcess, zombieProcess, mixed, unknown };
    enum class Attachment { attached, detached, notApplicable, unknown };
    enum class PersonaState { active, dormant, unknown };
    enum class Registration { unregisteredSession, unregisteredProject, unknown };

    // Serves both as the figures of one project and as the figures of the whole snapshot.
    struct Counts {
        // Stays out of resourceTotal, as does personaSessionRecords: 2 temporary agents, 1
        // terminal, 3 personas and 1 missing link give 7, however many records exist.
        std::int64_t sessionRecords = 0;
        std::int64_t temporaryAgents = 0;
        std::int64_t terminals = 0;
        std::int64_t personas = 0;
        std::int64_t personaSessionRecords = 0;
        std::int64_t missingPersonaLinks = 0;
        bool operator==(const Counts&) const = default;

        static Counts of(const VelmarCore::VelmarProject& project);
        // Written with the JSON form, never stored or read.
        std::int64_t resourceTotal() const { return temporaryAgents + terminals + personas + missingPersonaLinks; }
        Counts& operator+=(const Counts& other);
    };

    // Keep the member order. The type is an aggregate that callers fill by position, and since all
    // members share one type, a swap would still compile and mix up the figures.
    struct Observation {
        std::int64_t paneCount = 0;
        std::int64_t deadPaneCount = 0;
        std::int64_t aliveProcessCount = 0;
        std::int64_t missingProcessCount = 0;
        std::int64_t zombieProcessCount = 0;
        std::int64_t unknownProcessCount = 0;
        std::int64_t attachedClients = 0;
        bool operator==(const Observation&) const = default;

        static Observation of(const VelmarRuntime::DiagnosticLiveSession& live);
    };

    struct Session {
        std::int64_t alias = 0;
        VelmarCore::ProjectSessionKind kind = VelmarCore::ProjectSessionKind::agent;
        Harness harness = Harness::other;
        // Empty when no persona can be pointed at; missingPersonaLink then tells a broken link
        // from a session without one.
        std::optional<std::int64_t> personaAlias;
        bool missingPersonaLink = false;
        SessionState state = SessionState::unknown;
        Attachment attachment = Attachment::unknown;
        // Empty is not the same as all zeros: the result summary counts a session as observed only
        // when this is set.
        std::optional<Observation> observation;
        bool operator==(const Session&) const = default;
    };

    struct Persona {
        std::int64_t alias = 0;
        Harness harness = Harness::other;
        PersonaState state = PersonaState::unknown;
        bool hasSessionRecord = false;
        std::int64_t sessionRecordCount = 0;
        // Read it together with linksTruncated, because a cut list alone looks like a complete
        // one.
        std::vector<std::int64_t> linkedSessionAliases;
        bool linksTruncated = false;
        bool operator==(const Persona&) const = default;
    };

    struct Project {
        std::int64_t alias = 0;
        // Starts as skipped, so a project whose socket was not looked at does not pass for one
        // with a live or stale socket.
        SocketState socketState = SocketState::skipped;
        std::optional<SocketFailure> socketFailure;
        Counts counts;
        std::vector<Session> sessions;
        std::vector<Persona> personas;
        bool sessionsTruncated = false;
        bool personasTruncated = false;
        bool operator==(const Project&) const = default;
    };

    struct ExtraProjectSocket {
        std::int64_t alias = 0;
        Registration registration = Registration::unknown;
        SocketState state = SocketState::skipped;
        std::optional<SocketFailure> failure;
        std::int64_t sessionCount = 0;
        bool operator==(const ExtraProjectSocket&) const = default;
    };

    struct ExtraSession {
        std::int64_t alias = 0;
        // This alias points to a known project, the next one to an entry of extraProjectSockets.
        // The type does not enforce which is set, so test each before use.
        std::optional<std::int64_t> projectAlias;
        std::optional<std::int64_t> extraProjectSocketAlias;
        Registration registration = Registration::unknown;
        bool velmarixSessionName = false;
        SessionState state = SessionState::unknown;
        Attachment attachment = Attachment::unknown;
        // Not optional, unlike in Session: a session without a record is known only because it was
        // seen live.
        Observation observation;
        bool operator==(const ExtraSession&) const = default;
    };

    // The limits are std::size_t to match vector sizes, while the counts are std::int64_t, so
    // comparing the two needs a cast.
    static constexpr std::size_t listedProjectLimit = 100;
    static constexpr std::size_t sessionBudget = 500;
    static constexpr std::size_t personaBudget = 500;
    static constexpr std::size_t linkedSessionLimit = 64;
    static constexpr std::size_t listedExtraSocketLimit = 100;
    static constexpr std::size_t listedExtraSessionLimit = 200;

    DiagnosticDate collectedAt{};
    ProcessScope processScope = ProcessScope::velmarixTmuxPaneRoots;
    // Kept because an empty project list alone cannot tell "no projects" from "projects not
    // loaded".
    bool metadataLoaded = false;
    DirectoryState directoryState = DirectoryState::unavailable;
    std::int64_t inspectedSocketCount = 0;
    std::int64_t skippedSocketCount = 0;
    std::int64_t extraSocketCount = 0;
    bool inventoryTruncated = false;
    Counts counts;
    std::vector<Project> projects;
    bool projectsTruncated = false;
    std::vector<ExtraProjectSocket> extraProjectSockets;
    std::vector<ExtraSession> extraSessions;
    // Held apart from the size of extraSessions, whose limit is 200: with 250 such sessions the
    // count can still say 250. A cut list therefore leaves this figure exact, but a cut inventory
    // makes it a lower bound.
    std::int64_t extraSessionCount = 0;
    bool detailsTruncated = false;
    // Compares collectedAt too, so two otherwise equal snapshots taken at different moments are
    // unequal.
    bool operator==(const WorkspaceResourceDiagnostic&) const = default;

    // Reads only its arguments and the clock; cannot fail.
    static WorkspaceResourceDiagnostic make(const VelmarRuntime::DiagnosticSessionInventory& inventory,
                                            const std::vector<VelmarCore::VelmarProject>& projects,
                                            bool metadataLoaded);
    // Takes the time from the caller, which gives repeatable results where the other overload
    // would read the clock.
    static WorkspaceResourceDiagnostic make(const VelmarRuntime::DiagnosticSessionInventory& inventory,
                                            const std::vector<VelmarCore::VelmarProject>& projects,
                                            bool metadataLoaded, DiagnosticDate now);

    // "agent-" and a UUID in its canonical lower-case text.
    static bool isVelmarixSessionName(std::string_view name);
};

// Overloaded by enum type, since all four enums have an unknown case and the type alone selects
// the right one.
std::string_view caseName(WorkspaceResourceDiagnostic::SessionState value);
std::string_view caseName(WorkspaceResourceDiagnostic::Attachment value);
std::string_view caseName(WorkspaceResourceDiagnostic::PersonaState value);
std::string_view caseName(WorkspaceResourceDiagnostic::Registration value);

DiagnosticJSON toJSON(const WorkspaceResourceDiagnostic::Counts& counts);
DiagnosticJSON toJSON(const WorkspaceResourceDiagnostic::Observation& observation);
DiagnosticJSON toJSON(const WorkspaceResourceDiagnostic::Session& session);
DiagnosticJSON toJSON(const WorkspaceResourceDiagnostic::Persona& persona);
DiagnosticJSON toJSON(const WorkspaceResourceDiagnostic::Project& project);
DiagnosticJSON toJSON(const WorkspaceResourceDiagnostic::ExtraProjectSocket& socket);
DiagnosticJSON toJSON(const WorkspaceResourceDiagnostic::ExtraSession& session);
DiagnosticJSON toJSON(const WorkspaceResourceDiagnostic& resources);

// On failure the result holds a message instead of a value, so test it before dereferencing.
std::expected<WorkspaceResourceDiagnostic::Session, std::string> resourceSessionFromJSON(const DiagnosticJSON& json);
std::expected<WorkspaceResourceDiagnostic, std::string> workspaceResourceDiagnosticFromJSON(const DiagnosticJSON& json);

}  // namespace Velmarix
