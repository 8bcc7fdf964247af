/*
 * Checks text search over a terminal buffer by printing known text and comparing the column, row
 * and cell count of what is found. The search object carries state from call to call: the last
 * match and selection decide where the next step starts, and row text is cached between calls.
 * Tests therefore reset it when a case must start afresh, or rely on the order of calls when
 * stepping.
 */
#include <gtest/gtest.h>

#include "FakeTerminal.h"
#include "Tessaly/screen/SearchService.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

// The middle flag selects regular expressions, so both helpers fix it and take the other two from
// the caller.
SearchOptions plain(bool caseSensitive = false, bool wholeWord = false) { return {caseSensitive, false, wholeWord}; }
SearchOptions regex(bool caseSensitive = false, bool wholeWord = false) { return {caseSensitive, true, wholeWord}; }

}  // namespace

TEST(SearchTests, PlainAndRegularExpressionMatchesInCells) {
    FakeTerminal t(20, 4);
    // Row 3 mixes a combining accent with precomposed letters. Each accented letter takes one
    // cell, which puts été in columns 7 to 9 with size 3.
    t.print(U"Hello hello\nconcat cat\nx foo_bar y\nrégime e\u0301t\u00e9");
    SearchService search(t);
    struct Case {
        const char* term;
        SearchOptions options;
        std::optional<SearchResult> expected;
    };
    // A result lists term, column, row and size in cells. Whole-word cat passes over the one
    // inside concat at column 3, and foo fails because the underscore counts as part of the word.
    const Case cases[] = {
        {"hello", plain(), SearchResult{"hello", 0, 0, 5}},
        {"hello", plain(true), SearchResult{"hello", 6, 0, 5}},
        {"cat", plain(false, true), SearchResult{"cat", 7, 1, 3}},  // every occurrence is tried
        {"foo_bar", plain(false, true), SearchResult{"foo_bar", 2, 2, 7}},
        {"foo", plain(false, true), std::nullopt},
        {"e\u0301", plain(), SearchResult{"e\u0301", 1, 3, 1}},  // canonically equivalent to é
        {"ÉTÉ", plain(), SearchResult{"ÉTÉ", 7, 3, 3}},
        {"ÉTÉ", plain(true), std::nullopt},
        {"h[a-z]+o", regex(), SearchResult{"Hello", 0, 0, 5}},
        {"h[a-z]+o", regex(true), SearchResult{"hello", 6, 0, 5}},
        {"\\bcat\\b", regex(), SearchResult{"cat", 7, 1, 3}},
        {"c.t", regex(false, true), SearchResult{"cat", 7, 1, 3}},
        {"(unclosed", regex(), std::nullopt},
        {"q*", regex(), std::nullopt},  // an empty match is no match
        {"", plain(), std::nullopt},
    };
    for (const auto& c : cases) {
        // Otherwise a case would continue from the previous match instead of the top of the
        // buffer.
        search.reset();
        EXPECT_EQ(search.findNext(c.term, c.options), c.expected) << c.term;
    }
}

TEST(SearchTests, MatchesRunAcrossSoftWraps) {
    FakeTerminal t(10, 4);
    // Twelve letters leave XY in the last two cells of row 0 and ZW on row 1. In the second line 中
    // needs two cells, finds just column 9 free, and moves to row 3.
    t.print(U"abcdefghXYZW\nabcdefghi中x");
    ASSERT_TRUE(t.screen.wrapped(1));
    ASSERT_TRUE(t.screen.wrapped(3));
    SearchService search(t);

    auto r = search.findNext("xyz", plain());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->row, 0);
    EXPECT_EQ(r->col, 8);
    EXPECT_EQ(r->size, 3) << "cells on both rows";
    ASSERT_TRUE(search.lastSelection);
    EXPECT_EQ(search.lastSelection->end, (Position{1, 1})) << "the selection ends on the continuation row";

    search.reset();
    r = search.findNext("i中x", plain());
    ASSERT_TRUE(r) << "the hole a moved wide character left is not part of the text";
    EXPECT_EQ(r->row, 2);
    EXPECT_EQ(r->col, 8);
    // One cell for i, one for the hole, two for 中 and one for x.
    EXPECT_EQ(r->size, 5);

    search.reset();
    r = search.findNext("Y.W", regex(true));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->term, "YZW");
    EXPECT_EQ(r->size, 3);
}

