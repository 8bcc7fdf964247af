#pragma once
// What the diagnostic window's results section shows of a finished report:
// the process figures of the inventory, the four workspace tiles, the
// summary rows with their lower-bound marks, and the notes. Texts stay keys
// for the view to look up; values are finished (numbers, "–", "≥ ").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Velmarix/Diagnostics/WorkspaceDiagnosticReport.h"

namespace Velmarix {

struct DiagnosticResultSummary {
    std::int64_t observedCount = 0;
    std::int64_t processHintCount = 0;
    std::int64_t unknownCount = 0;
    std::int64_t staleSocketCount = 0;
    bool isPartial = false;
    bool operator==(const DiagnosticResultSummary&) const = default;

    static DiagnosticResultSummary of(const WorkspaceResourceDiagnostic& resources);
};

// A value shown under a caption, or beside a label.
struct DiagnosticResultItem {
    std::string key;
    std::string value;
    bool operator==(const DiagnosticResultItem&) const = default;
};

struct DiagnosticResults {
    static constexpr const char* unavailableValue = "\u2013";
    static constexpr const char* lowerBoundPrefix = "\u2265 ";

    // "support_recording.in_report" or ".not_in_report", with the event count.
    std::string recordingKey;
    std::string recordingEventCount;
    // Set when events were dropped: the count for "support_recording.dropped".
    std::optional<std::string> droppedEventCount;
    std::vector<DiagnosticResultItem> tiles;
    bool metadataNote = false;
    // Empty without an inventory.
    std::vector<DiagnosticResultItem> rows;
    // "support_diagnostic.partial" or ".normal_states"; absent without an inventory.
    std::optional<std::string> completenessKey;

    static DiagnosticResults of(const WorkspaceDiagnosticReport& report);
};

}  // namespace Velmarix
