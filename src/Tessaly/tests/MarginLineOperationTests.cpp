// Kitty placements and selections across line operations inside margins:
// what moves with its text, what is cleared, and what lies outside and stays.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "KittyHarness.h"
#include "TerminalHarness.h"
#include "Tessaly/screen/SelectionService.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

// Places images as the view does: one strip per covered line from the
// cursor's line down, and a record for a placement with both ids.
struct StripDelegate : RecordingDelegate {
    std::optional<std::pair<int, int>> cellSizeInPixels(Terminal&) override { return std::pair{10, 20}; }
    void createImageFromBitmap(Terminal& t, std::vector<uint8_t>&, int, int) override {
        const auto& context = t.kittyGraphics().kittyPlacementContext();
        if (!context) return;
        Buffer& b = t.buffer();
        const int64_t cols = context->widthRequest.cells.value_or(1);
        const int64_t rows = context->heightRequest.cells.value_or(1);
        const int64_t top = b.yBase() + b.y();
        for (int64_t r = 0; r < rows && top + r < b.lines().count(); ++r) {
            auto piece = std::make_shared<KittyTesting::Piece>();
            piece->column = b.x();
            piece->values = {true, context->imageId, context->imageNumber, context->placementId, context->zIndex,
                             b.x(), top, cols, rows, 0, 0};
            b.attachImage(piece, top + r);
        }
        if (!context->imageId || !context->placementId) return;
        const auto record =
            KittyTesting::placementRecord(*context, b.x(), top, cols, rows, t.isCurrentBufferAlternate());
        t.kittyGraphics().state().placementsByKey[{record.imageId, record.placementId}] = record;
    }
};

constexpr KittyPlacementKey kParent{1, 1};
constexpr KittyPlacementKey kChild{1, 3};  // relative to the parent, four columns right
constexpr KittyPlacementKey kBelow{2, 2};  // below the scroll region, transmitted with a=T

// A 10x6 screen whose row r is ten times the letter 'a' + r, with the
// parent placement at row 2 column 1, its child at row 2 column 5 (unless
// left out: without a relative placement no scroll walks the lines), another
// placement at row 5 column 1, a selection of "dddd" on row 3 (columns 3-6)
// and one of "ffff" on row 5 (columns 0-3).
struct Scene {
    StripDelegate host;
    Terminal t;
    std::unique_ptr<SelectionService> inRegion;
    std::unique_ptr<SelectionService> below;

    explicit Scene(bool fullHistory, bool withChild = true) : t(&host, sized(10, 6, fullHistory ? 4 : 500)) {
        if (fullHistory) {
            t.feed(std::string(12, '\n'));
            EXPECT_TRUE(t.buffer().lines().isFull());
        }
        for (int r = 0; r < 6; ++r) t.feed(fmt::format("\x1b[{};1H{}", r + 1, std::string(10, char('a' + r))));
        t.feed("\x1b_Ga=t,s=1,v=1,i=1,q=2;" + KittyTesting::pixel() + "\x1b\\");
        t.feed("\x1b[3;2H\x1b_Ga=p,i=1,p=1,C=1,q=2\x1b\\");
        if (withChild) t.feed("\x1b_Ga=p,i=1,p=3,P=1,Q=1,H=4,C=1,q=2\x1b\\");
        t.feed("\x1b[6;2H\x1b_Ga=T,s=1,v=1,i=2,p=2,C=1,q=2;" + KittyTesting::pixel() + "\x1b\\");
        const int64_t base = t.buffer().yBase();
        inRegion = std::make_unique<SelectionService>(t);
        inRegion->setSelection({3, base + 3}, {7, base + 3});
        below = std::make_unique<SelectionService>(t);
        below->setSelection({0, base + 5}, {4, base + 5});
        EXPECT_EQ(inRegion->getSelectedText(), "dddd");
        EXPECT_EQ(below->getSelectedText(), "ffff");
    }
    ~Scene() { t.setDelegate(nullptr); }

