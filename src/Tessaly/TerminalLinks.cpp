// Links under a position: OSC 8 hyperlinks and URLs or paths written in the
// text, read from a logical line that joins wrapped (and, for links, visibly
// continued) rows; and the text around a position for text hooks.
#include <algorithm>
#include <any>
#include <memory>
#include <mutex>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "Tessaly/TerminalLinks.h"

#include "Tessaly/LinkMatch.h"
#include "Tessaly/Terminal.h"
#include "Tessaly/TerminalTextHookHit.h"

namespace Tessaly {
namespace {

// Finds the link under a cell and collects the text around a cell for text hooks. A link lookup
// clamps its position into the buffer, tries the hyperlink code stored in the cell, and failing
// that runs a regular expression over the text of the joined rows. That text comes with a map from
// cells to UTF-16 offsets, which turns a match back into column ranges per row. Text hooks use the
// same map, with stricter joining of rows and with size limits. Only the compiled pattern is kept
// between calls, so a result describes the buffer as it was at the time of the call.
constexpr int64_t seamWindow = 96;
// Counts whole rows times the terminal width while rows are gathered; the next limit counts UTF-16
// units while the text is built. Both are needed because one cell can hold several code points.
constexpr int64_t textHookCellLimit = 65536;
constexpr int64_t textHookUnitLimit = 65536;

const char16_t* const implicitLinkPatternText =
    uR"RE((?:https?://|mailto:|ftp://|file:|ssh:|git://|ssh://|tel:|magnet:|ipfs://|ipns://|gemini://|gopher://|news:)(?:(?:\[[:0-9a-fA-F]+\](?::[0-9]+)?)|[\w\-.~:/?#@!$&*+,;=%](?:(?:[\(\[]\w*[\)\]]))?)+(?<![,.])|(?:\.\.\/|\.\/|(?<!\w)~\/|(?:[\w][\w\-.]*\/)*(?<!\w)\$[A-Za-z_]\w*\/|\.[\w][\w\-.]*\/|(?<![\w~\/])\/(?!\/))(?:(?=[\w\-.~:\/?#@!$&*+;=%]*\.)[\w\-.~:\/?#@!$&*+;=%]+(?:(?<!:) (?!\w+:\/\/)[\w\-.~:\/?#@!$&*+;=%]*[\/.])*(?<!:)(?: +(?= *$))?|(?![\w\-.~:\/?#@!$&*+;=%]*\.)[\w\-.~:\/?#@!$&*+;=%]+(?:(?<!:) (?!\w+:\/\/)[\w\-.~:\/?#@!$&*+;=%]+)*(?<!:)(?: +(?= *$))?)|(?=[\w\-.~:\/?#@!$&*+;=%]*\.)(?<!\w)[\w][\w\-.]*\/[\w\-.~:\/?#@!$&*+;=%]+(?:(?<!:) (?!\w+:\/\/)[\w\-.~:\/?#@!$&*+;=%]*[\/.])*(?<!:)(?: +(?= *$))?)RE";

// Compiled on the first call and shared from then on; the static's initialization is thread-safe.
// A failed compile leaves a null pointer for good, which callers must read as "no implicit links".
const icu::RegexPattern* implicitLinkPattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> p(
            icu::RegexPattern::compile(icu::UnicodeString(implicitLinkPatternText), 0, parseError, status));
        if (U_FAILURE(status)) p.reset();
        return p;
    }();
    return pattern.get();
}

// The characters allowed on both sides of a joint between two rows that are not marked as wrapped.
// Blanks, quotes and anything outside ASCII stop the join.
constexpr std::u32string_view continuationCharacters =
    U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#[]@!$&*+,;=%()";

// An empty string counts as whitespace too.
bool isWhitespace(const std::u32string& ch) {
    return ch.empty() || std::all_of(ch.begin(), ch.end(), [](char32_t c) { return u_isUWhiteSpace(c); });
}

// Half open: end is the offset just after the last matched unit.
struct Match {
    int32_t start, end;  // UTF-16 units
};

