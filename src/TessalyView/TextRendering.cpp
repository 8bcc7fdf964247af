/*
 * Finds font faces through Fontconfig, loads them with FreeType and HarfBuzz, and turns attributed
 * UTF-16 text into positioned glyphs. A FontSet supplies the base faces; shapeLine splits each
 * attributed run wherever resolvedFont picks another face, shapes each piece and moves one pen
 * along the line. cachedShapedLine sits in front of shapeLine and reuses results for equal text
 * and attributes. Process-wide caches hold faces, fallback choices and shaped lines, the last
 * within a byte budget.
 */
#include "TessalyView/TextRendering.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb-ot.h>
#include <hb.h>
#include <unicode/uchar.h>

#include <atomic>
#include <list>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include "Tessaly/unicode/UnicodeTables.h"

namespace TessalyView {
namespace {

FT_Library library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    return lib;
}

// Serials are never handed out twice, unlike addresses, so a fallback entry keyed by a face that
// has gone cannot be mistaken for one of a newer face.
std::atomic<uint64_t> nextSerial{1};

// The caches live for the process and are never destroyed: faces hold Qt
// font engines, which must not be released after Qt has shut down.
std::map<std::tuple<std::string, int, double>, std::weak_ptr<Face>>& faceCache() {
    // The entries are weak, so this map keeps no face alive.
    static auto* cache = new std::map<std::tuple<std::string, int, double>, std::weak_ptr<Face>>();
    return *cache;
}

std::u16string toUtf16(const std::u32string& text) {
    std::u16string out;
    for (char32_t c : text) {
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 here; its upper bits 0x3D give D83D and its lower ten bits
            // 0x200 give DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// Scalars that belong to the character before them and stay in its face.
bool joinsPrevious(char32_t c) {
    if (c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
        (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF) || c == 0x20E3)
        return true;
    const int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

// A combining mark that draws something (variation selectors draw nothing).
bool isMark(char32_t c) {
    if ((c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) return false;
    const int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

}  // namespace

// HarfBuzz holds its own reference to the FreeType face, so FT_Done_Face gives up just the one
// taken in load.
Face::~Face() {
    if (hbFont_) hb_font_destroy(hbFont_);
    if (ftFace_) FT_Done_Face(static_cast<FT_Face>(ftFace_));
}

// Shares one Face per file, index and size for as long as somebody holds it. A file that cannot be
// opened gives nullptr and is not cached, so the next call tries again.
std::shared_ptr<Face> Face::load(const std::string& file, int index, double size) {
    auto key = std::make_tuple(file, index, size);
    auto& cache = faceCache();
    if (auto it = cache.find(key); it != cache.end())
        if (auto face = it->second.lock()) return face;
    FT_Face ft = nullptr;
    if (FT_New_Face(library(), file.c_str(), index, &ft) != 0) return nullptr;
    std::shared_ptr<Face> face(new Face());
    face->file_ = file;
    face->index_ = index;
    face->size_ = size;
    face->family_ = ft->family_name ? ft->family_name : "";
    face->hasColor_ = FT_HAS_COLOR(ft);
    // y_ppem is in 26.6 fixed point, so a strike of 1280 means 20 pixels per em.
    if (FT_HAS_FIXED_SIZES(ft) && ft->num_fixed_sizes > 0) face->bitmapStrikeSize_ = ft->available_sizes[0].y_ppem / 64.0;
    face->serial_ = nextSerial++;
    face->ftFace_ = ft;
    // The HarfBuzz font keeps its own reference to this face, which is why the local one can be
    // dropped right after creating the font.
    hb_face_t* hbFace = hb_ft_face_create_referenced(ft);
    face->hbFont_ = hb_font_create(hbFace);
    hb_face_destroy(hbFace);
    // Scaling by 64 makes HarfBuzz report 1/64 units, which is why results are divided by 64
    // throughout. At size 13 the scale is 832, so an advance of 500 in a 1000-unit em becomes 416,
    // or 6.5.
    const int scale = static_cast<int>(std::lround(size * 64));
    hb_font_set_scale(face->hbFont_, scale, scale);
    // The fallback, a share of the size, is used when the font does not supply the metric.
    auto metric = [&](hb_ot_metrics_tag_t tag, double fallback) {
        hb_position_t v = 0;
        return hb_ot_metrics_get_position(face->hbFont_, tag, &v) ? v / 64.0 : fallback;
    };
    face->ascent_ = metric(HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, size * 0.8);
    // The descender lies below the baseline and is normally negative, so the sign is turned to
    // store a positive depth. The fallback is negative for the same reason: at size 10 it gives a
    // descent of 2.
    face->descent_ = -metric(HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, -size * 0.2);
    face->leading_ = std::max(0.0, metric(HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP, 0));
    face->underlinePosition_ = metric(HB_OT_METRICS_TAG_UNDERLINE_OFFSET, -size * 0.1);
    face->underlineThickness_ = metric(HB_OT_METRICS_TAG_UNDERLINE_SIZE, size * 0.05);
    face->xHeight_ = metric(HB_OT_METRICS_TAG_X_HEIGHT, size * 0.5);
    face->rawFont_ = QRawFont(QString::fromStdString(file), size, QFont::PreferNoHinting);
    // Also replaces an expired entry left by an earlier face with the same key.
    cache[key] = face;
    return face;
}

// Fontconfig answers with its closest font, so the family may not be the one asked for;
// FontSet::make checks for that. Returns nullptr if nothing is found or the file does not load.
std::shared_ptr<Face> Face::match(const std::string& family, double size, bool bold, bool italic) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!found) return nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    std::shared_ptr<Face> face;
    // The file string belongs to the found pattern, which must therefore outlive the call to load.
    if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(found, FC_INDEX, 0, &index);
        face = load(reinterpret_cast<const char*>(file), index, size);
    }
    FcPatternDestroy(found);
    return face;
}

std::optional<uint32_t> Face::glyph(char32_t scalar) const {
    hb_codepoint_t g = 0;
    // Glyph 0 is the font's missing-glyph shape, so it counts as not having the character.
    if (!hb_font_get_nominal_glyph(hbFont_, scalar, &g) || g == 0) return std::nullopt;
    return g;
}

double Face::advance(uint32_t glyph) const { return hb_font_get_glyph_h_advance(hbFont_, glyph) / 64.0; }

Face::Box Face::boundingBox(uint32_t glyph) const {
    hb_glyph_extents_t e{};
    if (!hb_font_get_glyph_extents(hbFont_, glyph, &e)) return {};
    // HarfBuzz gives the top edge and a negative height.
    return {e.x_bearing / 64.0, (e.y_bearing + e.height) / 64.0, e.width / 64.0, -e.height / 64.0};
}

// A style whose match falls into another family reuses the normal face, so styled text does not
// switch typeface. If the normal face is not found, all four are null.
FontSet FontSet::make(const FontSpec& spec) {
    FontSet set;
    set.normal = Face::match(spec.family, spec.size, false, false);
    // The conversions keep the family; without such a face the font stays as it is.
    auto convert = [&](bool bold, bool italic) {
        auto face = set.normal ? Face::match(set.normal->family(), spec.size, bold, italic) : nullptr;
        return face && set.normal && face->family() == set.normal->family() ? face : set.normal;
    };
    set.bold = convert(true, false);
    set.italic = convert(false, true);
    set.boldItalic = convert(true, true);
    return set;
}

namespace {
// The character includes its presentation selector, so the same scalar can resolve to a text face
// and a colour face side by side.
struct FallbackKey {
    uint64_t base;
    std::u32string character;
    bool operator==(const FallbackKey&) const = default;
};
struct FallbackHash {
    size_t operator()(const FallbackKey& k) const {
        return std::hash<uint64_t>()(k.base) ^ (std::hash<std::u32string>()(k.character) * 31);
    }
};
// Unlike the face cache this one holds strong references, so fallback faces stay loaded until it
// is cleared.
std::unordered_map<FallbackKey, FacePtr, FallbackHash>& fallbackCache() {
    static auto* cache = new std::unordered_map<FallbackKey, FacePtr, FallbackHash>();
    return *cache;
}

enum class Presentation { any, color, text };

// Walks Fontconfig's list in order of preference and returns the first face with the scalar and
// the wanted presentation, then the first with the scalar at all, then base. It is therefore null
// only if base is.
FacePtr findFallback(char32_t scalar, const FacePtr& base, Presentation presentation = Presentation::any) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(base->family().c_str()));
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, scalar);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // Trimming is off, because it would drop fonts that add no new coverage, such as a colour font
    // whose characters an earlier text font already has.
    FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    FcCharSetDestroy(wanted);
    FacePtr face, other;
    if (sorted) {
        for (int i = 0; i < sorted->nfont && !face; ++i) {
            FcCharSet* charset = nullptr;
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch ||
                !FcCharSetHasChar(charset, scalar))
                continue;
            if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
            auto candidate = Face::load(reinterpret_cast<const char*>(file), index, base->size());
            // The loaded face is asked as well, since the charset entry alone does not prove that
            // HarfBuzz finds a glyph.
            if (!candidate || !candidate->glyph(scalar)) continue;
            // A selector asks for a presentation; the first face with the character is kept in case none has it.
            const bool fits = presentation == Presentation::any ||
                              candidate->hasColor() == (presentation == Presentation::color);
            if (fits) face = candidate;
            else if (!other) other = candidate;
        }
        FcFontSetDestroy(sorted);
    }
    if (!face) face = other;
    return face ? face : base;
}
}  // namespace

