#pragma once
// Unicode placeholders of virtual Kitty placements: U+10EEEE cells whose
// foreground colour carries the image id, whose underline colour carries the
// placement id and whose diacritics give the image cell's row and column.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <map>
#include <unordered_map>
#include <vector>

#include "Tessaly/graphics/KittyGraphicsState.h"
#include "Tessaly/screen/Attribute.h"

namespace Tessaly {

struct KittyPlaceholder {
    static constexpr char32_t character = 0x10EEEE;
    // The row/column diacritics; a diacritic's value is its position.
    static const std::array<char32_t, 297>& diacritics();
    static const std::unordered_map<char32_t, int64_t>& diacriticIndex();
};

struct KittyPlaceholderCell {
    int64_t row = 0;
    int64_t col = 0;
    uint32_t imageId = 0;
    uint32_t placementId = 0;
    int64_t placeholderRow = 0;
    int64_t placeholderCol = 0;
    int64_t msb = 0;
    bool operator==(const KittyPlaceholderCell&) const = default;
};

struct KittyPlaceholderDecoder {
    static std::optional<KittyPlaceholderCell> decode(const std::u32string& character, const Attribute& attribute,
                                                      int64_t row, int64_t col,
                                                      const std::optional<KittyPlaceholderCell>& previous,
                                                      const std::optional<Attribute>& previousAttribute);
};

// The virtual placements of one buffer by image id, each in placement-id
// order (the order of the state's table).
using KittyVirtualPlacements = std::map<uint32_t, std::vector<KittyPlacementRecord>>;
KittyVirtualPlacements kittyVirtualPlacements(const KittyGraphicsState& state, bool alternateBuffer);
// The placement a placeholder cell shows: the one it names, or without a
// name the first whose grid holds the cell; none when no placement does.
const KittyPlacementRecord* kittyPlacementFor(const KittyVirtualPlacements& placements, const KittyPlaceholderCell& cell);

}  // namespace Tessaly