// The matches of the pattern over the text, in order.
std::vector<Match> findMatches(const icu::UnicodeString& text) {
    std::vector<Match> out;
    const icu::RegexPattern* pattern = implicitLinkPattern();
    if (!pattern) return out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
    if (U_FAILURE(status)) return out;
    // A matcher error ends the loop, and the matches found before it are still returned.
    while (m->find(status) && U_SUCCESS(status)) {
        const int32_t s = m->start(status), e = m->end(status);
        if (U_FAILURE(status)) break;
        out.push_back({s, e});
    }
    return out;
}

// Tells callers to drop a match that is the tail of a variable name. In "a$HOME/x.txt" the pattern
// can't start at the dollar sign, as a word character stands before it, and would otherwise offer
// "HOME/x.txt" as a path.
bool precededByDollar(const icu::UnicodeString& text, int32_t start) {
    return start > 0 && text.charAt(start - 1) == u'$';
}

}  // namespace

// A line can be longer or shorter than the terminal is wide. The smaller of the two keeps indexes
// inside the line and leaves out cells past the last column.
int64_t TerminalLinks::usableWidth(const BufferLine& line) const {
    return std::min<int64_t>(line.count(), terminal_.cols());
}

// The second cell of a wide character has code 0, just as an empty cell does, so the width of its
// left neighbour tells them apart. The bounds are tested first because both cells are then read.
bool TerminalLinks::isRightHalf(const BufferLine& line, int64_t col) const {
    return col >= 1 && col < line.count() && line[col].code == 0 && line[col - 1].width == 2;
}

// Never returns an empty string: empty cells read as a space, so words on either side of a gap
// don't run together in the joined text.
std::u32string TerminalLinks::cellCharacter(const BufferLine& line, int64_t col) const {
    const int32_t c = line[col].code;
    std::u32string ch = c == 0 ? std::u32string() : terminal_.character(c);
    return ch.empty() ? std::u32string(U" ") : ch;
}

std::optional<Position> TerminalLinks::resolveLinkLocation(const LinkLookupLocation& location, Buffer& buf) const {
    Position p = location.position;
    // Screen rows count from the top of the visible part, so with yDisp at 100, screen row 3
    // becomes buffer row 103.
    if (location.kind == LinkLookupLocation::Kind::screen) p.row += buf.yDisp();
    // Must come before the clamps: with no lines the upper bound for the row would be -1, below
    // the lower bound, which std::clamp doesn't allow.
    if (buf.lines().count() == 0) return std::nullopt;
    p.col = std::clamp<int64_t>(p.col, 0, terminal_.cols() - 1);
    p.row = std::clamp<int64_t>(p.row, 0, buf.lines().count() - 1);
    return p;
}

// Code 0 stands for no hyperlink. The row must exist, but a column past either end is moved to the
// nearest usable cell.
std::optional<uint16_t> TerminalLinks::payloadCode(Position p, Buffer& buf) const {
    if (p.row < 0 || p.row >= buf.lines().count()) return std::nullopt;
    const BufferLine& line = *buf.lines()[p.row];
    const int64_t width = usableWidth(line);
    if (width <= 0) return std::nullopt;
    const int64_t col = std::clamp<int64_t>(p.col, 0, width - 1);
    if (line[col].payload.code != 0) return line[col].payload.code;
    // The second half of a wide character may carry no code of its own, so it takes the one from
    // its left half.
    if (isRightHalf(line, col) && line[col - 1].payload.code != 0) return line[col - 1].payload.code;
    return std::nullopt;
}

// Widens from the target cell to both sides while neighbours carry the same code, then looks up
// the text stored for that code. It stays on one row: a hyperlink that continues on the next row
// is reported only for the row asked about.
std::optional<LinkMatch> TerminalLinks::explicitLinkMatch(Position p, Buffer& buf) const {
    const auto code = payloadCode(p, buf);
    if (!code) return std::nullopt;
    const BufferLine& line = *buf.lines()[p.row];
    const int64_t width = usableWidth(line);
    const int64_t col = std::clamp<int64_t>(p.col, 0, width - 1);
    auto cellCode = [&](int64_t c) -> uint16_t {
        if (line[c].payload.code != 0) return line[c].payload.code;
        if (isRightHalf(line, c)) return line[c - 1].payload.code;
        return 0;
    };
    // The end is exclusive. With codes 0 7 7 7 0 and column 2, the range grows from {2, 3} to {1,
    // 4}.
    int64_t start = col, end = col + 1;
    while (start > 0 && cellCode(start - 1) == *code) --start;
    while (end < width && cellCode(end) == *code) ++end;
    const auto target = terminal_.context().atoms().target(TinyAtom{*code});
    if (!target) return std::nullopt;
    const std::string* payload = std::any_cast<std::string>(&*target);
    if (!payload) return std::nullopt;
    const size_t semicolon = payload->find(';');
    if (semicolon == std::string::npos) return std::nullopt;
    LinkMatch m;
    m.text = payload->substr(semicolon + 1);
    m.row = p.row;
    m.range = {start, end};
    m.isExplicit = true;
    m.rowRanges = {{p.row, {start, end}}};
    return m;
}

