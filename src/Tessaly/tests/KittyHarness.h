/*
 * Lets a test drive KittyGraphics without a real terminal and inspect what comes out. A command
 * enters through send or feedStream and goes to the handler, which reaches the screen through the
 * host overrides. Images arrive at createImageFromBitmap or createImage, are logged in shown, and
 * then go through draw, which hangs pieces on the current buffer's lines and writes the placement
 * record into the handler's own state. Replies collect in order as text. A test can change the
 * public fields between commands to alter what the host answers.
 */
#pragma once
// A terminal stand-in for the Kitty graphics commands: two real buffers, a
// view that cuts each shown image into one-cell-high pieces and records the
// placement as the terminal view does, and the replies as text.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Tessaly/screen/Buffer.h"
#include "Tessaly/graphics/KittyGraphics.h"

namespace KittyTesting {

using namespace Tessaly;

// One strip of a shown image. In draw the width is that of the whole image while the height is a
// single cell, so an image three rows tall becomes three of these on three lines.
struct Piece : KittyPlacementImage {
    KittyPieceValues values;
    int64_t width = 1;
    int64_t height = 1;
    int64_t column = 0;
    int64_t pixelWidth() const override { return width; }
    int64_t pixelHeight() const override { return height; }
    int64_t col() const override { return column; }
    void setCol(int64_t c) override { column = c; }
    KittyPieceValues& kitty() override { return values; }
    const KittyPieceValues& kitty() const override { return values; }
};

// One entry for each image handed to the host, logged before anything is drawn. For a PNG the
// width and height stay 0, because the harness does not decode it.
struct Shown {
    std::vector<uint8_t> bytes;  // RGBA, or the PNG as sent
    int width = 0;
    int height = 0;
    bool png = false;
};

// Encodes with padding. Three bytes make a 24-bit number that is cut into four 6-bit indexes: {1,
// 2, 3} gives 0x010203, indexes 0, 16, 8 and 3, and so "AQID".
inline std::string b64(const std::vector<uint8_t>& data) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Adding 2 to i, instead of subtracting 2 from the size, keeps the unsigned comparison right
    // for empty and one-byte input. The loop leaves zero, one or two bytes for the branches below.
    for (; i + 2 < data.size(); i += 3) {
        uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += a[v & 63];
    }
    if (i + 1 == data.size()) {
        uint32_t v = data[i] << 16;
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += "=";
    }
    return out;
}
// Goes by the string's length, so a path with a null byte inside is encoded whole.
inline std::string b64(const std::string& s) { return b64(std::vector<uint8_t>(s.begin(), s.end())); }

