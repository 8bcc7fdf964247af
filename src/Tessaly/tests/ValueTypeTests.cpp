/*
 * Checks small types and lookup tables, most of which stand without a terminal: character sets,
 * key and paste bytes, title stacks, introducers, bidi states, positions, cursor names, build
 * identity and joining data. The tests share no state and can run in any order. Within the title
 * stack, introducer and paste marker tests one value is changed step by step, so there the order
 * of calls matters. Whole terminals are built in one place, to show that two of them on the same
 * host keep separate settings.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "TerminalHarness.h"
#include "Tessaly/screen/BidiPresentationState.h"
#include "Tessaly/screen/CharSets.h"
#include "Tessaly/CursorStyle.h"
#include "Tessaly/parser/EscapeSequences.h"
#include "Tessaly/screen/Position.h"
#include "Tessaly/screen/TitleStacks.h"
#include "Tessaly/bidi/TerminalBidi.h"
#include "Tessaly/TessalyBuildInfo.h"

using namespace Tessaly;
using namespace TessalyTesting;

TEST(CharSets, DesignatorsAndSharedSets) {
    const auto& all = CharSets::all();
    EXPECT_EQ(all.size(), 17u);
    // The lookups return pointers, so this compares identity: '0' and '2' lead to the same set
    // object, not to two equal copies.
    EXPECT_EQ(CharSets::find('0'), CharSets::find('2'));
    EXPECT_EQ(CharSets::find('5'), CharSets::find('C'));
    EXPECT_EQ(CharSets::find('1'), nullptr);
    EXPECT_EQ(CharSets::find('0')->count(), 31u);
    EXPECT_EQ(CharSets::find('0')->replacement('q'), U'\u2500');
    // No value means that the set leaves this character alone, and the caller keeps the one it
    // has.
    EXPECT_EQ(CharSets::find('0')->replacement(0x5F), std::nullopt);
    // 'B' is a known set with no replacements, whereas '1' above is not known and gives null. A
    // caller has to tell the two apart before it uses the pointer.
    EXPECT_EQ(CharSets::find('B')->count(), 0u);
    EXPECT_EQ(CharSets::find('K')->replacement('~'), U'\u00DF');
    EXPECT_EQ(CharSets::find('K')->replacement(0x7F), std::nullopt);
    EXPECT_EQ(CharSets::find('4')->replacement(0x7C), U'f');
}

TEST(EscapeSequences, KeysAndSettablePasteMarkers) {
    EXPECT_EQ(EscapeSequences::cmdF[4], (EscapeSequences::Bytes{0x1B, '[', '1', '5', '~'}));
    // The index is zero-based, so [4] is F5. The codes are not consecutive: F5 sends 15 and F6
    // sends 17, so they can't be computed from the index by adding a constant.
    EXPECT_EQ(EscapeSequences::cmdF[5], (EscapeSequences::Bytes{0x1B, '[', '1', '7', '~'}));
    EXPECT_EQ(EscapeSequences::cmdF[11], (EscapeSequences::Bytes{0x1B, '[', '2', '4', '~'}));
    EXPECT_EQ(EscapeSequences::bracketedPasteStart(), (EscapeSequences::Bytes{0x1B, '[', '2', '0', '0', '~'}));
    EXPECT_EQ(EscapeSequences::bracketedPasteEnd(), (EscapeSequences::Bytes{0x1B, '[', '2', '0', '1', '~'}));
    // Each terminal has its own markers: assigning one leaves the others.
    RecordingDelegate host;
    Terminal a(&host, sized(10, 2)), b(&host, sized(10, 2));
    a.pasteMarkers.start = {'<'};
    EXPECT_EQ(a.pasteMarkers.start, (EscapeSequences::Bytes{'<'}));
    // Had the markers been shared, the '<' given to the first terminal would show up in the
    // second.
    EXPECT_EQ(b.pasteMarkers, PasteMarkers{});
    EXPECT_EQ(b.pasteMarkers.end, EscapeSequences::bracketedPasteEnd());
}

TEST(TitleStacks, PushesAreBoundedAndPopsComeBackInOrder) {
    TitleStacks titles;
    // Popping an empty stack yields no value and is not an error.
    EXPECT_EQ(titles.popTitle(), std::nullopt);
    // Past the depth the oldest entries go; the icon stack is its own.
    for (int i = 0; i < 12; ++i) {
        // pushTitle takes no argument and stores the current title, so the title has to be set
        // before the push.
        titles.terminalTitle = "t" + std::to_string(i);
        titles.pushTitle();
    }
    titles.iconTitle = "icon";
    titles.pushIcon();
    ASSERT_EQ(titles.terminalTitleStack.size(), TitleStacks::depth);
    // Of the twelve pushes t0 and t1 have been dropped. The oldest entry is at the front, while
    // pops take the newest from the back.
    EXPECT_EQ(titles.terminalTitleStack.front(), "t2");
    EXPECT_EQ(titles.popTitle(), "t11");
    EXPECT_EQ(titles.popIcon(), "icon");
    EXPECT_EQ(titles.popIcon(), std::nullopt);
    EXPECT_EQ(titles.terminalTitle, "t11") << "popping leaves making it current to the caller";

    // Bytes bound the stack as well, but the newest entry always stays,
    // however large.
    const std::string half(TitleStacks::bytes / 2 + 1, 'x');
    TitleStacks big;
    big.terminalTitle = "small";
    big.pushTitle();
    big.terminalTitle = half;
    big.pushTitle();
    // Two strings of bytes / 2 + 1 exceed the bound by one or two bytes together, so dropping
    // "small" is not enough and the older half has to go too.
    big.pushTitle();
    ASSERT_EQ(big.terminalTitleStack.size(), 1u) << "two halves over the bound drop the older and the small one";
    big.terminalTitle = std::string(TitleStacks::bytes + 1, 'y');
    // This title alone is over the bound. It still replaces what was there, so the stack may hold
    // more than its limit, but only as a single entry.
    big.pushTitle();
    ASSERT_EQ(big.terminalTitleStack.size(), 1u);
    EXPECT_EQ(big.terminalTitleStack.back().size(), TitleStacks::bytes + 1);

    // A value: a copy saved before a push restores the stack by assignment.
    TitleStacks saved = titles;
    // One title was popped above, so the copy holds depth - 1 entries. The push refills the
    // original to the full depth and leaves the copy as it was.
    titles.pushTitle();
    EXPECT_NE(titles, saved);
    titles = saved;
    EXPECT_EQ(titles.terminalTitleStack.size(), TitleStacks::depth - 1);
}

TEST(CC, IntroducersFollowTheEightBitSetting) {
    CC cc;
    EXPECT_EQ(cc.csi(), "\x1b[");
    EXPECT_EQ(cc.st(), "\x1b\\");
    // The setting is read at each call, so it takes effect at once. The one-byte form is the
    // second byte of the escape pair plus 0x40: '[' is 0x5B and becomes 0x9B.
    cc.send8bit = true;
    EXPECT_EQ(cc.csi(), "\x9b");
    EXPECT_EQ(cc.osc(), "\x9d");
    EXPECT_EQ(cc.dcs(), "\x90");
    EXPECT_EQ(cc.st(), "\x9c");
}

TEST(BidiPresentationState, PresentationModesEqualityAndHash) {
    using M = BidiPresentationMode;
    auto state = [](BidiSupportMode s, bool a, BidiDirection d) {
        return BidiPresentationState{s, a, d, false};
    };
    const auto L = BidiDirection::leftToRight, R = BidiDirection::rightToLeft;
    const auto I = BidiSupportMode::implicit, E = BidiSupportMode::explicit_;
    EXPECT_EQ(BidiPresentationState::defaultState().presentationMode(), M::implicitAutoLeftToRight);
    EXPECT_EQ(state(I, false, L).presentationMode(), M::implicitLeftToRight);
    EXPECT_EQ(state(I, false, R).presentationMode(), M::implicitRightToLeft);
    // Automatic detection does not discard the direction: it stays part of the mode, so left and
    // right give different results here.
    EXPECT_EQ(state(I, true, R).presentationMode(), M::implicitAutoRightToLeft);
    // In explicit mode the automatic flag has no effect: true and false both lead to the same
    // right-to-left mode.
    EXPECT_EQ(state(E, true, R).presentationMode(), M::explicitRightToLeft);
    EXPECT_EQ(state(E, false, R).presentationMode(), M::explicitRightToLeft);
    EXPECT_EQ(state(E, false, L).presentationMode(), M::explicitLeftToRight);

    auto mirrored = BidiPresentationState::defaultState();
    mirrored.boxMirroring = true;
    EXPECT_NE(mirrored, BidiPresentationState::defaultState());
    // The mirrored state goes in twice and must collapse into one entry, so equal states need
    // equal hashes. Box mirroring has to count in equality, or the set would hold just one.
    std::unordered_set<BidiPresentationState> set{mirrored, BidiPresentationState::defaultState(),
                                                  mirrored};
    EXPECT_EQ(set.size(), 2u);
}

TEST(Position, ReadingOrderComparison) {
    using R = Position::compareResult;
    // A position is column first, then row, but the row decides: column 5 of row 1 comes before
    // column 0 of row 2. Columns matter only within the same row.
    EXPECT_EQ(Position::compare({5, 1}, {0, 2}), R::before);
    EXPECT_EQ(Position::compare({2, 3}, {2, 3}), R::equal);
    EXPECT_EQ(Position::compare({4, 3}, {2, 3}), R::after);
    EXPECT_EQ(Position::compare({-1, -5}, {0, -5}), R::before);
    // Negative rows keep their numeric order, so row -4 comes after row -5 whatever the columns
    // are.
    EXPECT_EQ(Position::compare({0, -4}, {9, -5}), R::after);
    EXPECT_EQ((Position{3, 12}).debugDescription(), "col=3 row=12");
}

TEST(TessalyBuildInfo, VersionAndSourceIdentity) {
    EXPECT_EQ(TessalyBuildInfo::version(), "1.20.0-velmarix.1-modified");
    // A full Git hash written in hex has 40 characters, so a shortened one fails.
    EXPECT_EQ(TessalyBuildInfo::commit.size(), 40u);
    EXPECT_FALSE(TessalyBuildInfo::branch.empty());
}

TEST(CursorStyle, TagNamesRoundTripExactly) {
    // A style whose tag is missing or shared with another style can't come back as itself. The
    // loop sees only what allCursorStyles lists, so a new style has to be added there to be
    // covered.
    for (CursorStyle s : allCursorStyles) EXPECT_EQ(cursorStyleFromTagName(tagName(s)), s);
    EXPECT_EQ(cursorStyleFromTagName("steadyBar"), CursorStyle::steadyBar);
    // Tags match exactly: a different case, an inner space or an empty string finds no style.
    EXPECT_EQ(cursorStyleFromTagName("SteadyBar"), std::nullopt);
    EXPECT_EQ(cursorStyleFromTagName("steady Bar"), std::nullopt);
    EXPECT_EQ(cursorStyleFromTagName(""), std::nullopt);
    EXPECT_EQ(displayName(CursorStyle::blinkUnderline), "Blinking Underline");
}

TEST(TerminalBidi, UnicodeTables) {
    using J = TerminalBidi::Joining;
    EXPECT_EQ(TerminalBidi::explicitJoining(0x0628), J::dual);
    EXPECT_EQ(TerminalBidi::explicitJoining(0x0627), J::right);
    EXPECT_EQ(TerminalBidi::explicitJoining(0x200D), J::causing);
    EXPECT_EQ(TerminalBidi::explicitJoining(0x0041), std::nullopt);
    EXPECT_EQ(TerminalBidi::explicitJoining(0x200C), J::none);  // listed as U, not left to its category
    const auto& ranges = TerminalBidi::unicode17JoiningRanges();
    EXPECT_EQ(ranges.size(), 186u);
    EXPECT_EQ(std::count_if(ranges.begin(), ranges.end(), [](const auto& r) { return r.joining == J::dual; }), 76);
    // Ranges must be sorted and must not overlap, but they may touch, since neighbours can differ
    // in how they join.
    for (size_t i = 1; i < ranges.size(); ++i) EXPECT_LT(ranges[i - 1].high, ranges[i].low);

    const auto& mirror = TerminalBidi::unicode17Mirror();
    EXPECT_EQ(mirror.size(), 428u);
    EXPECT_EQ(mirror.at(U'('), U')');
    EXPECT_EQ(mirror.at(U')'), U'(');
    // Each target must also be a key that leads back to its source. A target without an entry of
    // its own makes at() throw, which fails the test.
    for (auto [from, to] : mirror) EXPECT_EQ(mirror.at(to), from);

    const auto& forms = TerminalBidi::unicode17Forms();
    EXPECT_EQ(forms.size(), 76u);
    EXPECT_EQ(forms.at(0x0621).final, forms.at(0x0621).isolated);  // HAMZA has no final form
    // A form that does not exist is an empty optional here, so it has to be tested before it is
    // read.
    EXPECT_FALSE(forms.at(0x0627).initial.has_value());             // ALEF joins only on the right
    EXPECT_TRUE(forms.at(0x0628).medial.has_value());
}