// Picks the face for one character, optionally followed by U+FE0E or U+FE0F. The base wins if it
// has the character in the wanted presentation; otherwise the fallback search decides, and the
// answer is remembered.
FacePtr resolvedFont(const std::u32string& character, const FacePtr& base) {
    if (!base || character.empty()) return base;
    auto& cache = fallbackCache();
    FallbackKey key{base->serial(), character};
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    // Bounded by starting over rather than by age. Faces in use survive, since their users hold
    // them too.
    if (cache.size() >= 1024) cache.clear();
    const char32_t selector = character.size() > 1 ? character[1] : 0;
    // Without a selector, a character whose default presentation is emoji
    // asks for colour as U+FE0F does: the fallback order of a text face
    // often lists text faces that have it before the colour one.
    const bool emojiByDefault =
        selector != 0xFE0F && selector != 0xFE0E &&
        Tessaly::UnicodeTables::properties(character[0]).has(Tessaly::UnicodeTables::flagEmojiPresentation);
    const Presentation presentation = selector == 0xFE0F || emojiByDefault ? Presentation::color
                                      : selector == 0xFE0E                 ? Presentation::text
                                                                           : Presentation::any;
    const bool baseHasIt = base->glyph(character[0]).has_value();
    // A text face that has U+1F600 does not fit here, as colour is wanted by default; it is used
    // only if the search finds no colour face.
    const bool baseFits =
        baseHasIt && (presentation == Presentation::any || base->hasColor() == (presentation == Presentation::color));
    FacePtr face = baseFits ? base : findFallback(character[0], base, presentation);
    // With no colour face for it, the base face draws it as before.
    if (emojiByDefault && !face->hasColor() && baseHasIt) face = base;
    cache.emplace(std::move(key), face);
    return face;
}

