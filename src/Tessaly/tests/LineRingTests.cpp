/*
 * Exercises a ring of terminal lines whose logical order stays fixed while its slots wrap around.
 * Most tests go through a fixture that labels each line with one letter, so a whole state reads as
 * a string such as BCD, and that logs the ring's callbacks as text. A test fills the ring by
 * pushes, usually clears the log, performs one operation and compares contents, count or events.
 * The last test uses the ring directly with numbered lines, because its lines outnumber the
 * letters.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Tessaly/screen/CircularBufferLineList.h"

using namespace Tessaly;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

struct Image : TerminalImage {
    int64_t pixelWidth() const override { return 1; }
    int64_t pixelHeight() const override { return 1; }
    int64_t col() const override { return 0; }
    void setCol(int64_t) override {}
};

// Lines named by a letter in their first cell; the ring's callbacks are recorded.
struct Ring {
    CircularBufferLineList ring;
    std::vector<std::string> events;
    int made = 0;

    // The callbacks capture this, so a Ring must stay where it was constructed: in a copy they
    // would still record into the original object.
    explicit Ring(int64_t capacity) : ring(capacity) {
        ring.makeEmpty = [this](int64_t slot) {
            made++;
            events.push_back("make " + std::to_string(slot));
            return std::make_shared<BufferLine>(2);
        };
        ring.onLineAttached = [this](BufferLine& l) { events.push_back(std::string("attach ") + name(l)); };
        ring.onLinePushed = [this](bool images) { events.push_back(images ? "pushed images" : "pushed"); };
        ring.onLineRecycled = [this](bool images) { events.push_back(images ? "recycled images" : "recycled"); };
    }

    // A cell code of 0 shows as a dot, which makes a blank line visible in contents().
    static char name(const BufferLine& l) { return l[0].code ? static_cast<char>(l[0].code) : '.'; }

    static std::shared_ptr<BufferLine> line(char c) {
        auto l = std::make_shared<BufferLine>(2);
        CharData d;
        d.code = c;
        l->setCell(0, d);
        return l;
    }

    // Reads through the index operator, which makes a line for an empty slot, so a call on a ring
    // with unfilled slots raises made and adds "make" events.
    std::string contents() {
        std::string s;
        for (int64_t i = 0; i < ring.count(); i++) s += name(*ring[i]);
        return s;
    }
};

}  // namespace

TEST(LineRingTests, PushIntoAFullRingDropsTheOldest) {
    Ring r(3);
    for (char c : std::string("ABC")) r.ring.push(Ring::line(c));
    EXPECT_TRUE(r.ring.isFull());
    r.events.clear();
    r.ring.push(Ring::line('D'));
    EXPECT_EQ(r.contents(), "BCD");
    EXPECT_EQ(r.ring.count(), 3);
    // Dropping A raises no event of its own, and the attach comes before the push notice.
    EXPECT_EQ(r.events, (std::vector<std::string>{"attach D", "pushed"}));
    // With these, seven lines have gone through three slots.
    for (char c : std::string("EFG")) r.ring.push(Ring::line(c));
    EXPECT_EQ(r.contents(), "EFG") << "wraps around the slots more than once";
}

TEST(LineRingTests, RecycleReusesTheOldestLineBlank) {
    Ring r(3);
    // This line carries everything a reused line could leak into its next use: a wrap flag, a
    // semantic mark and an image.
    auto a = Ring::line('A');
    a->setIsWrapped(true);
    a->setSemanticMark(SemanticPromptKind::initial, 1, 1);
    a->attach(std::make_shared<Image>());
    r.ring.push(a);
    r.ring.push(Ring::line('B'));
    r.ring.push(Ring::line('C'));
    const uint64_t recycled = a->recycleGeneration();
    r.events.clear();

    Attribute bg;
    bg.bg = Attribute::Color::ansi256(4);
    r.ring.recycle(bg);
    EXPECT_EQ(r.contents(), "BC.");
    EXPECT_EQ(r.ring[2], a) << "the same line object, reused";
    EXPECT_FALSE(a->isWrapped());
    EXPECT_TRUE(a->semanticMarks().empty());
    EXPECT_FALSE(a->images());
    EXPECT_EQ((*a)[0].attribute, bg);
    EXPECT_EQ(a->recycleGeneration(), recycled + 1);
    // The line holds no images by now, so the flag tells what it held before it was cleared. Reuse
    // also raises neither a make nor an attach event.
    EXPECT_EQ(r.events, (std::vector<std::string>{"recycled images"}));
}

TEST(LineRingTests, EmptySlotsAreMadeOnFirstRead) {
    Ring r(4);
    // Raising the count puts no lines in the slots; index 1 gets its line at the first read below,
    // and index 0 stays null.
    r.ring.setCount(2);
    auto first = r.ring[1];
    auto again = r.ring[1];
    EXPECT_EQ(r.made, 1);
    EXPECT_EQ(first, again);
    EXPECT_EQ(r.ring.peek(0), nullptr) << "peeking makes nothing";
    EXPECT_EQ(r.events, (std::vector<std::string>{"make 1"}));
}

TEST(LineRingTests, ShiftElementsValidatesAndMovesBlocks) {
    // Each row is start, count, offset and the expected message. The last one shows that a block
    // may not land on index 0: 2 + -2 = 0 is refused.
    const std::vector<std::tuple<int64_t, int64_t, int64_t, std::string>> refused = {
        {0, -1, 1, "start=0 count=-1 offset=1: count < 0"},
        {-1, 1, 1, "start=-1 count=1 offset=1: start < 0"},
        {3, 1, 1, "start=3 count=1 offset=1: start >= self.count"},
        {2, 1, -2, "start=2 count=1 offset=-2: start+offset <= 0"},
    };
    for (const auto& [start, count, offset, message] : refused) {
        Ring r(3);
        for (char c : std::string("ABC")) r.ring.push(Ring::line(c));
        CaptureStdout();
        const auto shifted = r.ring.shiftElements(start, count, offset);
        ASSERT_FALSE(shifted);
        EXPECT_EQ(shifted.error(), message);
        EXPECT_EQ(GetCapturedStdout(), "") << "nothing goes to standard output";
        EXPECT_EQ(r.contents(), "ABC");
    }

    Ring up(5);
    for (char c : std::string("ABCDE")) up.ring.push(Ring::line(c));
    // C, D and E move from indexes 2-4 to 1-3. The count stays 5, so index 4 keeps E and it
    // appears twice.
    EXPECT_TRUE(up.ring.shiftElements(2, 3, -1));
    EXPECT_EQ(up.contents(), "ACDEE") << "the old last slot still points at its line";

    Ring down(3);
    for (char c : std::string("ABC")) down.ring.push(Ring::line(c));
    // C is copied to index 3, one past the capacity. The ring would hold A, B, C, C, so the start
    // moves on by one slot and A falls out.
    EXPECT_TRUE(down.ring.shiftElements(2, 1, 1));
    EXPECT_EQ(down.ring.count(), 3);
    EXPECT_EQ(down.ring.getStartIndex(), 1);
    EXPECT_EQ(down.contents(), "BCC");

    Ring grow(5);
    for (char c : std::string("ABC")) grow.ring.push(Ring::line(c));
    EXPECT_TRUE(grow.ring.shiftElements(1, 2, 1));
    EXPECT_EQ(grow.contents(), "ABBC") << "a move past the end grows the ring";
}

TEST(LineRingTests, SpliceReportsEveryIndexItWrites) {
    Ring r(5);
    for (char c : std::string("ABCDE")) r.ring.push(Ring::line(c));
    std::vector<int64_t> changed;
    auto record = [&](int64_t i) { changed.push_back(i); };
    r.ring.splice(2, 0, {}, record);
    // Even a splice that removes and inserts nothing reports the tail, from the last index down to
    // the start.
    EXPECT_EQ(changed, (std::vector<int64_t>{4, 3, 2}));
    EXPECT_EQ(r.contents(), "ABCDE");

    changed.clear();
    r.ring.splice(1, 2, {}, record);
    EXPECT_EQ(r.contents(), "ADE");
    // The first 1, 2 come from D and E moving down over B and C; the following 2, 1 is the
    // downward pass over the tail of the shortened ring.
    EXPECT_EQ(changed, (std::vector<int64_t>{1, 2, 2, 1}));

    r.events.clear();
    // A, x, y, z, D, E would be six lines in five slots, so A is dropped. The lines are attached
    // but no push or recycle is reported, and the change callback may be null.
    r.ring.splice(1, 0, {Ring::line('x'), Ring::line('y'), Ring::line('z')}, nullptr);
    EXPECT_EQ(r.ring.count(), 5);
    EXPECT_EQ(r.contents(), "xyzDE") << "inserting past capacity drops the oldest";
    EXPECT_EQ(r.events, (std::vector<std::string>{"attach x", "attach y", "attach z"}));
}

TEST(LineRingTests, InsertOfOneLineActsAsItsSplice) {
    // Rings part full, full, and full with the start wrapped, at every index.
    for (const std::string& pushed : {std::string("AB"), std::string("ABCD"), std::string("ABCDEFG")}) {
        // The index runs up to the count itself, so appending is covered: 0 to 2 for AB, 0 to 4
        // for the two full rings.
        for (int64_t at = 0; at <= std::min<int64_t>(static_cast<int64_t>(pushed.size()), 4); at++) {
            Ring spliced(4), inserted(4);
            for (char c : pushed) {
                spliced.ring.push(Ring::line(c));
                inserted.ring.push(Ring::line(c));
            }
            if (at > spliced.ring.count()) continue;
            spliced.ring.splice(at, 0, {Ring::line('x')}, nullptr);
            inserted.events.clear();
            inserted.ring.insert(at, Ring::line('x'));
            const std::string where = pushed + " at " + std::to_string(at);
            EXPECT_EQ(inserted.contents(), spliced.contents()) << where;
            EXPECT_EQ(inserted.ring.count(), spliced.ring.count()) << where;
            EXPECT_EQ(inserted.ring.droppedFromStart(), spliced.ring.droppedFromStart()) << where;
            EXPECT_EQ(inserted.events, (std::vector<std::string>{"attach x"})) << where;
        }
    }
}

TEST(LineRingTests, CapacityChangesKeepLogicalOrder) {
    Ring r(3);
    for (char c : std::string("ABC")) r.ring.push(Ring::line(c));
    r.ring.recycle(Attribute());  // B, C, blank A with start at slot 1
    // Recycling blanked the line, so it gets its letter back to be told apart from an empty one.
    r.ring[2]->setCell(0, [] {
        CharData d;
        d.code = 'A';
        return d;
    }());
    ASSERT_EQ(r.ring.getStartIndex(), 1);
    // The array is in slot order, unlike the index operator. Growing lays the lines out again from
    // slot 0 as B, C, A, followed by null slots.
    r.ring.setMaxLength(5);
    EXPECT_EQ(r.ring.getStartIndex(), 0);
    ASSERT_EQ(r.ring.getArray().size(), 5u);
    EXPECT_EQ(Ring::name(*r.ring.getArray()[0]), 'B');
    EXPECT_EQ(Ring::name(*r.ring.getArray()[2]), 'A');
    EXPECT_EQ(r.ring.getArray()[3], nullptr);
    EXPECT_EQ(r.contents(), "BCA");

    r.ring.trimStart(2);
    EXPECT_EQ(r.contents(), "A");
    EXPECT_EQ(r.ring.pop()->operator[](0).code, 'A');
    EXPECT_TRUE(r.ring.isEmpty());
}

TEST(LineRingTests, LargeCapacityGrowsItsSlotsAsLinesArrive) {
    CircularBufferLineList huge(2147483647);
    EXPECT_LE(huge.getArray().size(), size_t(CircularBufferLineList::initialSlots));

    // Growth must keep logical order also after the start has moved.
    CircularBufferLineList ring(5000);
    auto numbered = [](int64_t n) {
        auto l = std::make_shared<BufferLine>(1);
        CharData d;
        // The code is offset by one because 0 is the code of a blank cell.
        d.code = static_cast<int32_t>(n + 1);
        l->setCell(0, d);
        return l;
    };
    for (int64_t i = 0; i < 1000; i++) ring.push(numbered(i));
    // Moves the start off slot 0 before the storage has to grow further.
    ring.trimStart(10);
    for (int64_t i = 1000; i < 6000; i++) ring.push(numbered(i));
    EXPECT_EQ(ring.count(), 5000);
    EXPECT_EQ(static_cast<int64_t>(ring.getArray().size()), 5000);
    // 6000 lines went in; the trim removed 10 and the 5000-line capacity pushed out another 990,
    // so the oldest one left is number 1000, with code 1001.
    for (int64_t i = 0; i < 5000; i++) ASSERT_EQ((*ring[i])[0].code, 1000 + i + 1) << i;
}
