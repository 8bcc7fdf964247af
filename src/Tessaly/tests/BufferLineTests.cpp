/*
 * Checks a row of cells through its edits, copies, prompt marks and compact storage. Most tests
 * build a line from text, apply an operation and compare the cells as a string and the marks as
 * columns; the prompt origin test needs a Buffer, and the scroll-back tests feed a Terminal.
 * Generation counters are checked beside the contents, as they tell whether a line has changed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Tessaly/screen/Buffer.h"
#include "Tessaly/screen/BufferLine.h"
#include "TerminalHarness.h"

using namespace Tessaly;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// A wide character takes two cells: one of width 2, then a spacer made with code 0 and width 0.
CharData cell(char32_t c, int8_t width = 1) {
    CharData d;
    d.code = static_cast<int32_t>(c);
    d.width = width;
    return d;
}

// A line holding the text, one cell per character, padded with Null cells.
std::shared_ptr<BufferLine> lineOf(const std::u32string& text, int64_t cols) {
    // The text must fit in cols: setCell past the end writes the last cell, so longer text would
    // overwrite it again and again.
    auto line = std::make_shared<BufferLine>(cols);
    for (size_t i = 0; i < text.size(); i++) line->setCell(static_cast<int64_t>(i), cell(text[i]));
    return line;
}

// Null cells show as '.', which makes gaps visible in the expected strings. Characters are cut to
// one byte, so this suits ASCII content.
std::string text(const BufferLine& line) {
    std::string out;
    for (char32_t c : line.translateToString()) out += c == 0 ? '.' : static_cast<char>(c);
    return out;
}

// Keeps the order in which the line stores its marks, so comparisons check that order too.
std::vector<int64_t> markColumns(const BufferLine& line) {
    std::vector<int64_t> cols;
    for (const auto& m : line.semanticMarks()) cols.push_back(m.column);
    return cols;
}

}  // namespace

TEST(BufferLineTests, NewLinesAndCopies) {
    CharData fill = cell('x');
    fill.attribute.fg = Attribute::Color::ansi256(2);
    BufferLine line(4, fill, true);
    EXPECT_EQ(line.count(), 4);
    EXPECT_EQ(text(line), "xxxx");
    EXPECT_TRUE(line.isWrapped());
    EXPECT_EQ(line.generation(), 0u);
    EXPECT_EQ(line.fillCharacter().attribute, fill.attribute);
    EXPECT_EQ(BufferLine(3).fillCharacter().code, 0);

    line.setSemanticMark(SemanticPromptKind::initial, 1, 7);
    line.setRenderMode(BufferLine::RenderLineMode::doubleWidth);
    // A copy takes over cells, marks and render mode but starts its own life: generation 0 and no
    // owning buffer.
    const BufferLine copy(line);
    EXPECT_EQ(text(copy), "xxxx");
    EXPECT_EQ(copy.semanticMarks(), line.semanticMarks());
    EXPECT_EQ(copy.renderMode(), BufferLine::RenderLineMode::doubleWidth);
    EXPECT_EQ(copy.generation(), 0u);
    EXPECT_EQ(copy.owningBuffer(), nullptr);

    // copyFrom(line) keeps its own render mode and larger storage.
    BufferLine target(10);
    // The target's generation must move on from its own earlier value, not take the source's, or a
    // cache keyed on it could miss the change.
    const uint64_t before = target.generation();
    target.copyFrom(line);
    EXPECT_EQ(target.count(), 4);
    EXPECT_EQ(target.capacity(), 10);
    EXPECT_EQ(target.renderMode(), BufferLine::RenderLineMode::single);
    EXPECT_TRUE(target.isWrapped());
    EXPECT_EQ(target.semanticMarks(), line.semanticMarks());
    EXPECT_GT(target.generation(), before);
}

TEST(BufferLineTests, OutOfRangeAccessUsesTheLastCell) {
    auto line = lineOf(U"", 80);
    CaptureStdout();
    // Column 100 of an 80-column line lands in column 79. Reads outside the line, on either side,
    // give the same last cell.
    line->setCell(100, cell('Z'));
    EXPECT_EQ(GetCapturedStdout(), "") << "nothing goes to standard output";
    EXPECT_EQ((*line)[79].code, 'Z');
    EXPECT_EQ((*line)[100].code, 'Z');
    EXPECT_EQ((*line)[-1].code, 'Z');

    BufferLine empty(0);
    CaptureStdout();
    // There is no last cell to fall back on here, so the write is dropped.
    empty.setCell(0, cell('a'));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(empty[0].code, 0) << "an empty line reads as the null cell";
}

TEST(BufferLineTests, ContentAndTrimmedLength) {
    auto line = lineOf(U"", 20);
    EXPECT_EQ(line->getTrimmedLength(), 0);
    EXPECT_FALSE(line->hasAnyContent());
    line->setCell(10, cell(0x4E00, 2));
    line->setCell(11, cell(0, 0));
    // The wide character at column 10 counts with its spacer: 10 + 2 = 12.
    EXPECT_EQ(line->getTrimmedLength(), 12);

    auto blank = lineOf(U"", 5);
    CharData inverted;
    inverted.attribute = Attribute::empty();
    blank->setCell(3, inverted);
    EXPECT_TRUE(blank->hasContent(3)) << "a blank in the empty attribute shows its background";
    EXPECT_FALSE(blank->hasContent(2));
    // The two measures differ on purpose of use: hasContent sees the background of column 3, while
    // the trimmed length stays 0 because no cell holds a character.
    EXPECT_EQ(blank->getTrimmedLength(), 0);
}

// The row is a, b, a wide character, its spacer, c and three Null cells, so its trimmed length is
// 5. The fourth argument decides whether the spacer is left out or read as U+0000.
TEST(BufferLineTests, TranslatesToString) {
    auto line = lineOf(U"ab", 8);
    line->setCell(2, cell(0x4E00, 2));
    line->setCell(3, cell(0, 0));
    line->setCell(4, cell('c'));
    EXPECT_EQ(line->translateToString(true, 0, -1, true), U"ab\u4E00c");
    // The U+0000 is added as a single character, because a string literal would end at it.
    EXPECT_EQ(line->translateToString(true, 0, -1, false), std::u32string(U"ab\u4E00") + U'\0' + U"c");
    EXPECT_EQ(line->translateToString(false, 5, -1).size(), 3u);
    // Column 6 lies past the trimmed length of 5, so nothing is left to read.
    EXPECT_EQ(line->translateToString(true, 6, -1), U"");
    EXPECT_EQ(line->translateToString(true, 1, 3), U"b\u4E00");
    auto provider = [](const CharData& c) { return c.code == 0 ? std::u32string(U"_") : std::u32string(U"#"); };
    // The provider is asked for the spacer too, which is the first "_"; the second is the Null
    // cell in column 5.
    EXPECT_EQ(line->translateToString(false, 0, 6, false, provider), U"###_#_");

    CharData bad = cell(0xD800);
    // A lone surrogate is no valid character and reads as a space.
    line->setCell(0, bad);
    EXPECT_EQ(line->translateToString(true, 0, 1), U" ");
}

TEST(BufferLineTests, InsertAndDeleteCellsStayInsideTheMargin) {
    auto line = lineOf(U"abcdefghijkl", 12);
    line->setSemanticMark(SemanticPromptKind::initial, 5, 1);
    line->setSemanticMark(SemanticPromptKind::right, 9, 1);
    // The margin 9 is the last column that moves: "defghij" becomes "__defgh", i and j are lost,
    // and k and l stay. The mark at 5 moves to 7; the one at 9 would go to 11 and is held at the
    // margin.
    line->insertCells(3, 2, 9, cell('_'));
    EXPECT_EQ(text(*line), "abc__defghkl");
    EXPECT_EQ(markColumns(*line), (std::vector<int64_t>{7, 9}));

    auto del = lineOf(U"abcdefghijkl", 12);
    del->setSemanticMark(SemanticPromptKind::initial, 4, 1);
    // Columns 3 and 4 go, the rest up to column 9 moves left and two fill cells enter at the
    // margin. The mark at 4 sat on a deleted cell and is held at the cut, column 3.
    del->deleteCells(3, 2, 9, cell('_'));
    EXPECT_EQ(text(*del), "abcfghij__kl");
    EXPECT_EQ(markColumns(*del), (std::vector<int64_t>{3}));

    auto wide = lineOf(U"abcdefghijkl", 12);
    // From column 7 to the margin at 9 there is room for three cells, so a count of 5 acts as 3.
    // The delete of 50 below is limited in the same way to columns 1 to 9.
    wide->insertCells(7, 5, 9, cell('_'));
    EXPECT_EQ(text(*wide), "abcdefg___kl");
    wide->deleteCells(1, 50, 9, cell('-'));
    EXPECT_EQ(text(*wide), "a---------kl");

    const uint64_t g = wide->generation();
    wide->insertCells(0, 1, 40, cell('+'));  // margin past the line is held to its end
    EXPECT_EQ(text(*wide), "+a---------k");
    EXPECT_GT(wide->generation(), g);
}

TEST(BufferLineTests, ResizeClearAndFill) {
    auto line = lineOf(U"abcdefghij", 10);
    line->setSemanticMark(SemanticPromptKind::initial, 9, 1);
    const uint64_t g = line->generation();
    line->resize(10, cell('?'));
    EXPECT_EQ(line->generation(), g) << "same width changes nothing";
    // The mark at column 9 falls outside the new width and is moved to the last column, 4, instead
    // of being dropped.
    line->resize(5, cell('?'));
    EXPECT_EQ(text(*line), "abcde");
    EXPECT_EQ(markColumns(*line), (std::vector<int64_t>{4}));
    line->resize(7, cell('?'));
    EXPECT_EQ(text(*line), "abcde??");
    EXPECT_EQ(line->capacity(), 7);
    // With no columns left a mark has nowhere to go, so here the marks are removed.
    line->resize(0, cell('?'));
    EXPECT_EQ(line->count(), 0);
    EXPECT_TRUE(line->semanticMarks().empty());

    auto reused = lineOf(U"abc", 3);
    reused->setIsWrapped(true);
    reused->setSemanticMark(SemanticPromptKind::initial, 1, 2);
    reused->attach(nullptr);
    Attribute red;
    red.bg = Attribute::Color::ansi256(1);
    // Clearing resets the cells to Null in the given attribute but leaves the wrap flag and the
    // marks alone. It also counts a recycle, by which a holder of the line can tell that its row
    // was reused.
    reused->clear(red);
    EXPECT_EQ(reused->translateToString(), std::u32string(3, U'\0'));
    EXPECT_EQ(reused->operator[](1).attribute, red);
    EXPECT_TRUE(reused->isWrapped());
    EXPECT_EQ(reused->semanticMarks().size(), 1u);
    EXPECT_FALSE(reused->images());
    EXPECT_EQ(reused->recycleGeneration(), 1u);

    // Runs past the end are cut at the line's width, and a range whose end lies before its start
    // changes nothing.
    reused->fill(cell('f'), 1, 5);
    EXPECT_EQ(text(*reused), ".ff");
    reused->replaceCells(0, 99, cell('r'));
    EXPECT_EQ(text(*reused), "rrr");
    reused->replaceCells(2, 1, cell('q'));
    EXPECT_EQ(text(*reused), "rrr");
}

TEST(BufferLineTests, MarksKeepOnePerKindAndClamp) {
    BufferLine line(10);
    line.setSemanticMark(SemanticPromptKind::initial, 6, 1);
    line.setSemanticMark(SemanticPromptKind::right, 2, 1);
    // The second initial mark replaces the first, since a line keeps one per kind. Marks are
    // ordered by column, so the right mark at 2 comes before the initial one at 8 although it was
    // set later than the first.
    line.setSemanticMark(SemanticPromptKind::initial, 8, 2);
    ASSERT_EQ(line.semanticMarks().size(), 2u);
    EXPECT_EQ(line.semanticMarks()[0].kind, SemanticPromptKind::right);
    EXPECT_EQ(line.semanticMarks()[1], (SemanticMark{SemanticPromptKind::initial, 8, 2}));

    line.marksShift(0, 0, 9);
    // The argument is a width, so the last allowed column is 4: the mark at 8 moves there and the
    // one at 2 stays.
    line.marksClampTo(5);
    EXPECT_EQ(markColumns(line), (std::vector<int64_t>{2, 4}));
    line.setSemanticHardContinuationGroup(4);
    line.destroySemanticState();
    EXPECT_TRUE(line.semanticMarks().empty());
    EXPECT_EQ(line.semanticHardContinuationGroup(), std::nullopt);

    BufferLine none(4);
    const uint64_t g = none.generation();
    none.marksClampTo(2);
    EXPECT_EQ(none.generation(), g) << "no marks, no change";
}

TEST(BufferLineTests, CopyingARunMovesCellsAndMarks) {
    auto line = lineOf(U"abcdefgh", 8);
    // Arguments are source column, destination column and length. "abcde" moves onto columns 2 to
    // 6 of its own line; copying forward cell by cell would read cells already overwritten and
    // repeat "ab".
    line->copyFrom(*line, 0, 2, 5);
    EXPECT_EQ(text(*line), "ababcdeh") << "an overlapping move stays intact";
    line->copyFrom(*line, 3, 0, 5);
    EXPECT_EQ(text(*line), "bcdehdeh");

    auto src = lineOf(U"0123456789", 10);
    src->setSemanticMark(SemanticPromptKind::initial, 1, 3);
    src->setSemanticMark(SemanticPromptKind::right, 8, 3);
    src->setSemanticHardContinuationGroup(3);
    auto dst = lineOf(U"", 10);
    dst->setSemanticMark(SemanticPromptKind::continuation, 4, 2);
    // Marks are moved, not copied: the one at source column 1 lands at 1 + 3 = 4 and leaves the
    // source, while the one at 8 lies outside the run and stays.
    dst->copyFrom(*src, 0, 3, 4);
    EXPECT_EQ(text(*dst), "...0123...");
    // The moved mark lands at its new column; the mark under the run goes.
    ASSERT_EQ(dst->semanticMarks().size(), 1u);
    EXPECT_EQ(dst->semanticMarks()[0], (SemanticMark{SemanticPromptKind::initial, 4, 3}));
    EXPECT_EQ(markColumns(*src), (std::vector<int64_t>{8}));
    EXPECT_EQ(dst->semanticHardContinuationGroup(), std::nullopt) << "not a whole-line copy";

    auto whole = lineOf(U"", 10);
    // A copy of the full width also carries the hard continuation group over, and the source loses
    // it.
    whole->copyFrom(*src, 0, 0, 10);
    EXPECT_EQ(whole->semanticHardContinuationGroup(), 3u);
    EXPECT_EQ(src->semanticHardContinuationGroup(), std::nullopt);

    // Hostile lengths never reach past either line.
    auto small = lineOf(U"xy", 2);
    // The destination has one cell left from column 1, so a length of 50 copies just the "5".
    small->copyFrom(*src, 5, 1, 50);
    EXPECT_EQ(text(*small), "x5");
}

TEST(BufferLineTests, PromptOriginMarkReplacesAnExistingMarkOfItsKind) {
    Buffer buffer(10, 3, 8, std::nullopt, {});
    buffer.fillViewportRows();
    auto& lines = buffer.lines();
    auto& src = *lines[0];
    auto& dst = *lines[1];
    src.setSemanticMark(SemanticPromptKind::initial, 2, 5);
    dst.setSemanticMark(SemanticPromptKind::initial, 7, 4);
    // The origin is found through two fields of the buffer, the start line and the active group;
    // the mark's group 5 has to match the latter.
    buffer.semanticPromptStartLine = lines[0];
    buffer.activeSemanticGroupID = 5;
    ASSERT_TRUE(buffer.rawSemanticOrigin());
    EXPECT_EQ(buffer.rawSemanticOrigin()->line, &src);

    // The destination's mark at 7 lies outside the copied columns 0 to 4, yet it gives way: one
    // mark per kind may remain, and the prompt's origin must not be lost. The buffer's start line
    // follows the mark.
    dst.copyFrom(src, 0, 0, 5);
    ASSERT_EQ(dst.semanticMarks().size(), 1u);
    EXPECT_EQ(dst.semanticMarks()[0], (SemanticMark{SemanticPromptKind::initial, 2, 5}));
    EXPECT_EQ(buffer.semanticPromptStartLine.get(), &dst) << "the prompt now starts on the destination";

    // A mark that is not the origin does not displace one already there.
    auto& other = *lines[2];
    other.setSemanticMark(SemanticPromptKind::right, 9, 1);
    auto& third = *lines[0];
    third.setSemanticMark(SemanticPromptKind::right, 1, 2);
    // The moving mark would land at column 1, but a mark of the same kind already stands at 9,
    // outside the run. As it is not the origin, the one already there stays and the moved one is
    // dropped.
    other.copyFrom(third, 0, 0, 3);
    ASSERT_EQ(other.semanticMarks().size(), 1u);
    EXPECT_EQ(other.semanticMarks()[0], (SemanticMark{SemanticPromptKind::right, 9, 1}));
    EXPECT_EQ(buffer.semanticPromptStartLine.get(), &dst);
}

TEST(BufferLineTests, ScrollBackKeepsEveryLineThroughStorageReuse) {
    // Lines of mixed lengths (empty, short, full, wrapped) go round a full
    // ring several times: the storage the oldest lines give back serves the
    // lines leaving the screen, and no line may end up with another's cells.
    TessalyTesting::RecordingDelegate host;
    constexpr int64_t cols = 20, rows = 3, history = 7;
    Terminal t(&host, TessalyTesting::sized(cols, rows, history));
    std::vector<std::string> rowsPrinted;
    for (int i = 0; i < 60; ++i) {
        const int length = (i * 7) % 23;  // 0...22: the longest wrap
        std::string text;
        for (int k = 0; k < length; ++k) text += static_cast<char>('a' + (i + k) % 26);
        t.feed("\x1b[3" + std::to_string(i % 8) + "m" + text + "\x1b[m\r\n");
        // An empty text still prints one row, hence the test for at == 0. A text of 22 characters
        // gives two rows, of 20 and 2; one of exactly 20 gives a single row.
        for (size_t at = 0; at == 0 || at < text.size(); at += cols) rowsPrinted.push_back(text.substr(at, cols));
    }
    Buffer& b = t.buffer();
    // The base equals the history size once the ring is full, so from then on each new row pushes
    // out an old one.
    ASSERT_EQ(b.yBase(), history);
    // The last row is the cursor's empty line; the rows above are the last printed.
    const int64_t kept = history + rows - 1;
    for (int64_t row = 0; row < kept; ++row) {
        // With 7 history rows and 3 on screen, kept is 9: row 0 is the ninth printed row from the
        // end and row 8 the last one.
        const std::string expected = rowsPrinted[rowsPrinted.size() - static_cast<size_t>(kept) + static_cast<size_t>(row)];
        std::string text;
        for (char32_t c : b.lines()[row]->translateToString(true)) text += static_cast<char>(c);
        EXPECT_EQ(text, expected) << row;
        if (!expected.empty()) {
            // The text was printed with a foreground colour set, so a default attribute here would
            // mean that the cells came from somewhere else.
            EXPECT_NE((*b.lines()[row])[0].attribute, Attribute::defaultAttribute()) << row;
        }
        // The last column is Null exactly when the text did not fill the row; leftover cells from
        // a longer line would show up here.
        EXPECT_EQ((*b.lines()[row])[cols - 1].code == 0, expected.size() < static_cast<size_t>(cols)) << row;
    }
    t.setDelegate(nullptr);
}

TEST(BufferLineTests, ScrollBackLinesStoreOnlyTheCellsTheyUse) {
    TessalyTesting::RecordingDelegate host;
    Terminal t(&host, TessalyTesting::sized(200, 4, 50));
    for (int i = 0; i < 20; ++i) t.feed("\x1b[44m" + std::string(40, static_cast<char>('a' + i % 26)) + "\x1b[m\r\n");
    Buffer& b = t.buffer();
    ASSERT_GT(b.yBase(), 10);
    for (int64_t row = 0; row < b.yBase(); ++row) {
        const BufferLine& line = *b.lines()[row];
        // Of 200 columns, 40 are stored. The blanks behind them are made up on reading, while
        // count still gives the full width.
        EXPECT_EQ(line.storedCount(), 40) << row;
        EXPECT_LE(line.capacity(), 48) << row;
        EXPECT_EQ(line.count(), 200);
        EXPECT_EQ(line[39].attribute.bg, Attribute::Color::ansi256(4));
        EXPECT_EQ(line[150].code, 0) << "the blanks come back on read";
        EXPECT_EQ(line[150].attribute, Attribute::defaultAttribute());
        EXPECT_EQ(line.getTrimmedLength(), 40);
    }
    // Rows taken back from the scroll-back are written like any other.
    t.resize(200, 30);
    // Column 100 of the sequence is index 99, far beyond the 40 stored cells, so the write has to
    // extend the storage and fill the gap with blanks.
    t.feed("\x1b[1;100HZ");
    EXPECT_EQ((*t.getLine(0))[99].code, 'Z');
    EXPECT_EQ((*t.getLine(0))[98].code, 0);
    // Reflow reads them whole and stores them short again.
    t.resize(20, 4);
    t.resize(200, 4);
    for (int64_t row = 0; row + 4 < b.lines().count() && row < b.yBase(); ++row)
        EXPECT_LE(b.lines()[row]->storedCount(), 100) << row;
    t.setDelegate(nullptr);
}

TEST(BufferLineTests, ShortErasesAndErasesToTheEndMatchTheGeneralReplace) {
    // Lines with a wide character at 2-3, stored in full or only up to 6
    // (the rest an unstored blank tail); blanks that equal the tail and
    // blanks in a colour that does not.
    auto make = [](int64_t stored) {
        auto line = lineOf(U"ab..cdefgh", 10);
        line->setCell(2, cell(U'W', 2));
        line->setCell(3, cell(0, 0));
        // Replacing the end with default blanks is what shortens the storage, so the line shows
        // the same width but stores six cells.
        if (stored < 10) line->replaceCells(stored, 10, CharData{});
        return line;
    };
    // Puts codes, widths, backgrounds, stored length and generation into one string, so a single
    // comparison also catches a shortcut that gets the cells right but the storage or the change
    // count wrong.
    auto state = [](const BufferLine& line) {
        std::string out;
        for (const CharData& c : line.getData())
            out += std::to_string(c.code) + "/" + std::to_string(c.width) + "/" +
                   std::to_string(c.attribute.bg.code()) + " ";
        return out + "stored " + std::to_string(line.storedCount()) + " gen " + std::to_string(line.generation());
    };
    CharData coloured;
    coloured.attribute.bg = Attribute::Color::ansi256(4);
    CharData wide = coloured;
    wide.width = 2;
    // The ranges include ones that cut the wide character in either half, such as 1 to 3 and 3 to
    // 5, ones that end at or cross the stored length 6, an empty one, and ones reaching outside
    // the line on both sides.
    const std::pair<int64_t, int64_t> ranges[] = {{0, 1}, {1, 3}, {3, 5}, {4, 8}, {4, 9}, {6, 10}, {6, 12},
                                                  {-1, 2}, {5, 5}, {7, 9}, {5, 8}, {9, 10}};
    for (int64_t stored : {10, 6}) {
        for (const CharData& fill : {CharData{}, coloured}) {
            for (const auto& [start, end] : ranges) {
                auto expected = make(stored), actual = make(stored);
                // replaceCells serves as the reference: the erase must leave the same state on an
                // identical line.
                expected->replaceCells(start, end, fill);
                actual->eraseCells(start, end, fill);
                EXPECT_EQ(state(*actual), state(*expected)) << stored << " " << start << ".." << end;
            }
        }
        for (const CharData& fill : {CharData{}, coloured, wide}) {
            // Starting points lie before the line, on the spacer at 3, on both sides of the stored
            // length, at the end and past it.
            for (int64_t start : {-1, 0, 3, 5, 8, 10, 12}) {
                auto expected = make(stored), actual = make(stored);
                expected->replaceCells(start, 10, fill);
                actual->eraseToEnd(start, fill);
                EXPECT_EQ(state(*actual), state(*expected)) << stored << " from " << start;
                // state prints the background of each cell and no other part of its attribute, so
                // the attribute of the tail cell is compared whole.
                EXPECT_EQ(actual->tailCell().attribute, expected->tailCell().attribute) << stored << " from " << start;
            }
        }
    }
}