// Finds the first and last columns of a row that hold something other than whitespace, with their
// characters, for the join tests. A blank or missing row gives nullopt, which prevents a join.
std::optional<TerminalLinks::LinkRowEdgeInfo> TerminalLinks::linkRowEdgeInfo(int64_t row, Buffer& buf) const {
    if (row < 0 || row >= buf.lines().count()) return std::nullopt;
    const BufferLine& line = *buf.lines()[row];
    const int64_t width = usableWidth(line);
    const int64_t j = std::min(line.getTrimmedLength(), width);
    if (width <= 0 || j <= 0) return std::nullopt;
    // A right half reads as its wide character; read by itself it would look like a space, and the
    // last column would come out one too small.
    auto charAt = [&](int64_t c) { return isRightHalf(line, c) ? cellCharacter(line, c - 1) : cellCharacter(line, c); };
    std::optional<int64_t> first;
    if (line[0].code != 0 && !isWhitespace(charAt(0))) first = 0;
    for (int64_t c = 1; !first && c < j; ++c)
        if (!isWhitespace(charAt(c))) first = c;
    if (!first) return std::nullopt;
    std::optional<int64_t> last;
    for (int64_t c = j - 1; c >= *first; --c) {
        if (!isWhitespace(charAt(c))) {
            last = c;
            break;
        }
    }
    if (!last) return std::nullopt;
    return LinkRowEdgeInfo{*first, charAt(*first), *last, charAt(*last)};
}

// Right halves are skipped and some characters take two UTF-16 units, so offsets in the result are
// not columns. It suits tests on the text alone; buildImplicitLineMap is the one that keeps the
// way back to cells.
std::u16string TerminalLinks::implicitLineSegmentText(const BufferLine& line, int64_t startCol, int64_t endCol) const {
    std::u32string text;
    for (int64_t c = std::max<int64_t>(0, startCol); c < std::min(endCol, line.count()); ++c) {
        if (isRightHalf(line, c)) continue;
        text += cellCharacter(line, c);
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                                         static_cast<int32_t>(text.size()));
    return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<size_t>(u.length()));
}

// Joins the end of the upper row to the start of the lower one and asks whether a match runs
// across the joint. Taking at most seamWindow cells from each side bounds the text searched,
// however wide the rows are.
bool TerminalLinks::seamContainsImplicitLink(int64_t upper, int64_t lower, int64_t upperLastCol,
                                             int64_t lowerFirstCol, Buffer& buf) const {
    if (!implicitLinkPattern()) return false;
    auto& lines = buf.lines();
    if (upper < 0 || upper >= lines.count() || lower < 0 || lower >= lines.count()) return false;
    const BufferLine& up = *lines[upper];
    const BufferLine& down = *lines[lower];
    // upperLastCol is inclusive, hence the added one.
    const int64_t e = std::min(upperLastCol + 1, usableWidth(up));
    if (e < 1) return false;
    const std::u16string upperText = implicitLineSegmentText(up, std::max<int64_t>(0, e - seamWindow), e);
    if (upperText.empty()) return false;
    const int64_t lowerEnd = std::min(down.getTrimmedLength(), usableWidth(down));
    if (lowerFirstCol >= lowerEnd) return false;
    const std::u16string lowerText =
        implicitLineSegmentText(down, lowerFirstCol, std::min(lowerFirstCol + seamWindow, lowerEnd));
    if (lowerText.empty()) return false;
    const std::u16string joined = upperText + lowerText;
    const icu::UnicodeString text(joined.data(), static_cast<int32_t>(joined.size()));
    const auto seam = static_cast<int32_t>(upperText.size());
    for (const Match& m : findMatches(text))
        if (m.start < seam && m.end > seam && (m.start == 0 || !precededByDollar(text, m.start))) return true;
    return false;
}

