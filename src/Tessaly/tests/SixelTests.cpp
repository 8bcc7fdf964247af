#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Tessaly/SixelDcsHandler.h"

using namespace Tessaly;

namespace {

struct Host : SixelHost {
    std::vector<ColorRef> palette = Color::generateXtermPalette(Color::defaultInstalledColors());
    bool delegate = true;
    int images = 0;
    std::vector<uint8_t> pixels;
    int width = -1;
    int height = -1;
    const std::vector<ColorRef>& defaultAnsiColors() override { return palette; }
    bool hasDelegate() const override { return delegate; }
    void createImageFromBitmap(std::vector<uint8_t>& bytes, int w, int h) override {
        images++;
        pixels = bytes;
        width = w;
        height = h;
    }
    std::vector<int> at(int x, int y) const {
        const size_t o = static_cast<size_t>((y * width + x) * 4);
        return {pixels[o], pixels[o + 1], pixels[o + 2], pixels[o + 3]};
    }
};

Host decode(const std::string& data) {
    Host host;
    SixelDcsHandler handler(host);
    handler.hook({}, {}, 'q');
    // In two runs, as the parser may hand them over.
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    handler.put(std::span(p, data.size() / 2));
    handler.put(std::span(p + data.size() / 2, data.size() - data.size() / 2));
    handler.unhook();
    return host;
}

// The data of a DCS string: after the final q, before ESC \.
std::string fixtureData(const std::string& name) {
    std::ifstream in(std::filesystem::path(VELMAR_TEST_SOURCE_DIR) / "fixtures" / name, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t q = s.find('q');
    const size_t end = s.rfind("\x1b\\");
    return s.substr(q + 1, end - q - 1);
}

using Px = std::vector<int>;

TEST(SixelTest, RedBlock) {
    Host h = decode("#0;2;100;0;0#0!3~-");
    ASSERT_EQ(h.width, 3);
    ASSERT_EQ(h.height, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(h.at(x, y), (Px{255, 0, 0, 255}));
}

TEST(SixelTest, ColourDefinitions) {
    EXPECT_EQ(SixelDcsHandler::hls_to_rgb(120, 50, 100), 0xFF0000u);
    EXPECT_EQ(SixelDcsHandler::hls_to_rgb(0, 50, 100), 0x0000FFu);
    EXPECT_EQ(SixelDcsHandler::hls_to_rgb(240, 50, 100), 0x00FF00u);
    EXPECT_EQ(SixelDcsHandler::hls_to_rgb(0, 40, 0), 0x666666u);
    EXPECT_EQ(decode("#1;2;50;50;50#1~").at(0, 0), (Px{127, 127, 127, 255}));
    EXPECT_EQ(decode("#1;1;120;50;100#1~").at(0, 0), (Px{255, 0, 0, 255}));
    // Never defined: register 9 paints palette colour 9, register 300 nothing.
    Host h = decode("#9~#300~");
    const Color& nine = *h.palette[9];
    EXPECT_EQ(h.at(0, 0), (Px{nine.red >> 8, nine.green >> 8, nine.blue >> 8, 255}));
    EXPECT_EQ(h.at(1, 0), (Px{0, 0, 0, 0}));
    // Another colour space, or too few numbers, defines nothing.
    EXPECT_EQ(decode("#300;3;1;2;3~").at(0, 0), (Px{0, 0, 0, 0}));
    EXPECT_EQ(decode("#300;2;100;0~").at(0, 0), (Px{0, 0, 0, 0}));
}

TEST(SixelTest, SizeComesOnlyFromTheData) {
    Host none = decode("\"1;1;80;80~~~");
    EXPECT_EQ(none.images, 1);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);

    // !0 paints nothing and does not move; !5? moves and widens only.
    Host r = decode("#0;2;0;100;0!0~!5?@");
    EXPECT_EQ(r.width, 6);
    EXPECT_EQ(r.height, 1);
    EXPECT_EQ(r.at(0, 0), (Px{0, 0, 0, 0}));
    EXPECT_EQ(r.at(5, 0), (Px{0, 255, 0, 255}));

    // "$" returns to the left edge: the later colour wins; line ends are ignored.
    Host over = decode("#1;2;100;0;0~~$\r\n#2;2;0;0;100~");
    EXPECT_EQ(over.width, 2);
    EXPECT_EQ(over.at(0, 0), (Px{0, 0, 255, 255}));
    EXPECT_EQ(over.at(1, 0), (Px{255, 0, 0, 255}));

    // An empty parameter list ends decoding; what was painted stays.
    Host cut = decode("#1;2;100;0;0~#~~");
    EXPECT_EQ(cut.width, 1);

    Host host;
    host.delegate = false;
    SixelDcsHandler dropped(host);
    dropped.hook({}, {}, 'q');
    dropped.unhook();
    EXPECT_EQ(host.images, 0);
}

TEST(SixelTest, HugeRequestsAreCappedAndNeverOverflow) {
    Host wide = decode("#1;2;100;0;0!99999999999999999999999~");
    EXPECT_EQ(wide.width, SixelDcsHandler::maximumSide);
    EXPECT_EQ(wide.height, 6);
    EXPECT_EQ(wide.at(SixelDcsHandler::maximumSide - 1, 5), (Px{255, 0, 0, 255}));

    std::string tall = "#1;2;100;0;0";
    for (int i = 0; i < 2000; ++i) tall += "~-";
    Host t = decode(tall);
    EXPECT_EQ(t.width, 1);
    EXPECT_EQ(t.height, SixelDcsHandler::maximumSide);
    EXPECT_EQ(t.at(0, SixelDcsHandler::maximumSide - 1), (Px{255, 0, 0, 255}));

    Host reg = decode("#99999999999999999999;2;0;0;100~");
    EXPECT_EQ(reg.at(0, 0), (Px{0, 0, 255, 255}));
}

TEST(SixelTest, FixtureStreams) {
    // img2sixel: 8x12, red over blue at 97 per cent.
    Host a = decode(fixtureData("bands.sixel"));
    ASSERT_EQ(a.width, 8);
    ASSERT_EQ(a.height, 12);
    EXPECT_EQ(a.at(0, 0), (Px{247, 0, 0, 255}));
    EXPECT_EQ(a.at(7, 5), (Px{247, 0, 0, 255}));
    EXPECT_EQ(a.at(0, 6), (Px{0, 0, 247, 255}));
    EXPECT_EQ(a.at(7, 11), (Px{0, 0, 247, 255}));
    // chafa: 16x12, with a band of "?" before each "$".
    Host b = decode(fixtureData("bands-chafa.sixel"));
    ASSERT_EQ(b.width, 16);
    ASSERT_EQ(b.height, 12);
    EXPECT_EQ(b.at(15, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(b.at(15, 11), (Px{0, 0, 255, 255}));
}

}  // namespace
