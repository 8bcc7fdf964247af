// Graphics as a library of its own: linked without the terminal, its images
// reach the terminal only through the host interface.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Tessaly/graphics/TerminalImages.h"
#include "Tessaly/screen/Buffer.h"

using namespace Tessaly;

namespace {

// Plays the terminal's part for TerminalImages. A single buffer serves as the current, normal and
// alternate one, and what the images send out is kept in plain fields for the tests to read; the
// callbacks they don't need do nothing.
struct Host : TerminalImagesHost {
    Buffer buffer{10, 4, 8, 0, BidiPresentationState::defaultState()};
    // Colour components have 16 bits, so 0x1200, 0x3400 and 0x5600 turn into the bytes 0x12, 0x34
    // and 0x56 in a bitmap.
    std::vector<ColorRef> palette{Color::make(0, 0, 0), Color::make(0x1200, 0x3400, 0x5600)};
    bool attached = true;
    int images = 0;
    int lastWidth = 0, lastHeight = 0;
    uint32_t lastFirstPixel = 0;
    std::string sent;

    Buffer& currentBuffer() override { return buffer; }
    Buffer& normalBuffer() override { return buffer; }
    Buffer& altBuffer() override { return buffer; }
    int64_t rows() const override { return 4; }
    int64_t cols() const override { return 10; }
    void sendResponse(std::string_view bytes) override { sent += bytes; }
    void cmdIndex() override {}
    void restrictCursor() override {}
    bool hasDelegate() const override { return attached; }
    std::optional<std::pair<int, int>> cellSizeInPixels() override { return std::pair{8, 16}; }
    void createImageFromBitmap(std::vector<uint8_t>& bytes, int width, int height) override {
        ++images;
        lastWidth = width;
        lastHeight = height;
        // Packs red, green and blue into one number and leaves out the fourth byte. The size check
        // keeps an image of less than one pixel from being read past its end.
        if (bytes.size() >= 4) lastFirstPixel = uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2];
    }
    void createImage(const std::vector<uint8_t>&, KittySizeRequest, KittySizeRequest, bool) override {}
    const std::vector<ColorRef>& sixelPalette() const override { return palette; }
    int64_t maximumBidiParagraphRows() const override { return 7; }
    // A single cell code can stand for several code points, here an e with a combining accent.
    std::u32string character(int32_t code) const override { return code == 0x400001 ? U"e\u0301" : U"?"; }
};

// Runs one Sixel sequence through its three stages in order. The data begins after the 'q', which
// goes to hook, and the tests look at the result only after unhook.
void sixel(TerminalImages& images, std::string_view data) {
    auto handler = images.makeSixelHandler();
    handler->hook({}, {}, 'q');
    handler->put({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
    handler->unhook();
}

}  // namespace

TEST(GraphicsAlone, SixelImagesGoToTheHostOnlyWhileAViewIsAttached) {
    Host host;
    TerminalImages images(host);
    // Register 1 keeps the host palette's colour; six pixels wide, one band.
    sixel(images, "#1~~~~~~");
    EXPECT_EQ(host.images, 1);
    EXPECT_EQ(host.lastWidth, 6);
    EXPECT_EQ(host.lastHeight, 6);
    EXPECT_EQ(host.lastFirstPixel, 0x123456u);

    host.attached = false;
    sixel(images, "#1~~");
    // The count is still 1, so the second image was not handed over.
    EXPECT_EQ(host.images, 1);
}

TEST(GraphicsAlone, KittyRepliesAndBidiTextComeFromTheHost) {
    Host host;
    TerminalImages images(host);
    // Asks about a single pixel of 24 bits: the four base64 characters carry exactly the three
    // bytes it needs. The reply repeats the id 31.
    const std::string query = "a=q,i=31,s=1,v=1,t=d,f=24;AAAA";
    images.kitty().handleKittyGraphics({reinterpret_cast<const uint8_t*>(query.data()), query.size()});
    EXPECT_EQ(host.sent, "\x1b_Gi=31;OK\x1b\\");

    const auto source = images.bidiTextSource();
    EXPECT_EQ(source.maximumParagraphRows, 7);
    EXPECT_EQ(source.character(0x400001), U"e\u0301");
}