// Decides whether two rows not marked as wrapped look like one link broken by the program that
// wrote them. The cheap tests on edges and characters come first, so the pattern runs only for
// likely pairs.
bool TerminalLinks::rowsPassJoinTests(int64_t upper, int64_t lower, Buffer& buf) const {
    const auto up = linkRowEdgeInfo(upper, buf);
    const auto down = linkRowEdgeInfo(lower, buf);
    if (!up || !down) return false;
    const int64_t cols = terminal_.cols();
    // The upper row must reach close to the right edge. At 80 columns the margin is 16, so its
    // last character must be at column 64 or beyond; at 9 columns the margin is 2 and the limit is
    // column 7.
    const int64_t m = cols < 10 ? 2 : cols / 5;
    if (up->lastColumn < cols - m) return false;
    if (up->lastCharacter.empty() || down->firstCharacter.empty()) return false;
    auto allowed = [](const std::u32string& s) {
        return std::all_of(s.begin(), s.end(),
                           [](char32_t c) { return continuationCharacters.find(c) != std::u32string_view::npos; });
    };
    if (!allowed(up->lastCharacter) || !allowed(down->firstCharacter)) return false;
    return seamContainsImplicitLink(upper, lower, up->lastColumn, down->firstColumn, buf);
}

bool TerminalLinks::canJoinImplicitRows(int64_t upper, int64_t lower, Buffer& buf) const {
    return rowsPassJoinTests(upper, lower, buf);
}

// True for rows marked as wrapped and for rows that pass the join tests with the row above. The
// first test keeps the first row of a group, which has nothing to continue, from losing its
// indent.
bool TerminalLinks::isImplicitContinuationRow(int64_t row, int64_t startRow, Buffer& buf) const {
    if (row <= startRow) return false;
    if (buf.lines()[row]->isWrapped()) return true;
    return canJoinImplicitRows(row - 1, row, buf);
}

// Grows up and down one row at a time, testing only neighbouring pairs, so a group can chain
// several links together. The result is inclusive at both ends, and nullopt means the row stands
// alone.
std::optional<std::pair<int64_t, int64_t>> TerminalLinks::heuristicImplicitGroup(int64_t row, Buffer& buf) const {
    int64_t top = row, bottom = row;
    while (top > 0 && rowsPassJoinTests(top - 1, top, buf)) --top;
    while (bottom + 1 < buf.lines().count() && rowsPassJoinTests(bottom, bottom + 1, buf)) ++bottom;
    if (top == row && bottom == row) return std::nullopt;
    return std::pair{top, bottom};
}