    // The screen row of the topmost line holding a strip of the placement.
    std::optional<int64_t> rowOf(KittyPlacementKey key) {
        Buffer& b = t.buffer();
        for (int64_t i = 0; i < b.lines().count(); ++i) {
            const BufferLine* line = b.lines().peek(i);
            if (!line || !line->images()) continue;
            for (const auto& image : *line->images())
                if (auto* p = dynamic_cast<KittyPlacementImage*>(image.get()); p && p->kitty().key() == key)
                    return i - b.yBase();
        }
        return std::nullopt;
    }
    const KittyPlacementRecord* record(KittyPlacementKey key) {
        const auto& records = t.kittyGraphics().state().placementsByKey;
        auto it = records.find(key);
        return it == records.end() ? nullptr : &it->second;
    }
    // d=p with 1-based cells, as a program sends it.
    void deleteAt(int64_t col, int64_t row) { t.feed(fmt::format("\x1b_Ga=d,d=p,x={},y={},q=2\x1b\\", col, row)); }
};

constexpr int kGone = -1;

struct Case {
    const char* name;
    const char* margins;
    const char* operation;
    int placed;            // screen row of the parent and its child afterwards, or kGone
    int selectionRow;      // screen row of the "dddd" selection afterwards, or kGone
    bool textKept = true;  // column operations move text under a selection they leave alone
};

const char* const kTopBottom = "\x1b[2;5r";
const char* const kFromTop = "\x1b[1;5r";
const char* const kBand = "\x1b[2;5r\x1b[?69h\x1b[3;8s";      // columns 2-7
const char* const kFullBand = "\x1b[2;5r\x1b[?69h\x1b[1;10s";  // margins on, spanning the width

const Case kCases[] = {
    {"IL at the region top", kTopBottom, "\x1b[2;1H\x1b[L", 3, 4},
    {"IL 2 pushes the selection out", kTopBottom, "\x1b[2;1H\x1b[2L", 4, kGone},
    {"IL on the placement's row", kTopBottom, "\x1b[3;1H\x1b[L", 3, 4},
    {"IL below the region", kTopBottom, "\x1b[6;1H\x1b[L", 2, 3},
    {"DL at the region top", kTopBottom, "\x1b[2;1H\x1b[M", 1, 2},
    {"DL on the placement's row", kTopBottom, "\x1b[3;1H\x1b[M", kGone, 2},
    {"SU", kTopBottom, "\x1b[S", 1, 2},
    {"SU 2 drops the placement's line", kTopBottom, "\x1b[2S", kGone, 1},
    {"SD", kTopBottom, "\x1b[T", 3, 4},
    {"RI at the region top", kTopBottom, "\x1b[2;1H\x1bM", 3, 4},
    {"LF at the bottom margin", kTopBottom, "\x1b[5;1H\n", 1, 2},
    {"LF at a bottom margin, region at the top", kFromTop, "\x1b[5;1H\n", 1, 2},
    {"DECDC", kTopBottom, "\x1b[3;1H\x1b[2'~", 2, 3, false},
    {"DECIC", kTopBottom, "\x1b[3;1H\x1b[2'}", 2, 3, false},
    // Left and right margins: lines stay in the ring and only the band moves.
    {"IL in the band", kBand, "\x1b[2;3H\x1b[L", 2, kGone},
    {"IL left of the band", kBand, "\x1b[2;1H\x1b[L", 2, 3},
    {"DL in the band", kBand, "\x1b[2;3H\x1b[M", 2, kGone},
    {"SU in the band", kBand, "\x1b[S", 2, kGone},
    {"SD in the band", kBand, "\x1b[T", 2, kGone},
    {"RI in the band clears the region's images", kBand, "\x1b[2;3H\x1bM", kGone, kGone},
    {"LF in the band clears the region's images", kBand, "\x1b[5;3H\n", kGone, kGone},
    // Margins that span the whole width restrict nothing.
    {"IL with full-width margins", kFullBand, "\x1b[2;1H\x1b[L", 3, 4},
    {"DL with full-width margins", kFullBand, "\x1b[2;1H\x1b[M", 1, 2},
    {"SU with full-width margins", kFullBand, "\x1b[S", 1, 2},
    {"SD with full-width margins", kFullBand, "\x1b[T", 3, 4},
};