// A fixture that cannot be opened yields an empty vector and no error, so a wrong name shows up
// only in the checks made on the bytes.
inline std::vector<uint8_t> readFixture(const std::string& name) {
    const auto path = std::filesystem::path(VELMAR_TEST_SOURCE_DIR) / "fixtures" / name;
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The record the view keeps for a placement with both ids, at its cell.
inline KittyPlacementRecord placementRecord(const KittyPlacementContext& context, int64_t col, int64_t row,
                                            int64_t cols, int64_t rows, bool alternate) {
    KittyPlacementRecord record;
    // Both ids must be present, as the dereferences do not test them; draw checks before it calls.
    record.imageId = *context.imageId;
    record.placementId = *context.placementId;
    record.parentImageId = context.parentImageId;
    record.parentPlacementId = context.parentPlacementId;
    record.parentOffsetH = context.parentOffsetH;
    record.parentOffsetV = context.parentOffsetV;
    record.col = col;
    record.row = row;
    record.cols = cols;
    record.rows = rows;
    record.zIndex = context.zIndex;
    record.isAlternateBuffer = alternate;
    return record;
}

// The current pointer aims at a member of the same object, so a Terminal has to stay where it was
// built and not be copied or moved.
struct Terminal : KittyGraphicsHost {
    static constexpr int64_t kCols = 20;
    static constexpr int64_t kRows = 10;
    Buffer normal{kCols, kRows, 8, std::optional<int64_t>(20), {}};
    Buffer alt{kCols, kRows, 8, std::nullopt, {}};
    // A test switches screens by pointing this at alt. The comparison with &alt in draw is what
    // marks a record as belonging to the alternate buffer.
    Buffer* current = &normal;
    // Declared after the buffers and current, so those already exist when the handler is given its
    // host.
    KittyGraphics kitty{*this};
    std::vector<std::string> replies;
    std::vector<Shown> shown;
    bool delegate = true;
    // Width, then height, of a cell in pixels.
    std::optional<std::pair<int, int>> cellSize = std::pair<int, int>{10, 20};
    // 320 MiB, given to the handler as its image cache limit; a test can lower it.
    int64_t limit = 335544320;
    // Counts the calls to cmdIndex, including those made on the last row, where the cursor stays
    // put.
    int indexes = 0;

    Terminal() {
        for (Buffer* b : {&normal, &alt}) {
            b->fillViewportRows();
            b->scroll = [](bool) {};
        }
    }

    // Feeds one command (the data after the G).
    void send(const std::string& data) {
        kitty.handleKittyGraphics(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    }
    // Feeds a stream of ESC _ G ... ESC \ commands, as a program writes them.
    void feedStream(const std::vector<uint8_t>& stream) {
        const std::string s(stream.begin(), stream.end());
        size_t pos = 0;
        while ((pos = s.find("\x1b_G", pos)) != std::string::npos) {
            const size_t end = s.find("\x1b\\", pos);
            if (end == std::string::npos) break;
            send(s.substr(pos + 3, end - pos - 3));
            pos = end + 2;
        }
    }
    std::string lastReply() const { return replies.empty() ? "" : replies.back(); }

    // Scrolls the whole screen up one line, as the terminal's line feed does.
    void scrollUp() {
        auto& lines = current->lines();
        // In a full ring a line is recycled and yBase stays. Otherwise a blank line is added and
        // yBase moves down by one, with yDisp following the new base.
        if (lines.isFull()) {
            lines.recycle(Attribute::defaultAttribute());
        } else {
            lines.push(current->getBlankLine(Attribute::defaultAttribute()));
            current->setYBase(current->yBase() + 1);
            current->setYDisp(current->yBase());
        }
        // Comes last, so the handler is told once the lines and yBase have their new values.
        kitty.scrolled();
    }

    // The index counts from the start of the ring, not of the viewport, as the rows in draw do.
    // The pointers are borrowed from the line's images and last only as long as those do.
    std::vector<Piece*> piecesAt(Buffer& b, int64_t ringIndex) {
        std::vector<Piece*> out;
        if (auto& images = b.lines()[ringIndex]->images())
            for (auto& i : *images)
                if (auto p = dynamic_cast<Piece*>(i.get())) out.push_back(p);
        return out;
    }
    // Covers the whole ring, lines above the viewport included. The result is the number of
    // strips, not images.
    int countPieces(Buffer& b) {
        int n = 0;
        for (int64_t i = 0; i < b.lines().count(); ++i) n += static_cast<int>(piecesAt(b, i).size());
        return n;
    }

    // KittyGraphicsHost
    Buffer& currentBuffer() override { return *current; }
    Buffer& normalBuffer() override { return normal; }
    Buffer& altBuffer() override { return alt; }
    int64_t rows() const override { return kRows; }
    int64_t cols() const override { return kCols; }
    void sendResponse(std::string_view bytes) override { replies.emplace_back(bytes); }
    int64_t kittyImageCacheLimitBytes() const override { return limit; }
    void cmdIndex() override {
        indexes++;
        // Stops at the last row without scrolling; a test that wants the screen to move calls
        // scrollUp.
        if (current->y() < kRows - 1) current->setY(current->y() + 1);
    }
    void restrictCursor() override {
        current->setX(std::min<int64_t>(current->x(), kCols - 1));
        current->setY(std::min<int64_t>(current->y(), kRows - 1));
    }
    bool hasDelegate() const override { return delegate; }
    std::optional<std::pair<int, int>> cellSizeInPixels() override { return cellSize; }
    void createImageFromBitmap(std::vector<uint8_t>& bytes, int width, int height) override {
        shown.push_back({bytes, width, height, false});
        draw(width, height);
    }
    void createImage(const std::vector<uint8_t>& data, KittySizeRequest w, KittySizeRequest h, bool) override {
        shown.push_back({data, 0, 0, true});
        // With no pixel size at hand, the size comes from the requested cells, or one cell where
        // none is given. A request of 3 by 2 cells of 10 by 20 pixels draws 30 by 40.
        draw(w.cells.value_or(1) * cellSize->first, h.cells.value_or(1) * cellSize->second);
    }

    // The view's part: strips one cell high from the cursor's line down.
    void draw(int64_t width, int64_t height) {
        const auto& context = kitty.kittyPlacementContext();
        // Without a placement context the image stays in shown, but no piece or record is made.
        if (!context || !cellSize) return;
        // Rounds up to whole cells unless the command named a count: 25 pixels over cells 10 wide
        // take (25 + 9) / 10 = 3 columns.
        const int64_t cols = context->widthRequest.cells.value_or((width + cellSize->first - 1) / cellSize->first);
        const int64_t rows = context->heightRequest.cells.value_or((height + cellSize->second - 1) / cellSize->second);
        // A ring index, not a screen row, so it can be used directly on lines().
        const int64_t top = current->y() + current->yBase();
        // Strips that would fall past the last line are left out, yet the pieces and the record
        // still carry the full row count.
        for (int64_t r = 0; r < rows && top + r < current->lines().count(); ++r) {
            auto piece = std::make_shared<Piece>();
            piece->width = width;
            piece->height = cellSize->second;
            piece->column = current->x();
            // The values are set by position, so their order has to match the fields of
            // KittyPieceValues. Each strip carries the top row of the whole image, not its own.
            piece->values = {true,
                             context->imageId,
                             context->imageNumber,
                             context->placementId,
                             context->zIndex,
                             current->x(),
                             top,
                             cols,
                             rows,
                             context->pixelOffsetX,
                             context->pixelOffsetY};
            current->attachImage(piece, top + r);
        }
        // Only a placement with both ids gets a record. Showing the same pair again replaces the
        // earlier one.
        if (context->imageId && context->placementId) {
            const auto record = placementRecord(*context, current->x(), top, cols, rows, current == &alt);
            kitty.state().placementsByKey[{record.imageId, record.placementId}] = record;
        }
    }
};

// Replies as the program reads them.
inline std::string reply(const std::string& text) { return "\x1b_" + text + "\x1b\\"; }

// A 1x1 RGBA pixel, base64.
inline std::string pixel(uint8_t r = 1, uint8_t g = 2, uint8_t b = 3) { return b64(std::vector<uint8_t>{r, g, b, 255}); }

}  // namespace KittyTesting
