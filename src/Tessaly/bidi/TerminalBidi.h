#pragma once
// Bidirectional layout of rows. These are the Unicode 17.0 tables the layout
// uses for Arabic joining and shaping and for mirrored glyphs; each is built
// once on first use and never changes.
//
// Cells are stored in logical order; drawing, cursor placement and hit tests
// ask here for a row's visual order. Results are cached by the paragraph's
// identity and by its content, in the cache the text source names (one per
// terminal context).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tessaly/screen/BidiPresentationState.h"
#include "Tessaly/bidi/BidiRowLayout.h"

namespace Tessaly {

class Buffer;
class BufferLine;

class TerminalBidi {
public:
    // Unicode Joining_Type values U, T, C, R, L, D.
    enum class Joining : uint8_t { none = 0, transparent = 1, causing = 2, right = 3, left = 4, dual = 5 };

    struct JoiningRange {
        char32_t low;
        char32_t high;  // inclusive
        Joining joining;
    };

    // Presentation forms of an Arabic letter. A letter without a final form
    // carries its isolated form there; right-joining letters have no
    // initial and no medial form.
    struct Forms {
        char32_t isolated;
        char32_t final;
        std::optional<char32_t> initial;
        std::optional<char32_t> medial;
        bool operator==(const Forms&) const = default;
    };

    // Sorted, non-overlapping explicit Joining_Type assignments.
    static const std::vector<JoiningRange>& unicode17JoiningRanges();
    static const std::map<char32_t, Forms>& unicode17Forms();
    // Bidi_Mirroring_Glyph pairs; every entry has its reverse.
    static const std::map<char32_t, char32_t>& unicode17Mirror();

    // The explicit joining type of a code point (binary search), or none.
    static std::optional<Joining> explicitJoining(char32_t cp);

    // --- Layout -----------------------------------------------------------

    // The two layout caches, by a paragraph's identity and by its content.
    // Terminals fed on different threads may share one: its lock is held
    // only for one lookup or one store.
    class LayoutCache {
    public:
        LayoutCache();
        ~LayoutCache();
        LayoutCache(const LayoutCache&) = delete;
        LayoutCache& operator=(const LayoutCache&) = delete;

        void clear();
        struct Counts {
            size_t paragraphs = 0;
            size_t contents = 0;
        };
        Counts counts() const;

        struct Store;
        Store& store() const { return *store_; }

    private:
        std::unique_ptr<Store> store_;
    };

    // What the layout needs of the terminal: the paragraph row limit, the
    // text of a cell code (clusters live in the terminal's table) and where
    // layouts are kept (none: every paragraph is laid out anew).
    struct TextSource {
        int64_t maximumParagraphRows = 100;
        std::function<std::u32string(int32_t code)> character;
        LayoutCache* cache = nullptr;
    };

    // The font the host draws with, by a serial the host never reuses.
    using FontIdentity = uint64_t;

    struct Cell {
        int64_t row = 0;
        int64_t logicalCol = 0;
        int64_t width = 1;
        std::u32string text;  // a space for an empty cell
        bool operator==(const Cell&) const = default;
    };

    struct ParagraphResult {
        std::map<int64_t, BidiRowLayout> rows;  // by absolute row
        BidiDirection baseDirection = BidiDirection::leftToRight;
    };

    struct RowRange {
        int64_t first = 0;
        int64_t last = 0;  // inclusive
        bool operator==(const RowRange&) const = default;
    };

    static std::optional<BidiRowLayout> rowLayout(int64_t row, Buffer& buffer, int64_t cols,
                                                  const TextSource& terminal, FontIdentity font);
    static std::optional<ParagraphResult> paragraphResult(int64_t row, Buffer& buffer, int64_t cols,
                                                          const TextSource& terminal, FontIdentity font);
    static std::optional<BidiRowLayout> explicitRightToLeftLayout(int64_t row, Buffer& buffer, int64_t cols,
                                                                  const TextSource& terminal);
    static bool mayNeedBidi(const BufferLine& line, int64_t cols, const TextSource& terminal);
    static RowRange renderingDependencyRange(RowRange rows, Buffer& buffer, int64_t maximumRows);
    static std::optional<int64_t> layoutRevision(int64_t row, Buffer& buffer, int64_t maximumRows);

    // In U+0590..U+08FF, U+FB1D..U+FDFF, U+FE70..U+FEFC, U+10800..U+10FFF,
    // U+1E800..U+1EFFF, or one of RLM, RLE, RLO, RLI.
    static bool isRightToLeftCandidate(char32_t scalar);

    // --- Paragraph analysis -------------------------------------------------

    // The bidirectional analysis of a paragraph's probe string; lines are
    // made over sub-ranges of it.
    class Typesetter;
    struct TypesetterDeleter {
        void operator()(Typesetter* t) const;
    };
    using TypesetterPtr = std::unique_ptr<Typesetter, TypesetterDeleter>;

    struct VisualOrder {
        std::vector<int64_t> order;  // offsets within the range, left to right
        std::vector<bool> rtl;       // by offset
    };

    static ParagraphResult buildParagraph(RowRange bounds, const std::vector<Cell>& cells,
                                          const std::map<int64_t, std::pair<int64_t, int64_t>>& ranges,
                                          const std::map<int64_t, int64_t>& usedColumns, int64_t cols,
                                          FontIdentity font, const BidiPresentationState& state,
                                          bool hasPotentialRTL, int64_t revision);
    static BidiDirection detectedBaseDirection(const std::vector<Cell>& cells, BidiDirection fallback);
    static char16_t probeScalar(const std::u32string& character);
    static TypesetterPtr makeTypesetter(const std::vector<Cell>& cells, BidiDirection direction,
                                        FontIdentity font);
    static std::optional<VisualOrder> computeVisualOrder(int64_t lo, int64_t hi, Typesetter& typesetter,
                                                         BidiDirection baseDirection);
    static std::vector<std::optional<std::u32string>> shapeArabic(const std::vector<Cell>& cells);

    // Joining type of any scalar: explicit, else transparent for Mn, Me and
    // Cf, else none.
    static Joining joiningType(char32_t scalar);
    static const std::map<char32_t, std::pair<char32_t, char32_t>>& lamAlef();
    static const std::map<char32_t, char32_t>& boxMirror();
};

}  // namespace Tessaly
