/*
 * Drives the kitty graphics commands from control parsing through storage, placement and deletion,
 * and compares the replies, cursor and buffer contents. A command sent to the test terminal may
 * change three things that must agree: the stored images, the placement records by image and
 * placement id, and the image pieces attached to buffer lines. Placements without a placement id
 * have pieces but no record. The scrolling tests rely on rows being counted from the start of the
 * line ring, so once it is full each scroll moves a row down by one number.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "KittyHarness.h"
#include "Tessaly/graphics/KittyGraphicsControl.h"

using namespace Tessaly;
using namespace KittyTesting;

namespace {

// Gives only the control half of the parsed pair; payloadOf gives the other.
KittyGraphicsControl parse(const std::string& s) {
    return parseKittyGraphicsControl(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size())).first;
}
// The bytes are copied into a string before returning, so the result does not depend on s.
std::string payloadOf(const std::string& s) {
    auto p = parseKittyGraphicsControl(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size())).second;
    return std::string(p.begin(), p.end());
}

TEST(KittyControlTest, KeysAndValues) {
    // An id must lie between 1 and 4294967295; zero, negative and larger values count as no id at
    // all.
    EXPECT_EQ(parse("a=t,i=0").imageId, std::nullopt);
    EXPECT_EQ(parse("i=4294967296").imageId, std::nullopt);
    EXPECT_EQ(parse("i=4294967295").imageId, 4294967295u);
    EXPECT_EQ(parse("i=+7").imageId, 7u);
    EXPECT_EQ(parse("i=-7").imageId, std::nullopt);
    // Single-letter values use the first character, and an empty value leaves the default.
    EXPECT_EQ(parse("a=Tx").action, 'T');
    EXPECT_EQ(parse("a=").action, 't');
    // Keys are case-sensitive and one letter long; unknown keys and entries without a value are
    // skipped.
    EXPECT_EQ(parse("A=1,k=3,aa=q,junk").action, 't');
    // The last of repeated keys wins.
    EXPECT_EQ(parse("a=t,a=q").action, 'q');
    // Chunking exists only for direct data, so m is dropped for the file medium.
    EXPECT_EQ(parse("t=f,m=1").more, 0);
    EXPECT_EQ(parse("t=d,m=1").more, 1);
    // The whole value must be an integer: 1.5 is not cut to 1, and a leading space is not skipped.
    EXPECT_EQ(parse("c=abc").columns, 0);
    EXPECT_EQ(parse("c=1.5").columns, 0);
    EXPECT_EQ(parse("c= 3").columns, 0);
    // The smallest 64-bit number still parses; one above the largest falls back to 0 rather than
    // wrapping.
    EXPECT_EQ(parse("z=-9223372036854775808").zIndex, INT64_MIN);
    EXPECT_EQ(parse("z=9223372036854775808").zIndex, 0);
    EXPECT_EQ(parse("f=24,s=2,v=1,o=z,d=I").format, 24);
    EXPECT_EQ(parse("o=z").compression, 'z');
    EXPECT_EQ(parse("d=I").deleteMode, 'I');
    EXPECT_EQ(payloadOf("a=T"), "");
    EXPECT_EQ(payloadOf("a=T;"), "");
    // Only the first semicolon separates; later ones belong to the payload.
    EXPECT_EQ(payloadOf("a=T;AB;CD"), "AB;CD");
}

TEST(KittyCommandTest, RepliesAndIds) {
    Terminal t;
    // An empty command takes the default action, transmit, and fails for lack of data. With no id
    // to name, the error reply carries none.
    t.send("");
    EXPECT_EQ(t.lastReply(), reply("G;EINVAL: bad payload"));

    t.replies.clear();
    // Both ids are invalid and count as absent, so nothing is stored under an id and the success
    // is not answered.
    t.send("a=t,s=1,v=1,i=0;" + pixel());
    t.send("a=t,s=1,v=1,i=4294967296;" + pixel());
    EXPECT_TRUE(t.replies.empty());
    EXPECT_TRUE(t.kitty.state().imagesById.empty());

    // An image number does not identify an image: each transmission creates a new one with its own
    // id, and the number then refers to the latest.
    t.send("a=t,f=32,s=1,v=1,I=7;" + pixel());
    t.send("a=t,f=32,s=1,v=1,I=7;" + pixel());
    ASSERT_EQ(t.replies.size(), 2u);
    EXPECT_EQ(t.replies[0], reply("Gi=1,I=7;OK"));
    EXPECT_EQ(t.replies[1], reply("Gi=2,I=7;OK"));
    EXPECT_EQ(t.kitty.state().imageNumbers.at(7), 2u);

    t.replies.clear();
    t.send("a=T,f=32,s=1,v=1;" + pixel());
    EXPECT_TRUE(t.replies.empty()) << t.lastReply();
    EXPECT_EQ(t.shown.size(), 1u);

    // Exclamation marks are not base64. A query reports the failure just as a transmission would.
    t.send("a=q,i=3;!!!!");
    EXPECT_EQ(t.lastReply(), reply("Gi=3;EINVAL: bad payload"));
    t.replies.clear();
    // The same failure with q=1 and with q=2; neither is answered.
    t.send("a=q,i=3,q=1;!!!!");
    t.send("a=q,i=3,q=2;!!!!");
    EXPECT_TRUE(t.replies.empty());
    t.send("a=q,i=3,s=1,v=1;" + pixel());
    EXPECT_EQ(t.lastReply(), reply("Gi=3;OK"));
    // A successful query checks the data but stores nothing.
    EXPECT_FALSE(t.kitty.state().imagesById.contains(3));

    t.send("a=t,i=4,I=5;" + pixel());
    EXPECT_EQ(t.lastReply(), reply("Gi=4;EINVAL: i and I are mutually exclusive"));
    t.send("a=x,I=5");
    EXPECT_EQ(t.lastReply(), reply("GI=5;EINVAL: unsupported action"));
}

TEST(KittyCommandTest, HandedOutIdsSkipTheClientsOwn) {
    Terminal t;
    t.send("a=t,s=1,v=1,i=1;" + pixel(9, 9, 9));
    t.send("a=t,s=1,v=1,i=2;" + pixel(8, 8, 8));
    // Ids 1 and 2 are the client's own, so the first free one is 3.
    t.send("a=t,s=1,v=1,I=5;" + pixel());
    EXPECT_EQ(t.lastReply(), reply("Gi=3,I=5;OK"));
    // The client's image 1 still holds its own pixels and was not overwritten.
    EXPECT_EQ(t.kitty.state().imagesById.at(1).payload.asRgba()->bytes[0], 9);

    // Virtual placements: 1, then 2, skipping the client's own p=3.
    t.send("a=p,i=1,U=1,p=3");
    // Without p the terminal picks the placement id: these three get 1, 2 and 4. The reply names
    // no p, since the client gave none.
    t.send("a=p,i=1,U=1");
    t.send("a=p,i=1,U=1");
    t.send("a=p,i=1,U=1");
    EXPECT_EQ(t.lastReply(), reply("Gi=1;OK"));
    std::vector<uint32_t> ids;
    for (const auto& [key, record] : t.kitty.state().placementsByKey) {
        ids.push_back(key.placementId);
        EXPECT_TRUE(record.isVirtual);
    }
    // The comparison is by position, so it also needs the records to be iterated in the order of
    // their keys.
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4}));
    t.send("a=p,i=1,U=1,P=1,Q=1");
    EXPECT_EQ(t.lastReply(), reply("Gi=1;EINVAL: virtual placement cannot refer to parent"));
}

TEST(KittyCommandTest, ChunksAreDecodedOnceUnderTheFirstControl) {
    Terminal t;
    // A 3 × 3 RGB image. Its 27 bytes make 36 base64 characters without padding, and each piece of
    // 12 characters holds 9 whole bytes.
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 27; ++i) rgb.push_back(static_cast<uint8_t>(i * 9));
    const std::string text = b64(rgb);
    ASSERT_EQ(text.size(), 36u);
    t.send("a=T,i=1,f=24,s=3,v=3,m=1;" + text.substr(0, 12));
    t.send("a=d,i=99");  // a delete discards the transmission
    EXPECT_FALSE(t.kitty.state().pending);

    t.send("a=T,i=1,f=24,s=3,v=3,c=1,r=1,m=1;" + text.substr(0, 12));
    // In a continuation only m and the payload count. The changed format, id and width here and in
    // the last chunk must have no effect.
    t.send("m=1,f=32,i=99;" + text.substr(12, 12));
    EXPECT_TRUE(t.replies.empty());
    t.send("m=0,s=5;" + text.substr(24));
    EXPECT_EQ(t.lastReply(), reply("Gi=1;OK"));
    ASSERT_EQ(t.shown.size(), 1u);
    EXPECT_EQ(t.shown[0].width, 3);
    // Stored as RGBA: 3 × 3 × 4 = 36 bytes, so the second pixel starts at index 4 and its red is
    // rgb[3] = 3 × 9.
    EXPECT_EQ(t.shown[0].bytes.size(), 36u);
    EXPECT_EQ(t.shown[0].bytes[4], 27);   // second pixel's red
    EXPECT_EQ(t.shown[0].bytes[7], 255);  // opaque
    EXPECT_FALSE(t.kitty.state().imagesById.contains(99));

    // Not a chunk: m is dropped for a file medium.
    t.send("a=t,t=f,m=1;" + b64("/nonexistent"));
    EXPECT_FALSE(t.kitty.state().pending);
    EXPECT_EQ(t.lastReply(), reply("G;EINVAL: bad path"));
}

TEST(KittyCommandTest, OversizedChunkedTransmissionIsRefused) {
    Terminal t;
    t.kitty.setMaximumPendingBytes(16);
    t.send("a=t,i=1,m=1;" + std::string(12, 'A'));
    // Now 24 characters against a limit of 16. The collected data is dropped but the transmission
    // stays pending, so the remaining chunks are swallowed instead of being taken for new
    // commands.
    t.send("m=1;" + std::string(12, 'A'));
    EXPECT_TRUE(t.kitty.state().pending->base64Payload.empty());
    t.send("m=1;AAAA");
    t.send("m=0;AAAA");
    // One error for the whole transmission, sent when its last chunk arrives and under the id of
    // its first.
    EXPECT_EQ(t.lastReply(), reply("Gi=1;EINVAL: bad payload"));
    EXPECT_FALSE(t.kitty.state().pending);
    // The next transmission starts afresh.
    t.send("a=t,i=2,s=1,v=1,m=1;" + pixel().substr(0, 4));
    t.send("m=0;" + pixel().substr(4));
    EXPECT_EQ(t.lastReply(), reply("Gi=2;OK"));
}

TEST(KittyCommandTest, ChafaStreamShowsItsPixels) {
    Terminal t;
    t.feedStream(readFixture("quad.kitty"));
    ASSERT_EQ(t.shown.size(), 1u);
    const Shown& s = t.shown[0];
    ASSERT_EQ(s.width, 32);
    ASSERT_EQ(s.height, 8);
    auto px = [&](int x, int y) {
        // Rows are packed without padding, four bytes to a pixel.
        const size_t o = static_cast<size_t>((y * s.width + x) * 4);
        return std::vector<int>{s.bytes[o], s.bytes[o + 1], s.bytes[o + 2], s.bytes[o + 3]};
    };
    EXPECT_EQ(px(0, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(px(31, 0), (std::vector<int>{0, 0, 255, 255}));
    // c=4,r=1 from the stream: the cursor ends four columns on, one row down.
    EXPECT_EQ(t.normal.x(), 4);
    EXPECT_EQ(t.normal.y(), 1);
    EXPECT_EQ(t.countPieces(t.normal), 1);
}

TEST(KittyCommandTest, PngDisplayCropAndCursor) {
    Terminal t;
    const std::string png = b64(readFixture("quad.png"));
    t.send("a=t,f=100,i=5;" + png);
    EXPECT_EQ(t.lastReply(), reply("Gi=5;OK"));

    // Cropping decodes the PNG to premultiplied pixels.
    t.send("a=p,i=5,x=3,y=1,C=1");
    ASSERT_EQ(t.shown.size(), 1u);
    EXPECT_EQ(t.shown[0].width, 1);
    EXPECT_EQ(t.shown[0].bytes, (std::vector<uint8_t>{0, 128, 0, 128}));
    // A width beyond the edge is cut to what is left, 4 - 2 = 2 columns.
    t.send("a=p,i=5,x=2,w=1000,C=1");
    EXPECT_EQ(t.shown.back().width, 2);
    EXPECT_EQ(t.shown.back().bytes[2], 255);  // blue
    // Explicit crop keys lead to decoded pixels even when they cover the whole image.
    t.send("a=p,i=5,x=0,y=0,w=4,h=2,C=1");
    EXPECT_FALSE(t.shown.back().png);
    EXPECT_EQ(t.shown.back().width, 4);
    // The columns are 0 to 3, so a crop starting at 4 would be empty and is refused.
    t.send("a=p,i=5,x=4");
    EXPECT_EQ(t.lastReply(), reply("Gi=5;EINVAL: bad crop"));
    t.send("a=t,f=100,i=6,q=2;" + png);

    // Sizes in cells move the cursor by them; C=1 keeps it.
    t.normal.setX(2);
    t.normal.setY(1);
    // From column 2, row 1 the cursor moves three columns and two rows, to 5 and 3.
    t.send("a=p,i=5,p=1,c=3,r=2");
    EXPECT_EQ(t.lastReply(), reply("Gi=5,p=1;OK"));
    // Without a crop the PNG data is passed on undecoded.
    EXPECT_TRUE(t.shown.back().png);
    EXPECT_EQ(t.normal.x(), 5);
    EXPECT_EQ(t.normal.y(), 3);
    t.send("a=p,i=5,p=2,c=3,r=2,C=1");
    EXPECT_EQ(t.normal.x(), 5);
    EXPECT_EQ(t.normal.y(), 3);
    // From the pixel size: 4x2 pixels in 10x20 cells is one cell.
    t.send("a=p,i=5,p=3");
    EXPECT_EQ(t.normal.x(), 6);
    EXPECT_EQ(t.normal.y(), 4);
    // Clamped to the screen.
    t.send("a=p,i=5,p=4,c=30,r=30");
    EXPECT_EQ(t.normal.x(), Terminal::kCols - 1);
    EXPECT_EQ(t.normal.y(), Terminal::kRows - 1);

    // Offsets: X=-5,Y=3 gives 0 and 3; Y is limited to the cell height - 1.
    t.send("a=p,i=5,p=5,X=-5,Y=3,C=1");
    auto& rec = t.kitty.state().placementsByKey;
    // With C=1 the cursor stays on the row of the new image, so its piece is the last one attached
    // there.
    EXPECT_EQ(t.piecesAt(t.normal, t.normal.y()).back()->values.kittyPixelOffsetX, 0);
    EXPECT_EQ(t.piecesAt(t.normal, t.normal.y()).back()->values.kittyPixelOffsetY, 3);
    // With cells of 10 × 20 pixels the largest offsets are 9 and 19.
    t.send("a=p,i=5,p=6,X=50,Y=99,C=1");
    auto pieces = t.piecesAt(t.normal, t.normal.y());
    EXPECT_EQ(pieces.back()->values.kittyPixelOffsetX, 9);
    EXPECT_EQ(pieces.back()->values.kittyPixelOffsetY, 19);
    // One record each for p=1 to p=6. The earlier placements without p left only pieces.
    EXPECT_EQ(rec.size(), 6u);

    // Without a view and with cells given, the cursor walks by Index.
    t.delegate = false;
    t.normal.setX(0);
    t.normal.setY(0);
    t.send("a=p,i=5,c=2,r=3");
    EXPECT_EQ(t.indexes, 3);
    EXPECT_EQ(t.normal.x(), 2);
    EXPECT_EQ(t.normal.y(), 3);
}

TEST(KittyCommandTest, PutByNumberThenById) {
    Terminal t;
    t.send("a=t,s=1,v=1,I=3;" + pixel());  // id 1
    // The number is resolved to image 1, and the reply names both.
    t.send("a=p,I=3,C=1");
    EXPECT_EQ(t.lastReply(), reply("Gi=1,I=3;OK"));
    t.send("a=d,d=I,i=1");  // image 1 is placed without p: pieces only
    EXPECT_FALSE(t.kitty.state().imagesById.contains(1));
    t.send("a=t,s=1,v=1,i=9;" + pixel());
    // When both are given the id decides. Number 3 no longer has an image, yet the command
    // succeeds, and the reply names only the id.
    t.send("a=p,I=3,i=9,C=1");
    EXPECT_EQ(t.lastReply(), reply("Gi=9;OK"));
    t.send("a=p,i=42");
    EXPECT_EQ(t.lastReply(), reply("Gi=42;ENOENT: image not found"));
}

TEST(KittyCommandTest, StoreAccountingAndLimit) {
    Terminal t;
    t.send("a=t,s=1,v=1,i=1;" + pixel());
    // Storing under an existing id replaces the image, so its 8 bytes count instead of the old 4,
    // not in addition to them.
    t.send("a=t,s=1,v=2,i=1;" + b64(std::vector<uint8_t>(8, 1)));
    EXPECT_EQ(t.kitty.state().totalImageBytes, 8);
    t.send("a=t,s=1,v=1,i=2;" + pixel());
    EXPECT_EQ(t.kitty.state().totalImageBytes, 12);

    // Over the limit: unused images go first, the oldest first, the one
    // just stored last of them.
    t.limit = 10;
    t.send("a=p,i=1,q=2");  // places 1
    // The store would hold 8 + 4 + 4 = 16 bytes. Dropping image 2 leaves 12, still over 10, so the
    // new image 3 goes as well. Image 1 stays because it is placed.
    t.send("a=t,s=1,v=1,i=3;" + pixel());
    EXPECT_TRUE(t.kitty.state().imagesById.contains(1));
    EXPECT_FALSE(t.kitty.state().imagesById.contains(2));
    EXPECT_FALSE(t.kitty.state().imagesById.contains(3));
    EXPECT_EQ(t.kitty.state().totalImageBytes, 8);

    // Nothing fits a negative limit, so even the placed image is evicted.
    t.limit = -1;
    t.send("a=t,s=1,v=1,i=4;" + pixel());
    EXPECT_TRUE(t.kitty.state().imagesById.empty());
    EXPECT_EQ(t.kitty.state().totalImageBytes, 0);
}

TEST(KittyCommandTest, PiecesOfEvictedImagesCountAgainstTheBudget) {
    Terminal t;
    // Two placed 10x10 images: 400 stored bytes each, and one piece each
    // that holds a 10x20 pixel strip.
    const std::string square = b64(std::vector<uint8_t>(10 * 10 * 4, 7));
    t.send("a=T,s=10,v=10,i=1,p=1,q=2;" + square);
    t.send("a=T,s=10,v=10,i=2,p=1,q=2;" + square);
    ASSERT_EQ(t.countPieces(t.normal), 2);
    // Evicting image 1 leaves its piece's bitmap outside the store; it is
    // counted and dropped as well, so the budget holds.
    t.limit = 500;
    t.send("a=t,s=1,v=1,i=3,q=2;" + pixel());
    EXPECT_FALSE(t.kitty.state().imagesById.contains(1));
    EXPECT_TRUE(t.kitty.state().imagesById.contains(2));
    ASSERT_EQ(t.countPieces(t.normal), 1);
    int64_t ring = t.normal.yBase();
    std::vector<Piece*> left;
    for (int64_t i = 0; i < t.normal.lines().count(); ++i)
        for (auto* p : t.piecesAt(t.normal, i)) left.push_back(p);
    EXPECT_EQ(left[0]->values.kittyImageId, 2u);
    (void)ring;
}

// Three placements: A (image 3, p=1) at row 0 col 0, 2x2 cells, z=5;
// B (image 5, p=1) at row 4 col 6, 1x1, z=0; C (image 9, p=2) at row 2
// col 10, 0x0 cells asked as 1x1, z=5.
struct DeleteCase {
    const char* command;
    // Compared with both the records and the pieces on the lines.
    std::vector<uint32_t> remainingImages;  // placements left, by image id
    // The expected error text. A null pointer and an empty string both mean that no reply is
    // expected.
    const char* error;
};

// Puts an image at a given cell. C=1 leaves the cursor there and q=2 suppresses replies, so the
// caller's reply checks are not disturbed.
void place(Terminal& t, int64_t x, int64_t y, const std::string& keys) {
    t.normal.setX(x);
    t.normal.setY(y);
    t.send("a=p,C=1,q=2," + keys);
}

TEST(KittyDeleteTest, EverySelector) {
    // Cell positions in the commands count from 1, those passed to place from 0: x=11 with y=3 is
    // C's column 10, row 2. A covers rows 0 and 1, so y=2 hits it too. The id range 4 to 9 is
    // given as x=9,y=4 and removes images 5 and 9.
    const DeleteCase cases[] = {
        {"a=d", {}, nullptr},
        {"a=d,d=i,i=3", {5, 9}, nullptr},
        {"a=d,d=i,i=3,p=2", {3, 5, 9}, nullptr},
        {"a=d,d=i", {3, 5, 9}, "EINVAL: missing image id"},
        {"a=d,d=n,I=4", {3, 5, 9}, nullptr},
        {"a=d,d=n,I=77", {3, 5, 9}, ""},
        {"a=d,d=n", {3, 5, 9}, "EINVAL: missing image number"},
        {"a=d,d=c", {3, 9}, nullptr},  // cursor at column 6, row 4 (0-based)
        {"a=d,d=p,x=2,y=2", {5, 9}, nullptr},
        {"a=d,d=P,x=0,y=1", {3, 5, 9}, "EINVAL: missing cell position"},
        {"a=d,d=q,x=11,y=3,z=5", {3, 5}, nullptr},
        {"a=d,d=q,x=11,y=3,z=4", {3, 5, 9}, nullptr},
        {"a=d,d=x,x=11", {3, 5}, nullptr},
        {"a=d,d=x", {3, 5, 9}, "EINVAL: missing column"},
        {"a=d,d=y,y=5", {3, 9}, nullptr},
        {"a=d,d=y,y=2", {5, 9}, nullptr},
        {"a=d,d=y", {3, 5, 9}, "EINVAL: missing row"},
        {"a=d,d=z,z=5", {5}, nullptr},
        {"a=d,d=r,x=9,y=4", {3}, nullptr},
        {"a=d,d=r,x=9", {3, 5, 9}, "EINVAL: missing id range"},
        {"a=d,d=b", {3, 5, 9}, "EINVAL: unsupported delete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // A new terminal for each case, since most commands remove something.
        Terminal t;
        t.send("a=t,s=1,v=1,i=3,q=2;" + pixel());
        t.send("a=t,s=1,v=1,I=4,q=2;" + pixel());  // gets id 1: never placed
        t.send("a=t,s=1,v=1,i=5,q=2;" + pixel());
        t.send("a=t,s=1,v=1,i=9,q=2;" + pixel());
        place(t, 0, 0, "i=3,p=1,c=2,r=2,z=5");
        place(t, 6, 4, "i=5,p=1,c=1,r=1");
        place(t, 10, 2, "i=9,p=2,z=5");
        // Onto B's cell, for the selector that deletes at the cursor.
        t.normal.setX(6);
        t.normal.setY(4);
        t.replies.clear();
        t.send(c.command);
        if (c.error && *c.error)
            EXPECT_EQ(t.lastReply(), reply("G;" + std::string(c.error)));
        else
            EXPECT_TRUE(t.replies.empty()) << t.lastReply();
        // Records and pieces are gathered separately and must match, so a delete that removes only
        // one of them is caught.
        std::set<uint32_t> left;
        for (const auto& [key, record] : t.kitty.state().placementsByKey) left.insert(key.imageId);
        std::set<uint32_t> pieceIds;
        for (int64_t i = 0; i < t.normal.lines().count(); ++i)
            for (auto* p : t.piecesAt(t.normal, i)) pieceIds.insert(*p->values.kittyImageId);
        EXPECT_EQ(left, std::set<uint32_t>(c.remainingImages.begin(), c.remainingImages.end()));
        EXPECT_EQ(pieceIds, left);
    }
}

TEST(KittyDeleteTest, RecordsFollowTheirLinesWithAFullScrollBack) {
    Terminal t;
    t.send("a=t,s=1,v=1,i=1,q=2;" + pixel());
    while (!t.normal.lines().isFull()) t.scrollUp();
    const auto& records = t.kitty.state().placementsByKey;

    // Placed on screen row 2, then one scroll: the image sits on row 1.
    place(t, 0, 2, "i=1,p=1");
    // Counted from the start of the ring, not from the top of the screen.
    const int64_t placedRow = records.at({1, 1}).row;
    t.scrollUp();
    // The full ring drops its oldest line on each scroll, so the same line is now one index lower.
    EXPECT_EQ(records.at({1, 1}).row, placedRow - 1);
    // Row 3 counted from 1 is screen row 2, where the image was before the scroll.
    t.send("a=d,d=p,x=1,y=3");  // its old cell
    EXPECT_TRUE(records.contains({1, 1}));
    EXPECT_EQ(t.countPieces(t.normal), 1);
    t.send("a=d,d=p,x=1,y=2");  // where it is
    EXPECT_FALSE(records.contains({1, 1}));
    EXPECT_EQ(t.countPieces(t.normal), 0);

    // An image scrolled into history is no longer visible: a=d keeps it.
    place(t, 0, 0, "i=1,p=2");
    t.scrollUp();
    t.scrollUp();
    t.send("a=d");
    EXPECT_TRUE(records.contains({1, 2}));
    EXPECT_EQ(t.countPieces(t.normal), 1);
}

TEST(KittyDeleteTest, UpperCaseSelectorsFreeEveryUnusedImage) {
    struct Case {
        const char* command;
        bool freed;
    } cases[] = {
        {"a=d", false}, {"a=d,d=A", true}, {"a=d,d=I,i=77", true}, {"a=d,d=i,i=77", false},
        {"a=d,d=B", true}, {"a=d,d=b", false}, {"a=d,d=P,x=0", false},
    };
    // A capital selector frees unplaced images even when it matches nothing, as with id 77, or
    // when its letter is unsupported, as with B. A capital P without a full cell position fails
    // and frees nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Terminal t;
        t.send("a=t,s=1,v=1,i=3;" + pixel());  // transmitted, never placed
        t.send(c.command);
        EXPECT_EQ(!t.kitty.state().imagesById.contains(3), c.freed);
    }
}

TEST(KittyDeleteTest, ZeroSizedPlacementCoversOneCell) {
    Terminal t;
    t.send("a=t,s=1,v=1,i=3,q=2;" + pixel());
    t.send("a=p,i=3,p=1,C=1,q=2,U=1");  // virtual: a record at the cursor, 0x0
    // Column 2 is next to the placement and must miss it. A size of 0 × 0 counts as one cell, so
    // the exact cell below does hit.
    t.send("a=d,d=x,x=2");
    EXPECT_EQ(t.kitty.state().placementsByKey.size(), 1u);
    t.send("a=d,d=p,x=1,y=1");
    EXPECT_TRUE(t.kitty.state().placementsByKey.empty());
}

TEST(KittyStoreTest, ClearingKeepsCountersAndTheOtherBuffersPieces) {
    Terminal t;
    t.send("a=t,s=1,v=1,I=1,q=2;" + pixel());
    t.send("a=p,i=1,p=1,C=1,q=2");
    t.current = &t.alt;
    t.send("a=T,s=1,v=1,I=2,p=1,C=1,q=2;" + pixel());
    EXPECT_EQ(t.kitty.state().placementsByKey.size(), 2u);
    // The alternate screen is current, so only its pieces are removed. Images and records are
    // dropped for both screens.
    t.kitty.clearAllKittyImages();
    EXPECT_EQ(t.countPieces(t.normal), 1);
    EXPECT_EQ(t.countPieces(t.alt), 0);
    EXPECT_TRUE(t.kitty.state().imagesById.empty());
    EXPECT_TRUE(t.kitty.state().placementsByKey.empty());
    t.send("a=t,s=1,v=1,I=1;" + pixel());
    // Numbering goes on at 3 although the store is empty. The piece left on the normal screen
    // still carries id 1, so starting again would give that id to a different image.
    EXPECT_EQ(t.lastReply(), reply("Gi=3,I=1;OK"));

    // Leaving the alternate screen with clearing drops its placements only.
    t.send("a=T,s=1,v=1,i=8,p=1,C=1,q=2;" + pixel());
    t.current = &t.normal;
    t.send("a=T,s=1,v=1,i=9,p=1,C=1,q=2;" + pixel());
    t.current = &t.alt;
    // Image 8 was placed only on the alternate screen and is freed; image 9 has its placement on
    // the normal screen and stays.
    t.kitty.clearKittyImages(t.alt, true);
    EXPECT_FALSE(t.kitty.state().imagesById.contains(8));
    EXPECT_TRUE(t.kitty.state().imagesById.contains(9));
    EXPECT_EQ(t.kitty.state().placementsByKey.size(), 1u);
}

TEST(KittyRelativeTest, ParentsAndChildren) {
    Terminal t;
    t.send("a=t,s=1,v=1,i=1,q=2;" + pixel());
    place(t, 2, 2, "i=1,p=1,c=2,r=2");
    // A child one row below and three columns right of its parent.
    t.send("a=p,i=1,p=2,P=1,Q=1,H=3,V=1,c=1,r=1");
    EXPECT_EQ(t.lastReply(), reply("Gi=1,p=2;OK"));
    EXPECT_EQ(t.normal.x(), 2);  // back where it was
    EXPECT_EQ(t.normal.y(), 2);
    const auto& records = t.kitty.state().placementsByKey;
    EXPECT_EQ(records.at({1, 2}).row, 3);
    EXPECT_EQ(records.at({1, 2}).col, 5);

    t.send("a=p,i=1,p=3,P=1,Q=9");
    EXPECT_EQ(t.lastReply(), reply("Gi=1;ENOPARENT: parent placement not found"));
    // Row 2 - 50 lies above the start of the buffer.
    t.send("a=p,i=1,p=3,P=1,Q=1,V=-50");
    EXPECT_EQ(t.lastReply(), reply("Gi=1;EINVAL: placement out of range"));

    // Lines inserted between parent and child carry the child away; the
    // next scroll brings it back to the parent's place plus the offsets.
    auto images = *t.normal.lines()[3]->images();
    ASSERT_EQ(images.size(), 2u);  // the parent's lower piece and the child
    t.normal.lines()[3]->setImages(BufferLine::ImageList{images[0]});
    t.normal.attachImage(images[1], 6);
    // The ring is not full yet, so this scroll leaves line indexes unchanged and row 3 is still
    // the right place.
    t.scrollUp();
    EXPECT_TRUE(t.piecesAt(t.normal, 6).empty());
    ASSERT_EQ(t.piecesAt(t.normal, 3).size(), 2u);
    EXPECT_EQ(t.piecesAt(t.normal, 3)[1]->values.kittyPlacementId, 2u);
    EXPECT_EQ(records.at({1, 2}).row, 3);

    // The parent in the other buffer.
    t.current = &t.alt;
    t.send("a=p,i=1,p=4,P=1,Q=1");
    EXPECT_EQ(t.lastReply(), reply("Gi=1;ENOPARENT: parent placement not in current buffer"));
    t.current = &t.normal;

    // A parent whose own parent is gone.
    t.send("a=p,i=1,p=5,P=1,Q=2,C=1");
    t.send("a=d,d=i,i=1,p=2");
    t.send("a=p,i=1,p=6,P=1,Q=5");
    EXPECT_EQ(t.lastReply(), reply("Gi=1;ENOPARENT: parent placement not found"));
}

TEST(KittyRelativeTest, ScrollBackDropsAndCycles) {
    Terminal t;
    t.send("a=t,s=1,v=1,i=1,q=2;" + pixel());
    place(t, 0, 5, "i=1,p=1");
    t.send("a=p,i=1,p=2,P=1,Q=1,H=4,q=2");
    t.send("a=p,i=1,p=3,U=1,P=0,q=2");  // virtual
    // Fill the ring so that each scroll drops the oldest line.
    while (!t.normal.lines().isFull()) t.scrollUp();
    const auto& records = t.kitty.state().placementsByKey;
    const int64_t parentRow = records.at({1, 1}).row;
    t.scrollUp();
    EXPECT_EQ(records.at({1, 1}).row, parentRow - 1);
    // The child follows its parent by the same single row, and both pieces end up on one line.
    EXPECT_EQ(records.at({1, 2}).row, parentRow - 1);
    ASSERT_EQ(t.piecesAt(t.normal, parentRow - 1).size(), 2u);

    // Make 1/1 a child of 1/2 as well: a cycle keeps both where they are.
    auto& parent = t.kitty.state().placementsByKey.at({1, 1});
    // Set directly in the record, which closes the loop between the two placements.
    parent.parentImageId = 1;
    parent.parentPlacementId = 2;
    t.scrollUp();
    // Following the parents would never end here, and adding the offset of 4 on each scroll would
    // push the images to the right.
    EXPECT_EQ(records.at({1, 1}).col, 0);
    EXPECT_EQ(records.at({1, 2}).col, 4);
}

TEST(KittyRelativeTest, MovingAboveTheRingDiscardsPieces) {
    Terminal t;
    t.send("a=t,s=1,v=1,i=1,q=2;" + pixel());
    place(t, 0, 0, "i=1,p=1,r=3");
    EXPECT_EQ(t.countPieces(t.normal), 3);
    // Two lines up, the pieces would be on rows -2, -1 and 0. Only the last is still inside the
    // ring and survives.
    t.kitty.moveKittyPlacementImages(t.normal, {1, 1}, -2, -2, 7);
    EXPECT_EQ(t.countPieces(t.normal), 1);
    auto pieces = t.piecesAt(t.normal, 0);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0]->col(), 7);
    // The remaining piece keeps the top row of the whole placement, even though that row is
    // outside the ring.
    EXPECT_EQ(pieces[0]->values.kittyRow, -2);
}

TEST(KittyRelativeTest, VirtualChildOnlyUpdatesItsRecord) {
    Terminal t;
    t.send("a=t,s=1,v=1,i=1,q=2;" + pixel());
    place(t, 3, 3, "i=1,p=1");
    auto& records = t.kitty.state().placementsByKey;
    KittyPlacementRecord child;
    child.imageId = 1;
    child.placementId = 2;
    child.parentImageId = 1;
    child.parentPlacementId = 1;
    child.parentOffsetH = 2;
    child.parentOffsetV = 1;
    child.isVirtual = true;
    // Inserted directly, because the put command refuses a virtual placement that names a parent.
    records[{1, 2}] = child;
    t.scrollUp();
    // The parent's row 3 and column 3 plus the offsets 1 and 2.
    EXPECT_EQ(records.at({1, 2}).row, 4);
    EXPECT_EQ(records.at({1, 2}).col, 5);
    // Just the parent's piece; a virtual placement draws nothing itself.
    EXPECT_EQ(t.countPieces(t.normal), 1);
}

}  // namespace

namespace {

// Extreme numbers in every key that positions are computed from: the
// terminal keeps running (and the sanitizers see no overflow).
TEST(KittyCommandTest, ExtremeValuesStayInBounds) {
    // The largest and smallest signed 64-bit values, where adding or subtracting even one can
    // overflow.
    const std::string max = "9223372036854775807";
    const std::string min = "-9223372036854775808";
    Terminal t;
    t.send("a=t,s=1,v=1,i=1,q=2;" + pixel());
    t.normal.setX(1);
    t.normal.setY(1);
    t.send("a=p,i=1,p=1,c=" + max + ",r=" + max);
    EXPECT_EQ(t.lastReply(), reply("Gi=1,p=1;OK"));
    EXPECT_EQ(t.normal.x(), Terminal::kCols - 1);
    EXPECT_EQ(t.normal.y(), Terminal::kRows - 1);
    EXPECT_EQ(t.kitty.state().placementsByKey.size(), 1u);
    for (const std::string& v : {max, min}) {
        // Uses the same key in both rounds, so the parent is replaced and its extreme size is
        // present for the commands below.
        place(t, 1, 1, "i=1,p=1,c=" + v + ",r=" + v);
        // Adding such an offset to the parent's position would overflow, so the placement has to
        // be refused before it is computed.
        t.send("a=p,i=1,p=2,P=1,Q=1,H=" + v + ",V=" + v);
        EXPECT_EQ(t.lastReply(), reply("Gi=1;EINVAL: placement out of range"));
        t.send("a=p,i=1,p=3,U=1,X=" + v + ",Y=" + v + ",c=" + v + ",r=" + v);
        // Positions and sizes meet here in the hit tests, where a column plus a huge width must
        // not wrap. The replies are not checked, only that the commands can be carried out.
        t.send("a=d,d=p,x=" + max + ",y=" + max);
        t.send("a=d,d=y,y=" + max);
        t.send("a=d,d=x,x=" + max);
        t.send("a=d,d=r,x=" + max + ",y=1");
        t.send("a=p,i=1,p=4,x=" + v + ",y=" + v + ",w=" + v + ",h=" + v + ",C=1");
    }
    // Scrolling works through the records left by both rounds once more.
    t.scrollUp();
    // The lower-case deletes above remove placements but not the image itself.
    EXPECT_TRUE(t.kitty.state().imagesById.contains(1));
}

}  // namespace
