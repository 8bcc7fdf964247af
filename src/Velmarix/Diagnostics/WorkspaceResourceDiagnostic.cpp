/*
 * Reduces a tmux session inventory and the stored projects to a diagnostic that names things by
 * number only, and converts that diagnostic to and from JSON. make() works in two passes: the
 * first walks the projects and matches their records to live sessions by tmux name, the second
 * walks the sockets for live sessions that no record explains. Totals are counted in full while
 * the lists are capped, with flags that tell when something was left out. The toJSON overloads
 * nest from the inventory down to single observations, and the readers further down mirror them
 * key by key. Nothing is kept between calls.
 */
#include "Velmarix/Diagnostics/WorkspaceResourceDiagnostic.h"

#include <array>
#include <unordered_map>
#include <unordered_set>

#include "VelmarCore/UUID.h"

namespace Velmarix {

using R = WorkspaceResourceDiagnostic;
using VelmarRuntime::DiagnosticLiveSession;
using VelmarRuntime::DiagnosticSocketInventory;

namespace {

// The enum value is used directly as the index, so it must be below N and the table must follow
// the enum's declared order.
template <typename E, std::size_t N>
std::string_view nameIn(const std::array<std::string_view, N>& names, E value) {
    return names[static_cast<std::size_t>(value)];
}

// The reverse of nameIn: the position of the match becomes the enum value, so "mixed" in
// sessionStateNames, at index 5, gives the sixth enumerator. The match is exact, case included,
// and an unknown text gives an empty optional.
template <typename E, std::size_t N>
std::optional<E> namedIn(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// These tables serve both writing and reading. Inserting or moving an enumerator without the same
// change here would shift every later name, and a changed text makes documents already written
// unreadable.
constexpr std::array<std::string_view, 7> sessionStateNames{"running", "notListed", "deadPane", "missingProcess",
                                                            "zombieProcess", "mixed", "unknown"};
constexpr std::array<std::string_view, 4> attachmentNames{"attached", "detached", "notApplicable", "unknown"};
constexpr std::array<std::string_view, 3> personaStateNames{"active", "dormant", "unknown"};
constexpr std::array<std::string_view, 3> registrationNames{"unregisteredSession", "unregisteredProject", "unknown"};

// Adapts the runtime's fromString, which returns a bool and fills an out parameter, to the
// text-to-optional form that enumeration and optionalEnumeration are given elsewhere.
template <typename E>
auto runtimeNamed() {
    return [](std::string_view text) -> std::optional<E> {
        E value{};
        if (VelmarRuntime::fromString(text, value)) return value;
        return std::nullopt;
    };
}

// Splits kinds in two: whatever is not a terminal is treated as an agent, here in the counts and
// again in make().
bool nonTerminal(const VelmarCore::AgentSession& s) { return s.kind() != VelmarCore::ProjectSessionKind::terminal; }

// Only an observed socket lets a missing session count as evidence. With a null socket or any
// other state, not finding a session proves nothing, and the callers answer "unknown".
bool conclusive(const DiagnosticSocketInventory* socket) {
    return socket && socket->state == R::SocketState::observed;
}

// The order of the tests carries the meaning. Of 3 panes with 1 dead the answer is mixed, even if
// the other 2 run; with none dead and 3 alive it is running; with 2 alive and 1 missing no
// equality holds, and the last line gives mixed.
R::SessionState sessionState(const DiagnosticLiveSession* live, const DiagnosticSocketInventory* socket) {
    using S = R::SessionState;
    if (!conclusive(socket)) return S::unknown;
    if (!live) return S::notListed;
    // Must come before the comparisons with paneCount: with 0 panes and 0 dead ones the next line
    // would report deadPane.
    if (live->paneCount < 1) return S::unknown;
    if (live->deadPaneCount == live->paneCount) return S::deadPane;
    if (live->deadPaneCount > 0) return S::mixed;
    if (live->aliveProcessCount == live->paneCount) return S::running;
    if (live->missingProcessCount == live->paneCount) return S::missingProcess;
    if (live->zombieProcessCount == live->paneCount) return S::zombieProcess;
    if (live->unknownProcessCount == live->paneCount) return S::unknown;
    return S::mixed;
}

// A live session answers by its client count. Without one, an observed socket means there is
// nothing to attach to, and any other socket leaves the question open.
R::Attachment attachment(const DiagnosticLiveSession* live, const DiagnosticSocketInventory* socket) {
    if (live) return live->attachedClients >= 1 ? R::Attachment::attached : R::Attachment::detached;
    return conclusive(socket) ? R::Attachment::notApplicable : R::Attachment::unknown;
}

using LiveTable = std::unordered_map<std::string_view, const DiagnosticLiveSession*>;

// The table points into socket->sessions, so the inventory must outlive it unchanged. It stays
// empty for an inconclusive socket, so lookups give null and the state functions consult the
// socket to tell "absent" from "not known".
LiveTable liveTable(const DiagnosticSocketInventory* socket) {
    LiveTable table;
    if (!conclusive(socket)) return table;
    for (const auto& live : socket->sessions) table.emplace(live.name, &live);  // the first of a name stays
    return table;
}

const DiagnosticLiveSession* liveOf(const LiveTable& table, const std::string& name) {
    const auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

// Sums up all records of one persona. One session that surely runs is enough for active; dormant
// needs every record to be ruled out, so any doubt left over gives unknown.
R::PersonaState personaState(const std::vector<const VelmarCore::AgentSession*>& records,
                             const DiagnosticSocketInventory* socket, const LiveTable& table) {
    // Active is settled first, so a doubtful record cannot hide a running one. The pane test
    // excludes a session whose panes are all dead even if it still counts a live process.
    for (const auto* record : records)
        if (const auto* live = liveOf(table, record->tmuxName()))
            if (live->aliveProcessCount >= 1 && live->deadPaneCount < live->paneCount) return R::PersonaState::active;
    if (!conclusive(socket)) return R::PersonaState::unknown;
    // One undetermined record is enough to block dormant, since that session might be the running
    // one.
    for (const auto* record : records)
        if (sessionState(liveOf(table, record->tmuxName()), socket) == R::SessionState::unknown)
            return R::PersonaState::unknown;
    if (records.empty()) return R::PersonaState::dormant;
    // Catches doubt that sessionState folds into mixed. With 2 panes, 1 dead and 1 whose process
    // is unknown, the state is mixed and passes the loop above, yet 1 < 2 and 1 >= 1 hold here, so
    // the persona is unknown.
    for (const auto* record : records)
        if (const auto* live = liveOf(table, record->tmuxName()))
            if (live->deadPaneCount < live->paneCount && live->unknownProcessCount >= 1)
                return R::PersonaState::unknown;
    return R::PersonaState::dormant;
}

}  // namespace

// Both directions share one table for each enum, so a text written through caseName is one that
// namedBy can read back.
std::string_view caseName(R::SessionState value) { return nameIn(sessionStateNames, value); }
std::string_view caseName(R::Attachment value) { return nameIn(attachmentNames, value); }
std::string_view caseName(R::PersonaState value) { return nameIn(personaStateNames, value); }
std::string_view caseName(R::Registration value) { return nameIn(registrationNames, value); }

// Each record falls into exactly one of terminals, temporaryAgents and personaSessionRecords, so
// these three add up to sessionRecords. Five records made of 2 terminals, 1 agent without a
// persona and 2 with one, of which one persona no longer exists, give 5 = 2 + 1 + 2 and
// missingPersonaLinks 1.
R::Counts R::Counts::of(const VelmarCore::VelmarProject& project) {
    Counts c;
    std::unordered_set<VelmarCore::UUID> personaIDs;
    for (const auto& p : project.personas) personaIDs.insert(p.id());
    for (const auto& s : project.sessions) {
        ++c.sessionRecords;
        // The kind is tested before the persona, so a terminal is counted as a terminal whether or
        // not it carries a persona identifier.
        if (!nonTerminal(s)) {
            ++c.terminals;
        } else if (!s.personaID()) {
            ++c.temporaryAgents;
        } else {
            ++c.personaSessionRecords;
            if (!personaIDs.contains(*s.personaID())) ++c.missingPersonaLinks;
        }
    }
    c.personas = static_cast<std::int64_t>(project.personas.size());
    return c;
}

// A counter added to Counts must be added here too, or the totals over all projects will miss it.
// resourceTotal() is calculated on demand and needs no line.
R::Counts& R::Counts::operator+=(const Counts& o) {
    sessionRecords += o.sessionRecords;
    temporaryAgents += o.temporaryAgents;
    terminals += o.terminals;
    personas += o.personas;
    personaSessionRecords += o.personaSessionRecords;
    missingPersonaLinks += o.missingPersonaLinks;
    return *this;
}

// Filled by position, so the order must match the members' declaration; swapping two entries would
// still compile and mislabel the numbers.
R::Observation R::Observation::of(const DiagnosticLiveSession& live) {
    return {live.paneCount,           live.deadPaneCount,      live.aliveProcessCount, live.missingProcessCount,
            live.zombieProcessCount, live.unknownProcessCount, live.attachedClients};
}

// Accepts "agent-" followed by a UUID in its lowercase form. Parsing alone is not enough: the
// comparison with the reprinted text turns down any other spelling that the parser may accept.
bool R::isVelmarixSessionName(std::string_view name) {
    constexpr std::string_view prefix = "agent-";
    if (!name.starts_with(prefix)) return false;
    const auto id = VelmarCore::UUID::fromString(name.substr(prefix.size()));
    return id && name.substr(prefix.size()) == id->lowercaseString();
}

// Reads the clock and passes it on in whole seconds. The other overload takes the time as an
// argument, so its result depends on its arguments alone.
R R::make(const VelmarRuntime::DiagnosticSessionInventory& inventory,
          const std::vector<VelmarCore::VelmarProject>& projects, bool metadataLoaded) {
    return make(inventory, projects, metadataLoaded,
                std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// The lookup tables built here hold pointers into inventory and projects, so neither may change
// during the call. The result takes over numbers, flags and enum values, but no session name,
// project identifier or persona identifier.
R R::make(const VelmarRuntime::DiagnosticSessionInventory& inventory,
          const std::vector<VelmarCore::VelmarProject>& projects, bool metadataLoaded, DiagnosticDate now) {
    R out;
    // Both budgets are shared by all projects and are spent in project order, so a large early
    // project can leave nothing for the later ones.
    std::size_t sessionsLeft = sessionBudget;
    std::size_t personasLeft = personaBudget;

    // The first socket of each project identifier, and the first project of each.
    std::unordered_map<VelmarCore::UUID, const DiagnosticSocketInventory*> socketOf;
    for (const auto& socket : inventory.sockets) socketOf.emplace(socket.projectID, &socket);
    std::unordered_map<VelmarCore::UUID, std::size_t> positionOf;
    // Covers projects beyond the listing limit as well, so the second pass still recognises their
    // sockets as belonging to a known project.
    for (std::size_t p = 0; p < projects.size(); ++p) positionOf.emplace(projects[p].id(), p);

    for (std::size_t p = 0; p < projects.size(); ++p) {
        const auto& project = projects[p];
        const auto counts = Counts::of(project);
        // Added before the limit is tested, so the totals also cover projects that get no entry.
        out.counts += counts;
        if (p >= listedProjectLimit) {
            out.detailsTruncated = true;
            continue;  // the rest only add to the totals
        }
        const auto found = socketOf.find(project.id());
        const DiagnosticSocketInventory* socket = found == socketOf.end() ? nullptr : found->second;
        const auto table = liveTable(socket);
        std::unordered_map<VelmarCore::UUID, std::int64_t> personaAlias;
        // Aliases are positions counted from 1. Every persona gets one, even when the persona
        // budget is used up, so a session's personaAlias may refer to a persona that is not
        // listed.
        for (std::size_t i = 0; i < project.personas.size(); ++i)
            personaAlias.emplace(project.personas[i].id(), static_cast<std::int64_t>(i + 1));

        Project entry;
        entry.alias = static_cast<std::int64_t>(p + 1);
        entry.counts = counts;
        // A project without a socket in the inventory is reported as skipped for lack of budget.
        // Its sessions are passed a null socket below, so their state and attachment become
        // unknown.
        if (socket) {
            entry.socketState = socket->state;
            entry.socketFailure = socket->failure;
        } else {
            entry.socketState = SocketState::skipped;
            entry.socketFailure = SocketFailure::budgetExceeded;
        }
        // With 5 left in the budget and 8 sessions, the first 5 are listed and 0 remain; the next
        // project then lists none, and both are marked truncated if they have sessions to show.
        const std::size_t listedSessions = std::min(project.sessions.size(), sessionsLeft);
        sessionsLeft -= listedSessions;
        for (std::size_t i = 0; i < listedSessions; ++i) {
            const auto& record = project.sessions[i];
            const auto* live = liveOf(table, record.tmuxName());
            Session s;
            s.alias = static_cast<std::int64_t>(i + 1);
            const bool terminal = !nonTerminal(record);
            s.kind = terminal ? VelmarCore::ProjectSessionKind::terminal : VelmarCore::ProjectSessionKind::agent;
            // A terminal has a fixed harness; an agent uses its own and falls back to the
            // project's when the record names none.
            s.harness = terminal ? Harness::terminal : diagnosticHarness(record.harnessID().value_or(project.harnessID()));
            // An identifier that matches no persona of this project sets the flag, while a record
            // without an identifier leaves both members untouched.
            if (record.personaID()) {
                const auto alias = personaAlias.find(*record.personaID());
                if (alias != personaAlias.end()) s.personaAlias = alias->second;
                else s.missingPersonaLink = true;
            }
            s.state = sessionState(live, socket);
            s.attachment = attachment(live, socket);
            // Left empty when no live session was matched, so zero counts cannot be mistaken for
            // measured ones.
            if (live) s.observation = Observation::of(*live);
            entry.sessions.push_back(std::move(s));
        }
        const std::size_t listedPersonas = std::min(project.personas.size(), personasLeft);
        personasLeft -= listedPersonas;
        for (std::size_t i = 0; i < listedPersonas; ++i) {
            const auto& persona = project.personas[i];
            std::vector<const VelmarCore::AgentSession*> records;
            Persona entryPersona;
            // Goes through all records, not just the listed ones, so the persona's state and count
            // stay right when sessions were cut. The aliases use the same numbering as
            // Session::alias and may therefore point past the listed sessions.
            for (std::size_t k = 0; k < project.sessions.size(); ++k) {
                const auto& record = project.sessions[k];
                // personaID() is optional, and an empty one is unequal to any identifier, so
                // records without a persona are skipped here.
                if (record.personaID() != persona.id()) continue;
                records.push_back(&record);
                if (entryPersona.linkedSessionAliases.size() < linkedSessionLimit)
                    entryPersona.linkedSessionAliases.push_back(static_cast<std::int64_t>(k + 1));
            }
            entryPersona.alias = static_cast<std::int64_t>(i + 1);
            entryPersona.harness = diagnosticHarness(persona.harnessID());
            entryPersona.state = personaState(records, socket, table);
            entryPersona.hasSessionRecord = !records.empty();
            entryPersona.sessionRecordCount = static_cast<std::int64_t>(records.size());
            // records grows without a cap while the alias list stops at linkedSessionLimit, so
            // comparing the two shows whether links were dropped.
            entryPersona.linksTruncated = records.size() > linkedSessionLimit;
            if (entryPersona.linksTruncated) out.detailsTruncated = true;
            entry.personas.push_back(std::move(entryPersona));
        }
        entry.sessionsTruncated = listedSessions < project.sessions.size();
        entry.personasTruncated = listedPersonas < project.personas.size();
        if (entry.sessionsTruncated || entry.personasTruncated) out.detailsTruncated = true;
        out.projects.push_back(std::move(entry));
    }
    out.projectsTruncated = out.projects.size() < projects.size();

    std::int64_t extraSockets = 0;
    std::int64_t extraSessions = 0;
    // The second pass looks for what no record explains. A socket of a known project is compared
    // with that project's records; any other socket is itself reported as extra, and all its
    // sessions are too.
    for (const auto& socket : inventory.sockets) {
        std::unordered_set<std::string_view> known;
        std::optional<std::int64_t> projectAlias;
        std::optional<std::int64_t> socketAlias;
        Registration registration = Registration::unknown;
        if (const auto at = positionOf.find(socket.projectID); at != positionOf.end()) {
            if (socket.state != SocketState::observed) continue;
            // Takes every record of the project, including those beyond the listing limits, so a
            // session that was merely cut from the list does not turn up as extra.
            for (const auto& record : projects[at->second].sessions) known.insert(record.tmuxName());
            projectAlias = static_cast<std::int64_t>(at->second + 1);
            // "Unregistered" is claimed only when the metadata was loaded; otherwise the missing
            // record may just not have been read, and registration stays unknown.
            if (metadataLoaded) registration = Registration::unregisteredSession;
        } else {
            // Counted before the limit is tested, so numbering goes on past the end of the list.
            // An extra session may thus carry a socket alias that has no entry in
            // extraProjectSockets.
            ++extraSockets;
            if (out.extraProjectSockets.size() < listedExtraSocketLimit) {
                ExtraProjectSocket extra;
                extra.alias = extraSockets;
                extra.registration = metadataLoaded ? Registration::unregisteredProject : Registration::unknown;
                extra.state = socket.state;
                extra.failure = socket.failure;
                extra.sessionCount =
                    socket.state == SocketState::observed ? static_cast<std::int64_t>(socket.sessions.size()) : 0;
                out.extraProjectSockets.push_back(extra);
            } else {
                out.detailsTruncated = true;
            }
            // Comes after the socket has been recorded, so one that could not be observed is still
            // reported, with 0 sessions, though there are no sessions to examine.
            if (socket.state != SocketState::observed) continue;
            socketAlias = extraSockets;
            if (metadataLoaded) registration = Registration::unregisteredProject;
        }
        for (const auto& live : socket.sessions) {
            if (known.contains(live.name)) continue;
            // Also counted before the cap, so extraSessionCount keeps the full number while the
            // list ends at listedExtraSessionLimit.
            ++extraSessions;
            if (out.extraSessions.size() >= listedExtraSessionLimit) {
                out.detailsTruncated = true;
                continue;
            }
            ExtraSession extra;
            extra.alias = extraSessions;
            // Exactly one of the two aliases is set: projectAlias for a known project's socket,
            // extraProjectSocketAlias for an extra one.
            extra.projectAlias = projectAlias;
            extra.extraProjectSocketAlias = socketAlias;
            extra.registration = registration;
            extra.velmarixSessionName = isVelmarixSessionName(live.name);
            // The session is at hand and its socket was observed, so the state cannot be
            // notListed, and the attachment is either attached or detached.
            extra.state = sessionState(&live, &socket);
            extra.attachment = attachment(&live, &socket);
            extra.observation = Observation::of(live);
            out.extraSessions.push_back(extra);
        }
    }
    out.extraSessionCount = extraSessions;

    out.collectedAt = now;
    out.processScope = ProcessScope::velmarixTmuxPaneRoots;
    out.metadataLoaded = metadataLoaded;
    out.directoryState = inventory.directoryState;
    out.inspectedSocketCount = inventory.inspectedSocketCount;
    out.skippedSocketCount = inventory.skippedSocketCount;
    // The inventory's own figure, not the local extraSockets counter, which serves to number
    // aliases. Likewise inventoryTruncated passes on a cut made while collecting, whereas
    // detailsTruncated tells of the limits applied in this function.
    out.extraSocketCount = inventory.extraSocketCount;
    out.inventoryTruncated = inventory.truncated;
    return out;
}

// ---- JSON ---------------------------------------------------------------------------------------------------

DiagnosticJSON toJSON(const R::Counts& c) {
    return {{"sessionRecords", c.sessionRecords},
            {"temporaryAgents", c.temporaryAgents},
            {"terminals", c.terminals},
            {"personas", c.personas},
            {"personaSessionRecords", c.personaSessionRecords},
            {"missingPersonaLinks", c.missingPersonaLinks},
            {"resourceTotal", c.resourceTotal()}};
}

DiagnosticJSON toJSON(const R::Observation& o) {
    return {{"paneCount", o.paneCount},
            {"deadPaneCount", o.deadPaneCount},
            {"aliveProcessCount", o.aliveProcessCount},
            {"missingProcessCount", o.missingProcessCount},
            {"zombieProcessCount", o.zombieProcessCount},
            {"unknownProcessCount", o.unknownProcessCount},
            {"attachedClients", o.attachedClients}};
}

DiagnosticJSON toJSON(const R::Session& s) {
    DiagnosticJSON j{{"alias", s.alias},
                     {"kind", VelmarCore::toString(s.kind)},
                     {"harness", caseName(s.harness)},
                     {"missingPersonaLink", s.missingPersonaLink},
                     {"state", caseName(s.state)},
                     {"attachment", caseName(s.attachment)}};
    // An empty optional leaves its key out instead of writing a null, here and in the other
    // overloads; the readers fetch these keys through the optional helpers.
    if (s.personaAlias) j["personaAlias"] = *s.personaAlias;
    if (s.observation) j["observation"] = toJSON(*s.observation);
    return j;
}

DiagnosticJSON toJSON(const R::Persona& p) {
    return {{"alias", p.alias},
            {"harness", caseName(p.harness)},
            {"state", caseName(p.state)},
            {"hasSessionRecord", p.hasSessionRecord},
            {"sessionRecordCount", p.sessionRecordCount},
            {"linkedSessionAliases", p.linkedSessionAliases},
            {"linksTruncated", p.linksTruncated}};
}

DiagnosticJSON toJSON(const R::Project& p) {
    // Starting from an explicit array makes an empty list come out as an empty array, which is
    // what the reader asks for.
    DiagnosticJSON sessions = DiagnosticJSON::array();
    for (const auto& s : p.sessions) sessions.push_back(toJSON(s));
    DiagnosticJSON personas = DiagnosticJSON::array();
    for (const auto& persona : p.personas) personas.push_back(toJSON(persona));
    DiagnosticJSON j{{"alias", p.alias},
                     {"socketState", VelmarRuntime::toString(p.socketState)},
                     {"counts", toJSON(p.counts)},
                     {"sessions", sessions},
                     {"personas", personas},
                     {"sessionsTruncated", p.sessionsTruncated},
                     {"personasTruncated", p.personasTruncated}};
    if (p.socketFailure) j["socketFailure"] = VelmarRuntime::toString(*p.socketFailure);
    return j;
}

DiagnosticJSON toJSON(const R::ExtraProjectSocket& s) {
    DiagnosticJSON j{{"alias", s.alias},
                     {"registration", caseName(s.registration)},
                     {"state", VelmarRuntime::toString(s.state)},
                     {"sessionCount", s.sessionCount}};
    if (s.failure) j["failure"] = VelmarRuntime::toString(*s.failure);
    return j;
}

// The observation is written unconditionally, as an extra session is always built from a live one;
// its reader requires the key.
DiagnosticJSON toJSON(const R::ExtraSession& s) {
    DiagnosticJSON j{{"alias", s.alias},
                     {"registration", caseName(s.registration)},
                     {"velmarixSessionName", s.velmarixSessionName},
                     {"state", caseName(s.state)},
                     {"attachment", caseName(s.attachment)},
                     {"observation", toJSON(s.observation)}};
    if (s.projectAlias) j["projectAlias"] = *s.projectAlias;
    if (s.extraProjectSocketAlias) j["extraProjectSocketAlias"] = *s.extraProjectSocketAlias;
    return j;
}

DiagnosticJSON toJSON(const R& r) {
    DiagnosticJSON projects = DiagnosticJSON::array();
    for (const auto& p : r.projects) projects.push_back(toJSON(p));
    DiagnosticJSON sockets = DiagnosticJSON::array();
    for (const auto& s : r.extraProjectSockets) sockets.push_back(toJSON(s));
    DiagnosticJSON sessions = DiagnosticJSON::array();
    for (const auto& s : r.extraSessions) sessions.push_back(toJSON(s));
    // The scope is a literal here and is compared with the same literal in
    // workspaceResourceDiagnosticFromJSON, so the two must change together.
    return {{"collectedAt", diagnosticDateText(r.collectedAt)},
            {"processScope", "velmarixTmuxPaneRoots"},
            {"metadataLoaded", r.metadataLoaded},
            {"directoryState", VelmarRuntime::toString(r.directoryState)},
            {"inspectedSocketCount", r.inspectedSocketCount},
            {"skippedSocketCount", r.skippedSocketCount},
            {"extraSocketCount", r.extraSocketCount},
            {"inventoryTruncated", r.inventoryTruncated},
            {"counts", toJSON(r.counts)},
            {"projects", projects},
            {"projectsTruncated", r.projectsTruncated},
            {"extraProjectSockets", sockets},
            {"extraSessions", sessions},
            {"extraSessionCount", r.extraSessionCount},
            {"detailsTruncated", r.detailsTruncated}};
}

namespace {

using namespace DiagnosticRead;

// Has no object check of its own, because both callers fetch the value through object() first.
Result<R::Counts> countsFromJSON(const DiagnosticJSON& j) {
    R::Counts c;
    DIAGNOSTIC_READ(c.sessionRecords, integer(j, "sessionRecords"));
    DIAGNOSTIC_READ(c.temporaryAgents, integer(j, "temporaryAgents"));
    DIAGNOSTIC_READ(c.terminals, integer(j, "terminals"));
    DIAGNOSTIC_READ(c.personas, integer(j, "personas"));
    DIAGNOSTIC_READ(c.personaSessionRecords, integer(j, "personaSessionRecords"));
    DIAGNOSTIC_READ(c.missingPersonaLinks, integer(j, "missingPersonaLinks"));
    return c;  // "resourceTotal" is recomputed, never read
}

// Checks the type itself, since resourceSessionFromJSON passes a value from optionalValue, which
// is asked only for presence.
Result<R::Observation> observationFromJSON(const DiagnosticJSON& j) {
    if (!j.is_object()) return std::unexpected("an observation is not an object");
    R::Observation o;
    DIAGNOSTIC_READ(o.paneCount, integer(j, "paneCount"));
    DIAGNOSTIC_READ(o.deadPaneCount, integer(j, "deadPaneCount"));
    DIAGNOSTIC_READ(o.aliveProcessCount, integer(j, "aliveProcessCount"));
    DIAGNOSTIC_READ(o.missingProcessCount, integer(j, "missingProcessCount"));
    DIAGNOSTIC_READ(o.zombieProcessCount, integer(j, "zombieProcessCount"));
    DIAGNOSTIC_READ(o.unknownProcessCount, integer(j, "unknownProcessCount"));
    DIAGNOSTIC_READ(o.attachedClients, integer(j, "attachedClients"));
    return o;
}

// The lambda keeps a reference to the table, so names must outlive it; the tables passed in are
// constants of this file and live as long as the program.
template <typename E, std::size_t N>
auto namedBy(const std::array<std::string_view, N>& names) {
    return [&names](std::string_view text) { return namedIn<E>(names, text); };
}

Result<R::Persona> personaFromJSON(const DiagnosticJSON& j) {
    if (!j.is_object()) return std::unexpected("a persona is not an object");
    R::Persona p;
    DIAGNOSTIC_READ(p.alias, integer(j, "alias"));
    DIAGNOSTIC_READ(p.harness, enumeration<R::Harness>(j, "harness", diagnosticHarnessNamed));
    DIAGNOSTIC_READ(p.state, enumeration<R::PersonaState>(j, "state", namedBy<R::PersonaState>(personaStateNames)));
    DIAGNOSTIC_READ(p.hasSessionRecord, boolean(j, "hasSessionRecord"));
    DIAGNOSTIC_READ(p.sessionRecordCount, integer(j, "sessionRecordCount"));
    const DiagnosticJSON* links = nullptr;
    DIAGNOSTIC_READ(links, array(j, "linkedSessionAliases"));
    // One value that is not an integer rejects the whole persona, so a shortened list is never
    // passed off as complete.
    for (const auto& v : *links) {
        bool ok = false;
        const auto n = asInteger(v, ok);
        if (!ok) return std::unexpected("\"linkedSessionAliases\" holds a value that is not an integer");
        p.linkedSessionAliases.push_back(n);
    }
    DIAGNOSTIC_READ(p.linksTruncated, boolean(j, "linksTruncated"));
    return p;
}

// Items keep their order, and the first one that fails ends the read with its error. An empty
// array gives an empty vector. T must be default constructible, as each item is assigned into a
// fresh value.
template <typename T, typename Read>
Result<std::vector<T>> listFromJSON(const DiagnosticJSON& j, std::string_view key, Read read) {
    const DiagnosticJSON* list = nullptr;
    DIAGNOSTIC_READ(list, array(j, key));
    std::vector<T> out;
    for (const auto& item : *list) {
        T value;
        DIAGNOSTIC_READ(value, read(item));
        out.push_back(std::move(value));
    }
    return out;
}

Result<R::Project> projectFromJSON(const DiagnosticJSON& j) {
    if (!j.is_object()) return std::unexpected("a project is not an object");
    R::Project p;
    DIAGNOSTIC_READ(p.alias, integer(j, "alias"));
    // Socket states and failures belong to the runtime library, so their texts go through its
    // fromString and not through the tables above.
    DIAGNOSTIC_READ(p.socketState, enumeration<R::SocketState>(j, "socketState", runtimeNamed<R::SocketState>()));
    DIAGNOSTIC_READ(p.socketFailure,
                    optionalEnumeration<R::SocketFailure>(j, "socketFailure", runtimeNamed<R::SocketFailure>()));
    const DiagnosticJSON* counts = nullptr;
    DIAGNOSTIC_READ(counts, object(j, "counts"));
    DIAGNOSTIC_READ(p.counts, countsFromJSON(*counts));
    DIAGNOSTIC_READ(p.sessions, listFromJSON<R::Session>(j, "sessions", resourceSessionFromJSON));
    DIAGNOSTIC_READ(p.personas, listFromJSON<R::Persona>(j, "personas", personaFromJSON));
    DIAGNOSTIC_READ(p.sessionsTruncated, boolean(j, "sessionsTruncated"));
    DIAGNOSTIC_READ(p.personasTruncated, boolean(j, "personasTruncated"));
    return p;
}

Result<R::ExtraProjectSocket> extraSocketFromJSON(const DiagnosticJSON& j) {
    if (!j.is_object()) return std::unexpected("an extra socket is not an object");
    R::ExtraProjectSocket s;
    DIAGNOSTIC_READ(s.alias, integer(j, "alias"));
    DIAGNOSTIC_READ(s.registration,
                    enumeration<R::Registration>(j, "registration", namedBy<R::Registration>(registrationNames)));
    DIAGNOSTIC_READ(s.state, enumeration<R::SocketState>(j, "state", runtimeNamed<R::SocketState>()));
    DIAGNOSTIC_READ(s.failure, optionalEnumeration<R::SocketFailure>(j, "failure", runtimeNamed<R::SocketFailure>()));
    DIAGNOSTIC_READ(s.sessionCount, integer(j, "sessionCount"));
    return s;
}

Result<R::ExtraSession> extraSessionFromJSON(const DiagnosticJSON& j) {
    if (!j.is_object()) return std::unexpected("an extra session is not an object");
    R::ExtraSession s;
    DIAGNOSTIC_READ(s.alias, integer(j, "alias"));
    DIAGNOSTIC_READ(s.projectAlias, optionalInteger(j, "projectAlias"));
    DIAGNOSTIC_READ(s.extraProjectSocketAlias, optionalInteger(j, "extraProjectSocketAlias"));
    DIAGNOSTIC_READ(s.registration,
                    enumeration<R::Registration>(j, "registration", namedBy<R::Registration>(registrationNames)));
    DIAGNOSTIC_READ(s.velmarixSessionName, boolean(j, "velmarixSessionName"));
    DIAGNOSTIC_READ(s.state, enumeration<R::SessionState>(j, "state", namedBy<R::SessionState>(sessionStateNames)));
    DIAGNOSTIC_READ(s.attachment, enumeration<R::Attachment>(j, "attachment", namedBy<R::Attachment>(attachmentNames)));
    const DiagnosticJSON* observation = nullptr;
    DIAGNOSTIC_READ(observation, object(j, "observation"));
    DIAGNOSTIC_READ(s.observation, observationFromJSON(*observation));
    return s;
}

}  // namespace

// Defined outside the unnamed namespace so that other code can call it too; projectFromJSON uses
// it for each entry of "sessions".
std::expected<R::Session, std::string> resourceSessionFromJSON(const DiagnosticJSON& j) {
    if (!j.is_object()) return std::unexpected("a session is not an object");
    R::Session s;
    DIAGNOSTIC_READ(s.alias, integer(j, "alias"));
    DIAGNOSTIC_READ(s.kind,
                    enumeration<VelmarCore::ProjectSessionKind>(j, "kind", VelmarCore::ProjectSessionKinds::fromRawValue));
    DIAGNOSTIC_READ(s.harness, enumeration<R::Harness>(j, "harness", diagnosticHarnessNamed));
    DIAGNOSTIC_READ(s.personaAlias, optionalInteger(j, "personaAlias"));
    DIAGNOSTIC_READ(s.missingPersonaLink, boolean(j, "missingPersonaLink"));
    DIAGNOSTIC_READ(s.state, enumeration<R::SessionState>(j, "state", namedBy<R::SessionState>(sessionStateNames)));
    DIAGNOSTIC_READ(s.attachment, enumeration<R::Attachment>(j, "attachment", namedBy<R::Attachment>(attachmentNames)));
    // A missing observation is valid and stays empty, but one that is present must be complete or
    // the session is rejected.
    if (const auto* observation = optionalValue(j, "observation"))
        DIAGNOSTIC_READ(s.observation, observationFromJSON(*observation));
    return s;
}

// Reads the parts in the order of the members and returns the first error, so a caller gets a full
// inventory or none. Keys it does not ask for, such as "resourceTotal" in the counts, have no
// effect.
std::expected<R, std::string> workspaceResourceDiagnosticFromJSON(const DiagnosticJSON& j) {
    if (!j.is_object()) return std::unexpected("the resource inventory is not an object");
    R r;
    DIAGNOSTIC_READ(r.collectedAt, date(j, "collectedAt"));
    DIAGNOSTIC_READ(r.processScope, enumeration<R::ProcessScope>(j, "processScope", [](std::string_view t) {
             return t == "velmarixTmuxPaneRoots" ? std::optional(R::ProcessScope::velmarixTmuxPaneRoots) : std::nullopt;
         }));
    DIAGNOSTIC_READ(r.metadataLoaded, boolean(j, "metadataLoaded"));
    DIAGNOSTIC_READ(r.directoryState,
                    enumeration<R::DirectoryState>(j, "directoryState", runtimeNamed<R::DirectoryState>()));
    DIAGNOSTIC_READ(r.inspectedSocketCount, integer(j, "inspectedSocketCount"));
    DIAGNOSTIC_READ(r.skippedSocketCount, integer(j, "skippedSocketCount"));
    DIAGNOSTIC_READ(r.extraSocketCount, integer(j, "extraSocketCount"));
    DIAGNOSTIC_READ(r.inventoryTruncated, boolean(j, "inventoryTruncated"));
    const DiagnosticJSON* counts = nullptr;
    DIAGNOSTIC_READ(counts, object(j, "counts"));
    DIAGNOSTIC_READ(r.counts, countsFromJSON(*counts));
    DIAGNOSTIC_READ(r.projects, listFromJSON<R::Project>(j, "projects", projectFromJSON));
    DIAGNOSTIC_READ(r.projectsTruncated, boolean(j, "projectsTruncated"));
    DIAGNOSTIC_READ(r.extraProjectSockets,
                    listFromJSON<R::ExtraProjectSocket>(j, "extraProjectSockets", extraSocketFromJSON));
    DIAGNOSTIC_READ(r.extraSessions, listFromJSON<R::ExtraSession>(j, "extraSessions", extraSessionFromJSON));
    // Read on its own and not derived from extraSessions.size(), because the list may have been
    // capped when it was written.
    DIAGNOSTIC_READ(r.extraSessionCount, integer(j, "extraSessionCount"));
    DIAGNOSTIC_READ(r.detailsTruncated, boolean(j, "detailsTruncated"));
    return r;
}

}  // namespace Velmarix
