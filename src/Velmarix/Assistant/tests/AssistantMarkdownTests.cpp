// Markdown source to block tree, written as a compact description so a table
// of cases reads like the documents it checks.
#include <gtest/gtest.h>

#include <string>

#include "Velmarix/Assistant/AssistantMarkdownCache.h"
#include "Velmarix/Assistant/AssistantMarkdownParser.h"

namespace {

using namespace Velmarix;
using Kind = AssistantMarkdownBlock::Kind;

// "text" plain; text{i,b,c,s,bg,<url>} for styled runs.
std::string describe(const AssistantStyledText& text) {
    std::string out;
    for (const auto& run : text.runs()) {
        if (!out.empty()) out += ' ';
        out += '"' + run.text + '"';
        std::string style;
        auto add = [&](const std::string& s) { style += (style.empty() ? "" : ",") + s; };
        if (run.intents & AssistantInlineIntent::emphasized) add("i");
        if (run.intents & AssistantInlineIntent::stronglyEmphasized) add("b");
        if (run.intents & AssistantInlineIntent::code) add("c");
        if (run.strikethrough) add("s");
        if (run.background) add(run.background == AssistantMarkdownColor::white(0.09) ? "bg" : "bg?");
        if (run.link) add("<" + *run.link + ">");
        if (!style.empty()) out += "{" + style + "}";
    }
    return out;
}

std::string describe(const std::vector<AssistantMarkdownBlock>& blocks);

std::string describe(const AssistantMarkdownBlock& block) {
    switch (block.kind) {
        case Kind::paragraph: return "p(" + describe(block.text) + ")";
        case Kind::heading: return "h" + std::to_string(block.level) + "(" + describe(block.text) + ")";
        case Kind::code: return "code[" + block.language + "](" + block.code + ")";
        case Kind::list: {
            std::string out = block.start ? "ol" + std::to_string(*block.start) + "(" : "ul(";
            for (std::size_t i = 0; i < block.items.size(); ++i) {
                const auto& item = block.items[i];
                if (i) out += ", ";
                if (item.checked) out += *item.checked ? "[x] " : "[ ] ";
                out += describe(item.blocks);
            }
            return out + ")";
        }
        case Kind::quote: return "q(" + describe(block.blocks) + ")";
        case Kind::table: {
            std::string out = "table[";
            for (std::size_t i = 0; i < block.alignments.size(); ++i) {
                const auto& a = block.alignments[i];
                out += !a ? '-' : *a == AssistantMarkdownAlignment::left ? 'l' : *a == AssistantMarkdownAlignment::center ? 'c' : 'r';
            }
            out += "](";
            for (std::size_t r = 0; r < block.rows.size(); ++r) {
                if (r) out += " / ";
                for (std::size_t c = 0; c < block.rows[r].size(); ++c) out += (c ? " | " : "") + describe(block.rows[r][c]);
            }
            return out + ")";
        }
        case Kind::rule: return "hr";
    }
    return "?";
}

std::string describe(const std::vector<AssistantMarkdownBlock>& blocks) {
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) out += (i ? " " : "") + describe(blocks[i]);
    return out;
}

struct Case {
    const char* name;
    std::string source;
    std::string tree;
};

