#pragma once
// Bidirectional layout of rows. These are the Unicode 17.0 tables the layout
// uses for Arabic joining and shaping and for mirrored glyphs; each is built
// once on first use and never changes.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace Tessaly {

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
};

}  // namespace Tessaly
