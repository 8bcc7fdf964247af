/*
 * Checks how characters map to 32-bit cell codes and back, and when the indexes behind those codes
 * may be reused. A character that is not its own code gets an index from the table, and a
 * collection frees the indexes that no cell of the given buffers holds, sparing the latest ones.
 * The tests therefore write codes into a small buffer, collect, and look at which codes still
 * resolve. Remembered joins and scalar lookups are tested against the same collections, because a
 * reused index would make them wrong.
 */
#include <gtest/gtest.h>

#include <string>

#include "Tessaly/screen/Buffer.h"
#include "Tessaly/screen/GraphemeTable.h"

using namespace Tessaly;

TEST(GraphemeTableTests, CodesForCharacters) {
    GraphemeTable table;
    EXPECT_EQ(table.code(U"A"), 'A');
    EXPECT_EQ(table.code(U"\uFFFD"), 0xFFFD);
    // Two scalars, yet no table entry: the pair shares the code of a line feed.
    EXPECT_EQ(table.code(U"\r\n"), 10);
    const int32_t accented = table.code(U"e\u0301");
    EXPECT_EQ(accented, GraphemeTable::firstIndex);
    EXPECT_EQ(table.code(U"e\u0301"), accented) << "the same character reuses its index";
    const int32_t emoji = table.code(U"\U0001F600");
    EXPECT_EQ(emoji, GraphemeTable::firstIndex + 1) << "scalars from U+10000 get an index too";
    const int32_t family = table.code(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // The accented letter, the emoji and the family; the characters that are their own code take
    // no entry.
    EXPECT_EQ(table.size(), 3u);

    EXPECT_EQ(table.character(accented), U"e\u0301");
    EXPECT_EQ(table.character(family), U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    EXPECT_EQ(table.character('x'), U"x");
    EXPECT_EQ(table.character(0), std::u32string(1, U'\0'));
    // A surrogate, two values that are no valid code, and an index not handed out yet all read as
    // a space.
    for (int32_t bad : {0xD800, 0x300000, 0x400000, GraphemeTable::firstIndex + 50})
        EXPECT_EQ(table.character(bad), U" ") << bad;
}

namespace {

struct Screen {
    Buffer buffer{8, 2, 8, 4, {}};
    // The rows must exist before put writes to them.
    Screen() {
        buffer.fillViewportRows();
        buffer.scroll = [](bool) {};
    }
    void put(int64_t row, int64_t col, int32_t code) {
        CharData c;
        c.code = code;
        buffer.lines()[row]->setCell(col, c);
    }
};

}  // namespace

TEST(GraphemeTableTests, CollectsIndexesNoCellHoldsAndHandsThemOut) {
    Screen screen;
    GraphemeTable table;
    std::vector<int32_t> codes;
    // Entry i carries i + 1 circumflexes, so all forty clusters differ and each takes an index of
    // its own.
    for (int i = 0; i < 40; i++) codes.push_back(table.code(U"x\u0301" + std::u32string(size_t(i + 1), U'\u0302')));
    screen.put(0, 0, codes[0]);
    screen.put(1, 7, codes[1]);

    table.collect({&screen.buffer});
    // Held by cells, or among the last few handed out: kept.
    EXPECT_EQ(table.character(codes[0]).substr(0, 2), U"x\u0301");
    EXPECT_EQ(table.character(codes[1]).substr(0, 2), U"x\u0301");
    EXPECT_EQ(table.character(codes[39]).substr(0, 2), U"x\u0301");
    EXPECT_EQ(table.character(codes[5]), U" ") << "an index no cell uses is freed";
    EXPECT_LT(table.size(), 40u);

    // A freed index is reused, and a freed character gets a fresh entry.
    const int32_t reused = table.code(U"new");
    EXPECT_GE(reused, GraphemeTable::firstIndex);
    // Below the highest index handed out, so it was taken from the freed ones and not appended.
    EXPECT_LT(reused, codes[39]);
    EXPECT_EQ(table.character(reused), U"new");
    // The same cluster as codes[5], which has six circumflexes.
    EXPECT_NE(table.code(U"x\u0301\u0302\u0302\u0302\u0302\u0302\u0302"), codes[5]) << "looked up anew";

    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.character(codes[0]), U" ");
    EXPECT_EQ(table.code(U"again\u0301"), GraphemeTable::firstIndex);
}

TEST(GraphemeTableTests, StaysBoundedWhileOutputKeepsChanging) {
    Screen screen;
    // With this callback the table can find the live buffers and collect by itself while codes are
    // requested.
    GraphemeTable table([&screen] { return std::vector<Buffer*>{&screen.buffer}; });
    // A program printing ever new clusters into the same cell.
    for (int i = 0; i < 50000; i++) {
        std::u32string cluster = U"a";
        // Spells i in base 7 with the marks U+0300 to U+0306. For i = 8 the digits are 1 and 1,
        // which gives two U+0301.
        for (int v = i; v > 0; v /= 7) cluster += char32_t(0x0300 + v % 7);
        cluster += U'\u0308';
        screen.put(0, 0, table.code(cluster));
    }
    EXPECT_LE(table.size(), 2 * GraphemeTable::minimumCollectSize);
    const int32_t live = screen.buffer.lines()[0]->operator[](0).code;
    EXPECT_NE(table.character(live), U" ") << "the cell that is still on screen keeps its character";
}

TEST(GraphemeTableTests, RememberedLookupsHoldOnlyUntilIndexesAreFreed) {
    Screen screen;
    GraphemeTable table;
    const int32_t base = table.code(U"\U0001F468\u200D");
    const int32_t joined = table.code(U"\U0001F468\u200D\U0001F469");
    EXPECT_EQ(table.decidedJoin(base, U'\U0001F469'), 0) << "nothing decided yet";
    table.rememberDecidedJoin(base, U'\U0001F469', joined);
    // A decision to keep two characters apart is a value of its own, distinct from the 0 that
    // means undecided.
    table.rememberDecidedJoin('a', U'\U0001F1E9', GraphemeTable::joinSeparate);
    EXPECT_EQ(table.decidedJoin(base, U'\U0001F469'), joined);
    EXPECT_EQ(table.decidedJoin('a', U'\U0001F1E9'), GraphemeTable::joinSeparate);
    EXPECT_EQ(table.decidedJoin(base, U'\U0001F467'), 0) << "another scalar";

    // A collection may hand the base's index to another character.
    table.collect({&screen.buffer});
    EXPECT_EQ(table.decidedJoin(base, U'\U0001F469'), 0);
    // Remembered again, so that clear has an entry to drop.
    table.rememberDecidedJoin(base, U'\U0001F469', joined);
    table.clear();
    EXPECT_EQ(table.decidedJoin(base, U'\U0001F469'), 0);

    // A remembered emoji whose index was freed and handed to another character.
    const int32_t grin = table.codeOfScalar(U'\U0001F600');
    EXPECT_EQ(table.codeOfScalar(U'\U0001F600'), grin);
    // Forty newer entries push the emoji out of the recently handed out indexes, and no cell holds
    // it, so the collection frees it.
    for (int i = 0; i < 40; i++) table.code(U"y\u0301" + std::u32string(size_t(i + 1), U'\u0302'));
    table.collect({&screen.buffer});
    int32_t other = 0;
    // Each new cluster may take another freed index, so keep asking until the emoji's comes up.
    for (int i = 0; i < 20 && other != grin; i++) other = table.code(U"z" + std::u32string(size_t(i + 1), U'\u0301'));
    // Without this reuse the checks below would prove nothing.
    ASSERT_EQ(other, grin) << "the freed index is handed out again";
    EXPECT_NE(table.codeOfScalar(U'\U0001F600'), grin);
    EXPECT_EQ(table.character(table.codeOfScalar(U'\U0001F600')), U"\U0001F600");
}