class MarginLineOperations : public testing::TestWithParam<bool> {};

TEST_P(MarginLineOperations, PlacementsAndSelectionsFollowTheirText) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Scene s(GetParam());
        s.t.feed(c.margins);
        s.t.feed(c.operation);
        const int64_t base = s.t.buffer().yBase();

        // Strips and records sit where the text went; the other placement stays.
        const std::optional<int64_t> placed = c.placed == kGone ? std::nullopt : std::optional<int64_t>(c.placed);
        EXPECT_EQ(s.rowOf(kParent), placed);
        EXPECT_EQ(s.rowOf(kChild), placed);
        EXPECT_EQ(s.rowOf(kBelow), 5);
        ASSERT_TRUE(s.record(kBelow));
        EXPECT_EQ(s.record(kBelow)->row, base + 5);
        if (placed) {
            ASSERT_TRUE(s.record(kParent) && s.record(kChild));
            EXPECT_EQ(s.record(kParent)->row, base + *placed);
            EXPECT_EQ(s.record(kParent)->col, 1);
            EXPECT_EQ(s.record(kChild)->row, base + *placed);
            EXPECT_EQ(s.record(kChild)->col, 5);
        }

        // Selections move with their text or go; the one below the region stays.
        ASSERT_EQ(s.inRegion->active(), c.selectionRow != kGone);
        if (c.selectionRow != kGone) {
            EXPECT_EQ(s.inRegion->start().row, base + c.selectionRow);
            EXPECT_EQ(s.inRegion->end().row, base + c.selectionRow);
            if (c.textKept) {
                EXPECT_EQ(s.inRegion->getSelectedText(), "dddd");
            }
        }
        ASSERT_TRUE(s.below->active());
        EXPECT_EQ(s.below->start().row, base + 5);
        EXPECT_EQ(s.below->getSelectedText(), "ffff");

        // d=p finds each placement at its cell now, and nothing where it was.
        if (placed) {
            if (*placed != 2) {
                s.deleteAt(2, 3);
                s.deleteAt(6, 3);
                EXPECT_TRUE(s.record(kParent) && s.record(kChild)) << "deleted at the cell it left";
            }
            s.deleteAt(2, *placed + 1);
            EXPECT_FALSE(s.record(kParent));
            EXPECT_FALSE(s.rowOf(kParent));
            s.deleteAt(6, *placed + 1);
            EXPECT_FALSE(s.record(kChild));
            EXPECT_FALSE(s.rowOf(kChild));
        }
        s.deleteAt(2, 6);
        EXPECT_FALSE(s.record(kBelow));
        EXPECT_FALSE(s.rowOf(kBelow));
    }
}

// A record left behind on the screen while its strips went into the
// scroll-back would make a=d take them from there too.
TEST_P(MarginLineOperations, DeletingWhatIsVisibleKeepsAPlacementScrolledIntoHistory) {
    for (const Case& c : kCases) {
        if (c.placed == kGone) continue;
        for (bool withChild : {true, false}) {
            SCOPED_TRACE(fmt::format("{}{}", c.name, withChild ? "" : ", no child"));
            Scene s(GetParam(), withChild);
            s.t.feed(c.margins);
            s.t.feed(c.operation);
            // Whole-screen line feeds until the parent's line is one above the screen.
            s.t.feed("\x1b[?69l\x1b[r\x1b[6;1H");
            s.t.feed(std::string(static_cast<size_t>(c.placed + 1), '\n'));
            ASSERT_EQ(s.rowOf(kParent), -1);
            ASSERT_EQ(s.rowOf(kBelow), 5 - (c.placed + 1));

            s.t.feed("\x1b_Ga=d,q=2\x1b\\");
            EXPECT_EQ(s.rowOf(kParent), -1) << "a=d reached into the scroll-back";
            EXPECT_TRUE(s.record(kParent));
            if (withChild) {
                EXPECT_EQ(s.rowOf(kChild), -1);
                EXPECT_TRUE(s.record(kChild));
            }
            EXPECT_FALSE(s.rowOf(kBelow));
            EXPECT_FALSE(s.record(kBelow));
        }
    }
}