TEST(AssistantMarkdown, SourcesBecomeTheirBlockTrees) {
    const Case cases[] = {
        {"empty", "", ""},
        {"paragraph and heading levels", "# One\n\n###### Six\n\nplain", R"(h1("One") h6("Six") p("plain"))"},
        {"fence without info", "```\nx = 1\n```", "code[Code](x = 1\n)"},
        {"indented code", "    indented\n", "code[Code](indented\n)"},
        {"fence with a word", "```swift\nlet a\n```", "code[swift](let a\n)"},
        {"bullet list", "- a\n- b", R"(ul(p("a"), p("b")))"},
        {"ordered from 3", "3. c\n4. d", R"(ol3(p("c"), p("d")))"},
        {"ordered from 0", "0. z", R"(ol0(p("z")))"},
        {"task items in a bullet list", "- [x] done\n- [ ] open\n- plain", R"(ul([x] p("done"), [ ] p("open"), p("plain")))"},
        {"task items in an ordered list", "1. [x] done\n2. [ ] open", R"(ol1([x] p("done"), [ ] p("open")))"},
        {"strong inside emphasis", "*a **b** c*", R"(p("a "{i} "b"{i,b} " c"{i}))"},
        {"strikethrough", "~~gone~~ kept", R"(p("gone"{s} " kept"))"},
        {"code span", "use `ls -l` now", R"(p("use " "ls -l"{c,bg} " now"))"},
        {"code span inside a link", "[`x`](https://a.example/p)",
         R"(p("x"{c,bg,<https://a.example/p>}))"},
        {"https link", "[site](https://example.com/a?b=1)", R"(p("site"{<https://example.com/a?b=1>}))"},
        {"http link, scheme in capitals", "[s](HTTP://example.com)", R"(p("s"{<HTTP://example.com>}))"},
        {"mail link", "[mail](mailto:a@example.com)", R"(p("mail"))"},
        {"relative link", "[rel](docs/readme.md)", R"(p("rel"))"},
        {"https without a host", "[nohost](https:///path)", R"(p("nohost"))"},
        {"file link", "[f](file:///etc/passwd)", R"(p("f"))"},
        {"image with a web source", "![cat](https://example.com/c.png)", R"(p("▧ cat"{<https://example.com/c.png>}))"},
        {"image with a local source", "![cat *big*](c.png)", R"(p("▧ cat big"))"},
        {"bare URL stays plain", "see https://example.com now", R"(p("see https://example.com now"))"},
        {"angle-bracket URL", "see <https://example.com> now",
         R"(p("see " "https://example.com"{<https://example.com>} " now"))"},
        {"soft break", "one\ntwo", R"(p("one two"))"},
        {"hard break by spaces", "one  \ntwo", "p(\"one\ntwo\")"},
        {"hard break by backslash", "one\\\ntwo", "p(\"one\ntwo\")"},
        {"straight quotes stay", "\"quoted\" -- dash", R"(p(""quoted" -- dash"))"},
        {"html block", "<div class=\"x\">\n<b>hi</b>\n</div>", "p(\"<div class=\"x\">\n<b>hi</b>\n</div>\")"},
        {"inline html", "a <b>bold</b> c", R"(p("a <b>bold</b> c"))"},
        {"quote", "> said\n>\n> - item", R"(q(p("said") ul(p("item"))))"},
        {"rule", "a\n\n---\n\nb", R"(p("a") hr p("b"))"},
        {"table alignments", "| L | C | R | N |\n|:--|:-:|--:|---|\n| 1 | **2** | 3 | 4 |",
         R"(table[lcr-]("L" | "C" | "R" | "N" / "1" | "2"{b} | "3" | "4"))"},
        {"table body row with extra cells", "| a |\n|---|\n| 1 | 2 |", R"(table[-]("a" / "1"))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(AssistantMarkdownParser::convert(c.source)), c.tree) << c.name << "\n" << c.source;
}

TEST(AssistantMarkdown, DeepNestingShowsTheInnermostSourceAsOneParagraph) {
    std::string source;
    for (int i = 0; i < 70; ++i) source += "> ";
    source += "deep";
    auto blocks = AssistantMarkdownParser::convert(source);
    int quotes = 0;
    const std::vector<AssistantMarkdownBlock>* level = &blocks;
    while (level->size() == 1 && level->front().kind == Kind::quote) {
        ++quotes;
        level = &level->front().blocks;
    }
    // Quotes stand at depths 1 to 64; the one at 64 asks for its children
    // at depth 64 and gets its own source, levels 64 to 70.
    EXPECT_EQ(quotes, 64);
    ASSERT_EQ(level->size(), 1u);
    ASSERT_EQ(level->front().kind, Kind::paragraph);
    const auto text = level->front().text.plain();
    EXPECT_NE(text.find("deep"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '>'), 70 - 63);
    EXPECT_TRUE(text.starts_with(">")) << text;
    EXPECT_EQ(level->front().text.runs().size(), 1u);

    // The same bound on the inline level: nested emphasis deeper than 63.
    std::string inlines;
    for (int i = 0; i < 40; ++i) inlines += "*_";
    inlines += "x";
    for (int i = 0; i < 40; ++i) inlines += "_*";
    auto nested = AssistantMarkdownParser::convert(inlines);
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_NE(nested[0].text.plain().find('x'), std::string::npos);
    EXPECT_NE(nested[0].text.plain().find('*'), std::string::npos);
}

// The blocks inside the innermost of the quotes that `blocks` nest, and how many.
const std::vector<AssistantMarkdownBlock>& innermost(const std::vector<AssistantMarkdownBlock>& blocks, int* quotes) {
    const std::vector<AssistantMarkdownBlock>* level = &blocks;
    *quotes = 0;
    while (level->size() == 1 && level->front().kind == Kind::quote) {
        ++*quotes;
        level = &level->front().blocks;
    }
    return *level;
}

TEST(AssistantMarkdown, TheDepthCutIsTheMessagesOwnLines) {
    // A long run of markers: the quote at depth 64 shows the rest of the line.
    int quotes = 0;
    auto blocks = AssistantMarkdownParser::convert(std::string(10'000, '>') + " a");
    auto* level = &innermost(blocks, &quotes);
    EXPECT_EQ(quotes, 64);
    ASSERT_EQ(level->size(), 1u);
    EXPECT_EQ(level->front().text.plain(), std::string(10'000 - 63, '>') + " a");

    // Later lines lose the markers of the 63 quotes around the cut, a lazy
    // line keeps what it has; the blocks after the quotes stay blocks.
    std::string outer;
    for (int i = 0; i < 63; ++i) outer += i % 2 ? ">" : "> ";
    const std::string source =
        outer + "> > > one\n" + outer + "> > > two\n" + outer + ">>> - three\nlazy *line*\n\n# after";
    blocks = AssistantMarkdownParser::convert(source);
    ASSERT_EQ(blocks.size(), 2u);
    const std::vector<AssistantMarkdownBlock> quoted{blocks[0]};
    level = &innermost(quoted, &quotes);
    EXPECT_EQ(quotes, 64);
    ASSERT_EQ(level->size(), 1u);
    EXPECT_EQ(level->front().text.plain(), "> > > one\n> > > two\n>>> - three\nlazy *line*");
    EXPECT_EQ(describe(blocks[1]), R"(h1("after"))");

    // Inline nesting past 63 is written back as Markdown.
    std::string emphasis;
    for (int i = 0; i < 100; ++i) emphasis += "*a ";
    emphasis += "`x`";
    for (int i = 0; i < 100; ++i) emphasis += " a*";
    const auto paragraph = AssistantMarkdownParser::convert(emphasis);
    ASSERT_EQ(paragraph.size(), 1u);
    std::string inner;
    for (int i = 0; i < 100 - 63; ++i) inner += "*a ";
    inner += "`x`";
    for (int i = 0; i < 100 - 63; ++i) inner += " a*";
    EXPECT_NE(paragraph[0].text.plain().find(inner), std::string::npos) << paragraph[0].text.plain();
}

// A table `columns` wide with `bodyRows` rows under its header.
std::string table(int columns, int bodyRows, const std::string& prefix = "") {
    std::string header = prefix, rule = prefix, text;
    for (int c = 0; c < columns; ++c) {
        header += "| h" + std::to_string(c) + " ";
        rule += "|---";
    }
    text = header + "|\n" + rule + "|\n";
    for (int r = 0; r < bodyRows; ++r) text += prefix + "| **b" + std::to_string(r) + "** |\n";
    return text;
}

std::string withoutLastLineFeed(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(AssistantMarkdown, ATablePastTwoThousandCellsShowsItsSource) {
    // At the bound: header columns × rows (the header one of them) is 2,000.
    for (auto [columns, bodyRows] : {std::pair{40, 49}, std::pair{2000, 0}, std::pair{1, 1999}}) {
        const auto blocks = AssistantMarkdownParser::convert(table(columns, bodyRows));
        ASSERT_EQ(blocks.size(), 1u) << columns;
        ASSERT_EQ(blocks[0].kind, Kind::table) << columns;
        ASSERT_EQ(blocks[0].rows.size(), static_cast<std::size_t>(bodyRows + 1));
        EXPECT_EQ(blocks[0].rows.back().size(), static_cast<std::size_t>(columns));  // rows padded to the header
    }
    // One cell past it, and tables far past it: the lines as written, one
    // paragraph of plain text, a hard break between lines.
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "|a";
    hundred += "\n";
    for (int i = 0; i < 100; ++i) hundred += "|-";
    hundred += "\n";
    for (int i = 0; i < 100; ++i) hundred += "b\n";
    for (const std::string& source : {table(23, 86), table(3, 666), table(2001, 0), hundred}) {
        const auto blocks = AssistantMarkdownParser::convert(source);
        ASSERT_EQ(blocks.size(), 1u);
        ASSERT_EQ(blocks[0].kind, Kind::paragraph);
        EXPECT_EQ(blocks[0].text.plain(), withoutLastLineFeed(source));
        EXPECT_EQ(blocks[0].text.runs().size(), 1u);
    }

    // In its container, with the blocks around it kept; a table of code
    // keeps its code as written.
    const std::string quoted = "# Before\n\n" + table(3, 700, "> ") + "\nafter *it*\n";
    const auto blocks = AssistantMarkdownParser::convert(quoted);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(describe(blocks[0]), R"(h1("Before"))");
    ASSERT_EQ(blocks[1].kind, Kind::quote);
    ASSERT_EQ(blocks[1].blocks.size(), 1u);
    std::string unquoted = table(3, 700);
    EXPECT_EQ(blocks[1].blocks[0].text.plain(), withoutLastLineFeed(unquoted));
    EXPECT_EQ(describe(blocks[2]), R"(p("after " "it"{i}))");

    const std::string fenced = "```md\n" + table(3, 700) + "```\n";
    const auto code = AssistantMarkdownParser::convert(fenced);
    ASSERT_EQ(code.size(), 1u);
    ASSERT_EQ(code[0].kind, Kind::code);
    EXPECT_EQ(code[0].code, table(3, 700));
    std::string lines = "| a | b |\n|---|---|\n", indented = "para\n\n    | a | b |\n    |---|---|\n";
    for (int i = 0; i < 1000; ++i) {
        lines += "x*" + std::to_string(i) + "*\n";
        indented += "    x*" + std::to_string(i) + "*\n";
    }
    const auto kept = AssistantMarkdownParser::convert(indented);
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_EQ(kept[1].kind, Kind::code);
    EXPECT_EQ(kept[1].code, lines);

    // A list item that looks like a delimiter row opens no table.
    std::string lazy = "a | b\n- | -\n";
    for (int i = 0; i < 2000; ++i) lazy += "x\n";
    const auto list = AssistantMarkdownParser::convert(lazy);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].kind, Kind::list);
}

// Each block a table (its cells) or a paragraph (its source as written).
std::vector<std::string> tablesOrSource(const std::vector<AssistantMarkdownBlock>& blocks) {
    std::vector<std::string> out;
    for (const auto& block : blocks) {
        std::size_t cells = 0;
        for (const auto& row : block.rows) cells += row.size();
        out.push_back(block.kind == Kind::table       ? "table " + std::to_string(cells)
                      : block.kind == Kind::paragraph ? "source"
                                                      : "other");
    }
    return out;
}

TEST(AssistantMarkdown, TheCellBoundIsOneBudgetOverAMessagesTables) {
    using Shown = std::vector<std::string>;
    struct BudgetCase {
        const char* name;
        std::vector<std::pair<int, int>> tables;  // columns, body rows
        Shown shown;
    };
    const BudgetCase cases[] = {
        // 500 + 600 + 800 = 1,900 fit; 400 more would be 2,300, and a later
        // 2,000 is past it too; 100 still fit, and nothing more does.
        {"past the budget, then a small one",
         {{10, 49}, {20, 29}, {8, 99}, {4, 99}, {40, 49}, {10, 9}},
         {"table 500", "table 600", "table 800", "source", "source", "table 100", "source"}},
        // Small ones, then one that takes the rest to the cell.
        {"at the bound after small ones",
         {{2, 1}, {3, 2}, {2000 - 13, 0}},
         {"table 4", "table 9", "table 1987", "source"}},
        {"each at the bound", {{40, 49}, {40, 49}, {2, 0}}, {"table 2000", "source", "source", "source"}},
    };
    for (const auto& c : cases) {
        std::string source;
        for (auto [columns, bodyRows] : c.tables) source += table(columns, bodyRows) + "\n";
        source += "| x |\n|---|\n";  // one cell more
        const auto blocks = AssistantMarkdownParser::convert(source);
        EXPECT_EQ(tablesOrSource(blocks), c.shown) << c.name;
        // A table shown as source is its lines as written.
        for (std::size_t i = 0; i < blocks.size() && i < c.tables.size(); ++i) {
            if (blocks[i].kind != Kind::paragraph) continue;
            EXPECT_EQ(blocks[i].text.plain(), withoutLastLineFeed(table(c.tables[i].first, c.tables[i].second)))
                << c.name << " " << i;
        }
    }

    // What looks like a table in code counts too; a heading that looks like
    // a header stays a heading, and the lines under it a paragraph, not rows
    // of the table above.
    std::string mixed =
        "```\n" + table(30, 49) + "```\n\n" + table(20, 49) + "\n" + table(20, 9) + "# a | b\n|---|\n";
    for (int i = 0; i < 2000; ++i) mixed += "x\n";
    const auto blocks = AssistantMarkdownParser::convert(mixed);
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[0].kind, Kind::code);
    EXPECT_EQ(blocks[0].code, table(30, 49));
    EXPECT_EQ(describe(blocks[1]).substr(0, 4), "p(\"|");
    ASSERT_EQ(blocks[2].kind, Kind::table);
    EXPECT_EQ(blocks[2].rows.size(), 10u);
    EXPECT_EQ(describe(blocks[3]), R"(h1("a | b"))");
    ASSERT_EQ(blocks[4].kind, Kind::paragraph);
    EXPECT_TRUE(blocks[4].text.plain().starts_with("|---|\nx\nx")) << describe(blocks[4]).substr(0, 40);

    // A body row that looks like a delimiter row is a row of its table, not
    // a second table counted over the same lines: each of these is within
    // the budget and one whole grid, every row with all its cells.
    struct LookAlike {
        const char* name;
        int columns, bodyRows;
        std::vector<std::pair<int, std::string>> rows;  // body row, its one cell text in every column
    };
    const LookAlike lookAlikes[] = {
        {"a row of values that are none", 6, 200, {{40, "-"}}},
        {"a rule before a totals row", 10, 198, {{196, "---"}}},
        {"a centred rule in the middle", 20, 90, {{45, ":-:"}}},
    };
    for (const auto& c : lookAlikes) {
        std::string text;
        for (int col = 0; col < c.columns; ++col) text += "| h" + std::to_string(col) + " ";
        text += "|\n";
        for (int col = 0; col < c.columns; ++col) text += "|---";
        text += "|\n";
        auto cell = [&](int row, int col) {
            for (const auto& [at, value] : c.rows)
                if (at == row) return value;
            return "r" + std::to_string(row) + "c" + std::to_string(col);
        };
        for (int row = 0; row < c.bodyRows; ++row) {
            for (int col = 0; col < c.columns; ++col) text += "| " + cell(row, col) + " ";
            text += "|\n";
        }
        const auto grid = AssistantMarkdownParser::convert("Before.\n\n" + text + "\nAfter.\n");
        ASSERT_EQ(tablesOrSource(grid),
                  (std::vector<std::string>{"source", "table " + std::to_string(c.columns * (c.bodyRows + 1)), "source"}))
            << c.name;
        const auto& rows = grid[1].rows;
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.bodyRows + 1)) << c.name;
        for (int row = 0; row < c.bodyRows; ++row) {
            ASSERT_EQ(rows[static_cast<std::size_t>(row) + 1].size(), static_cast<std::size_t>(c.columns)) << c.name;
            for (int col = 0; col < c.columns; ++col)
                ASSERT_EQ(rows[static_cast<std::size_t>(row) + 1][static_cast<std::size_t>(col)].plain(), cell(row, col))
                    << c.name << " row " << row << " column " << col;
        }
    }

    // A header cmark-gfm refuses (three cells over two columns) opens no
    // table, so a wider one can open below it in the same lines: that one
    // is counted in full, and past the budget the lines show as source.
    std::string refused = "a | b | c\n|-|-|\n";
    for (int i = 0; i < 10; ++i) refused += "x\n";
    refused += table(40, 60);
    EXPECT_EQ(tablesOrSource(AssistantMarkdownParser::convert(refused)), (std::vector<std::string>{"source"}));
    // Within it, the lines above stay a paragraph and the table a grid.
    EXPECT_EQ(tablesOrSource(AssistantMarkdownParser::convert("a | b | c\n|-|-|\nx\n" + table(40, 40))),
              (std::vector<std::string>{"source", "table 1640"}));
}

TEST(AssistantMarkdown, WebURLsNeedTheSchemeAndAHost) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com", true},      {"http://example.com:8080/x", true}, {"HtTpS://h", true},
        {"https://user@host/p", true},      {"https://[::1]:9/x", true},         {"https://", false},
        {"https:///p", false},              {"https:example.com", false},        {"ftp://example.com", false},
        {"mailto:a@b.c", false},            {"/relative", false},                {"https://exa mple.com", false},
        {"https://host:port/", false},      {"https://h/%zz", false},            {"https://h/%41", true},
    };
    for (auto [text, web] : cases) EXPECT_EQ(AssistantMarkdownParser::isWebURL(text), web) << text;
}

TEST(AssistantMarkdown, CacheParsesOnceAndEvictsFirstInFirstOut) {
    AssistantMarkdownCache cache;
    const auto& first = cache.blocks("# title");
    EXPECT_EQ(describe(first), R"(h1("title"))");
    cache.blocks("# title");
    EXPECT_EQ(cache.conversions(), 1u);

    for (int i = 1; i <= 80; ++i) cache.blocks("text " + std::to_string(i));
    EXPECT_EQ(cache.count(), 80u);
    EXPECT_FALSE(cache.contains("# title"));  // 81 texts: the first went
    // A hit does not refresh: "text 1" is now the oldest and goes next.
    cache.blocks("text 1");
    const auto before = cache.conversions();
    cache.blocks("# title");
    EXPECT_EQ(cache.conversions(), before + 1);
    EXPECT_FALSE(cache.contains("text 1"));
    EXPECT_TRUE(cache.contains("text 2"));

    std::size_t sum = 0;
    for (int i = 2; i <= 80; ++i) sum += ("text " + std::to_string(i)).size();
    EXPECT_EQ(cache.bytes(), sum + std::string("# title").size());
}

TEST(AssistantMarkdown, CacheKeepsItsByteBudgetAndParsesAHugeTextEveryTime) {
    AssistantMarkdownCache cache;
    const std::string big(3'000'000, 'a');
    const std::string other(2'000'000, 'b');
    cache.blocks(big);
    cache.blocks(other);  // 5,000,000 bytes: the oldest goes
    EXPECT_FALSE(cache.contains(big));
    EXPECT_TRUE(cache.contains(other));
    EXPECT_EQ(cache.bytes(), other.size());

    const std::string huge(5'000'000, 'c');
    const auto before = cache.conversions();
    const auto& blocks = cache.blocks(huge);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].text.plain().size(), huge.size());
    cache.blocks(huge);
    EXPECT_EQ(cache.conversions(), before + 2);
    // It emptied the cache on its way through, and is not kept either.
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
}

}  // namespace
