/*
 * Checks how a buffer groups prompt marks, places them in lines and finds the row where the active
 * group starts. A test first begins a group on a row, which sets the active id and the start line;
 * marks set afterwards belong to that group. The start is held as a line, not as a row number, so
 * its row has to be looked up again once the ring recycles lines. Row kinds and click origins are
 * then derived from marks, wrap flags and continuation groups together.
 */
#include <gtest/gtest.h>

#include <limits>

#include "TestScreen.h"

using namespace Tessaly;
using namespace TessalyTesting;

TEST(PromptMarkTests, GroupsAreNumberedFromOneAndNeverZero) {
    TestScreen s(10, 3);
    Buffer& b = s.buffer;
    b.beginSemanticPromptGroup(5);
    EXPECT_EQ(b.activeSemanticGroupID, 0u) << "a row outside the ring starts nothing";
    b.beginSemanticPromptGroup(1);
    EXPECT_EQ(b.activeSemanticGroupID, 1u);
    EXPECT_EQ(b.semanticPromptStartLine, b.lines()[1]);
    // Adding one to the largest value wraps to 0, the id that stands for no group, so numbering
    // has to go on at 1.
    b.semanticGroupCounter = std::numeric_limits<uint64_t>::max();
    b.beginSemanticPromptGroup(0);
    EXPECT_EQ(b.activeSemanticGroupID, 1u);
}

TEST(PromptMarkTests, MarksAreClampedIntoTheLine) {
    TestScreen s(10, 3);
    Buffer& b = s.buffer;
    b.beginSemanticPromptGroup(0);
    // Ten columns give 9 as the last valid one, so 42 becomes 9 and -3 becomes 0. The marks come
    // back ordered by column, not in the order they were set.
    b.setSemanticMark(SemanticPromptKind::initial, 0, 42);
    b.setSemanticMark(SemanticPromptKind::right, 0, -3);
    EXPECT_EQ(b.semanticPromptMarks(0), (std::vector<SemanticPromptAnchor>{{{0, 0}, SemanticPromptKind::right},
                                                                          {{9, 0}, SemanticPromptKind::initial}}));
    b.lines().set(1, std::make_shared<BufferLine>(0));
    b.setSemanticMark(SemanticPromptKind::initial, 1, 0);
    EXPECT_TRUE(b.lines()[1]->semanticMarks().empty()) << "a line without cells gets no mark";
    EXPECT_TRUE(b.semanticPromptMarks(7).empty());
}

TEST(PromptMarkTests, TheStartRowFollowsItsLineAndRebindsWhenItIsRecycled) {
    TestScreen s(10, 3, 2);  // a ring of five lines
    Buffer& b = s.buffer;
    b.setY(2);
    b.beginSemanticPromptGroup(2);
    b.setSemanticMark(SemanticPromptKind::initial, 2, 0);
    EXPECT_EQ(b.semanticPromptStartRow(), 2);
    s.scrollUp(false);
    // Row 3 exists only because the scroll above appended a line. This mark is what the group can
    // fall back on once its first line is gone.
    b.setSemanticMark(SemanticPromptKind::secondary, 3, 4);  // the same group on the row below
    s.scrollUp(false);
    EXPECT_EQ(b.semanticPromptStartRow(), 2);

    s.scrollUp(false);  // the ring is full: the oldest line is recycled
    EXPECT_EQ(b.semanticPromptStartRow(), 1) << "the line is found again one row up";
    const int64_t scans = b.semanticPromptRowScanCount;
    EXPECT_EQ(b.semanticPromptStartRow(), 1);
    EXPECT_EQ(b.semanticPromptRowScanCount, scans) << "a fresh cache answers without a search";

    s.scrollUp(false);
    // The secondary line began at row 3 and has moved up once with each of the three recycles, so
    // it is now row 0, while the start line has left the ring.
    s.scrollUp(false);  // the start line itself is recycled
    EXPECT_EQ(b.semanticPromptStartRow(), 0) << "rebound to the row that still opens the group";
    EXPECT_EQ(b.semanticPromptStartLine, b.lines()[0]);

    // The last line that carried a mark of the group is recycled as well, so the search finds
    // nothing and the stored line is cleared.
    s.scrollUp(false);
    EXPECT_EQ(b.semanticPromptStartRow(), std::nullopt);
    EXPECT_EQ(b.semanticPromptStartLine, nullptr);
}

TEST(PromptMarkTests, RowKindsAndClickOrigins) {
    TestScreen s(10, 6);
    Buffer& b = s.buffer;
    b.beginSemanticPromptGroup(0);
    b.setSemanticMark(SemanticPromptKind::initial, 0, 2);
    b.lines()[1]->setIsWrapped(true);
    b.lines()[2]->setSemanticHardContinuationGroup(b.activeSemanticGroupID);
    b.setSemanticMark(SemanticPromptKind::secondary, 3, 4);

    EXPECT_EQ(b.semanticRowKind(0), SemanticPromptKind::initial);
    EXPECT_EQ(b.semanticRowKind(1), SemanticPromptKind::continuation) << "soft-wrapped under the prompt";
    EXPECT_EQ(b.semanticRowKind(2), SemanticPromptKind::continuation) << "hard continuation of the group";
    EXPECT_EQ(b.semanticRowKind(3), SemanticPromptKind::continuation);
    EXPECT_EQ(b.semanticRowKind(4), std::nullopt) << "no wrap, no group, no marks";
    EXPECT_EQ(b.semanticRowKind(9), std::nullopt);
    EXPECT_TRUE(b.rowContinuesActiveGroupHard(2));
    // Row 3 was given no continuation group by hand; its secondary mark is enough.
    EXPECT_TRUE(b.rowContinuesActiveGroupHard(3));
    EXPECT_FALSE(b.rowContinuesActiveGroupHard(4));

    EXPECT_EQ(b.activeSemanticPromptOrigin(), (Position{2, 0}));
    // Positions are column first, then row. Column 1 lies before the mark at column 4 of row 3, so
    // the prompt's own start is used; from column 4 onwards, and on later rows, the secondary mark
    // applies.
    EXPECT_EQ(b.semanticPromptRelativeOrigin({1, 3}), (Position{2, 0})) << "left of the secondary mark";
    EXPECT_EQ(b.semanticPromptRelativeOrigin({6, 3}), (Position{4, 3}));
    EXPECT_EQ(b.semanticPromptRelativeOrigin({0, 5}), (Position{4, 3}));

    // Being on the start line isn't enough: of these three states, only the one where the prompt
    // is still being shown lets the group be reused.
    for (auto state : {SemanticInputState::idle, SemanticInputState::submitted, SemanticInputState::prompt}) {
        b.semanticInput = state;
        EXPECT_EQ(b.canReuseSemanticGroup(0), state == SemanticInputState::prompt);
    }
    EXPECT_FALSE(b.canReuseSemanticGroup(3)) << "another line than the start line";
}