// Picks the rows that belong together, then appends their cells to one text while noting where
// each cell's characters begin. For links, leading blanks of continuation rows are dropped; for
// text hooks they stay.
std::optional<TerminalLinks::ImplicitLineMap> TerminalLinks::buildImplicitLineMap(Position p, Buffer& buf,
                                                                                  bool forTextHook) const {
    auto& lines = buf.lines();
    if (p.row < 0 || p.row >= lines.count()) return std::nullopt;
    const BufferLine& targetLine = *lines[p.row];
    const int64_t targetWidth = usableWidth(targetLine);
    if (targetWidth <= 0) return std::nullopt;
    int64_t targetCol = std::clamp<int64_t>(p.col, 0, targetWidth - 1);
    // Right halves get no entry in the map, so the target moves to the left half, which does.
    if (targetCol >= 1 && isRightHalf(targetLine, targetCol)) --targetCol;

    const int64_t cols = terminal_.cols();
    int64_t first = p.row, last = p.row;
    // The mark sits on the continuing row, so the walk up tests the row itself and the walk down
    // tests the one after it.
    while (first > 0 && lines[first]->isWrapped()) {
        --first;
        // Checked during the walk, so a huge line is given up early. At 80 columns, 819 rows
        // (65520 cells) pass and 820 rows (65600) don't.
        if (forTextHook && (last - first + 1) * cols > textHookCellLimit) return std::nullopt;
    }
    while (last + 1 < lines.count() && lines[last + 1]->isWrapped()) {
        ++last;
        if (forTextHook && (last - first + 1) * cols > textHookCellLimit) return std::nullopt;
    }
    // The guess from the text is made only when no wrap mark has joined this row to another.
    if (!forTextHook && first == last) {
        if (auto group = heuristicImplicitGroup(p.row, buf)) std::tie(first, last) = *group;
    }

    ImplicitLineMap map;
    map.targetRow = p.row;
    map.targetColumn = targetCol;
    // Set only when the target falls in a part of a row that is kept; a position on trailing
    // blanks or on a skipped indent ends in nullopt.
    bool found = false;
    icu::UnicodeString text;
    for (int64_t row = first; row <= last; ++row) {
        const BufferLine& line = *lines[row];
        int64_t w = usableWidth(line);
        const bool nextWrapped = row < last && lines[row + 1]->isWrapped();
        if (forTextHook && nextWrapped) {
            const BufferLine& next = *lines[row + 1];
            // A wide character that doesn't fit in the last column leaves that cell empty and
            // starts the next row. At 80 columns, cell 79 is then left out, so no false space
            // splits the text.
            if (w >= 1 && line[w - 1].code == 0 && line[w - 1].width <= 1 && next.count() > 0 && next[0].width == 2)
                w -= 1;
        } else {
            // Drops the empty cells after the last one with a code. The end includes that cell's
            // full width, and the later min() keeps it within the row.
            int64_t end = 0;
            for (int64_t c = w - 1; c >= 0; --c) {
                if (line[c].code != 0) {
                    end = c + std::max<int64_t>(line[c].width, 1);
                    break;
                }
            }
            w = std::min(w, end);
        }
        if (w <= 0) continue;
        int64_t firstCol = 0;
        // Skips the indent of a continued row, so the two parts of a link meet without a gap. A
        // continuation row with nothing but blanks adds no text.
        if (!forTextHook && row != first && isImplicitContinuationRow(row, first, buf)) {
            firstCol = -1;
            for (int64_t c = 0; c < w; ++c) {
                if (isRightHalf(line, c)) continue;
                if (!isWhitespace(cellCharacter(line, c))) {
                    firstCol = c;
                    break;
                }
            }
            if (firstCol < 0) continue;
        }
        if (row == p.row && targetCol >= firstCol && targetCol <= w - 1) found = true;
        for (int64_t c = firstCol; c < w; ++c) {
            if (isRightHalf(line, c)) continue;
            const std::u32string ch = cellCharacter(line, c);
            // Offsets count UTF-16 units: "a", an emoji of one code point outside the basic plane,
            // and "b" get 0, 1 and 3.
            const int32_t location = text.length();
            for (char32_t s : ch) text.append(static_cast<UChar32>(s));
            if (forTextHook && text.length() > textHookUnitLimit) return std::nullopt;
            map.cells.push_back({row, c, std::max<int64_t>(line[c].width, 1), location, text.length() - location});
        }
    }
    if (text.isEmpty() || map.cells.empty() || !found) return std::nullopt;
    map.text.assign(reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<size_t>(text.length()));
    return map;
}