TEST(SearchTests, NextAndPreviousStepWithWrapAround) {
    FakeTerminal t(10, 5);
    t.print(U"one foo\ntwo\nfoo foo\nend");
    SearchService search(t);
    // No match becomes -1, -1, so a failed search shows as a mismatch instead of reading an empty
    // optional.
    auto at = [](const std::optional<SearchResult>& r) { return r ? Position{r->col, r->row} : Position{-1, -1}; };

    EXPECT_EQ(at(search.findNext("foo", plain())), (Position{4, 0}));
    EXPECT_EQ(at(search.findNext("foo", plain())), (Position{0, 2}));
    EXPECT_EQ(at(search.findNext("foo", plain())), (Position{4, 2}));
    EXPECT_EQ(at(search.findNext("foo", plain())), (Position{4, 0})) << "wraps to the first match";

    EXPECT_EQ(at(search.findPrevious("foo", plain())), (Position{4, 2})) << "wraps to the last match";
    EXPECT_EQ(at(search.findPrevious("foo", plain())), (Position{0, 2}));

    // Set by hand on the first foo of row 2. A strict step backward from here would give column 4
    // of row 0.
    search.lastSelection = SearchSelection{{0, 2}, {3, 2}};
    EXPECT_EQ(at(search.findPrevious("fo", plain())), (Position{0, 2}))
        << "a new term first matches at the selection";

    search.reset();
    EXPECT_EQ(at(search.findNext("two", plain())), (Position{0, 1}));
    EXPECT_EQ(at(search.findNext("two", plain())), (Position{0, 1})) << "a single match comes back";

    EXPECT_FALSE(search.findNext("", plain()));
    EXPECT_FALSE(search.lastResult);
    EXPECT_FALSE(search.lastSelection);
    EXPECT_FALSE(search.state.cachedSearchTerm);
}

TEST(SearchTests, FindAllListsMatchesInBufferOrder) {
    FakeTerminal t(10, 4);
    t.print(U"aaa aa\nxxxxxxxxaa\naa");
    SearchService search(t);
    EXPECT_TRUE(search.findAll("aa", plain(), 0).empty());
    const auto one = search.findAll("aa", plain(), 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].col, 0);

    std::vector<std::pair<int64_t, int64_t>> found;
    for (const auto& r : search.findAll("aa", plain(), 100)) found.emplace_back(r.row, r.col);
    EXPECT_EQ(found, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {0, 4}, {1, 8}, {2, 0}}))
        << "matches do not overlap; a match ending a row is followed by the next row";

    // The greedy runs are aaa, aa, aa and aa. Row 1 is filled to its last cell but ends in a real
    // line break, so its run does not join the one on row 2.
    EXPECT_EQ(search.findAll("a+", regex(), 100).size(), 4u);
    EXPECT_TRUE(search.findAll("", plain(), 100).empty());
}

TEST(SearchTests, TheLineCacheFollowsTheBuffer) {
    FakeTerminal t(10, 3);
    t.print(U"alpha");
    SearchService search(t);
    // Static, so the lambda can read it without a capture while the test moves time forward by
    // hand.
    static double clock = 1000;
    search.lineCache.now = [] { return clock; };
    EXPECT_EQ(search.findAll("alpha", plain(), 10).size(), 1u);

    // Writing the cell directly leaves the line count as it was, so nothing tells the cache that
    // the text changed.
    t.screen.buffer.lines()[0]->setCell(0, CharData{'b', 1, {}, 0, {}});
    EXPECT_EQ(search.findAll("alpha", plain(), 10).size(), 1u) << "the cached text is used while the cache lives";
    clock += 16;
    EXPECT_EQ(search.findAll("alpha", plain(), 10).size(), 0u) << "after 15 idle seconds the rows are read again";

    t.screen.buffer.lines()[0]->setCell(0, CharData{'c', 1, {}, 0, {}});
    search.invalidate();
    EXPECT_EQ(search.findAll("clpha", plain(), 10).size(), 1u) << "invalidating drops the cache";
    t.print(U"\nmore");
    EXPECT_EQ(search.findAll("more", plain(), 10).size(), 0u) << "same line count: still cached";
    // From row 1, three line feeds on a three-row screen reach row 4, which makes the buffer
    // longer.
    t.print(U"\n\n\nnew");
    EXPECT_EQ(search.findAll("new", plain(), 10).size(), 1u) << "a new line count drops the cache";
}

TEST(SearchTests, BackwardSearchOverTextBeyondAscii) {
    FakeTerminal t(12, 3);
    t.print(U"\u00e9t\u00e9 \u00c9T\u00c9 x");
    SearchService search(t);
    // The term is decomposed and the text precomposed: five code points must match three cells.
    // With no selection yet, the search begins at the end.
    auto r = search.findPrevious("e\u0301te\u0301", plain());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->col, 4);
    r = search.findPrevious("e\u0301te\u0301", plain());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->col, 0);
    search.reset();
    r = search.findPrevious("ÉTÉ", plain(true));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->col, 4);
    r = search.findPrevious("ÉTÉ", plain(true));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->col, 4) << "the only case-sensitive match comes back";
}
