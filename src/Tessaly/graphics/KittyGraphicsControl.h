#pragma once
// One parsed Kitty graphics command, a chunked transmission in progress and
// the placement parameters handed to the code that draws an image.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace Tessaly {

struct KittyGraphicsControl {
    char action = 't';
    int64_t suppressResponses = 0;
    int64_t format = 32;
    char transmission = 'd';
    int64_t width = 0;
    int64_t height = 0;
    int64_t cropX = 0;
    int64_t cropY = 0;
    int64_t cropWidth = 0;
    int64_t cropHeight = 0;
    int64_t dataSize = 0;
    int64_t dataOffset = 0;
    std::optional<uint32_t> imageId;
    std::optional<uint32_t> imageNumber;
    std::optional<uint32_t> placementId;
    std::optional<uint32_t> parentImageId;
    std::optional<uint32_t> parentPlacementId;
    int64_t offsetH = 0;
    int64_t offsetV = 0;
    int64_t pixelOffsetX = 0;
    int64_t pixelOffsetY = 0;
    int64_t unicodePlaceholder = 0;
    int64_t zIndex = 0;
    int64_t more = 0;
    std::optional<char> compression;
    int64_t columns = 0;
    int64_t rows = 0;
    int64_t cursorPolicy = 0;
    std::optional<char> deleteMode;

    bool operator==(const KittyGraphicsControl&) const = default;
};

// Never fails: malformed items are skipped, malformed values take their
// defaults. Returns the control and the payload bytes after the first ";".
std::pair<KittyGraphicsControl, std::span<const uint8_t>> parseKittyGraphicsControl(std::span<const uint8_t> data);

struct KittyGraphicsPending {
    KittyGraphicsControl control;       // of the first chunk
    std::vector<uint8_t> base64Payload;  // every chunk so far, undecoded
    bool overflowed = false;             // passed the cap; the rest is dropped
};

// How a display request asks for a size.
struct KittySizeRequest {
    std::optional<int64_t> cells;  // none: from the image
    bool operator==(const KittySizeRequest&) const = default;
};

struct KittyPlacementContext {
    std::optional<uint32_t> imageId;
    std::optional<uint32_t> imageNumber;
    std::optional<uint32_t> placementId;
    std::optional<uint32_t> parentImageId;
    std::optional<uint32_t> parentPlacementId;
    int64_t parentOffsetH = 0;
    int64_t parentOffsetV = 0;
    int64_t zIndex = 0;
    KittySizeRequest widthRequest;
    KittySizeRequest heightRequest;
    bool preserveAspectRatio = true;
    int64_t cursorPolicy = 0;
    bool isRelative = false;
    int64_t pixelOffsetX = 0;
    int64_t pixelOffsetY = 0;
};

}  // namespace Tessaly
