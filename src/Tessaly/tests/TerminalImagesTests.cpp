#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TerminalHarness.h"
#include "Tessaly/KittyGraphics.h"
#include "Tessaly/TerminalBidi.h"
#include "Tessaly/TerminalImages.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

struct ImageDelegate : RecordingDelegate {
    std::vector<std::pair<int, int>> bitmaps;
    void createImageFromBitmap(Terminal&, std::vector<uint8_t>&, int w, int h) override { bitmaps.push_back({w, h}); }
    std::optional<std::pair<int, int>> cellSizeInPixels(Terminal&) override { return std::pair{10, 20}; }
};

TEST(TerminalImagesTest, ParserHandsOnKittyAndSixelStrings) {
    ImageDelegate host;
    Terminal t(&host, sized(20, 5));
    // A 1x1 RGBA image, transmitted and shown, 2x1 cells.
    t.feed("\x1b_Ga=T,s=1,v=1,i=4,c=2,r=1;AQIDBA==\x1b\\");
    EXPECT_EQ(host.sent, "\x1b_Gi=4;OK\x1b\\");
    EXPECT_TRUE(t.kittyGraphics().state().imagesById.contains(4));
    EXPECT_EQ(t.buffer().x(), 2);
    // Sixel: only final q without intermediates.
    t.feed("\x1bPq#0;2;100;0;0#0!3~-\x1b\\");
    t.feed("\x1bP+qabc\x1b\\");
    ASSERT_EQ(host.bitmaps.size(), 2u);
    EXPECT_EQ(host.bitmaps[1], (std::pair<int, int>{3, 6}));

    // Erasing the display and a reset clear the store.
    t.feed("\x1b[2J");
    EXPECT_TRUE(t.kittyGraphics().state().imagesById.empty());
}

std::string fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(VELMAR_TEST_SOURCE_DIR) / "fixtures" / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(TerminalImagesTest, FixtureStreamsThroughTheParser) {
    ImageDelegate host;
    Terminal t(&host, sized(20, 5));
    t.feed(fixture("quad.kitty"));
    t.feed(fixture("bands.sixel"));
    t.feed(fixture("bands-chafa.sixel"));
    ASSERT_EQ(host.bitmaps.size(), 3u);
    EXPECT_EQ(host.bitmaps[0], (std::pair<int, int>{32, 8}));
    EXPECT_EQ(host.bitmaps[1], (std::pair<int, int>{8, 12}));
    EXPECT_EQ(host.bitmaps[2], (std::pair<int, int>{16, 12}));
    EXPECT_EQ(host.sent, "");  // shown without an id: no reply
}

TEST(TerminalImagesTest, BidiReadsTheTerminalsCells) {
    RecordingDelegate host;
    Terminal t(&host, sized(10, 3));
    t.feed(utf8(U"\u05E9\u05DC\u05D5\u05DD"));
    auto source = t.images().bidiTextSource();
    auto layout = TerminalBidi::rowLayout(t.buffer().yBase(), t.buffer(), t.cols(), source, 1);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->logicalToVisualCol[0], 9);
    EXPECT_EQ(layout->logicalToVisualCol[3], 6);
}

}  // namespace
