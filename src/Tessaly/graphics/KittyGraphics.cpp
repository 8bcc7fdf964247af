/*
 * Runs Kitty graphics commands: chunks are joined, then the action is dispatched to query,
 * transmit, put or delete. Pixels are kept in a store keyed by image id and held to a byte limit,
 * while the buffers hold image strips attached to their lines. Placement records, keyed by image
 * and placement id, carry positions as line indices in the ring, so they must follow every drop or
 * move of lines. Deletion takes strips before records, because the tests on strips look records
 * up.
 */
#include "Tessaly/graphics/KittyGraphics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "Tessaly/screen/Buffer.h"
#include "Tessaly/screen/BufferLine.h"

namespace Tessaly {

namespace {

// The result is a borrowed pointer, good only while the shared pointer keeps the image. It is null
// for other kinds of image and for pieces whose kittyIsKitty flag is off.
KittyPlacementImage* asPiece(const std::shared_ptr<TerminalImage>& image) {
    auto* piece = dynamic_cast<KittyPlacementImage*>(image.get());
    return piece && piece->kitty().kittyIsKitty ? piece : nullptr;
}

// Keys are any 64-bit numbers: positions derived from them saturate.
int64_t satAdd(int64_t a, int64_t b) {
    int64_t r;
    // A sum can only overflow when both operands have the same sign, so the sign of b tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

int64_t satSub(int64_t a, int64_t b) {
    int64_t r;
    // Subtracting a negative number is what overflows upwards, so the test is the reverse of the
    // one in satAdd.
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

// An extent of 0 or less counts as one cell: start 4 with extent 0 covers 4, and start 4 with
// extent 3 covers 4 to 6 but not 7.
bool covers(int64_t start, int64_t extent, int64_t at) {
    return at >= start && at < satAdd(start, std::max<int64_t>(extent, 1));
}

// Tells whether the extent overlaps lo to hi, both included. Start 78 with extent 3 reaches 80 and
// so meets columns 0 to 79.
bool meets(int64_t start, int64_t extent, int64_t lo, int64_t hi) {
    const int64_t end = satAdd(start, std::max<int64_t>(extent, 1) - 1);
    return start <= hi && end >= lo;
}

// Bytes of a bitmap at four bytes per pixel, or 0 for an empty size. The division is done before
// the product, so w * h * 4 is computed only when it fits.
int64_t saturatingArea(int64_t w, int64_t h) {
    if (w <= 0 || h <= 0) return 0;
    if (w > std::numeric_limits<int64_t>::max() / 4 / h) return std::numeric_limits<int64_t>::max() / 4;
    return w * h * 4;
}

}  // namespace

// --- Entry, chunks and dispatch ---------------------------------------------

void KittyGraphics::handleKittyGraphics(std::span<const uint8_t> data) {
    auto [control, payload] = parseKittyGraphicsControl(data);
    // A delete abandons a transfer that is still being received. Otherwise it would be taken for
    // the last chunk and run with the control of that transfer.
    if (control.action == 'd' || control.action == 'D') state_.pending.reset();
    if (control.more == 1) {
        // The first chunk fixes the control for the whole transfer. Later chunks add payload, and
        // their own keys do not reach processKittyGraphics.
        if (!state_.pending) {
            state_.pending = KittyGraphicsPending{control, {}, false};
        }
        auto& pending = *state_.pending;
        if (!pending.overflowed) {
            if (static_cast<int64_t>(pending.base64Payload.size() + payload.size()) > maximumPendingBytes_) {
                // The collected data is released at once and later chunks are ignored, but the
                // entry stays, so that the last chunk is answered with a single error instead of
                // being run as a command of its own.
                pending.overflowed = true;
                pending.base64Payload.clear();
                pending.base64Payload.shrink_to_fit();
            } else {
                pending.base64Payload.insert(pending.base64Payload.end(), payload.begin(), payload.end());
            }
        }
        return;
    }
    if (state_.pending) {
        // Moved out and cleared before anything else, so neither the error path nor the handlers
        // leave a finished transfer behind.
        KittyGraphicsPending pending = std::move(*state_.pending);
        state_.pending.reset();
        if (pending.overflowed ||
            static_cast<int64_t>(pending.base64Payload.size() + payload.size()) > maximumPendingBytes_) {
            sendKittyError(pending.control, "EINVAL: bad payload");
            return;
        }
        pending.base64Payload.insert(pending.base64Payload.end(), payload.begin(), payload.end());
        processKittyGraphics(pending.control, pending.base64Payload);
        return;
    }
    processKittyGraphics(control, payload);
}

void KittyGraphics::processKittyGraphics(const KittyGraphicsControl& control, std::span<const uint8_t> base64Payload) {
    // Handlers compare record rows with lines of the ring, so drops since the last command must be
    // applied first.
    followRingShifts();
    // The destructor runs on each way out of the switch. Displaying an image can feed lines, and
    // the drops this causes reach the records before the next command or move relies on them.
    struct InLineAfter {
        KittyGraphics& k;
        ~InLineAfter() { k.followRingShifts(); }
    } inLineAfter{*this};
    switch (control.action) {
    case 'q':
        // A query decodes the payload to see whether it is usable, but stores and shows nothing.
        if (decodeKittyPayload(control, base64Payload))
            sendKittyOk(control, control.imageId, control.imageNumber, control.placementId);
        else
            sendKittyError(control, "EINVAL: bad payload");
        return;
    case 't': handleKittyTransmit(control, base64Payload, false); return;
    case 'T': handleKittyTransmit(control, base64Payload, true); return;
    case 'p': handleKittyPut(control); return;
    case 'd':
    case 'D': handleKittyDelete(control); return;
    default: sendKittyError(control, "EINVAL: unsupported action");
    }
}

// --- Replies ------------------------------------------------------------------

void KittyGraphics::sendReply(const KittyGraphicsControl& control, const std::string& text) {
    if (control.suppressResponses != 0) return;
    std::string reply;
    // Opening and closing sequences must use the same form: the single bytes 0x9F and 0x9C in
    // 8-bit mode, and two-byte escapes otherwise.
    if (host_.send8bit())
        reply.push_back(static_cast<char>(0x9F));
    else
        reply += "\x1b_";
    reply += text;
    if (host_.send8bit())
        reply.push_back(static_cast<char>(0x9C));
    else
        reply += "\x1b\\";
    host_.sendResponse(reply);
}

// Lists only the ids that are present. Image 7 with placement 2 and no number gives "Gi=7,p=2;OK".
void KittyGraphics::sendKittyOk(const KittyGraphicsControl& control, std::optional<uint32_t> imageId,
                                std::optional<uint32_t> imageNumber, std::optional<uint32_t> placementId) {
    std::string items;
    auto add = [&](const char* key, std::optional<uint32_t> v) {
        if (!v) return;
        if (!items.empty()) items += ",";
        items += key;
        items += std::to_string(*v);
    };
    add("i=", imageId);
    add("I=", imageNumber);
    add("p=", placementId);
    sendReply(control, "G" + items + ";OK");
}

// Names the image by id, else by number, so that the client can match the error to its command;
// with neither, the text starts with "G;".
void KittyGraphics::sendKittyError(const KittyGraphicsControl& control, const std::string& message) {
    std::string text = "G";
    if (control.imageId)
        text += "i=" + std::to_string(*control.imageId);
    else if (control.imageNumber)
        text += "I=" + std::to_string(*control.imageNumber);
    sendReply(control, text + ";" + message);
}

// --- Transmit and put ---------------------------------------------------------

uint32_t KittyGraphics::handOutImageId() {
    // Skip ids a client chose for itself (stored or placed), and 0.
    std::set<uint32_t> recordIds;
    // Records are keyed by image and placement id together, so their image ids are gathered once
    // instead of searching the map on each try.
    for (const auto& [key, record] : state_.placementsByKey) recordIds.insert(key.imageId);
    uint32_t id = state_.nextImageId;
    // Counts upwards from the stored position and wraps past the largest id to 0, which is
    // skipped. With 5 next and both 5 and 6 taken, 7 is returned and 8 is stored as next. The
    // bound on tries ends the loop even if every id is in use.
    for (uint64_t tries = 0; tries <= 0xFFFFFFFFULL; ++tries) {
        if (id != 0 && !state_.imagesById.contains(id) && !recordIds.contains(id)) break;
        id++;
    }
    state_.nextImageId = id + 1;
    return id;
}

// Finds an id that is free for this image; the same placement id may be in use under another
// image. The counter is shared by all images.
uint32_t KittyGraphics::handOutPlacementId(uint32_t imageId) {
    uint32_t n = state_.nextPlacementId;
    for (uint64_t tries = 0; tries <= 0xFFFFFFFFULL; ++tries) {
        // Both 0 and 1 give id 1, so a counter that has wrapped to 0 never hands out 0. The next
        // position is then 2.
        const uint32_t id = n >= 2 ? n : 1;
        state_.nextPlacementId = n == 0 ? 2 : n + 1;
        if (!state_.placementsByKey.contains({imageId, id})) return id;
        n = state_.nextPlacementId;
    }
    return 1;
}

void KittyGraphics::handleKittyTransmit(const KittyGraphicsControl& control, std::span<const uint8_t> base64Payload,
                                        bool display) {
    if (control.imageId && control.imageNumber) {
        sendKittyError(control, "EINVAL: i and I are mutually exclusive");
        return;
    }
    auto loaded = loadKittyPayload(control, base64Payload);
    if (!loaded.payload) {
        // The loader's own message is sent if it gives one, and the general text otherwise.
        sendKittyError(control, loaded.message.value_or("EINVAL: bad payload"));
        return;
    }
    handleKittyTransmitPayload(control, std::move(*loaded.payload), display);
}

// A number gets a fresh id on each transmission, so an image sent earlier under the same number
// stays stored under its old id. With neither id nor number nothing is stored: the image is at
// most displayed, and success brings no reply.
void KittyGraphics::handleKittyTransmitPayload(const KittyGraphicsControl& control, KittyGraphicsPayload payload,
                                               bool display) {
    std::optional<uint32_t> imageId;
    std::optional<uint32_t> imageNumber;
    if (control.imageNumber) {
        imageId = handOutImageId();
        imageNumber = control.imageNumber;
    } else if (control.imageId) {
        imageId = control.imageId;
    } else {
        if (display) displayKittyImage(payload, control, std::nullopt, std::nullopt);
        return;
    }
    if (!display) {
        storeKittyImage(std::move(payload), *imageId, imageNumber);
        sendKittyOk(control, imageId, imageNumber, control.placementId);
        return;
    }
    // Displayed from a copy: the store may evict the image as it is stored.
    KittyGraphicsPayload shown = payload;
    storeKittyImage(std::move(payload), *imageId, imageNumber);
    // displayKittyImage sends its own error when it fails, so only success is answered here.
    if (displayKittyImage(shown, control, imageId, imageNumber))
        sendKittyOk(control, imageId, imageNumber, control.placementId);
}

void KittyGraphics::handleKittyPut(const KittyGraphicsControl& control) {
    std::optional<uint32_t> imageId;
    std::optional<uint32_t> imageNumber;
    std::optional<KittyGraphicsImage> image;
    if (control.imageNumber) {
        // The number is tried first, and the id is used only if the number leads to no stored
        // image. Only the key that matched is passed on and named in the reply.
        if (auto it = state_.imageNumbers.find(*control.imageNumber); it != state_.imageNumbers.end()) {
            // The lookup also marks the image as recently used and returns a copy, so later
            // changes to the store do not touch what is being displayed.
            if ((image = updateKittyImageAccess(it->second))) {
                imageId = it->second;
                imageNumber = control.imageNumber;
            }
        }
    }
    if (!image && control.imageId) {
        if ((image = updateKittyImageAccess(*control.imageId))) imageId = control.imageId;
    }
    if (!image) {
        sendKittyError(control, "ENOENT: image not found");
        return;
    }
    if (displayKittyImage(image->payload, control, imageId, imageNumber))
        sendKittyOk(control, imageId, imageNumber, control.placementId);
}

// --- Display ------------------------------------------------------------------

bool KittyGraphics::displayKittyImage(const KittyGraphicsPayload& payload, const KittyGraphicsControl& control,
                                      std::optional<uint32_t> imageId, std::optional<uint32_t> imageNumber) {
    int64_t pixelX = 0;
    int64_t pixelY = 0;
    std::optional<std::pair<int, int>> cellSize;
    // Limits the offsets to the inside of one cell: with cells 10 pixels wide, an offset of 25
    // becomes 9. It also fetches cellSize, which the cursor step at the end needs, so it must run
    // even when both offsets are 0.
    auto clampOffsets = [&] {
        cellSize = host_.hasDelegate() ? host_.cellSizeInPixels() : std::nullopt;
        if (control.pixelOffsetX <= 0 && control.pixelOffsetY <= 0) return;
        pixelX = std::max<int64_t>(0, control.pixelOffsetX);
        pixelY = std::max<int64_t>(0, control.pixelOffsetY);
        if (cellSize) {
            pixelX = std::min<int64_t>(pixelX, std::max(0, cellSize->first - 1));
            pixelY = std::min<int64_t>(pixelY, std::max(0, cellSize->second - 1));
        }
    };
    Buffer& buffer = host_.currentBuffer();

    // A virtual placement attaches no strips and does not move the cursor. It leaves a record with
    // its size and offsets, and it cannot be positioned relative to a parent.
    if (control.unicodePlaceholder == 1) {
        if (control.parentImageId || control.parentPlacementId) {
            sendKittyError(control, "EINVAL: virtual placement cannot refer to parent");
            return false;
        }
        // Without an image id there is no key for a record, so there is nothing to keep.
        if (!imageId) return true;
        clampOffsets();
        const uint32_t placementId = control.placementId ? *control.placementId : handOutPlacementId(*imageId);
        // An existing placement under this key is replaced, together with any strips it has.
        removeKittyPlacement(*imageId, placementId);
        KittyPlacementRecord record;
        record.imageId = *imageId;
        record.placementId = placementId;
        record.pixelOffsetX = pixelX;
        record.pixelOffsetY = pixelY;
        record.col = buffer.x();
        // Rows in records are ring indices, that is, the screen row plus the number of lines above
        // the screen.
        record.row = buffer.y() + buffer.yBase();
        record.cols = std::max<int64_t>(0, control.columns);
        record.rows = std::max<int64_t>(0, control.rows);
        record.zIndex = control.zIndex;
        record.isVirtual = true;
        record.isAlternateBuffer = isAlternateCurrent();
        state_.placementsByKey[{*imageId, placementId}] = record;
        return true;
    }

    const KittySizeRequest widthRequest{control.columns >= 1 ? std::optional<int64_t>(control.columns) : std::nullopt};
    const KittySizeRequest heightRequest{control.rows >= 1 ? std::optional<int64_t>(control.rows) : std::nullopt};
    // A size given in one direction only leaves the other to follow from the image's proportions.
    // With both given, the image is stretched to fit.
    const bool preserveAspectRatio = control.columns == 0 || control.rows == 0;
    const bool cropRequested =
        control.cropX != 0 || control.cropY != 0 || control.cropWidth != 0 || control.cropHeight != 0;

    // Resolved before anything is changed, so an unknown parent leaves the buffer and existing
    // placements as they were.
    const Origin origin = resolveKittyPlacementOrigin(control);
    if (origin.errorMessage) {
        sendKittyError(control, *origin.errorMessage);
        return false;
    }

    // What goes to the view: the payload itself, or cropped pixels.
    std::optional<KittyGraphicsPayload::Rgba> pixels;
    if (cropRequested) {
        KittyGraphicsPayload::Rgba source;
        if (auto rgba = payload.asRgba()) {
            source = *rgba;
        } else {
            // Cropping needs pixels, so a PNG is decoded here. Without a crop it goes to the host
            // still encoded.
            auto decoded = decodePngToRgba(payload.asPng()->data);
            if (!decoded) {
                sendKittyError(control, "ENOTSUP: cannot crop png");
                return false;
            }
            source = {std::move(decoded->bytes), decoded->width, decoded->height};
        }
        const int64_t W = source.width;
        const int64_t H = source.height;
        // The corner is clamped into the image and the size cut to what is left. For an image 100
        // wide, cropX 80 with cropWidth 50 gives x0 80 and w 20; a width below 1 means up to the
        // edge.
        const int64_t x0 = std::max<int64_t>(0, std::min(control.cropX, W));
        const int64_t y0 = std::max<int64_t>(0, std::min(control.cropY, H));
        const int64_t w = control.cropWidth >= 1 ? std::min(control.cropWidth, W - x0) : W - x0;
        const int64_t h = control.cropHeight >= 1 ? std::min(control.cropHeight, H - y0) : H - y0;
        // A crop that covers the whole image takes over the source pixels and skips the row copy.
        if (control.cropX <= 0 && control.cropY <= 0 && w == W && h == H) {
            pixels = std::move(source);
        } else if (w < 1 || h < 1) {
            sendKittyError(control, "EINVAL: bad crop");
            return false;
        } else {
            KittyGraphicsPayload::Rgba cropped{std::vector<uint8_t>(static_cast<size_t>(w * h * 4)), w, h};
            for (int64_t i = 0; i < h; ++i) {
                // Rows are packed without padding at four bytes per pixel, so row y0 + i starts at
                // ((y0 + i) * W + x0) * 4.
                const auto from = source.bytes.begin() + static_cast<std::ptrdiff_t>(((y0 + i) * W + x0) * 4);
                std::copy(from, from + w * 4, cropped.bytes.begin() + static_cast<std::ptrdiff_t>(i * w * 4));
            }
            pixels = std::move(cropped);
        }
    }

    clampOffsets();
    // Carries the placement's values for the time of the host calls below. It must be set before
    // them and cleared on both ways out from here, or a later image would inherit them.
    placementContext_ = KittyPlacementContext{imageId,
                                              imageNumber,
                                              control.placementId,
                                              control.parentImageId,
                                              control.parentPlacementId,
                                              control.offsetH,
                                              control.offsetV,
                                              control.zIndex,
                                              widthRequest,
                                              heightRequest,
                                              preserveAspectRatio,
                                              control.cursorPolicy,
                                              origin.isRelative,
                                              pixelX,
                                              pixelY};
    const int64_t savedX = buffer.x();
    const int64_t savedY = buffer.y();
    // Using a placement id again moves the placement, so the old strips and record go first.
    // Without an explicit id nothing is replaced.
    if (imageId && control.placementId) removeKittyPlacement(*imageId, *control.placementId);
    if (origin.row) {
        const int64_t screenRow = satSub(*origin.row, buffer.yBase());
        if (screenRow < 0 || screenRow >= buffer.lines().count()) {
            placementContext_.reset();
            sendKittyError(control, "EINVAL: placement out of range");
            return false;
        }
        buffer.setY(screenRow);
        buffer.setX(std::clamp<int64_t>(origin.col.value_or(0), 0, host_.cols() - 1));
    }
    // Taken after a relative placement has moved the cursor, so this is the anchor cell of the
    // image, with the row as a ring line.
    const int64_t ax = buffer.x();
    const int64_t ay = buffer.y() + buffer.yBase();

    int64_t imgW = 0;
    int64_t imgH = 0;
    if (pixels) {
        imgW = pixels->width;
        imgH = pixels->height;
    } else if (auto rgba = payload.asRgba()) {
        imgW = rgba->width;
        imgH = rgba->height;
    } else if (auto size = kittyPngPixelSize(payload.asPng()->data)) {
        imgW = size->first;
        imgH = size->second;
    }
    if (host_.hasDelegate()) {
        if (pixels) {
            host_.createImageFromBitmap(pixels->bytes, static_cast<int>(pixels->width), static_cast<int>(pixels->height));
        } else if (auto rgba = payload.asRgba()) {
            // The payload is const here, so the host is given a copy of the pixels.
            std::vector<uint8_t> bytes = rgba->bytes;
            host_.createImageFromBitmap(bytes, static_cast<int>(rgba->width), static_cast<int>(rgba->height));
        } else {
            host_.createImage(payload.asPng()->data, widthRequest, heightRequest, preserveAspectRatio);
        }
    }

    // Relative placements and cursor policy 1 leave the cursor where it was, even though it was
    // moved to place the image.
    if (origin.isRelative || control.cursorPolicy == 1) {
        buffer.setX(savedX);
        buffer.setY(savedY);
    } else {
        std::optional<std::pair<int64_t, int64_t>> size;
        if (control.columns >= 1 && control.rows >= 1) size = {control.columns, control.rows};
        // Without both cell counts the size is worked out from pixels. If the cell size or the
        // image size is unknown, size stays empty and the cursor is not moved on.
        if (!size && cellSize && cellSize->first >= 1 && cellSize->second >= 1 && imgW >= 1 && imgH >= 1) {
            const double cellW = cellSize->first;
            const double cellH = cellSize->second;
            double dispW = control.columns >= 1 ? static_cast<double>(control.columns) * cellW : static_cast<double>(imgW);
            double dispH = control.rows >= 1 ? static_cast<double>(control.rows) * cellH : static_cast<double>(imgH);
            // The missing side follows from the given one. A 200 by 100 image over 10 columns of
            // 10 by 20 pixel cells is 100 wide, so 50 high, which takes 3 rows.
            if (preserveAspectRatio) {
                const double aspect = static_cast<double>(imgW) / static_cast<double>(imgH);
                if (control.columns < 1 && control.rows >= 1) dispW = aspect * dispH;
                if (control.columns >= 1 && control.rows < 1) dispH = dispW / aspect;
            }
            auto cellsFor = [](double extent, double cell) {
                const double n = std::ceil(extent / cell);
                // At least one cell is used, and the upper bound keeps the conversion from double
                // to integer in range for huge extents.
                return static_cast<int64_t>(std::clamp(n, 1.0, 1e12));
            };
            // The offset within the first cell counts too: 95 pixels fit 10 cells of 10, but with
            // an offset of 9 they need 11.
            size = {cellsFor(dispW + static_cast<double>(pixelX), cellW),
                    cellsFor(dispH + static_cast<double>(pixelY), cellH)};
        }
        if (size) {
            const auto [cols, rows] = *size;
            if (cellSize) {
                buffer.setX(satAdd(ax, cols));
                // yBase is read again here, so the ring line is turned into a row of the screen as
                // it now stands, even if lines were scrolled while the image was placed.
                buffer.setY(satSub(satAdd(ay, rows), buffer.yBase()));
            } else {
                buffer.setX(ax);
                buffer.setY(ay - buffer.yBase());
                // Past a screenful, more line feeds only push blank lines.
                for (int64_t i = 0; i < std::min<int64_t>(rows, host_.rows() + 1); ++i) host_.cmdIndex();
                buffer.setX(satAdd(ax, cols));
            }
            // The position computed above may lie beyond the screen, so the host pulls the cursor
            // back into its limits.
            host_.restrictCursor();
        }
    }
    placementContext_.reset();
    return true;
}

// --- Store --------------------------------------------------------------------

bool KittyGraphics::isAlternateCurrent() { return &host_.currentBuffer() == &host_.altBuffer(); }

void KittyGraphics::storeKittyImage(KittyGraphicsPayload payload, uint32_t imageId,
                                    std::optional<uint32_t> imageNumber) {
    const uint64_t tick = state_.nextImageAccessTick++;
    // An image sent again under the same id replaces the old one. Its bytes are taken off the
    // total first, and the entry is erased because emplace would not overwrite it.
    if (auto it = state_.imagesById.find(imageId); it != state_.imagesById.end()) {
        state_.totalImageBytes = std::max<int64_t>(0, state_.totalImageBytes - it->second.byteSize);
        state_.imagesById.erase(it);
    }
    // The size is read before the payload is moved away.
    const int64_t size = payload.byteSize();
    state_.imagesById.emplace(imageId, KittyGraphicsImage{std::move(payload), size, tick, ++state_.transmissionCount});
    state_.totalImageBytes += size;
    // Entered before the limit is enforced, so that if this very image is evicted, dropImage
    // removes its number as well.
    if (imageNumber) state_.imageNumbers[*imageNumber] = imageId;
    enforceKittyImageCacheLimit();
}

// Returns a copy and gives the image the newest tick, which puts it last in line for eviction.
std::optional<KittyGraphicsImage> KittyGraphics::updateKittyImageAccess(uint32_t imageId) {
    auto it = state_.imagesById.find(imageId);
    if (it == state_.imagesById.end()) return std::nullopt;
    it->second.lastAccessTick = state_.nextImageAccessTick++;
    return it->second;
}

void KittyGraphics::removeKittyImageNumbers(uint32_t imageId) {
    std::erase_if(state_.imageNumbers, [&](const auto& entry) { return entry.second == imageId; });
}

// Removes the pixels, their share of the total and the numbers that point to the id. Strips and
// records stay, and strips left on lines then count as orphans.
void KittyGraphics::dropImage(uint32_t imageId) {
    auto it = state_.imagesById.find(imageId);
    if (it == state_.imagesById.end()) return;
    state_.totalImageBytes = std::max<int64_t>(0, state_.totalImageBytes - it->second.byteSize);
    state_.imagesById.erase(it);
    removeKittyImageNumbers(imageId);
}

// An image is in use if a strip in either buffer or any record names it. Records count on their
// own because virtual placements have no strips.
std::set<uint32_t> KittyGraphics::collectUsedKittyImageIds() {
    std::set<uint32_t> used;
    for (Buffer* buffer : {&host_.normalBuffer(), &host_.altBuffer()}) {
        // Most screens hold no image: no walk over their scroll-back.
        if (!buffer->hasAnyImages()) continue;
        auto& lines = buffer->lines();
        for (int64_t i = 0; i < lines.count(); ++i) {
            const BufferLine* line = lines.peek(i);
            if (!line || !line->images()) continue;
            const auto& images = line->images();
            for (const auto& image : *images) {
                auto* piece = dynamic_cast<KittyPlacementImage*>(image.get());
                if (piece && piece->kitty().kittyImageId) used.insert(*piece->kitty().kittyImageId);
            }
        }
    }
    for (const auto& [key, record] : state_.placementsByKey) used.insert(record.imageId);
    return used;
}

void KittyGraphics::cleanupUnusedKittyImages() {
    if (state_.imagesById.empty()) return;
    const auto used = collectUsedKittyImageIds();
    // Ids are collected first because dropImage erases from the map being walked.
    std::vector<uint32_t> unused;
    for (const auto& [id, image] : state_.imagesById)
        if (!used.contains(id)) unused.push_back(id);
    for (uint32_t id : unused) dropImage(id);
}

// Adds up the bitmaps of strips whose image is no longer stored, or that never had an image id.
// Such strips hold memory that totalImageBytes does not include.
int64_t KittyGraphics::orphanPieceBytes() {
    int64_t total = 0;
    for (Buffer* buffer : {&host_.normalBuffer(), &host_.altBuffer()}) {
        if (!buffer->hasAnyImages()) continue;
        auto& lines = buffer->lines();
        for (int64_t i = 0; i < lines.count(); ++i) {
            const BufferLine* line = lines.peek(i);
            if (!line || !line->images()) continue;
            const auto& images = line->images();
            for (const auto& image : *images) {
                auto* piece = asPiece(image);
                if (!piece || (piece->kitty().kittyImageId && state_.imagesById.contains(*piece->kitty().kittyImageId)))
                    continue;
                const int64_t bytes = saturatingArea(image->pixelWidth(), image->pixelHeight());
                // Checked before adding, so the total stops at half the integer range and leaves
                // room for totalImageBytes to be added to it.
                total = bytes > std::numeric_limits<int64_t>::max() / 2 - total ? std::numeric_limits<int64_t>::max() / 2
                                                                                : total + bytes;
            }
        }
    }
    return total;
}

// Works from the oldest line of the normal buffer, then through the alternate one, and stops as
// soon as the total fits. All orphans on a line go together, so a little more than needed may be
// freed.
void KittyGraphics::removeOrphanPieces(int64_t limit) {
    int64_t orphans = orphanPieceBytes();
    for (Buffer* buffer : {&host_.normalBuffer(), &host_.altBuffer()}) {
        auto& lines = buffer->lines();
        for (int64_t i = 0; i < lines.count() && state_.totalImageBytes + orphans > limit; ++i) {
            const BufferLine* line = lines.peek(i);
            if (!line || !line->images()) continue;
            const auto& images = line->images();
            for (const auto& image : *images) {
                auto* piece = asPiece(image);
                if (!piece || (piece->kitty().kittyImageId && state_.imagesById.contains(*piece->kitty().kittyImageId)))
                    continue;
                // Taken off before the strips are removed, while their sizes can still be read.
                orphans -= saturatingArea(image->pixelWidth(), image->pixelHeight());
            }
            removeKittyPlacements(*buffer, i, i + 1, [&](const KittyPieceValues& v) {
                return !v.kittyImageId || !state_.imagesById.contains(*v.kittyImageId);
            });
        }
    }
}

// Frees images that are not Kitty strips until the incoming one fits. Strips on the same lines are
// kept, as enforceKittyImageCacheLimit deals with them.
void KittyGraphics::makeRoomForLineImage(int64_t incomingBytes, int64_t limit) {
    // Everything on a line that is no Kitty placement's strip.
    auto isLineImage = [](const std::shared_ptr<TerminalImage>& image) { return asPiece(image) == nullptr; };
    auto lineBytes = [&](const BufferLine& line) {
        int64_t bytes = 0;
        for (const auto& image : *line.images())
            if (isLineImage(image))
                bytes = std::min(bytes + saturatingArea(image->pixelWidth(), image->pixelHeight()),
                                 std::numeric_limits<int64_t>::max() / 4);
        return bytes;
    };
    // The screen not in use holds the older images; each ring runs oldest first.
    Buffer& current = host_.currentBuffer();
    Buffer& other = &current == &host_.normalBuffer() ? host_.altBuffer() : host_.normalBuffer();
    int64_t total = 0;
    for (Buffer* buffer : {&other, &current}) {
        if (!buffer->hasAnyImages()) continue;
        auto& lines = buffer->lines();
        for (int64_t i = 0; i < lines.count(); ++i)
            if (const BufferLine* line = lines.peek(i); line && line->images())
                total = std::min(total + lineBytes(*line), std::numeric_limits<int64_t>::max() / 4);
    }
    // With a limit of 100 and 30 bytes incoming, the existing images may keep 70. An image larger
    // than the limit leaves no room, so all other line images go.
    const int64_t room = std::max<int64_t>(0, limit - std::max<int64_t>(0, incomingBytes));
    for (Buffer* buffer : {&other, &current}) {
        auto& lines = buffer->lines();
        for (int64_t i = 0; i < lines.count() && total > room && buffer->hasAnyImages(); ++i) {
            BufferLine* line = lines.peek(i);
            if (!line || !line->images()) continue;
            const int64_t bytes = lineBytes(*line);
            if (bytes == 0) continue;
            // A new list is built and swapped in instead of erasing from the list being walked.
            BufferLine::ImageList kept;
            for (const auto& image : *line->images())
                if (!isLineImage(image)) kept.push_back(image);
            if (kept.empty()) buffer->clearImagesFromLine(i);  // also counts the line out
            else line->setImages(std::move(kept));
            total -= bytes;
            // Only lines on the visible screen need a redraw. Lines in the scroll-back and in the
            // other buffer are changed without one.
            if (buffer == &current) {
                const int64_t row = i - buffer->yBase();
                if (row >= 0 && row < host_.rows()) host_.updateRange(row);
            }
        }
    }
}

// Evicts in steps from least to most visible loss: stored images that nothing uses, then orphaned
// strips, then images still in use, oldest access first. Each step ends as soon as stored bytes
// and orphans together fit the limit.
void KittyGraphics::enforceKittyImageCacheLimit() {
    const int64_t limit = std::clamp<int64_t>(host_.kittyImageCacheLimitBytes(), 0, 4294967296LL);
    // Pieces of evicted images still hold bitmaps: they count as well.
    int64_t orphans = orphanPieceBytes();
    if (state_.totalImageBytes + orphans <= limit) return;
    const auto used = collectUsedKittyImageIds();
    // Returns a separate list of ids sorted by access tick, so dropImage can erase from the store
    // while the list is walked.
    auto byAge = [&](bool onlyUnused) {
        std::vector<std::pair<uint64_t, uint32_t>> ids;
        for (const auto& [id, image] : state_.imagesById)
            if (!onlyUnused || !used.contains(id)) ids.push_back({image.lastAccessTick, id});
        std::stable_sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return ids;
    };
    for (const auto& [tick, id] : byAge(true)) {
        if (state_.totalImageBytes + orphans <= limit) return;
        dropImage(id);
    }
    if (state_.totalImageBytes + orphans <= limit) return;
    if (orphans > 0) {
        removeOrphanPieces(limit);
        // Counted again because the strips just removed no longer hold memory.
        orphans = orphanPieceBytes();
        if (state_.totalImageBytes + orphans <= limit) return;
    }
    // Dropping an image that is in use turns its strips into orphans, so this loop looks at stored
    // bytes alone. The orphans it creates are counted and removed in the last step.
    for (const auto& [tick, id] : byAge(false)) {
        if (state_.totalImageBytes <= limit) break;
        dropImage(id);
    }
    if (state_.totalImageBytes + orphanPieceBytes() > limit) removeOrphanPieces(limit);
}

// --- Removing pieces and records ---------------------------------------------

std::set<KittyPlacementKey> KittyGraphics::removeKittyPlacements(Buffer& buffer, int64_t lineStart, int64_t lineEnd,
                                                                 const PiecePredicate& predicate) {
    // Takes matching strips off the lines from lineStart to lineEnd, the end excluded and both
    // clamped to the ring, and returns the keys of those that had one. Records are left to the
    // caller.
    std::set<KittyPlacementKey> removed;
    // Spares the walk over the scroll-back when the buffer holds no image.
    if (!buffer.hasAnyImages()) return removed;
    auto& lines = buffer.lines();
    lineStart = std::clamp<int64_t>(lineStart, 0, lines.count());
    lineEnd = std::clamp<int64_t>(lineEnd, 0, lines.count());
    if (lineStart >= lineEnd) return removed;
    std::optional<int64_t> lowest;
    int64_t highest = 0;
    for (int64_t i = lineStart; i < lineEnd; ++i) {
        BufferLine* line = lines.peek(i);
        if (!line || !line->images()) continue;
        BufferLine::ImageList kept;
        bool changed = false;
        for (const auto& image : *line->images()) {
            auto* piece = asPiece(image);
            if (piece && predicate(piece->kitty())) {
                if (auto key = piece->kitty().key()) removed.insert(*key);
                changed = true;
            } else {
                kept.push_back(image);
            }
        }
        if (!changed) continue;
        if (kept.empty()) {
            buffer.clearImagesFromLine(i);  // also counts the line out
        } else {
            line->setImages(std::move(kept));
        }
        if (!lowest) lowest = i;
        highest = i;
    }
    // Only the buffer on display needs a redraw. The first and last changed lines are turned into
    // screen rows and cut to the screen; a change wholly in the scroll-back marks nothing.
    if (lowest && &buffer == &host_.currentBuffer()) {
        const int64_t top = *lowest - buffer.yBase();
        const int64_t bottom = highest - buffer.yBase();
        if (bottom >= 0 && top < host_.rows()) {
            host_.updateRange(std::max<int64_t>(top, 0));
            host_.updateRange(std::min(bottom, host_.rows() - 1));
        }
    }
    return removed;
}

// erase returns the next iterator, which keeps the walk valid while entries go. The keys are
// returned so that the caller can find strips that belong to them.
std::set<KittyPlacementKey> KittyGraphics::removePlacementRecords(const RecordPredicate& predicate) {
    std::set<KittyPlacementKey> removed;
    for (auto it = state_.placementsByKey.begin(); it != state_.placementsByKey.end();) {
        if (predicate(it->second)) {
            removed.insert(it->first);
            it = state_.placementsByKey.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

// Searches both buffers in full, as a key does not tell where its strips are. An empty set returns
// at once and saves that walk.
std::set<KittyPlacementKey> KittyGraphics::removeKittyPlacementsByKey(const std::set<KittyPlacementKey>& keys) {
    if (keys.empty()) return {};
    auto inKeys = [&](const KittyPieceValues& v) {
        auto key = v.key();
        return key && keys.contains(*key);
    };
    auto removed = removeKittyPlacements(host_.normalBuffer(), 0, host_.normalBuffer().lines().count(), inKeys);
    auto more = removeKittyPlacements(host_.altBuffer(), 0, host_.altBuffer().lines().count(), inKeys);
    removed.insert(more.begin(), more.end());
    return removed;
}

// The shared path of all delete selectors. Strips are removed first, while the records that their
// tests may look up still exist, and the matching records follow.
void KittyGraphics::runSelector(const std::vector<Scan>& scans, const PiecePredicate& piece,
                                const RecordPredicate& record) {
    std::set<KittyPlacementKey> fromLines;
    for (const auto& scan : scans) {
        auto keys = removeKittyPlacements(*scan.buffer, scan.lineStart, scan.lineEnd, piece);
        fromLines.insert(keys.begin(), keys.end());
    }
    // A record can match although none of its strips lay in the scanned lines. Those strips are
    // then looked up by key in both buffers, so none stay behind without their record.
    std::set<KittyPlacementKey> rest;
    for (const auto& key : removePlacementRecords(record))
        if (!fromLines.contains(key)) rest.insert(key);
    removeKittyPlacementsByKey(rest);
}

std::vector<KittyGraphics::Scan> KittyGraphics::allLinesOfBoth() {
    return {{&host_.normalBuffer(), 0, host_.normalBuffer().lines().count()},
            {&host_.altBuffer(), 0, host_.altBuffer().lines().count()}};
}

std::vector<KittyGraphics::Scan> KittyGraphics::allLinesOfCurrent() {
    return {{&host_.currentBuffer(), 0, host_.currentBuffer().lines().count()}};
}

void KittyGraphics::deletePlacementsVisibleOnScreen() {
    Buffer& b = host_.currentBuffer();
    const int64_t top = b.yBase();
    const int64_t bottom = top + host_.rows() - 1;
    const int64_t cols = host_.cols();
    // The scan already covers just the screen, so any strip in it matches.
    runSelector({{&b, top, std::min(b.lines().count(), top + host_.rows())}},
                [](const KittyPieceValues&) { return true; },
                [&](const KittyPlacementRecord& r) {
                    return meets(r.col, r.cols, 0, cols - 1) && meets(r.row, r.rows, top, bottom);
                });
}

// Without a placement id all placements of the image match, in both buffers.
void KittyGraphics::deletePlacementsByImageId(uint32_t imageId, std::optional<uint32_t> placementId) {
    runSelector(
        allLinesOfBoth(),
        [&](const KittyPieceValues& v) {
            return v.kittyImageId == imageId && (!placementId || v.kittyPlacementId == placementId);
        },
        [&](const KittyPlacementRecord& r) {
            return r.imageId == imageId && (!placementId || r.placementId == *placementId);
        });
}

// Collects what a hit on one ring line means for whole placements. Strips with a record give their
// key, and strips without one are listed one by one, together with their sisters on the lines
// around.
KittyGraphics::StripsAt KittyGraphics::stripsAt(int64_t ring, const PiecePredicate& strip,
                                                const RecordPredicate& record) {
    StripsAt found;
    Buffer& buffer = host_.currentBuffer();
    auto& lines = buffer.lines();
    if (!buffer.hasAnyImages() || ring < 0 || ring >= lines.count()) return found;
    auto withoutRecordOn = [&](int64_t i, auto&& each) {
        const BufferLine* line = lines.peek(i);
        if (!line || !line->images()) return;
        for (const auto& image : *line->images())
            if (auto* piece = asPiece(image); piece && !recordOf(piece->kitty())) each(piece->kitty());
    };
    std::vector<KittyPieceValues> seeds;
    if (const BufferLine* line = lines.peek(ring); line && line->images()) {
        for (const auto& image : *line->images()) {
            auto* piece = asPiece(image);
            if (!piece) continue;
            const KittyPieceValues& v = piece->kitty();
            if (const KittyPlacementRecord* r = recordOf(v)) {
                if (record(*r)) found.keys.insert(*v.key());
            } else if (strip(v)) {
                // The address identifies this very strip, since two placements without a record
                // can carry equal values.
                found.strips.insert(&v);
                seeds.push_back(v);
            }
        }
    }
    // The other strips of a placement without a record lie on the lines next
    // to it, at most its height away.
    for (const auto& seed : seeds) {
        // A placement of 3 rows can reach 2 lines up and 2 down from the line that was hit. The
        // walk in each direction ends at the first line without a matching strip.
        const int64_t reach = std::max<int64_t>(seed.kittyRows, 1) - 1;
        for (int64_t step : {-1, 1}) {
            for (int64_t i = ring + step, n = 0; n < reach && i >= 0 && i < lines.count(); i += step, ++n) {
                bool more = false;
                withoutRecordOn(i, [&](const KittyPieceValues& v) {
                    // Strips of one placement are recognised by equal values, as there is no key
                    // to compare.
                    if (v != seed) return;
                    found.strips.insert(&v);
                    more = true;
                });
                if (!more) break;
            }
        }
    }
    return found;
}

void KittyGraphics::deletePlacementsOnLine(int64_t ring, const LineMatch& matches) {
    // Gathered before anything is removed. The tests below compare the stored addresses and do not
    // read through them.
    const StripsAt at = stripsAt(
        ring, [&](const KittyPieceValues& v) { return matches(v.kittyZIndex, v.kittyCol, v.kittyCols); },
        [&](const KittyPlacementRecord& r) { return matches(r.zIndex, r.col, r.cols); });
    // The record is kept in line with the ring; a strip on the line counts
    // as well, for a placement a region edge has torn apart.
    auto recordHit = [&](const KittyPlacementRecord& r) {
        return at.keys.contains({r.imageId, r.placementId}) ||
               (matches(r.zIndex, r.col, r.cols) && covers(r.row, r.rows, ring));
    };
    runSelector(
        allLinesOfCurrent(),
        [&](const KittyPieceValues& v) {
            // A strip with a record follows the record, so all strips of a hit placement go, on
            // whichever line they are. One without a record goes only if stripsAt listed it.
            if (auto record = recordOf(v)) return recordHit(*record);
            return at.strips.contains(&v);
        },
        recordHit);
}

void KittyGraphics::deletePlacementsAtCell(int64_t col, int64_t row, std::optional<int64_t> zIndex) {
    const int64_t c = col - 1;
    // The sum saturates because the row comes from the client and can be any 64-bit number.
    // stripsAt finds nothing for a line outside the ring.
    deletePlacementsOnLine(satAdd(host_.currentBuffer().yBase(), row - 1), [&](int64_t z, int64_t left, int64_t width) {
        return (!zIndex || z == *zIndex) && covers(left, width, c);
    });
}

void KittyGraphics::deletePlacementsInColumn(int64_t x) {
    // The column is counted from 1 here but from 0 in strips and records. Every line of the
    // current buffer is scanned, including its scroll-back.
    runSelector(
        allLinesOfCurrent(), [&](const KittyPieceValues& v) { return covers(v.kittyCol, v.kittyCols, x - 1); },
        [&](const KittyPlacementRecord& r) { return covers(r.col, r.cols, x - 1); });
}

void KittyGraphics::deletePlacementsInRow(int64_t y) {
    // Every column and layer matches, so the row alone decides.
    deletePlacementsOnLine(satAdd(host_.currentBuffer().yBase(), y - 1), [](int64_t, int64_t, int64_t) { return true; });
}

void KittyGraphics::deletePlacementsWithZIndex(int64_t z) {
    runSelector(
        allLinesOfBoth(), [&](const KittyPieceValues& v) { return v.kittyZIndex == z; },
        [&](const KittyPlacementRecord& r) { return r.zIndex == z; });
}

// Both ends are included, and strips without an image id never match.
void KittyGraphics::deletePlacementsByImageIdRange(uint32_t minId, uint32_t maxId) {
    runSelector(
        allLinesOfBoth(),
        [&](const KittyPieceValues& v) { return v.kittyImageId && *v.kittyImageId >= minId && *v.kittyImageId <= maxId; },
        [&](const KittyPlacementRecord& r) { return r.imageId >= minId && r.imageId <= maxId; });
}

void KittyGraphics::handleKittyDelete(const KittyGraphicsControl& control) {
    // A delete without a selector acts like 'a' and keeps the stored images.
    const char selector = control.deleteMode.value_or('a');
    const unsigned char u = static_cast<unsigned char>(selector);
    // An uppercase selector does the same deletion and then frees stored images that nothing uses
    // any more.
    const bool free = std::toupper(u) == u;
    const char lower = static_cast<char>(std::tolower(u));
    // Keys are 64 bits wide and ids 32, so a larger value is held at the top id instead of
    // wrapping to a small one.
    auto clampId = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 0xFFFFFFFFLL)); };
    switch (lower) {
    case 'a': deletePlacementsVisibleOnScreen(); break;
    case 'i':
        // Returning here also skips the cleanup at the end, so a command with missing keys changes
        // nothing.
        if (!control.imageId) return sendKittyError(control, "EINVAL: missing image id");
        deletePlacementsByImageId(*control.imageId, control.placementId);
        break;
    case 'n':
        if (!control.imageNumber) return sendKittyError(control, "EINVAL: missing image number");
        // An unknown number is no error: there is simply nothing to delete.
        if (auto it = state_.imageNumbers.find(*control.imageNumber); it != state_.imageNumbers.end())
            deletePlacementsByImageId(it->second, control.placementId);
        break;
    case 'c': {
        Buffer& b = host_.currentBuffer();
        // The cursor is counted from 0 and the callee expects 1, hence the additions.
        deletePlacementsAtCell(b.x() + 1, b.y() + 1, std::nullopt);
        break;
    }
    case 'p':
    case 'q':
        if (control.cropX <= 0 || control.cropY <= 0) return sendKittyError(control, "EINVAL: missing cell position");
        deletePlacementsAtCell(control.cropX, control.cropY,
                               lower == 'q' ? std::optional<int64_t>(control.zIndex) : std::nullopt);
        break;
    case 'x':
        if (control.cropX <= 0) return sendKittyError(control, "EINVAL: missing column");
        deletePlacementsInColumn(control.cropX);
        break;
    case 'y':
        if (control.cropY <= 0) return sendKittyError(control, "EINVAL: missing row");
        deletePlacementsInRow(control.cropY);
        break;
    case 'z': deletePlacementsWithZIndex(control.zIndex); break;
    case 'r':
        if (control.cropX <= 0 || control.cropY <= 0) return sendKittyError(control, "EINVAL: missing id range");
        // The two ends may come in either order: 9 and 3 select ids 3 to 9.
        deletePlacementsByImageIdRange(clampId(std::min(control.cropX, control.cropY)),
                                       clampId(std::max(control.cropX, control.cropY)));
        break;
    default: sendKittyError(control, "EINVAL: unsupported delete"); break;
    }
    // This frees every unused image in the store, not just those whose placements were deleted by
    // this command.
    if (free) cleanupUnusedKittyImages();
}

void KittyGraphics::removeKittyPlacement(uint32_t imageId, uint32_t placementId) {
    const KittyPlacementKey key{imageId, placementId};
    auto found = removeKittyPlacementsByKey({key});
    for (const auto& k : found) state_.placementsByKey.erase(k);
    // Erased separately because a record may have no strips to be found by, as with a virtual
    // placement.
    state_.placementsByKey.erase(key);
}

namespace {

bool lineHasImages(Buffer& buffer, int64_t i) {
    const BufferLine* line = buffer.lines().peek(i);
    return line && line->images();
}

}  // namespace

void KittyGraphics::clearAllKittyImages() {
    for (Buffer* buffer : {&host_.currentBuffer(), &host_.altBuffer()}) {
        if (!buffer->hasAnyImages()) continue;
        for (int64_t i = 0; i < buffer->lines().count(); ++i)
            if (lineHasImages(*buffer, i)) buffer->clearImagesFromLine(i);
    }
    state_.imagesById.clear();
    state_.imageNumbers.clear();
    state_.placementsByKey.clear();
    state_.totalImageBytes = 0;
    state_.nextImageAccessTick = 1;
    host_.updateRange(host_.currentBuffer().scrollTop());
    host_.updateRange(host_.currentBuffer().scrollBottom());
}

// Removes the placements of one buffer, then their records. Stored images go only if nothing in
// the other buffer uses them either.
void KittyGraphics::clearKittyImages(Buffer& buffer, bool isAlternateBuffer) {
    auto fromLines =
        removeKittyPlacements(buffer, 0, buffer.lines().count(), [](const KittyPieceValues&) { return true; });
    std::set<KittyPlacementKey> rest;
    // Records of this buffer whose strips were not met in the walk still have any strips taken out
    // by key.
    for (const auto& key :
         removePlacementRecords([&](const KittyPlacementRecord& r) { return r.isAlternateBuffer == isAlternateBuffer; }))
        if (!fromLines.contains(key)) rest.insert(key);
    removeKittyPlacementsByKey(rest);
    cleanupUnusedKittyImages();
}

// --- Relative placements ------------------------------------------------------

std::map<KittyPlacementKey, KittyGraphics::Place> KittyGraphics::collectKittyPlacementPositions(Buffer& buffer) {
    // Maps each key to the top line and the column of its strips. Lines are walked from the oldest
    // on, so the first strip met is the topmost; strips without a key are left out.
    std::map<KittyPlacementKey, Place> positions;
    auto& lines = buffer.lines();
    for (int64_t i = 0; i < lines.count(); ++i) {
        BufferLine* line = lines.peek(i);
        if (!line || !line->images()) continue;
        for (const auto& image : *line->images()) {
            auto* piece = asPiece(image);
            if (!piece) continue;
            auto key = piece->kitty().key();
            if (!key) continue;
            auto [it, inserted] = positions.try_emplace(*key, Place{i, image->col()});
            if (!inserted && i < it->second.row) it->second.row = i;
        }
    }
    return positions;
}

// Follows the chain of parents and adds up the offsets on the way back. visiting holds the keys on
// the current path, so a loop of parents ends with no value instead of endless recursion; resolved
// keeps finished places, so shared parents are worked out once.
std::optional<KittyGraphics::Place> KittyGraphics::resolveKittyPlacementPosition(
    const KittyPlacementKey& key, const std::map<KittyPlacementKey, Place>& positions,
    std::map<KittyPlacementKey, Place>& resolved, std::set<KittyPlacementKey>& visiting) {
    if (auto it = resolved.find(key); it != resolved.end()) return it->second;
    auto rec = state_.placementsByKey.find(key);
    if (rec == state_.placementsByKey.end()) return std::nullopt;
    const KittyPlacementRecord& record = rec->second;
    // A parent in the other buffer has no position on this screen, so the chain fails there.
    if (record.isAlternateBuffer != isAlternateCurrent() || visiting.contains(key)) return std::nullopt;
    visiting.insert(key);
    Place place{record.row, record.col};
    // The strips show where a placement really is, so they win over the record. A virtual
    // placement has no strips and goes by its record.
    if (!record.isVirtual) {
        if (auto p = positions.find(key); p != positions.end()) place = p->second;
    }
    if (record.hasParent()) {
        auto parent = resolveKittyPlacementPosition({*record.parentImageId, *record.parentPlacementId}, positions,
                                                    resolved, visiting);
        // The key is taken off the path here too, so that a later lookup is not mistaken for a
        // loop.
        if (!parent) {
            visiting.erase(key);
            return std::nullopt;
        }
        place = {satAdd(parent->row, record.parentOffsetV), satAdd(parent->col, record.parentOffsetH)};
    }
    visiting.erase(key);
    resolved[key] = place;
    return place;
}

KittyGraphics::Origin KittyGraphics::resolveKittyPlacementOrigin(const KittyGraphicsControl& control) {
    // Both parent ids are needed. Otherwise the origin is empty and the image goes to the cursor.
    if (!control.parentImageId || !control.parentPlacementId) return {};
    const KittyPlacementKey parent{*control.parentImageId, *control.parentPlacementId};
    auto it = state_.placementsByKey.find(parent);
    if (it == state_.placementsByKey.end()) return {std::nullopt, std::nullopt, true, "ENOPARENT: parent placement not found"};
    if (it->second.isAlternateBuffer != isAlternateCurrent())
        return {std::nullopt, std::nullopt, true, "ENOPARENT: parent placement not in current buffer"};
    // Positions are read from the strips at this moment, as the parent may have moved since its
    // record was written.
    const auto positions = collectKittyPlacementPositions(host_.currentBuffer());
    std::map<KittyPlacementKey, Place> resolved;
    std::set<KittyPlacementKey> visiting;
    auto place = resolveKittyPlacementPosition(parent, positions, resolved, visiting);
    if (!place) return {std::nullopt, std::nullopt, true, "ENOPARENT: parent placement not found"};
    return {satAdd(place->col, control.offsetH), satAdd(place->row, control.offsetV), true, std::nullopt};
}

// A virtual record is treated as none, because it describes no strips on the lines. The pointer
// stays good until that record is erased.
const KittyPlacementRecord* KittyGraphics::recordOf(const KittyPieceValues& v) const {
    auto key = v.key();
    if (!key) return nullptr;
    auto it = state_.placementsByKey.find(*key);
    return it == state_.placementsByKey.end() || it->second.isVirtual ? nullptr : &it->second;
}

void KittyGraphics::followRingShifts() {
    if (state_.placementsByKey.empty()) {
        // With no record to shift, the bases are forgotten. The next call that finds records sets
        // them anew, so old drops are not applied to new rows.
        normalSerial_ = altSerial_ = 0;
        return;
    }
    auto follow = [this](Buffer& buffer, uint64_t& serial, uint64_t& seen, bool alternate) {
        const uint64_t dropped = buffer.lines().droppedFromStart();
        // A buffer not seen yet sets the base.
        if (serial == buffer.serial() && dropped != seen) {
            const auto shift = static_cast<int64_t>(dropped - seen);
            for (auto& [key, record] : state_.placementsByKey)
                if (record.isAlternateBuffer == alternate && !record.isVirtual) record.row = satSub(record.row, shift);
        }
        serial = buffer.serial();
        seen = dropped;
    };
    // Each buffer has its own count of drops, and it moves only the records that belong to it.
    follow(host_.normalBuffer(), normalSerial_, normalDropped_, false);
    follow(host_.altBuffer(), altSerial_, altDropped_, true);
}

// Moves the records whose row lies from first to last, both included, by delta lines. Only the top
// row of a placement is compared, so one that starts above first stays.
void KittyGraphics::linesMoved(Buffer& buffer, int64_t first, int64_t last, int64_t delta) {
    if (state_.placementsByKey.empty()) return;
    // Drops so far are applied first; drops the insertion causes come later.
    followRingShifts();
    const bool alternate = &buffer == &host_.altBuffer();
    for (auto& [key, record] : state_.placementsByKey)
        if (record.isAlternateBuffer == alternate && !record.isVirtual && record.row >= first && record.row <= last)
            record.row = satAdd(record.row, delta);
}

void KittyGraphics::scrolledWithPlacements() {
    // Must come before the early return, as records need the shift even when no image is left on
    // any line.
    followRingShifts();
    if (!host_.currentBuffer().hasAnyImages()) return;
    updateKittyRelativePlacementsForCurrentBuffer();
}

void KittyGraphics::updateKittyRelativePlacementsForCurrentBuffer() {
    const bool alternate = isAlternateCurrent();
    // Without a relative placement nothing moves: skip the walk over the
    // whole scroll-back that every line feed would otherwise pay for.
    const bool anyRelative = std::any_of(state_.placementsByKey.begin(), state_.placementsByKey.end(), [&](const auto& e) {
        return e.second.isAlternateBuffer == alternate && e.second.hasParent();
    });
    if (!anyRelative) return;
    Buffer& buffer = host_.currentBuffer();
    const auto positions = collectKittyPlacementPositions(buffer);
    // Records are first refreshed from the strips, so parents resolve from where they really are
    // after the scroll.
    for (auto& [key, record] : state_.placementsByKey) {
        if (record.isAlternateBuffer != alternate || record.isVirtual) continue;
        if (auto p = positions.find(key); p != positions.end()) {
            record.row = p->second.row;
            record.col = p->second.col;
        }
    }
    std::map<KittyPlacementKey, Place> resolved;
    std::set<KittyPlacementKey> visiting;
    // The keys are taken out before the second pass, which changes records and strips for one
    // placement at a time.
    std::vector<KittyPlacementKey> keys;
    for (const auto& [key, record] : state_.placementsByKey)
        if (record.isAlternateBuffer == alternate && record.hasParent()) keys.push_back(key);
    for (const auto& key : keys) {
        auto place = resolveKittyPlacementPosition(key, positions, resolved, visiting);
        // If the parent is gone or the chain loops, the placement stays where it is.
        if (!place) continue;
        auto& record = state_.placementsByKey.at(key);
        if (!record.isVirtual) {
            // The place of the strips is compared with the wanted one, and only a difference
            // causes the costly move. Virtual placements have nothing to move and just get their
            // record updated.
            Place present{record.row, record.col};
            if (auto p = positions.find(key); p != positions.end()) present = p->second;
            if (present != *place)
                moveKittyPlacementImages(buffer, key, satSub(place->row, present.row), place->row, place->col);
        }
        record.col = place->col;
        record.row = place->row;
    }
}

// Shifts all strips of one placement by the same number of lines, which keeps them in order, and
// sets them to the new left column.
void KittyGraphics::moveKittyPlacementImages(Buffer& buffer, const KittyPlacementKey& key, int64_t deltaRow,
                                             int64_t newTopRow, int64_t newLeftCol) {
    auto& lines = buffer.lines();
    // All strips are taken off before any is put back. Attaching them during the walk would let a
    // strip moved downwards be met and moved again.
    std::vector<std::pair<std::shared_ptr<TerminalImage>, int64_t>> taken;
    for (int64_t i = 0; i < lines.count(); ++i) {
        BufferLine* line = lines.peek(i);
        if (!line || !line->images()) continue;
        BufferLine::ImageList kept;
        bool changed = false;
        for (const auto& image : *line->images()) {
            auto* piece = asPiece(image);
            if (piece && piece->kitty().key() == key) {
                taken.push_back({image, satAdd(i, deltaRow)});
                changed = true;
            } else {
                kept.push_back(image);
            }
        }
        if (!changed) continue;
        if (kept.empty())
            buffer.clearImagesFromLine(i);
        else
            line->setImages(std::move(kept));
    }
    for (auto& [image, target] : taken) {
        // A strip whose target lies outside the ring is not attached again, so that part of the
        // image is lost.
        if (target < 0 || target >= lines.count()) continue;
        auto* piece = asPiece(image);
        // The column is kept both in the image and in its Kitty values. Both must change, since
        // positions are read from the first and the delete selectors test the second.
        image->setCol(newLeftCol);
        piece->kitty().kittyCol = newLeftCol;
        piece->kitty().kittyRow = newTopRow;
        buffer.attachImage(image, target);
    }
}

}  // namespace Tessaly
