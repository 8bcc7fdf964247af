// Analysis of one paragraph: base direction, Arabic shaping, visual order
// (ICU's bidirectional algorithm over a probe string of one unit per cell),
// mirroring and the row layouts.
#include <unicode/ubidi.h>

#include <algorithm>

#include "Tessaly/bidi/TerminalBidi.h"
#include "Tessaly/unicode/UnicodeTables.h"

namespace Tessaly {

using UnicodeTables::GeneralCategory;

// Bundles ICU's paragraph object with the string it analyses. ubidi_setPara keeps a pointer to the
// text and makes no copy, so both must live and die together, and text must stay untouched once
// the paragraph is set.
class TerminalBidi::Typesetter {
public:
    std::u16string text;
    UBiDi* paragraph = nullptr;
    ~Typesetter() {
        if (paragraph) ubidi_close(paragraph);
    }
};

// Defined here because Typesetter is a complete type only in this source file; deleting it through
// an incomplete type would not run the destructor that closes the ICU object.
void TerminalBidi::TypesetterDeleter::operator()(Typesetter* t) const { delete t; }

namespace {

bool isAlphabetic(char32_t s) { return UnicodeTables::properties(s).has(UnicodeTables::flagAlphabetic); }

// A cell without text counts as a space, so callers can classify any cell without testing for
// empty.
char32_t firstScalar(const std::u32string& text) { return text.empty() ? U' ' : text[0]; }

}  // namespace

// An explicit entry wins over the general category. Without one, marks and format characters are
// transparent, meaning that joining looks through them. U+200C is itself a format character, which
// is why shapeArabic tests for it before it trusts this result.
TerminalBidi::Joining TerminalBidi::joiningType(char32_t scalar) {
    if (auto j = explicitJoining(scalar)) return *j;
    const auto gc = UnicodeTables::properties(scalar).generalCategory;
    if (gc == GeneralCategory::Mn || gc == GeneralCategory::Me || gc == GeneralCategory::Cf) return Joining::transparent;
    return Joining::none;
}

// Keyed by the alef that follows a lam (U+0644). The pair holds the isolated ligature first and
// the final one second, so a lam joined to the letter before it takes the second.
const std::map<char32_t, std::pair<char32_t, char32_t>>& TerminalBidi::lamAlef() {
    static const std::map<char32_t, std::pair<char32_t, char32_t>> table = {
        {0x0622, {0xFEF5, 0xFEF6}},
        {0x0623, {0xFEF7, 0xFEF8}},
        {0x0625, {0xFEF9, 0xFEFA}},
        {0x0627, {0xFEFB, 0xFEFC}},
    };
    return table;
}

const std::map<char32_t, char32_t>& TerminalBidi::boxMirror() {
    static const std::map<char32_t, char32_t> table = [] {
        const std::pair<char32_t, char32_t> pairs[] = {
            {0x250C, 0x2510}, {0x2514, 0x2518}, {0x251C, 0x2524}, {0x250F, 0x2513}, {0x2517, 0x251B},
            {0x2523, 0x252B}, {0x2554, 0x2557}, {0x255A, 0x255D}, {0x2560, 0x2563}, {0x256D, 0x256E},
            {0x2570, 0x256F}, {0x2552, 0x2555}, {0x2558, 0x255B}, {0x2553, 0x2556}, {0x2559, 0x255C},
            {0x255E, 0x2561}, {0x255F, 0x2562}, {0x2574, 0x2576}, {0x2578, 0x257A},
        };
        std::map<char32_t, char32_t> out;
        // Each pair is entered both ways, so one lookup mirrors either side: U+250C gives U+2510
        // and U+2510 gives U+250C.
        for (auto [a, b] : pairs) {
            out.emplace(a, b);
            out.emplace(b, a);
        }
        return out;
    }();
    return table;
}

// The first strong character in logical order decides. Digits, spaces and punctuation are skipped,
// so "12 " followed by a Hebrew letter is right to left. The fallback is used only if no cell
// decides.
BidiDirection TerminalBidi::detectedBaseDirection(const std::vector<Cell>& cells, BidiDirection fallback) {
    for (const auto& cell : cells) {
        for (char32_t s : cell.text) {
            // The two direction marks are not alphabetic, so they must be tested before the check
            // that skips such characters.
            if (s == 0x200E) return BidiDirection::leftToRight;
            if (s == 0x200F) return BidiDirection::rightToLeft;
            if (!isAlphabetic(s)) continue;
            return isRightToLeftCandidate(s) ? BidiDirection::rightToLeft : BidiDirection::leftToRight;
        }
    }
    return fallback;
}

// Gives exactly one UTF-16 unit per cell, so an ICU offset is also a cell index. Only the bidi
// class of the unit matters, as the probe string is never displayed. An empty cell becomes a
// space.
char16_t TerminalBidi::probeScalar(const std::u32string& character) {
    if (character.empty()) return 0x0020;
    const char32_t s = character[0];
    const auto& p = UnicodeTables::properties(s);
    // A cell that starts with a combining mark is given a neutral middle dot; the mark's own class
    // would make it take the direction of the cell before it.
    if (p.canonicalCombiningClass != 0 || p.generalCategory == GeneralCategory::Mn ||
        p.generalCategory == GeneralCategory::Me)
        return 0x00B7;
    const bool joiningArabic = (s >= 0x0620 && s <= 0x064A) || (s >= 0x066E && s <= 0x066F) ||
                               (s >= 0x0671 && s <= 0x06D5) || (s >= 0x06EE && s <= 0x06EF) ||
                               (s >= 0x06FA && s <= 0x06FF) || (s >= 0x0750 && s <= 0x077F) ||
                               (s >= 0x0870 && s <= 0x088F) || (s >= 0x08A0 && s <= 0x08D2) || s == 0x200D;
    // Hamza has the Arabic letter class, which also affects how ICU resolves digits after it, so
    // the letters in these ranges keep that effect.
    if (joiningArabic) return 0x0621;
    if (s < 0x10000) return static_cast<char16_t>(s);
    // Characters above U+FFFF need two units and would shift later offsets. Those in these two
    // ranges are replaced by the right-to-left mark, which is strongly right to left; others, such
    // as U+1F600, become a neutral dot.
    if ((s >= 0x10800 && s <= 0x10FFF) || (s >= 0x1E800 && s <= 0x1EFFF)) return 0x200F;
    return 0x00B7;
}

TerminalBidi::TypesetterPtr TerminalBidi::makeTypesetter(const std::vector<Cell>& cells, BidiDirection direction,
                                                         FontIdentity) {
    // Null is returned for an empty paragraph and for an ICU failure. buildParagraph then lays out
    // only the rows whose range is empty.
    if (cells.empty()) return nullptr;
    TypesetterPtr t(new Typesetter());
    t->text.reserve(cells.size());
    // The string must be complete before ubidi_setPara, since growing it later could move the
    // buffer ICU points to.
    for (const auto& cell : cells) t->text.push_back(probeScalar(cell.text));
    UErrorCode status = U_ZERO_ERROR;
    t->paragraph = ubidi_openSized(static_cast<int32_t>(t->text.size()), 0, &status);
    if (U_FAILURE(status)) return nullptr;
    // An explicit level of 0 or 1 keeps ICU from detecting a direction of its own, which might
    // differ from the one already chosen.
    const UBiDiLevel level = direction == BidiDirection::rightToLeft ? 1 : 0;
    ubidi_setPara(t->paragraph, reinterpret_cast<const UChar*>(t->text.data()), static_cast<int32_t>(t->text.size()),
                  level, nullptr, &status);
    if (U_FAILURE(status)) return nullptr;
    return t;
}

// Orders the cells lo to hi, hi excluded, of one row. order lists row-relative logical offsets
// from left to right, while rtl is indexed by logical offset. Two Latin cells followed by two
// Hebrew ones in a left-to-right paragraph give the order 0, 1, 3, 2. No value means that the
// range or ICU failed.
std::optional<TerminalBidi::VisualOrder> TerminalBidi::computeVisualOrder(int64_t lo, int64_t hi,
                                                                          Typesetter& typesetter,
                                                                          BidiDirection baseDirection) {
    VisualOrder result;
    if (hi <= lo) return result;
    const int64_t n = hi - lo;
    if (lo < 0 || hi > static_cast<int64_t>(typesetter.text.size())) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* line = ubidi_openSized(static_cast<int32_t>(n), 0, &status);
    if (U_FAILURE(status)) return std::nullopt;
    ubidi_setLine(typesetter.paragraph, static_cast<int32_t>(lo), static_cast<int32_t>(hi), line, &status);
    std::vector<int32_t> visualMap(static_cast<size_t>(n), -1);
    if (U_SUCCESS(status)) ubidi_getVisualMap(line, visualMap.data(), &status);
    std::vector<bool> rtl(static_cast<size_t>(n), baseDirection == BidiDirection::rightToLeft);
    if (U_SUCCESS(status)) {
        // Odd embedding levels run right to left.
        for (int64_t i = 0; i < n; ++i) rtl[static_cast<size_t>(i)] = (ubidi_getLevelAt(line, static_cast<int32_t>(i)) & 1) != 0;
    }
    // Closed before the status is looked at, so the failure path frees it as well.
    ubidi_close(line);
    if (U_FAILURE(status)) return std::nullopt;
    std::vector<bool> seen(static_cast<size_t>(n), false);
    for (int32_t offset : visualMap) {
        // The map must be a permutation of 0 to n - 1. A repeated or missing offset would draw one
        // cell twice and lose another, so such a row is refused as a whole.
        if (offset < 0 || offset >= n || seen[static_cast<size_t>(offset)]) return std::nullopt;
        seen[static_cast<size_t>(offset)] = true;
        result.order.push_back(offset);
    }
    result.rtl = std::move(rtl);
    return result;
}

// Returns one entry per cell, where an empty entry means that the cell shows its own text.
// Neighbours are read from the original cells and never from out, so shaping one letter cannot
// change how the next one joins.
std::vector<std::optional<std::u32string>> TerminalBidi::shapeArabic(const std::vector<Cell>& cells) {
    const size_t n = cells.size();
    std::vector<std::optional<std::u32string>> out(n);
    const auto& forms = unicode17Forms();
    auto withMarks = [&](char32_t form, const std::u32string& text) {
        std::u32string s(1, form);
        // Whatever follows the first scalar in the cell, such as vowel marks, is kept behind the
        // shaped form.
        if (text.size() > 1) s.append(text, 1);
        return s;
    };
    // Looks back past transparent cells for a neighbour that connects forward. U+200C ends the
    // search with no join, and so does the start of the paragraph.
    auto joinsBefore = [&](size_t i) {
        for (size_t j = i; j-- > 0;) {
            const char32_t s = firstScalar(cells[j].text);
            if (s == 0x200C) return false;
            const Joining t = joiningType(s);
            if (t == Joining::transparent) continue;
            return t == Joining::left || t == Joining::dual || t == Joining::causing;
        }
        return false;
    };
    auto joinsAfter = [&](size_t i) {
        for (size_t j = i + 1; j < n; ++j) {
            const char32_t s = firstScalar(cells[j].text);
            if (s == 0x200C) return false;
            const Joining t = joiningType(s);
            if (t == Joining::transparent) continue;
            return t == Joining::right || t == Joining::dual || t == Joining::causing;
        }
        return false;
    };
    size_t i = 0;
    while (i < n) {
        const std::u32string& text = cells[i].text;
        const char32_t s = firstScalar(text);
        const Joining type = joiningType(s);
        if (s == 0x200C || type == Joining::none) {
            // Letters that never join may still have an isolated form in the table.
            if (auto f = forms.find(s); f != forms.end()) out[i] = withMarks(f->second.isolated, text);
            i++;
            continue;
        }
        if (type != Joining::right && type != Joining::dual) {
            i++;
            continue;
        }
        const bool before = joinsBefore(i);
        // Lam and alef merge into one ligature in the first cell, with the marks of both. The
        // second cell becomes a space, so the number of cells and their columns stay the same.
        // After a beh, lam and U+0627 give U+FEFC; at the start of a word they give U+FEFB.
        if (s == 0x0644 && i + 1 < n) {
            const std::u32string& next = cells[i + 1].text;
            if (auto la = lamAlef().find(firstScalar(next)); la != lamAlef().end()) {
                std::u32string shaped = withMarks(before ? la->second.second : la->second.first, text);
                if (next.size() > 1) shaped.insert(shaped.end(), next.begin() + 1, next.end());
                out[i] = std::move(shaped);
                out[i + 1] = std::u32string(1, U' ');
                i += 2;
                continue;
            }
        }
        if (auto f = forms.find(s); f != forms.end()) {
            const auto& form = f->second;
            char32_t shaped;
            if (type == Joining::right) {
                shaped = before ? form.final : form.isolated;
            } else {
                const bool after = joinsAfter(i);
                // Medial and initial forms are optional, so a letter without one falls back to its
                // final or isolated form.
                if (before)
                    shaped = after && form.medial ? *form.medial : form.final;
                else
                    shaped = after && form.initial ? *form.initial : form.isolated;
            }
            out[i] = withMarks(shaped, text);
        }
        i++;
    }
    return out;
}

TerminalBidi::ParagraphResult TerminalBidi::buildParagraph(
    RowRange bounds, const std::vector<Cell>& cells, const std::map<int64_t, std::pair<int64_t, int64_t>>& ranges,
    const std::map<int64_t, int64_t>& usedColumns, int64_t cols, FontIdentity font, const BidiPresentationState& state,
    bool hasPotentialRTL, int64_t revision) {
    BidiDirection direction = state.fallbackDirection;
    if (state.autodetectDirection) direction = detectedBaseDirection(cells, direction);
    ParagraphResult result{{}, direction};
    // Plain left-to-right text needs no reordering, so the result carries the direction and no row
    // layouts.
    if (!hasPotentialRTL && direction == BidiDirection::leftToRight) return result;

    TypesetterPtr typesetter = makeTypesetter(cells, direction, font);
    std::vector<std::optional<std::u32string>> display = shapeArabic(cells);

    std::map<int64_t, std::vector<int64_t>> orders;
    for (int64_t row = bounds.first; row <= bounds.last; ++row) {
        auto range = ranges.find(row);
        if (range == ranges.end()) continue;
        const auto [lo, hi] = range->second;
        if (hi <= lo) {
            // An empty row still gets an entry, so that its blank columns are laid out below.
            orders[row] = {};
            continue;
        }
        if (!typesetter) continue;
        auto visual = computeVisualOrder(lo, hi, *typesetter, direction);
        if (!visual) continue;
        for (int64_t k = 0; k < hi - lo; ++k) {
            const size_t idx = static_cast<size_t>(lo + k);
            // Mirroring applies to cells in right-to-left runs that shaping left alone. In such a
            // run an opening parenthesis is shown as a closing one.
            if (!visual->rtl[static_cast<size_t>(k)] || display[idx]) continue;
            const std::u32string& text = cells[idx].text;
            if (text.size() != 1) continue;
            if (auto m = unicode17Mirror().find(text[0]); m != unicode17Mirror().end())
                display[idx] = std::u32string(1, m->second);
            else if (state.boxMirroring) {
                if (auto b = boxMirror().find(text[0]); b != boxMirror().end())
                    display[idx] = std::u32string(1, b->second);
            }
        }
        orders[row] = std::move(visual->order);
    }

    const size_t n = static_cast<size_t>(std::max<int64_t>(cols, 0));
    for (auto& [row, order] : orders) {
        auto uc = usedColumns.find(row);
        // Columns from used onwards are blank. A row without an entry counts as wholly blank, and
        // a count above cols is cut to cols.
        const int64_t used = std::min(uc == usedColumns.end() ? 0 : uc->second, cols);
        const int64_t lo = ranges.at(row).first;
        BidiRowLayout layout;
        layout.logicalToVisualCol.assign(n, 0);
        layout.visualToLogicalCol.assign(n, 0);
        int64_t visual = 0;
        // Appends one cell at the next visual column and fills both maps. A cell of width 2 at
        // logical column 3, placed at visual column 5, maps 3 to 5 and 4 to 6, while 5 and 6 both
        // map back to 3.
        auto place = [&](int64_t logicalCol, int64_t width, std::optional<std::u32string> shown) {
            layout.visualCells.push_back({logicalCol, width, std::move(shown)});
            for (int64_t k = 0; k < width; ++k) {
                if (logicalCol + k >= 0 && logicalCol + k < cols)
                    layout.logicalToVisualCol[static_cast<size_t>(logicalCol + k)] = visual + k;
                if (visual + k >= 0 && visual + k < cols)
                    layout.visualToLogicalCol[static_cast<size_t>(visual + k)] = logicalCol;
            }
            visual += width;
        };
        auto placeCells = [&] {
            for (int64_t offset : order) {
                const size_t idx = static_cast<size_t>(lo + offset);
                place(cells[idx].logicalCol, cells[idx].width, display[idx]);
            }
        };
        if (direction == BidiDirection::rightToLeft) {
            // In a right-to-left row the blanks come first, which pushes the text to the right
            // edge. With 10 columns and 4 used, logical columns 9 down to 4 take visual 0 to 5 and
            // the text starts at 6.
            for (int64_t c = cols - 1; c >= used; --c) place(c, 1, std::nullopt);
            placeCells();
        } else {
            placeCells();
            for (int64_t c = used; c < cols; ++c) place(c, 1, std::nullopt);
        }
        layout.baseDirection = direction;
        layout.paragraphRevision = revision;
        result.rows.emplace(row, std::move(layout));
    }
    return result;
}

}  // namespace Tessaly
