// The prompt-mark bookkeeping of a buffer: prompt groups, the active
// prompt's start line and the origin that prompt clicks are measured from.
#include <algorithm>
#include <limits>

#include "Tessaly/screen/Buffer.h"

namespace Tessaly {

namespace {

// Continuation marks are not opening kinds: a row holding only those can never serve as the start
// of a prompt.
bool isOpeningKind(SemanticPromptKind k) { return k == SemanticPromptKind::initial || k == SemanticPromptKind::secondary; }

bool hasOpeningKindMark(const BufferLine& line) {
    return std::any_of(line.semanticMarks().begin(), line.semanticMarks().end(),
                       [](const SemanticMark& m) { return isOpeningKind(m.kind); });
}

}  // namespace

// Must run before the marks of a new prompt are set, since setSemanticMark stamps each mark with
// the active group ID. A row out of range leaves the previous group active.
void Buffer::beginSemanticPromptGroup(int64_t originRow) {
    if (originRow < 0 || originRow >= lines_->count()) return;
    // The counter wraps from the maximum to 1, not 0, because joiningMarkGroup and
    // rowContinuesActiveGroupHard treat group 0 as no group.
    semanticGroupCounter =
        semanticGroupCounter == std::numeric_limits<uint64_t>::max() ? 1 : semanticGroupCounter + 1;
    activeSemanticGroupID = semanticGroupCounter;
    // The line object is kept beside its row number: rows shift when lines are inserted or
    // dropped, and the object lets semanticPromptStartRow find the prompt again.
    semanticPromptStartLine = (*lines_)[originRow];
    semanticPromptStartRowCache = originRow;
}

// True only if the active prompt starts on this very row. The lookup may itself rebind or clear
// the start line, so this query can change state.
bool Buffer::canReuseSemanticGroup(int64_t atRow) {
    if (semanticInput != SemanticInputState::prompt && semanticInput != SemanticInputState::armed) return false;
    if (atRow < 0 || atRow >= lines_->count()) return false;
    const auto start = semanticPromptStartRow();
    if (!start) return false;
    if ((*lines_)[*start].get() != (*lines_)[atRow].get()) return false;
    // semanticPromptStartRow accepts an opening mark of any group, so the active group has to be
    // checked separately here.
    return rowHasGroupOpeningMark(atRow);
}

void Buffer::setSemanticMark(SemanticPromptKind kind, int64_t row, int64_t column) {
    if (row < 0 || row >= lines_->count()) return;
    BufferLine& line = *(*lines_)[row];
    if (line.count() <= 0) return;
    // The clamp keeps a mark on an existing cell: on a line of 80 cells, column 80 is stored as
    // 79.
    line.setSemanticMark(kind, std::clamp<int64_t>(column, 0, line.count() - 1), activeSemanticGroupID);
}

bool Buffer::rowHasGroupOpeningMark(int64_t row) {
    const auto& marks = (*lines_)[row]->semanticMarks();
    return std::any_of(marks.begin(), marks.end(), [this](const SemanticMark& m) {
        return isOpeningKind(m.kind) && m.group == activeSemanticGroupID;
    });
}

// Tries three ways in turn: the cached row, a search for the same line object, then a rebind to
// another row with an opening mark of the active group. If all fail, the start line is dropped and
// later calls return at once until one is set again.
std::optional<int64_t> Buffer::semanticPromptStartRow() {
    if (!semanticPromptStartLine) return std::nullopt;
    const int64_t count = lines_->count();
    const int64_t cached = semanticPromptStartRowCache;
    // Matching the object is not enough: the ring's recycle reuses the oldest line in place and
    // wipes its semantic state, so the same pointer may now be a blank last line.
    if (cached >= 0 && cached < count && (*lines_)[cached].get() == semanticPromptStartLine.get() &&
        hasOpeningKindMark(*semanticPromptStartLine))
        return cached;

    semanticPromptRowScanCount++;
    const BufferLine* wanted = semanticPromptStartLine.get();
    if (auto found = findRow(cached, [wanted](const BufferLine& l) { return &l == wanted; })) {
        // A line that is found but has lost its opening mark falls through to the rebind.
        if (hasOpeningKindMark(*semanticPromptStartLine)) {
            semanticPromptStartRowCache = *found;
            return found;
        }
    }
    if (auto rebind = findSemanticPromptRebindRow()) {
        semanticPromptStartLine = (*lines_)[*rebind];
        semanticPromptStartRowCache = *rebind;
        return rebind;
    }
    semanticPromptStartLine.reset();
    return std::nullopt;
}

std::optional<int64_t> Buffer::findSemanticPromptRebindRow() {
    const int64_t count = lines_->count();
    if (count == 0) return std::nullopt;
    // Rows from the anchor up to 0 are tried first, then those below. With 10 rows and anchor 6
    // the order is 6 to 0, then 7 to 9, so a match above wins even if one below is nearer.
    const int64_t anchor = std::clamp<int64_t>(y_ + yBase_, 0, count - 1);
    for (int64_t r = anchor; r >= 0; r--)
        if (rowHasGroupOpeningMark(r)) return r;
    for (int64_t r = anchor + 1; r < count; r++)
        if (rowHasGroupOpeningMark(r)) return r;
    return std::nullopt;
}

std::optional<Position> Buffer::activeSemanticPromptOrigin() {
    const auto start = semanticPromptStartRow();
    if (!start || !semanticPromptStartLine || semanticPromptStartLine->count() <= 0) return std::nullopt;
    const auto origin = rawSemanticOrigin();
    if (!origin) return std::nullopt;
    // The row comes from the tracked start line and only the column from the raw origin, clamped
    // because the line may have fewer cells than that column needs.
    return Position{std::clamp<int64_t>(origin->column, 0, semanticPromptStartLine->count() - 1), *start};
}

std::vector<SemanticPromptAnchor> Buffer::semanticPromptMarks(int64_t at) {
    std::vector<SemanticPromptAnchor> out;
    if (at < 0 || at >= lines_->count()) return out;
    const BufferLine& line = *(*lines_)[at];
    if (line.count() <= 0) return out;
    for (const auto& m : line.semanticMarks())
        out.push_back({Position{std::clamp<int64_t>(m.column, 0, line.count() - 1), at}, m.kind});
    return out;
}

// An initial mark always makes a row an origin; a secondary mark does so only on the active
// prompt's start row. The caller must pass a row within range.
std::optional<uint64_t> Buffer::originMarkGroup(int64_t at, std::optional<int64_t> activeOrigin) {
    const auto& marks = (*lines_)[at]->semanticMarks();
    for (const auto& m : marks)
        if (m.kind == SemanticPromptKind::initial) return m.group;
    if (activeOrigin && *activeOrigin == at)
        for (const auto& m : marks)
            if (m.kind == SemanticPromptKind::secondary) return m.group;
    return std::nullopt;
}

std::optional<uint64_t> Buffer::joiningMarkGroup(int64_t at) {
    for (const auto& m : (*lines_)[at]->semanticMarks())
        if (m.kind != SemanticPromptKind::initial && m.group != 0) return m.group;
    return std::nullopt;
}

// The row's own marks decide first. Otherwise the rows above are searched for a marked one that
// this row continues, through soft wraps or hard continuations of a single group.
std::optional<SemanticPromptKind> Buffer::semanticRowKind(int64_t at) {
    if (at < 0 || at >= lines_->count()) return std::nullopt;
    const auto start = semanticPromptStartRow();
    if (originMarkGroup(at, start)) return SemanticPromptKind::initial;
    if (joiningMarkGroup(at)) return SemanticPromptKind::continuation;
    if (at == 0) return std::nullopt;

    std::optional<uint64_t> remembered;
    int64_t current = at;
    while (current > 0) {
        const BufferLine& line = *(*lines_)[current];
        // A wrapped line belongs to the row above without further proof; an unwrapped one must
        // name a group. Say row 12 is wrapped, row 11 continues group 5 and row 10 has an initial
        // mark: row 12 is a continuation if that mark's group is 5, and nothing if it is 4.
        if (!line.isWrapped()) {
            const auto group = line.semanticHardContinuationGroup();
            if (!group) return std::nullopt;
            if (!remembered)
                remembered = group;
            else if (*remembered != *group)
                return std::nullopt;
        }
        const int64_t above = current - 1;
        for (auto g : {originMarkGroup(above, start), joiningMarkGroup(above)}) {
            if (g) {
                if (!remembered || *remembered == *g) return SemanticPromptKind::continuation;
                return std::nullopt;
            }
        }
        if (current == 1) return std::nullopt;
        current = above;
    }
    return std::nullopt;
}

bool Buffer::rowContinuesActiveGroupHard(int64_t row) {
    if (row < 0 || row >= lines_->count() || activeSemanticGroupID == 0) return false;
    // An empty optional never equals the group ID, so a row without a group falls through to its
    // marks.
    if ((*lines_)[row]->semanticHardContinuationGroup() == activeSemanticGroupID) return true;
    return joiningMarkGroup(row) == activeSemanticGroupID;
}

// Finds the last secondary mark of the active group at or before the position, falling back to the
// prompt's origin. With marks at column 2 of rows 11 and 12, a position at row 12, column 1 gets
// the one on row 11.
std::optional<Position> Buffer::semanticPromptRelativeOrigin(Position position) {
    const auto origin = activeSemanticPromptOrigin();
    if (!origin) return std::nullopt;
    if (position.row < origin->row) return origin;
    Position result = *origin;
    const int64_t last = std::min(position.row, lines_->count() - 1);
    for (int64_t r = origin->row; r <= last; r++) {
        for (const auto& m : (*lines_)[r]->semanticMarks()) {
            if (m.kind != SemanticPromptKind::secondary || m.group != activeSemanticGroupID) continue;
            // Columns limit the search on the position's own row only; on earlier rows every mark
            // lies before the position.
            if (r == position.row && m.column > position.col) continue;
            result = Position{m.column, r};
        }
    }
    return result;
}

}  // namespace Tessaly