// Keeps the runs contiguous and non-empty. Attributes are compared by pointer: "ab" then "cd" with
// one pointer make a single run of length 4, while equal but separate objects make two.
void AttributedString::append(const std::u16string& piece, AttributesPtr attributes) {
    if (piece.empty()) return;
    if (!runs.empty() && runs.back().attributes == attributes) {
        runs.back().length += piece.size();
    } else {
        // The start is the text size before the piece is added, so the text must grow last.
        runs.push_back({text.size(), piece.size(), std::move(attributes)});
    }
    text += piece;
}

// Runs without attributes or a font are skipped and take up no width. Glyph x positions count from
// the start of the line, not of their run.
ShapedLine shapeLine(const AttributedString& string) {
    ShapedLine line;
    double pen = 0;
    hb_buffer_t* buffer = hb_buffer_create();
    const auto* text = reinterpret_cast<const uint16_t*>(string.text.data());
    const int textLength = static_cast<int>(string.text.size());
    for (const auto& run : string.runs) {
        if (!run.attributes || !run.attributes->font) continue;
        const FacePtr& base = run.attributes->font;
        // Split the run where the face that can draw the characters changes.
        size_t i = run.start;
        const size_t end = run.start + run.length;
        auto scalarAt = [&](size_t at, size_t& width) {
            char32_t c = string.text[at];
            width = 1;
            // The pair is joined only if its second half lies inside this run, so a run never
            // reads units of the next one.
            if (c >= 0xD800 && c < 0xDC00 && at + 1 < end) {
                c = 0x10000 + ((c - 0xD800) << 10) + (string.text[at + 1] - 0xDC00);
                width = 2;
            }
            return c;
        };
        while (i < end) {
            // Each item starts without a face, so its first character always sets one and i
            // advances; that keeps the outer loop from stalling.
            FacePtr face;
            const size_t itemStart = i;
            while (i < end) {
                size_t width = 1;
                const char32_t c = scalarAt(i, width);
                FacePtr wanted;
                if (face && joinsPrevious(c)) {
                    wanted = face;
                    // A mark the face cannot draw comes from one that can; it is still drawn over its base.
                    if (isMark(c) && !face->glyph(c))
                        if (auto other = resolvedFont(std::u32string(1, c), base); other->glyph(c)) wanted = other;
                } else {
                    // A presentation selector after the character chooses between colour and text faces.
                    std::u32string character(1, c);
                    size_t nextWidth = 1;
                    // Only looked at, not consumed: the selector comes round next as a joining
                    // scalar and stays in the face chosen here.
                    if (const char32_t next = i + width < end ? scalarAt(i + width, nextWidth) : 0;
                        next == 0xFE0F || next == 0xFE0E)
                        character.push_back(next);
                    wanted = resolvedFont(character, base);
                }
                // Leaves i on this character, which then opens the next item.
                if (face && wanted != face) break;
                face = wanted;
                i += width;
            }
            hb_buffer_clear_contents(buffer);
            // Passing the whole text with an item range lets HarfBuzz see the neighbours as
            // context and makes the clusters indexes into the full string.
            hb_buffer_add_utf16(buffer, text, textLength, static_cast<unsigned>(itemStart),
                                static_cast<int>(i - itemStart));
            // Set before guessing, which fills in only unset properties; right-to-left scripts are
            // therefore laid out left to right too.
            hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
            // A mark drawn by another face is shaped as an item without its base, where HarfBuzz
            // could otherwise insert a dotted circle.
            hb_buffer_set_flags(buffer, HB_BUFFER_FLAG_DO_NOT_INSERT_DOTTED_CIRCLE);
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(face->hbFont(), buffer, nullptr, 0);
            unsigned count = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
            ShapedRun shaped{face, run.attributes, {}};
            shaped.glyphs.reserve(count);
            for (unsigned g = 0; g < count; ++g) {
                // After shaping, codepoint holds a glyph index. Offsets shift just this glyph,
                // while the advance moves the pen for those after it.
                shaped.glyphs.push_back({info[g].codepoint, info[g].cluster, pen + pos[g].x_offset / 64.0,
                                         pos[g].y_offset / 64.0, pos[g].x_advance / 64.0});
                pen += pos[g].x_advance / 64.0;
            }
            if (!shaped.glyphs.empty()) line.runs.push_back(std::move(shaped));
        }
    }
    hb_buffer_destroy(buffer);
    return line;
}

