#pragma once
// The Kitty image store of one terminal: images by id and by number, the
// placement records of both buffers, and the pieces placements leave in lines.
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

#include "Tessaly/graphics/KittyGraphicsControl.h"
#include "Tessaly/graphics/KittyGraphicsPayload.h"
#include "Tessaly/screen/TerminalImage.h"

namespace Tessaly {

struct KittyGraphicsImage {
    KittyGraphicsPayload payload;
    int64_t byteSize = 0;
    uint64_t lastAccessTick = 0;
    // Raised by every transmission: an image re-sent under its id is new.
    uint64_t generation = 0;
};

struct KittyPlacementKey {
    uint32_t imageId = 0;
    uint32_t placementId = 0;
    auto operator<=>(const KittyPlacementKey&) const = default;
};

struct KittyPlacementRecord {
    uint32_t imageId = 0;
    uint32_t placementId = 0;
    std::optional<uint32_t> parentImageId;
    std::optional<uint32_t> parentPlacementId;
    int64_t parentOffsetH = 0;
    int64_t parentOffsetV = 0;
    int64_t pixelOffsetX = 0;
    int64_t pixelOffsetY = 0;
    int64_t col = 0;
    int64_t row = 0;  // ring index of the top line
    int64_t cols = 0;
    int64_t rows = 0;
    int64_t zIndex = 0;
    bool isVirtual = false;
    bool isAlternateBuffer = false;

    bool hasParent() const { return parentImageId && parentPlacementId; }
};

// The Kitty values every strip of one placement carries.
struct KittyPieceValues {
    bool kittyIsKitty = false;
    std::optional<uint32_t> kittyImageId;
    std::optional<uint32_t> kittyImageNumber;
    std::optional<uint32_t> kittyPlacementId;
    int64_t kittyZIndex = 0;
    int64_t kittyCol = 0;
    int64_t kittyRow = 0;
    int64_t kittyCols = 0;
    int64_t kittyRows = 0;
    int64_t kittyPixelOffsetX = 0;
    int64_t kittyPixelOffsetY = 0;

    std::optional<KittyPlacementKey> key() const {
        if (!kittyImageId || !kittyPlacementId) return std::nullopt;
        return KittyPlacementKey{*kittyImageId, *kittyPlacementId};
    }
    bool operator==(const KittyPieceValues&) const = default;
};

// One strip of an image in one line. Images that did not come from a Kitty
// placement have kittyIsKitty false and no ids.
class KittyPlacementImage : public TerminalImage {
public:
    virtual KittyPieceValues& kitty() = 0;
    virtual const KittyPieceValues& kitty() const = 0;
};

struct KittyGraphicsState {
    std::map<uint32_t, KittyGraphicsImage> imagesById;
    std::map<uint32_t, uint32_t> imageNumbers;
    uint32_t nextImageId = 1;
    // Every image transmission so far.
    uint64_t transmissionCount = 0;
    uint32_t nextPlacementId = 1;
    std::optional<KittyGraphicsPending> pending;
    std::map<KittyPlacementKey, KittyPlacementRecord> placementsByKey;
    int64_t totalImageBytes = 0;
    uint64_t nextImageAccessTick = 1;
};

}  // namespace Tessaly