// Lines inserted between a parent and its relative child carry the child
// away; the next scroll puts it back at the parent's place plus its offsets.
TEST_P(MarginLineOperations, ARelativeChildReturnsToItsParentAtTheNextScroll) {
    Scene s(GetParam(), false);
    s.t.feed("\x1b[2;2H\x1b_Ga=p,i=1,p=4,C=1,q=2\x1b\\");
    s.t.feed("\x1b_Ga=p,i=1,p=5,P=1,Q=4,V=2,H=1,C=1,q=2\x1b\\");
    const KittyPlacementKey parent{1, 4};
    const KittyPlacementKey child{1, 5};
    ASSERT_EQ(s.rowOf(child), 3);
    s.t.feed("\x1b[2;5r\x1b[3;1H\x1b[L");
    EXPECT_EQ(s.rowOf(child), 4);
    EXPECT_EQ(s.record(child)->row, s.t.buffer().yBase() + 4);

    s.t.feed("\x1b[r\x1b[6;1H\n");
    EXPECT_EQ(s.rowOf(parent), 0);
    EXPECT_EQ(s.rowOf(child), 2);
    EXPECT_EQ(s.record(child)->row, s.t.buffer().yBase() + 2);
    EXPECT_EQ(s.record(child)->col, 2);
    s.t.feed("\x1b_Ga=d,d=p,x=3,y=3,q=2\x1b\\");
    EXPECT_FALSE(s.record(child));
    EXPECT_FALSE(s.rowOf(child));
    EXPECT_TRUE(s.record(parent));
}

// A placement without a placement id has strips and no record: the lines its
// strips lie on tell where it is. Two rows high, at rows 2-3 column 8.
TEST_P(MarginLineOperations, AStripWithoutARecordIsFoundOnItsLine) {
    struct Move {
        const char* name;
        const char* operation;
        int top;
    };
    const Move moves[] = {
        {"IL", "\x1b[2;5r\x1b[2;1H\x1b[L", 3},   {"DL", "\x1b[2;5r\x1b[2;1H\x1b[M", 1},
        {"SU", "\x1b[2;5r\x1b[S", 1},              {"SD", "\x1b[2;5r\x1b[T", 3},
        {"RI", "\x1b[2;5r\x1b[2;1H\x1bM", 3},     {"LF at the bottom margin", "\x1b[2;5r\x1b[5;1H\n", 1},
        {"LF at the screen's bottom", "\x1b[6;1H\n", 1},
    };
    // d=p at column 9 of a row, or d=y of the row.
    for (const bool byRow : {false, true}) {
        for (const Move& m : moves) {
            SCOPED_TRACE(fmt::format("{}, {}", m.name, byRow ? "d=y" : "d=p"));
            Scene s(GetParam(), false);
            s.t.feed("\x1b[3;9H\x1b_Ga=p,i=1,r=2,C=1,q=2\x1b\\");
            auto strips = [&] {
                std::vector<int64_t> rows;
                Buffer& b = s.t.buffer();
                for (int64_t i = 0; i < b.lines().count(); ++i)
                    if (const auto& images = b.lines()[i]->images())
                        for (const auto& image : *images)
                            if (auto* p = dynamic_cast<KittyPlacementImage*>(image.get()); p && !p->kitty().key())
                                rows.push_back(i - b.yBase());
                return rows;
            };
            auto deleteOnRow = [&](int row) {
                s.t.feed(byRow ? fmt::format("\x1b_Ga=d,d=y,y={},q=2\x1b\\", row)
                               : fmt::format("\x1b_Ga=d,d=p,x=9,y={},q=2\x1b\\", row));
            };
            ASSERT_EQ(strips(), (std::vector<int64_t>{2, 3}));
            s.t.feed(m.operation);
            ASSERT_EQ(strips(), (std::vector<int64_t>{m.top, m.top + 1}));
            deleteOnRow(m.top > 2 ? 3 : 4);  // the row it left, now without a strip
            EXPECT_EQ(strips().size(), 2u) << "deleted at the row it left";
            deleteOnRow(m.top + 2);
            EXPECT_TRUE(strips().empty()) << "its lower strip takes the whole placement";
            EXPECT_TRUE(s.record(kParent) && s.record(kBelow));
        }
    }
}