namespace {
// Keyed by value: the attributes of a selected or hidden run are made afresh
// on every layout, and equal ones typeset the same.
struct LineKey {
    std::u16string text;
    // Lengths suffice, since runs follow each other without gaps. Holding the attributes also
    // keeps their fonts alive, so a font address used in the hash is not reused while the entry
    // exists.
    std::vector<std::pair<size_t, AttributesPtr>> runs;
    size_t hash = 0;
    bool operator==(const LineKey& o) const {
        // The stored hash rejects most differing keys before the text is compared.
        if (hash != o.hash || text != o.text || runs.size() != o.runs.size()) return false;
        for (size_t i = 0; i < runs.size(); ++i) {
            const auto& [length, attributes] = runs[i];
            const auto& [otherLength, otherAttributes] = o.runs[i];
            if (length != otherLength) return false;
            if (attributes != otherAttributes && !(attributes && otherAttributes && *attributes == *otherAttributes))
                return false;
        }
        return true;
    }
};
struct LineKeyHash {
    size_t operator()(const LineKey& k) const { return k.hash; }
};
size_t attributesHash(const TextAttributes* a) {
    if (!a) return 0;
    size_t h = reinterpret_cast<uintptr_t>(a->font.get());
    h = h * 1099511628211ull ^ a->foreground.rgba();
    h = h * 1099511628211ull ^ a->background.rgba();
    h = h * 1099511628211ull ^ static_cast<size_t>(a->underlineStyle.value_or(-1));
    h = h * 1099511628211ull ^ (a->selectionBackground ? a->selectionBackground->rgba() : 1u);
    return h;
}
struct LineEntry {
    std::shared_ptr<const ShapedLine> line;
    // The amount charged on insertion, so eviction subtracts exactly the same.
    size_t bytes = 0;
    std::list<const LineKey*>::iterator age;
};
struct LineCache {
    std::unordered_map<LineKey, LineEntry, LineKeyHash> entries;
    // Points at the keys inside entries. Map nodes do not move on rehashing, so a pointer holds
    // until its entry is erased, and the list node must go with it.
    std::list<const LineKey*> ages;  // most recently used first
    size_t bytes = 0;
    void clear() {
        entries.clear();
        ages.clear();
        bytes = 0;
    }
};
LineCache& lineCache() {
    static auto* cache = new LineCache();
    return *cache;
}
}  // namespace

