/*
 * Turns a finished report into the keys and texts of the results section.
 * DiagnosticResultSummary::of tallies the inventory, and DiagnosticResults::of formats those
 * tallies beside the recording and workspace figures. Without runtime resources it returns after
 * the tiles and the metadata note.
 */
#include "Velmarix/Diagnostics/DiagnosticResultSummary.h"

namespace Velmarix {

using R = WorkspaceResourceDiagnostic;

namespace {

// A yes or no for the whole session, so 2 dead panes and 1 zombie process still add a single hint.
bool hintsAtTrouble(const R::Observation& o) {
    return o.deadPaneCount > 0 || o.missingProcessCount > 0 || o.zombieProcessCount > 0;
}

}  // namespace

DiagnosticResultSummary DiagnosticResultSummary::of(const R& resources) {
    DiagnosticResultSummary s;
    for (const auto& project : resources.projects) {
        if (project.socketState == R::SocketState::staleSocket) ++s.staleSocketCount;
        for (const auto& session : project.sessions) {
            // A project session may have no observation. It then adds nothing to the observed and
            // hint counts, but its state can still count as unknown below.
            if (session.observation) {
                ++s.observedCount;
                if (hintsAtTrouble(*session.observation)) ++s.processHintCount;
            }
            // A session adds at most 1 here: a mixed one with 3 unknown processes counts once, and
            // a mixed one with none does not count.
            if (session.state == R::SessionState::unknown) ++s.unknownCount;
            else if (session.state == R::SessionState::mixed && session.observation &&
                     session.observation->unknownProcessCount >= 1)
                ++s.unknownCount;
        }
    }
    // Extra sessions hold their observation directly, not as an optional, so each one counts as
    // observed.
    for (const auto& extra : resources.extraSessions) {
        ++s.observedCount;
        if (hintsAtTrouble(extra.observation)) ++s.processHintCount;
        if (extra.state == R::SessionState::unknown) ++s.unknownCount;
        else if (extra.state == R::SessionState::mixed && extra.observation.unknownProcessCount >= 1) ++s.unknownCount;
    }
    for (const auto& socket : resources.extraProjectSockets)
        if (socket.state == R::SocketState::staleSocket) ++s.staleSocketCount;
    s.isPartial = resources.detailsTruncated || resources.inventoryTruncated;
    return s;
}

DiagnosticResults DiagnosticResults::of(const WorkspaceDiagnosticReport& report) {
    DiagnosticResults out;
    const auto& recording = report.extendedRecording;
    out.recordingKey = recording.status == DiagnosticRecordingSnapshot::Status::unavailable
                           ? "support_recording.not_in_report"
                           : "support_recording.in_report";
    out.recordingEventCount = std::to_string(recording.events.size());
    if (recording.droppedEventCount >= 1) out.droppedEventCount = std::to_string(recording.droppedEventCount);

    const auto& w = report.workspace;
    const auto& resources = report.runtimeResources;
    // Until the workspace is loaded every tile shows the dash, even where the runtime resources
    // have a number. Once it is loaded, a count of zero shows as "0" and only an absent value as
    // the dash.
    auto shown = [&](std::optional<std::int64_t> value) {
        return w.loaded && value ? std::to_string(*value) : std::string(unavailableValue);
    };
    // Agents come from the runtime resources alone, while terminals and personas use the workspace
    // counts when there are no resources.
    out.tiles = {
        {"support_diagnostic.projects", shown(w.projectCount)},
        {"support_diagnostic.agents", shown(resources ? std::optional(resources->counts.temporaryAgents) : std::nullopt)},
        {"support_diagnostic.terminals", shown(resources ? resources->counts.terminals : w.terminalCount)},
        {"support_diagnostic.personas", shown(resources ? resources->counts.personas : w.personaCount)},
    };
    out.metadataNote = !w.loaded;

    if (!resources) return out;
    const auto summary = DiagnosticResultSummary::of(*resources);
    // Either truncation flag marks all three rows below, so 5 observed sessions read "≥ 5".
    const std::string prefix = summary.isPartial ? lowerBoundPrefix : "";
    out.rows = {
        {"support_diagnostic.observed", prefix + std::to_string(summary.observedCount)},
        {"support_diagnostic.process_hints", prefix + std::to_string(summary.processHintCount)},
        {"support_diagnostic.unknown", prefix + std::to_string(summary.unknownCount)},
    };
    // Left out at zero. Only a truncated inventory marks this row as a lower bound; truncated
    // details alone do not.
    if (resources->extraSessionCount >= 1)
        out.rows.push_back({"support_diagnostic.extra_sessions",
                            (resources->inventoryTruncated ? std::string(lowerBoundPrefix) : std::string()) +
                                std::to_string(resources->extraSessionCount)});
    // Stale sockets are counted in full: never a lower bound.
    if (summary.staleSocketCount >= 1)
        out.rows.push_back({"support_diagnostic.stale_sockets", std::to_string(summary.staleSocketCount)});
    out.completenessKey = resources->detailsTruncated || resources->inventoryTruncated ? "support_diagnostic.partial"
                                                                                       : "support_diagnostic.normal_states";
    return out;
}

}  // namespace Velmarix
