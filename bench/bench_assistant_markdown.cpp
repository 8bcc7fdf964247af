// The assistant's Markdown conversion (parse and block model) of a large
// reply and of the shapes that are slow in Markdown parsers, next to
// cmark-gfm rendering the same text to HTML with the same extensions: the
// ratio of the two is the cost of the block model over the parse itself.
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <string>

#include "Velmarix/Assistant/AssistantMarkdownParser.h"

namespace {

// Builds five Markdown texts and times two converters on each, the block model and cmark-gfm's
// HTML. A shape number from 0 to 4 is the only link between the parts: it picks the text in
// input(), the name in label() and the benchmark argument, so the three must keep the same order
// and count. The texts are built once, before any timed loop, and both converters read the same
// strings.
std::string reply() {
    std::string text;
    int i = 0;
    while (text.size() < 512 * 1024) {
        ++i;
        text += "## Step " + std::to_string(i) + "\n\n";
        text += "The *quick* brown **fox** jumps over the `lazy` dog, see [the docs](https://example.com/d/" +
                std::to_string(i) + ") and ~~old~~ notes.\nA second line with <https://example.org> in it.\n\n";
        text += "```cpp\nint main() {\n    return " + std::to_string(i) + ";\n}\n```\n\n";
        text += "- [x] done\n- [ ] open\n  1. nested\n  2. items\n\n";
        text += "| Name | Count | Share |\n|:--|:-:|--:|\n| a | 1 | 10% |\n| **b** | 2 | 20% |\n\n";
        text += "> quoted text with *emphasis*\n\n";
    }
    return text;
}

// There is no closing bracket at all, so each of the 65,536 openers stays unmatched.
std::string unmatchedBrackets() { return std::string(64 * 1024, '[') + "x" + std::string(64 * 1024, ')'); }
// Each marker follows a space or the start of the text and precedes a letter, so it can open
// emphasis but not close it. The 32,768 openers take 98,304 bytes.
std::string unmatchedEmphasis() {
    std::string text;
    for (int i = 0; i < 32 * 1024; ++i) text += i % 2 ? "*a " : "_b ";
    return text;
}
// The rule row needs as many cells as the header, or GFM does not see a table. The 50 body rows
// make 50,000 cells.
std::string wideTable() {
    std::string header, rule, row;
    for (int i = 0; i < 1000; ++i) {
        header += "| h" + std::to_string(i) + " ";
        rule += "|---";
        row += "| c" + std::to_string(i) + " ";
    }
    std::string text = header + "|\n" + rule + "|\n";
    for (int r = 0; r < 50; ++r) text += row + "|\n";
    return text;
}
std::string deepQuotes() {
    std::string text;
    for (int i = 0; i < 100; ++i) text += std::string(static_cast<std::size_t>(i % 90), '>') + " level\n";
    std::string out;
    while (out.size() < 256 * 1024) out += text;
    return out;
}

const std::string& input(int shape) {
    static const std::string shapes[] = {reply(), unmatchedBrackets(), unmatchedEmphasis(), wideTable(), deepQuotes()};
    return shapes[shape];
}

void label(benchmark::State& state, int shape) {
    static const char* names[] = {"reply 512 KiB", "unmatched brackets", "unmatched emphasis", "wide table rows",
                                  "deep quotes"};
    state.SetLabel(names[shape]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input(shape).size()));
}

void BM_BlockModel(benchmark::State& state) {
    const auto& text = input(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Velmarix::AssistantMarkdownParser::convert(text));
    label(state, static_cast<int>(state.range(0)));
}

void BM_CmarkHTML(benchmark::State& state) {
    const auto& text = input(static_cast<int>(state.range(0)));
    // Must precede the lookups by name below, which find only registered extensions.
    cmark_gfm_core_extensions_ensure_registered();
    for (auto _ : state) {
        cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
        for (const char* name : {"table", "strikethrough", "tasklist"})
            cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
        cmark_parser_feed(parser, text.data(), text.size());
        cmark_node* document = cmark_parser_finish(parser);
        // The extension list belongs to the parser, so the parser is freed last.
        char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
        benchmark::DoNotOptimize(html);
        std::free(html);
        cmark_node_free(document);
        cmark_parser_free(parser);
    }
    label(state, static_cast<int>(state.range(0)));
}

BENCHMARK(BM_BlockModel)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkHTML)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