// Returns a shared line, so one that is evicted later stays valid for callers still holding it.
std::shared_ptr<const ShapedLine> cachedShapedLine(const AttributedString& string) {
    LineKey key{string.text, {}, std::hash<std::u16string>()(string.text)};
    key.runs.reserve(string.runs.size());
    for (const auto& run : string.runs) {
        key.hash = key.hash * 1099511628211ull ^ (run.length * 31 + attributesHash(run.attributes.get()));
        key.runs.emplace_back(run.length, run.attributes);
    }
    auto& cache = lineCache();
    if (auto it = cache.entries.find(key); it != cache.entries.end()) {
        // Splicing moves the list node to the front without invalidating the iterator stored in
        // the entry.
        cache.ages.splice(cache.ages.begin(), cache.ages, it->second.age);
        return it->second.line;
    }
    auto line = std::make_shared<const ShapedLine>(shapeLine(string));
    size_t glyphs = 0;
    for (const auto& run : line->runs) glyphs += run.glyphs.size();
    // An estimate covering the key, the list node and the glyphs; 80 UTF-16 units add 160 bytes
    // for the text. Fonts and attributes are not counted.
    const size_t bytes = sizeof(LineKey) + sizeof(LineEntry) + 64 + key.text.size() * sizeof(char16_t) +
                         key.runs.size() * (sizeof(std::pair<size_t, AttributesPtr>) + sizeof(ShapedRun)) +
                         glyphs * sizeof(ShapedGlyph);
    // A line larger than the whole budget is returned uncached; otherwise the loop below would
    // empty the cache for it.
    if (bytes > kShapedLineCacheBytes) return line;
    while (!cache.ages.empty() && cache.bytes + bytes > kShapedLineCacheBytes) {
        // The lookup reads the key through the list, so it comes before the pop, and the byte
        // count is read before the entry is erased.
        auto oldest = cache.entries.find(*cache.ages.back());
        cache.bytes -= oldest->second.bytes;
        cache.ages.pop_back();
        cache.entries.erase(oldest);
    }
    auto [it, inserted] = cache.entries.emplace(std::move(key), LineEntry{line, bytes, {}});
    // The list needs the address of the key as stored in the map, so it is linked only after the
    // insertion.
    cache.ages.push_front(&it->first);
    it->second.age = cache.ages.begin();
    cache.bytes += bytes;
    return line;
}

// Leaves the face cache alone, so a face still held elsewhere is found again.
void resetTextCachesForTesting() {
    fallbackCache().clear();
    lineCache().clear();
}
size_t fallbackCacheCountForTesting() { return fallbackCache().size(); }
size_t shapedLineCacheBytesForTesting() { return lineCache().bytes; }

// Kept for callers that hold UTF-32 text.
std::u16string utf16(const std::u32string& text) { return toUtf16(text); }

}  // namespace TessalyView
