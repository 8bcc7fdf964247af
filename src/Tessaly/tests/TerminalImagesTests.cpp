#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "TerminalHarness.h"
#include "Tessaly/graphics/KittyGraphics.h"
#include "Tessaly/bidi/TerminalBidi.h"
#include "Tessaly/graphics/TerminalImages.h"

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

// Records placements as the view does: one cell at the cursor.
struct PlacingDelegate : ImageDelegate {
    void createImageFromBitmap(Terminal& t, std::vector<uint8_t>&, int, int) override {
        const auto& context = t.kittyGraphics().kittyPlacementContext();
        if (!context || !context->imageId || !context->placementId) return;
        KittyPlacementRecord record;
        record.imageId = *context->imageId;
        record.placementId = *context->placementId;
        record.col = t.buffer().x();
        record.row = t.buffer().yBase() + t.buffer().y();
        record.cols = record.rows = 1;
        t.kittyGraphics().state().placementsByKey[{record.imageId, record.placementId}] = record;
    }
};

TEST(TerminalImagesTest, PlacementsFollowAScrollAboveABottomMargin) {
    // A full scroll-back drops its oldest line on each such scroll; one with
    // room grows below the margin instead.
    for (int scrollback : {4, 500}) {
        SCOPED_TRACE(scrollback);
        PlacingDelegate host;
        Terminal t(&host, sized(10, 6, scrollback));
        t.feed(std::string(20, '\n'));
        ASSERT_EQ(t.buffer().lines().isFull(), scrollback == 4);
        const auto& records = t.kittyGraphics().state().placementsByKey;
        auto put = [&](int row, int placement) {
            t.feed(fmt::format("\x1b[{};1H\x1b_Ga=p,i=1,p={},C=1,q=2\x1b\\", row, placement));
        };
        t.feed("\x1b_Ga=t,s=1,v=1,i=1,q=2;AQIDBA==\x1b\\");
        t.feed("\x1b[1;4r");
        put(3, 1);  // inside the region
        put(6, 2);  // below it
        put(1, 3);  // leaves the screen with the scroll
        ASSERT_EQ(records.size(), 3u);
        t.feed("\x1b[4;1H\n");  // the region scrolls up one line

        t.feed("\x1b_Ga=d,d=p,x=1,y=3,q=2\x1b\\");  // where 1 was
        EXPECT_TRUE(records.contains({1, 1}));
        t.feed("\x1b_Ga=d,d=p,x=1,y=2,q=2\x1b\\");  // where it is
        EXPECT_FALSE(records.contains({1, 1}));
        t.feed("\x1b_Ga=d,d=p,x=1,y=6,q=2\x1b\\");  // 2 stays below the margin
        EXPECT_FALSE(records.contains({1, 2}));
        // 3 went to the scroll-back: deleting what is visible keeps it.
        t.feed("\x1b_Ga=d,q=2\x1b\\");
        EXPECT_TRUE(records.contains({1, 3}));
    }
}

TEST(TerminalImagesTest, PlacementsFollowAScrollInsideTopAndBottomMargins) {
    PlacingDelegate host;
    Terminal t(&host, sized(10, 6));
    const auto& records = t.kittyGraphics().state().placementsByKey;
    t.feed("\x1b_Ga=t,s=1,v=1,i=1,q=2;AQIDBA==\x1b\\");
    t.feed("\x1b[2;4r\x1b[3;1H\x1b_Ga=p,i=1,p=1,C=1,q=2\x1b\\");
    t.feed("\x1b[5;1H\x1b_Ga=p,i=1,p=2,C=1,q=2\x1b\\");
    t.feed("\x1b[4;1H\n");  // rows 2-4 scroll up one line
    t.feed("\x1b_Ga=d,d=p,x=1,y=3,q=2\x1b\\");
    EXPECT_TRUE(records.contains({1, 1}));
    t.feed("\x1b_Ga=d,d=p,x=1,y=2,q=2\x1b\\");
    EXPECT_FALSE(records.contains({1, 1}));
    t.feed("\x1b_Ga=d,d=p,x=1,y=5,q=2\x1b\\");
    EXPECT_FALSE(records.contains({1, 2}));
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