// A placement across the bottom margin is torn by a scroll of the region:
// its strip below the margin still finds it.
TEST_P(MarginLineOperations, AStripBelowTheMarginFindsAPlacementTheRegionTore) {
    const KittyPlacementKey torn{1, 8};
    for (const char* selector : {"d=p,x=9,y=6", "d=q,x=9,y=6,z=0", "d=y,y=6"}) {
        SCOPED_TRACE(selector);
        Scene s(GetParam(), false);
        s.t.feed("\x1b[5;9H\x1b_Ga=p,i=1,p=8,r=2,C=1,q=2\x1b\\");
        s.t.feed("\x1b[2;5r\x1b[S");
        ASSERT_EQ(s.rowOf(torn), 3);
        s.t.feed(fmt::format("\x1b_Ga=d,{},q=2\x1b\\", selector));
        EXPECT_FALSE(s.rowOf(torn));
        EXPECT_FALSE(s.record(torn));
        EXPECT_TRUE(s.record(kParent));
    }
}

// A scroll of a region at the screen top pushes its top line into the
// scroll-back and a blank under the bottom margin; the lines below stay on
// screen, so their absolute rows grow by one (or, with a full ring, stay).
TEST_P(MarginLineOperations, AScrollAboveABottomMarginKeepsSelectionsOnTheirText) {
    struct Selected {
        int fromRow, toRow;  // screen rows, columns 0-3
        bool kept;
        int movedBy;  // absolute rows
        const char* text;
    };
    const bool full = GetParam();
    const Selected selections[] = {
        {0, 0, true, full ? -1 : 0, "aaaa"},  // into the scroll-back
        {3, 4, true, full ? -1 : 0, "dddddddddd\neeee"},
        {4, 5, false, 0, ""},  // split by the new blank line
        {5, 5, true, full ? 0 : 1, "ffff"},
    };
    for (const Selected& sel : selections) {
        SCOPED_TRACE(sel.fromRow);
        Scene s(full, false);
        const int64_t base = s.t.buffer().yBase();
        SelectionService selection(s.t);
        selection.setSelection({0, base + sel.fromRow}, {4, base + sel.toRow});
        s.t.feed("\x1b[1;5r\x1b[5;1H\n");
        ASSERT_EQ(selection.active(), sel.kept);
        if (!sel.kept) continue;
        EXPECT_EQ(selection.start().row, base + sel.fromRow + sel.movedBy);
        EXPECT_EQ(selection.getSelectedText(), sel.text);
    }
}

// Records of the other buffer stay where they are.
TEST_P(MarginLineOperations, OnTheAlternateScreenOnlyItsPlacementsMove) {
    Scene s(GetParam(), false);
    s.t.feed("\x1b[?1049h\x1b[3;2H\x1b_Ga=p,i=1,p=7,C=1,q=2\x1b\\");
    const KittyPlacementKey alternate{1, 7};
    ASSERT_TRUE(s.record(alternate) && s.record(alternate)->isAlternateBuffer);
    const int64_t normalRow = s.record(kParent)->row;
    s.t.feed("\x1b[2;5r\x1b[2;1H\x1b[L");
    EXPECT_EQ(s.rowOf(alternate), 3);
    EXPECT_EQ(s.record(alternate)->row, s.t.buffer().yBase() + 3);
    EXPECT_EQ(s.record(kParent)->row, normalRow);
    s.deleteAt(2, 4);
    EXPECT_FALSE(s.record(alternate));
    s.t.feed("\x1b[?1049l");
    s.deleteAt(2, 3);
    EXPECT_FALSE(s.record(kParent)) << "the normal screen's placement is where it was";
}

INSTANTIATE_TEST_SUITE_P(ScrollBack, MarginLineOperations, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Full" : "Empty"; });

}  // namespace