// Runs the pattern over the joined text and returns the first match whose cells include the
// target, with one column range for each row it touches.
std::optional<LinkMatch> TerminalLinks::implicitLinkMatch(Position p, Buffer& buf) const {
    const auto map = buildImplicitLineMap(p, buf, false);
    if (!map || !implicitLinkPattern()) return std::nullopt;
    const icu::UnicodeString text(map->text.data(), static_cast<int32_t>(map->text.size()));
    for (const Match& m : findMatches(text)) {
        if (m.end <= m.start || m.end > text.length()) continue;
        if (precededByDollar(text, m.start)) continue;
        // UTF-16 offsets to cell indexes.
        int64_t i = -1, f = -1;
        // Finds the first cell at or after the match's start and one past the last cell that
        // begins before its end. With cells at offsets 0, 1 and 3, a match from 1 to 3 gives i = 1
        // and f = 2.
        for (size_t k = 0; k < map->cells.size(); ++k) {
            const auto& cell = map->cells[k];
            if (i < 0 && cell.utf16Location >= m.start) i = static_cast<int64_t>(k);
            if (cell.utf16Location < m.end) f = static_cast<int64_t>(k) + 1;
        }
        if (i < 0 || f <= i) continue;
        std::map<int64_t, ColumnRange> spans;
        bool covers = false;
        for (int64_t k = i; k < std::min<int64_t>(f, static_cast<int64_t>(map->cells.size())); ++k) {
            const auto& cell = map->cells[k];
            // The first cell seen on a row opens its range and later cells widen it, wide
            // characters counting both columns.
            auto [it, inserted] = spans.try_emplace(cell.row, ColumnRange{cell.col, cell.col + cell.width});
            if (!inserted) {
                it->second.lowerBound = std::min(it->second.lowerBound, cell.col);
                it->second.upperBound = std::max(it->second.upperBound, cell.col + cell.width);
            }
            if (cell.row == map->targetRow && cell.col <= map->targetColumn && map->targetColumn < cell.col + cell.width)
                covers = true;
        }
        if (!covers) continue;
        LinkMatch result;
        icu::UnicodeString matched(text, m.start, m.end - m.start);
        matched.toUTF8String(result.text);
        result.row = map->targetRow;
        // The entry exists, because covers is set only by a cell on the target row.
        result.range = spans[map->targetRow];
        result.isExplicit = false;
        for (const auto& [row, range] : spans)
            if (range.lowerBound < range.upperBound) result.rowRanges.push_back({row, range});
        return result;
    }
    return std::nullopt;
}

// A hyperlink set by the program wins over one found in the text, and the pattern isn't run at all
// in explicitOnly mode.
std::optional<std::string> TerminalLinks::link(const LinkLookupLocation& location, LinkLookupMode mode) const {
    Buffer& buf = terminal_.buffer();
    const auto p = resolveLinkLocation(location, buf);
    if (!p) return std::nullopt;
    if (auto m = explicitLinkMatch(*p, buf)) return m->text;
    if (mode == LinkLookupMode::explicitAndImplicit)
        if (auto m = implicitLinkMatch(*p, buf)) return m->text;
    return std::nullopt;
}

// Unlike link(), this takes a buffer position and doesn't clamp the row, so a row outside the
// buffer gives nullopt.
std::optional<TerminalTextHookHit> TerminalLinks::textHookHit(Position at) const {
    Buffer& buf = terminal_.buffer();
    const auto map = buildImplicitLineMap(at, buf, true);
    if (!map) return std::nullopt;
    const ImplicitCellRef* hit = nullptr;
    for (const auto& cell : map->cells) {
        if (cell.row == map->targetRow && cell.col <= map->targetColumn && map->targetColumn < cell.col + cell.width) {
            hit = &cell;
            break;
        }
    }
    if (!hit) return std::nullopt;
    TerminalTextHookHit result;
    result.text = map->text;
    result.utf16Offset = hit->utf16Location;
    // A plain pointer to the terminal's buffer; the hit doesn't own it.
    result.buffer = &buf;
    for (const auto& cell : map->cells)
        result.cells.push_back({cell.row, {cell.col, cell.col + cell.width}, {cell.utf16Location, cell.utf16Length}});
    return result;
}

// The terminal's own names for the lookups the view makes.
std::optional<std::string> Terminal::link(const LinkLookupLocation& location, LinkLookupMode mode) {
    return links_.link(location, mode);
}
std::optional<Position> Terminal::resolveLinkLocation(const LinkLookupLocation& location, Buffer& buffer) const {
    return links_.resolveLinkLocation(location, buffer);
}
std::optional<LinkMatch> Terminal::explicitLinkMatch(Position at, Buffer& buffer) const {
    return links_.explicitLinkMatch(at, buffer);
}
std::optional<LinkMatch> Terminal::implicitLinkMatch(Position at, Buffer& buffer) const {
    return links_.implicitLinkMatch(at, buffer);
}
std::optional<TerminalTextHookHit> Terminal::textHookHit(Position at) { return links_.textHookHit(at); }

}  // namespace Tessaly
