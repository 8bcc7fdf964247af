#pragma once
// The text stack of the terminal view: font files found through fontconfig,
// opened with FreeType, shaped with HarfBuzz (which gives every glyph the
// index of the text it came from) and drawn from the same file through
// QRawFont. Sizes are in points (Qt's device-independent pixels).
#include <QColor>
#include <QRawFont>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct hb_font_t;

namespace TessalyView {

// One font file at one size.
class Face {
public:
    ~Face();
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // Shared per (file, index, size); none when the file cannot be opened.
    static std::shared_ptr<Face> load(const std::string& file, int index, double size);
    // fontconfig's best match for a family (or "monospace") and style.
    static std::shared_ptr<Face> match(const std::string& family, double size, bool bold, bool italic);
    std::shared_ptr<Face> withSize(double size) const { return load(file_, index_, size); }

    const std::string& file() const { return file_; }
    int index() const { return index_; }
    double size() const { return size_; }
    const std::string& family() const { return family_; }
    // The face draws its glyphs in their own colours (an emoji face).
    bool hasColor() const { return hasColor_; }
    // The pixel size of the first bitmap strike of a bitmap font.
    std::optional<double> bitmapStrikeSize() const { return bitmapStrikeSize_; }
    // Identity for caches; never reused within the process.
    uint64_t serial() const { return serial_; }

    // Metrics in points; the descent is positive, the underline position
    // negative (below the baseline).
    double ascent() const { return ascent_; }
    double descent() const { return descent_; }
    double leading() const { return leading_; }
    double underlinePosition() const { return underlinePosition_; }
    double underlineThickness() const { return underlineThickness_; }
    double xHeight() const { return xHeight_; }

    std::optional<uint32_t> glyph(char32_t scalar) const;
    double advance(uint32_t glyph) const;
    struct Box {
        double minX = 0, minY = 0, width = 0, height = 0;  // y up from the baseline
    };
    Box boundingBox(uint32_t glyph) const;

    hb_font_t* hbFont() const { return hbFont_; }
    const QRawFont& rawFont() const { return rawFont_; }

private:
    Face() = default;
    std::string file_;
    int index_ = 0;
    double size_ = 0;
    std::string family_;
    bool hasColor_ = false;
    std::optional<double> bitmapStrikeSize_;
    uint64_t serial_ = 0;
    double ascent_ = 0, descent_ = 0, leading_ = 0, underlinePosition_ = -1, underlineThickness_ = 1, xHeight_ = 0;
    void* ftFace_ = nullptr;
    hb_font_t* hbFont_ = nullptr;
    QRawFont rawFont_;
};

using FacePtr = std::shared_ptr<Face>;

// The font a view is given: a family name for fontconfig and a size.
struct FontSpec {
    std::string family = "monospace";
    double size = 13;
    bool operator==(const FontSpec&) const = default;
};

// The four faces of one base font.
struct FontSet {
    FacePtr normal, bold, italic, boldItalic;
    static FontSet make(const FontSpec& spec);
};

// A face that draws the character, starting from the base face. A character
// ending in U+FE0F takes a colour face where one has it, one ending in U+FE0E
// a face without colour. Cached per (base face, character); the cache starts
// again from empty at 1024 entries.
FacePtr resolvedFont(const std::u32string& character, const FacePtr& base);

// What a run of text is drawn with (the attribute dictionary of a cell).
struct TextAttributes {
    FacePtr font;
    QColor foreground;
    QColor background;
    std::optional<int> underlineStyle;         // the platform encoding (1 single, 9 double, 0x101 dotted, 0x201 dashed)
    std::optional<QColor> underlineColor;
    std::optional<int> tessalyUnderlineStyle;  // the terminal's own underline style, curly included
    std::optional<int> strikethroughStyle;
    std::optional<QColor> strikethroughColor;
    std::optional<QColor> selectionBackground;
    bool leftToRightOverride = false;
    bool operator==(const TextAttributes&) const = default;
};
using AttributesPtr = std::shared_ptr<const TextAttributes>;

// Text with attribute runs: the string a row segment is typeset from.
struct AttributedString {
    struct Run {
        size_t start = 0, length = 0;  // UTF-16 units
        AttributesPtr attributes;
    };
    std::u16string text;
    std::vector<Run> runs;
    void append(const std::u16string& piece, AttributesPtr attributes);
    bool empty() const { return text.empty(); }
};

// One shaped run: glyphs of one face and one attribute run.
struct ShapedGlyph {
    uint32_t glyph = 0;
    uint32_t stringIndex = 0;  // UTF-16 index in the typeset string
    double x = 0, y = 0;       // from the line origin, y up
    double advance = 0;
};
struct ShapedRun {
    FacePtr font;
    AttributesPtr attributes;
    std::vector<ShapedGlyph> glyphs;
};
struct ShapedLine {
    std::vector<ShapedRun> runs;
};

// Typesets a string, cached by its text and attributes (by value), so that a
// row drawn again, or moved by a scroll, is a look-up. The least recently
// used lines leave first once the cache holds kShapedLineCacheBytes.
std::shared_ptr<const ShapedLine> cachedShapedLine(const AttributedString& string);
constexpr size_t kShapedLineCacheBytes = 8u << 20;
ShapedLine shapeLine(const AttributedString& string);

std::u16string utf16(const std::u32string& text);

// Where a cell's later glyph (a mark, a ligature part) goes from its shaped
// distance to the cell's first glyph; both drawing paths place them so.
double offsetWithinCell(const Face& font, uint32_t glyph, double offset, double boxWidth);

// The process-wide caches, emptied for tests.
void resetTextCachesForTesting();
size_t fallbackCacheCountForTesting();
size_t shapedLineCacheBytesForTesting();

}  // namespace TessalyView
