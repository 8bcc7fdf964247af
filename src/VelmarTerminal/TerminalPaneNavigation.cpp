/*
 * Picks the pane that keyboard-style movement in one direction should reach, working only on
 * rectangles. Each frame is filtered by overlap with the source and by the side its centre lies
 * on, then scored by gap and centre offset. One pass keeps the best candidate so far, so the order
 * of the frames settles the remaining ties. Vertical directions assume y grows upwards, and a
 * helper flips frames that do not.
 */
#include "VelmarTerminal/TerminalPaneNavigation.h"

#include <algorithm>
#include <cmath>

namespace VelmarTerminal {

std::string_view toString(TerminalPaneDirection direction) {
    switch (direction) {
    case TerminalPaneDirection::left: return "left";
    case TerminalPaneDirection::right: return "right";
    case TerminalPaneDirection::up: return "up";
    case TerminalPaneDirection::down: return "down";
    }
    return "";
}

namespace TerminalPaneNavigation {

namespace {

// gap is the distance between facing edges along the direction of travel; offset is the distance
// between centres across it.
struct Candidate {
    std::size_t index;
    double gap;
    double offset;
};

// In points. Serves both as the overlap a candidate must exceed and as the margin within which two
// distances count as equal.
constexpr double tolerance = 1;

}  // namespace

std::optional<std::size_t> neighbor(std::ptrdiff_t source, const std::vector<PaneRect>& frames,
                                    TerminalPaneDirection direction) {
    if (source < 0 || std::size_t(source) >= frames.size()) return std::nullopt;
    const PaneRect& S = frames[std::size_t(source)];
    std::optional<Candidate> best;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i == std::size_t(source)) continue;
        const PaneRect& C = frames[i];
        // Written as a negated comparison so that a NaN size is skipped along with zero and
        // negative ones.
        if (!(C.width > 0) || !(C.height > 0)) continue;
        Candidate candidate{i, 0, 0};
        if (direction == TerminalPaneDirection::left || direction == TerminalPaneDirection::right) {
            // Length of the vertical span both panes share. It is negative when they are apart, so
            // panes that lie only diagonally are skipped.
            const double overlap = std::min(C.maxY(), S.maxY()) - std::max(S.minY(), C.minY());
            if (!(overlap > tolerance)) continue;
            if (direction == TerminalPaneDirection::right) {
                if (!(C.midX() > S.midX())) continue;
                // Frames that overlap along the direction would give a negative gap; they count as
                // touching.
                candidate.gap = std::max(0.0, C.minX() - S.maxX());
            } else {
                if (!(C.midX() < S.midX())) continue;
                candidate.gap = std::max(0.0, S.minX() - C.maxX());
            }
            candidate.offset = std::abs(C.midY() - S.midY());
        } else {
            const double overlap = std::min(C.maxX(), S.maxX()) - std::max(S.minX(), C.minX());
            if (!(overlap > tolerance)) continue;
            if (direction == TerminalPaneDirection::up) {
                if (!(C.midY() > S.midY())) continue;
                candidate.gap = std::max(0.0, C.minY() - S.maxY());
            } else {
                if (!(C.midY() < S.midY())) continue;
                candidate.gap = std::max(0.0, S.minY() - C.maxY());
            }
            candidate.offset = std::abs(C.midX() - S.midX());
        }
        if (!best) {
            best = candidate;
            continue;
        }
        // Candidates come in index order, so "lower index" keeps the best.
        if (std::abs(candidate.gap - best->gap) > tolerance) {
            if (candidate.gap < best->gap) best = candidate;
        } else if (std::abs(candidate.offset - best->offset) > tolerance) {
            // Reached when the gaps differ by at most one point. Gaps of 6 and 6.5 tie, so the
            // better aligned pane wins even if its gap is 6.5.
            if (candidate.offset < best->offset) best = candidate;
        }
    }
    if (!best) return std::nullopt;
    return best->index;
}

// Keeps the order, so an index returned by neighbor() for the mirrored frames also fits the
// original list.
std::vector<PaneRect> mirroredVertically(const std::vector<PaneRect>& frames) {
    std::vector<PaneRect> result;
    result.reserve(frames.size());
    for (const auto& f : frames) result.push_back(f.mirroredVertically());
    return result;
}

}  // namespace TerminalPaneNavigation

}  // namespace VelmarTerminal
