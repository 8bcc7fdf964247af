/*
 * Models a progress report as a state plus an optional value, where an empty value differs from
 * zero.
 */
#pragma once
// What OSC 9;4 reports about a program's progress.
#include <cstdint>
#include <optional>

namespace Tessaly {

enum class ProgressReportState : uint8_t { remove = 0, set = 1, error = 2, indeterminate = 3, pause = 4 };

// Checks the range before casting: 3 gives `indeterminate`, 5 or -1 gives nothing.
inline std::optional<ProgressReportState> progressReportState(int raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<ProgressReportState>(raw);
}

struct ProgressReport {
    ProgressReportState state = ProgressReportState::remove;
    std::optional<uint8_t> progress;

    bool operator==(const ProgressReport&) const = default;
};

}  // namespace Tessaly
