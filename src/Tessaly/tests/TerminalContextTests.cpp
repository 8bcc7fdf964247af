// What a terminal's context holds: the atom table behind its cells'
// hyperlinks. Terminals with contexts of their own share nothing; terminals
// of one context share its table, and each gives its codes back when it goes.
#include <gtest/gtest.h>

#include <memory>

#include "Tessaly/graphics/TerminalImages.h"
#include "TerminalFixture.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

using Fixture = BasicFixture<>;

std::optional<std::string> linkAt(Terminal& t, int64_t col, int64_t row) {
    return t.link(Terminal::LinkLookupLocation::screen({col, row}), Terminal::LinkLookupMode::explicitOnly);
}

std::string payloadText(Terminal& t, int64_t col, int64_t row) {
    auto value = t.payload(*t.getCharData(col, row));
    return value ? std::any_cast<std::string>(*value) : "<none>";
}

}  // namespace

TEST(TerminalContext, TerminalsWithContextsOfTheirOwnDoNotSeeEachOthersAtoms) {
    Fixture a, b;
    ASSERT_NE(&a.t.context(), &b.t.context());
    a.t.feed("\x1b]8;;https://a.example\x07link\x1b]8;;\x07");
    const TinyAtom atom = a.t.getCharData(0, 0)->payload;
    ASSERT_NE(atom.code, 0);
    EXPECT_FALSE(b.t.context().atoms().target(atom)) << "a code means nothing in another table";
    EXPECT_FALSE(b.t.payload(*a.t.getCharData(0, 0)));

    // The other terminal numbers its own links from the same start.
    b.t.feed("\x1b]8;;https://b.example\x07link\x1b]8;;\x07");
    EXPECT_EQ(b.t.getCharData(0, 0)->payload, atom);
    EXPECT_EQ(linkAt(a.t, 1, 0), "https://a.example");
    EXPECT_EQ(linkAt(b.t, 1, 0), "https://b.example");

    // Its context goes with the terminal, and every atom in it.
    std::weak_ptr<TerminalContext> context = b.t.sharedContext();
    {
        Fixture c;
        c.t.feed("\x1b]8;;https://c.example\x07x");
        context = c.t.sharedContext();
        EXPECT_EQ(context.lock()->atoms().count(), 1u);
    }
    EXPECT_TRUE(context.expired());
}

TEST(TerminalContext, TerminalsOfOneContextShareItsTableAndEachGivesBackItsOwnCodes) {
    auto shared = std::make_shared<TerminalContext>();
    Fixture a(sized(10, 6), shared);
    a.t.feed("\x1b]8;;https://a.example\x07" "a\x1b]8;id=2;https://a2.example\x07" "b\x1b]8;;\x07");
    {
        Fixture b(sized(10, 6), shared);
        EXPECT_EQ(&b.t.context(), shared.get());
        b.t.feed("\x1b]8;;https://b.example\x07link\x1b]8;;\x07");
        EXPECT_NE(b.t.getCharData(0, 0)->payload, a.t.getCharData(0, 0)->payload);
        EXPECT_EQ(shared->atoms().count(), 3u);
        EXPECT_EQ(payloadText(b.t, 0, 0), ";https://b.example");
    }
    EXPECT_EQ(shared->atoms().count(), 2u) << "the terminal that went gave back only its own code";
    EXPECT_EQ(payloadText(a.t, 0, 0), ";https://a.example");
    EXPECT_EQ(payloadText(a.t, 1, 0), "id=2;https://a2.example");

    // A link no cell holds any more is given back to the shared table too.
    a.t.feed("\x1b[2J");
    a.t.garbageCollectPayload();
    EXPECT_EQ(shared->atoms().count(), 0u);
}

TEST(TerminalContext, BidiLayoutsAreKeptInTheTerminalsOwnContext) {
    Fixture a, b;
    a.t.feed(utf8(U"\u05E9\u05DC\u05D5\u05DD"));
    auto layout = TerminalBidi::rowLayout(a.t.buffer().yBase(), a.t.buffer(), a.t.cols(),
                                          a.t.images().bidiTextSource(), 1);
    ASSERT_TRUE(layout);
    EXPECT_EQ(a.t.context().bidiLayouts().counts().contents, 1u);
    EXPECT_EQ(b.t.context().bidiLayouts().counts().contents, 0u);
}
