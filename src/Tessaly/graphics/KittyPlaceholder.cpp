/*
 * Turns placeholder cells into an image id, a placement id and a position inside the image's grid,
 * then finds the placement record that fits. Decoding reads the ids from the cell's colours and
 * the position from its combining marks. Marks left out are filled in from the cell to the left,
 * so a caller goes through a line left to right and passes each result back as the previous cell.
 * The lookup works on a grouping of one buffer's records by image id, built beforehand from the
 * state.
 */
#include "Tessaly/graphics/KittyPlaceholder.h"

#include <algorithm>
#include <vector>

namespace Tessaly {

// The order is the encoding: 0x305 stands for 0, 0x30D for 1, 0x30E for 2. Inserting, removing or
// moving an entry changes the rows and columns that the marks after it stand for.
const std::array<char32_t, 297>& KittyPlaceholder::diacritics() {
    static constexpr std::array<char32_t, 297> list = {
        0x305, 0x30D, 0x30E, 0x310, 0x312, 0x33D, 0x33E, 0x33F, 0x346, 0x34A, 0x34B, 0x34C, 0x350, 0x351,
        0x352, 0x357, 0x35B, 0x363, 0x364, 0x365, 0x366, 0x367, 0x368, 0x369, 0x36A, 0x36B, 0x36C, 0x36D,
        0x36E, 0x36F, 0x483, 0x484, 0x485, 0x486, 0x487, 0x592, 0x593, 0x594, 0x595, 0x597, 0x598, 0x599,
        0x59C, 0x59D, 0x59E, 0x59F, 0x5A0, 0x5A1, 0x5A8, 0x5A9, 0x5AB, 0x5AC, 0x5AF, 0x5C4, 0x610, 0x611,
        0x612, 0x613, 0x614, 0x615, 0x616, 0x617, 0x657, 0x658, 0x659, 0x65A, 0x65B, 0x65D, 0x65E, 0x6D6,
        0x6D7, 0x6D8, 0x6D9, 0x6DA, 0x6DB, 0x6DC, 0x6DF, 0x6E0, 0x6E1, 0x6E2, 0x6E4, 0x6E7, 0x6E8, 0x6EB,
        0x6EC, 0x730, 0x732, 0x733, 0x735, 0x736, 0x73A, 0x73D, 0x73F, 0x740, 0x741, 0x743, 0x745, 0x747,
        0x749, 0x74A, 0x7EB, 0x7EC, 0x7ED, 0x7EE, 0x7EF, 0x7F0, 0x7F1, 0x7F3, 0x816, 0x817, 0x818, 0x819,
        0x81B, 0x81C, 0x81D, 0x81E, 0x81F, 0x820, 0x821, 0x822, 0x823, 0x825, 0x826, 0x827, 0x829, 0x82A,
        0x82B, 0x82C, 0x82D, 0x951, 0x953, 0x954, 0xF82, 0xF83, 0xF86, 0xF87, 0x135D, 0x135E, 0x135F,
        0x17DD, 0x193A, 0x1A17, 0x1A75, 0x1A76, 0x1A77, 0x1A78, 0x1A79, 0x1A7A, 0x1A7B, 0x1A7C, 0x1B6B,
        0x1B6D, 0x1B6E, 0x1B6F, 0x1B70, 0x1B71, 0x1B72, 0x1B73, 0x1CD0, 0x1CD1, 0x1CD2, 0x1CDA, 0x1CDB,
        0x1CE0, 0x1DC0, 0x1DC1, 0x1DC3, 0x1DC4, 0x1DC5, 0x1DC6, 0x1DC7, 0x1DC8, 0x1DC9, 0x1DCB, 0x1DCC,
        0x1DD1, 0x1DD2, 0x1DD3, 0x1DD4, 0x1DD5, 0x1DD6, 0x1DD7, 0x1DD8, 0x1DD9, 0x1DDA, 0x1DDB, 0x1DDC,
        0x1DDD, 0x1DDE, 0x1DDF, 0x1DE0, 0x1DE1, 0x1DE2, 0x1DE3, 0x1DE4, 0x1DE5, 0x1DE6, 0x1DFE, 0x20D0,
        0x20D1, 0x20D4, 0x20D5, 0x20D6, 0x20D7, 0x20DB, 0x20DC, 0x20E1, 0x20E7, 0x20E9, 0x20F0, 0x2CEF,
        0x2CF0, 0x2CF1, 0x2DE0, 0x2DE1, 0x2DE2, 0x2DE3, 0x2DE4, 0x2DE5, 0x2DE6, 0x2DE7, 0x2DE8, 0x2DE9,
        0x2DEA, 0x2DEB, 0x2DEC, 0x2DED, 0x2DEE, 0x2DEF, 0x2DF0, 0x2DF1, 0x2DF2, 0x2DF3, 0x2DF4, 0x2DF5,
        0x2DF6, 0x2DF7, 0x2DF8, 0x2DF9, 0x2DFA, 0x2DFB, 0x2DFC, 0x2DFD, 0x2DFE, 0x2DFF, 0xA66F, 0xA67C,
        0xA67D, 0xA6F0, 0xA6F1, 0xA8E0, 0xA8E1, 0xA8E2, 0xA8E3, 0xA8E4, 0xA8E5, 0xA8E6, 0xA8E7, 0xA8E8,
        0xA8E9, 0xA8EA, 0xA8EB, 0xA8EC, 0xA8ED, 0xA8EE, 0xA8EF, 0xA8F0, 0xA8F1, 0xAAB0, 0xAAB2, 0xAAB3,
        0xAAB7, 0xAAB8, 0xAABE, 0xAABF, 0xAAC1, 0xFE20, 0xFE21, 0xFE22, 0xFE23, 0xFE24, 0xFE25, 0xFE26,
        0x10A0F, 0x10A38, 0x1D185, 0x1D186, 0x1D187, 0x1D188, 0x1D189, 0x1D1AA, 0x1D1AB, 0x1D1AC, 0x1D1AD,
        0x1D242, 0x1D243, 0x1D244
    };
    return list;
}

const std::unordered_map<char32_t, int64_t>& KittyPlaceholder::diacriticIndex() {
    static const std::unordered_map<char32_t, int64_t> index = [] {  // thread-safe one-time build
        std::unordered_map<char32_t, int64_t> out;
        const auto& list = diacritics();
        for (size_t i = 0; i < list.size(); ++i) out.emplace(list[i], static_cast<int64_t>(i));
        return out;
    }();
    return index;
}

namespace {

// Packs a colour into a number used as an id: a palette colour gives its code, and red 0, green 1,
// blue 2 gives 258. Other kinds give 0, which kittyPlacementFor takes as no placement named.
uint32_t colorValue(const Attribute::Color& c) {
    switch (c.kind()) {
    case Attribute::Color::Kind::ansi256: return c.code();
    case Attribute::Color::Kind::trueColor:
        return static_cast<uint32_t>(c.red()) * 65536u + static_cast<uint32_t>(c.green()) * 256u + c.blue();
    default: return 0;
    }
}

}  // namespace

std::optional<KittyPlaceholderCell> KittyPlaceholderDecoder::decode(const std::u32string& character,
                                                                    const Attribute& attribute, int64_t row,
                                                                    int64_t col,
                                                                    const std::optional<KittyPlaceholderCell>& previous,
                                                                    const std::optional<Attribute>& previousAttribute) {
    if (character.empty() || character[0] != KittyPlaceholder::character) return std::nullopt;
    const auto& index = KittyPlaceholder::diacriticIndex();
    std::vector<int64_t> values;
    // Marks that are not in the list are skipped, so they do not shift the meaning of those after
    // them.
    for (size_t i = 1; i < character.size(); ++i)
        if (auto it = index.find(character[i]); it != index.end()) values.push_back(it->second);

    const bool colorsMatch = previousAttribute && previousAttribute->fg == attribute.fg &&
                             previousAttribute->underlineColor == attribute.underlineColor;
    // A run continues only from the cell directly to the left in the same row with equal
    // foreground and underline colours. Those colours carry the ids, so a change in either one
    // starts afresh.
    const bool continues = previous && previous->row == row && previous->col == col - 1 && colorsMatch;
    int64_t pRow = 0;
    int64_t pCol = 0;
    int64_t msb = 0;
    switch (values.size()) {
    case 0:
        // Without marks the cell is the next column of the run: after row 2, column 4 comes row 2,
        // column 5. Outside a run it is row 0, column 0.
        if (continues) {
            pRow = previous->placeholderRow;
            pCol = previous->placeholderCol + 1;
            msb = previous->msb;
        }
        break;
    case 1:
        pRow = values[0];
        // A row alone continues the column count only if it repeats the run's row; otherwise the
        // cell is column 0 with a high byte of 0.
        if (continues && previous->placeholderRow == values[0]) {
            pCol = previous->placeholderCol + 1;
            msb = previous->msb;
        }
        break;
    case 2:
        pRow = values[0];
        pCol = values[1];
        // Row and column are explicit here, so only the high byte can be inherited, and only when
        // the pair is exactly the run's next cell.
        if (continues && previous->placeholderRow == values[0] && previous->placeholderCol + 1 == values[1])
            msb = previous->msb;
        break;
    default:
        // A third mark sets the high byte whatever came before; marks after it are ignored.
        pRow = values[0];
        pCol = values[1];
        msb = values[2];
        break;
    }
    KittyPlaceholderCell cell;
    cell.row = row;
    cell.col = col;
    // The colour supplies the low 24 bits and msb the top 8: colour value 42 with msb 2 gives
    // 33554474. A mark can stand for up to 296, so the cap at 255 keeps the sum within 32 bits;
    // cell.msb keeps the uncapped value.
    cell.imageId = (colorValue(attribute.fg) & 0xFFFFFF) + static_cast<uint32_t>(std::min<int64_t>(msb, 255)) * 16777216u;
    cell.placementId = attribute.underlineColor ? colorValue(*attribute.underlineColor) : 0;
    cell.placeholderRow = pRow;
    cell.placeholderCol = pCol;
    cell.msb = msb;
    return cell;
}

// The records are copied, so the result does not follow later changes to the state and has to be
// built again after them.
KittyVirtualPlacements kittyVirtualPlacements(const KittyGraphicsState& state, bool alternateBuffer) {
    KittyVirtualPlacements placements;
    for (const auto& [key, record] : state.placementsByKey)
        if (record.isVirtual && record.isAlternateBuffer == alternateBuffer) placements[record.imageId].push_back(record);
    return placements;
}

// The returned pointer leads into placements and is good only while that map lives and its vectors
// are unchanged.
const KittyPlacementRecord* kittyPlacementFor(const KittyVirtualPlacements& placements, const KittyPlaceholderCell& cell) {
    auto group = placements.find(cell.imageId);
    if (group == placements.end()) return nullptr;
    // For an unnamed cell at column 5, a 4-column placement is passed over and a later 8-column
    // one with enough rows is taken. A named placement whose grid does not hold the cell gives
    // null, with no fallback to another.
    for (const auto& q : group->second)
        if ((cell.placementId == 0 || q.placementId == cell.placementId) && cell.placeholderCol < q.cols &&
            cell.placeholderRow < q.rows && q.cols > 0 && q.rows > 0)
            return &q;
    return nullptr;
}

}  // namespace Tessaly
