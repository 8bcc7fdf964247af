/*
 * Renders Markdown notes to HTML and compares the result with exact strings, a stored golden page,
 * or rules that must hold for arbitrary input. Most block and inline checks go through render,
 * which calls NoteMarkdown::html and cuts off the fixed head and end, so expected strings hold
 * only the parts in between. The link and code scanners are checked separately: the same text goes
 * to the scanner and to an ICU regular expression, and both must give equal spans. Awkward and
 * random notes are instead walked tag by tag by PageChecker, which collects faults that the test
 * must find empty and clear before the next text.
 */
#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "VelmarNotes/NoteMarkdown.h"
#include "VelmarNotes/NoteMarkdownScan.h"

using namespace VelmarNotes;
namespace Scan = VelmarNotes::NoteMarkdownScan;

namespace {

// The fixed tail of a rendered page. The helpers below strip or check it by length, so it must
// match the renderer's closing tags byte for byte.
const std::string end = "</main></body></html>";

// The page without its head and end, parts one per line.
std::string body(const std::string& page) {
    // EXPECT only records a failure and goes on, so the early return below is what keeps substr
    // from cutting a page that lacks the head or end. The whole page then shows up in the caller's
    // comparison.
    const auto head = NoteMarkdown::pageTemplate();
    EXPECT_TRUE(page.starts_with(head));
    EXPECT_TRUE(page.ends_with(end));
    if (!page.starts_with(head) || !page.ends_with(end)) return page;
    return page.substr(head.size(), page.size() - head.size() - end.size());
}

// With no path the renderer gets a note that belongs nowhere, which changes how relative links and
// images come out. The images map is keyed by the reference exactly as written in the note, and
// its values are data URIs.
std::string render(const std::string& markdown, std::optional<std::string> path = std::nullopt,
                   const std::map<std::string, std::string, std::less<>>& images = {}) {
    return body(NoteMarkdown::html(markdown, path, images));
}

// Binary mode keeps the fixture's line ends as they are on disk. A file that can't be opened gives
// an empty string, not an error, so the caller has to check for that.
std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(VELMAR_TEST_SOURCE_DIR) + "/fixtures/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Accepts only the renderer's own tags and attributes, links to the web or
// to other notes, and images given as data.
struct PageChecker {
    // Grows over all calls of check. A caller that checks several pages with one checker must
    // empty it in between, or an old fault is blamed on the next page.
    std::vector<std::string> faults;

    // Walks the page once with the index i, either over one character of text or over one whole
    // tag. Text must hold no raw quote or '>', because the renderer writes them as entities.
    // Unknown tags end the walk at once, while bad attributes are noted and the walk goes on, so
    // one page can report several of them.
    void check(const std::string& page) {
        const auto head = NoteMarkdown::pageTemplate();
        if (!page.starts_with(head) || !page.ends_with(end)) {
            faults.push_back("not a page");
            return;
        }
        const std::string text = page.substr(head.size(), page.size() - head.size() - end.size());
        // Names are compared exactly and in lower case, so script, style, meta or an upper-case
        // tag is a fault. A new element in the renderer has to be added here too, or the pages
        // using it fail.
        static const std::set<std::string> tags = {"span", "h1",    "h2",    "h3", "h4",   "h5",     "h6",  "hr",
                                                   "p",    "blockquote", "section", "div", "pre", "code", "table",
                                                   "thead", "tbody", "tr",   "th", "td",   "ul",     "ol",  "li",
                                                   "a",    "img",   "strong", "em", "s"};
        static const std::set<std::string> attributes = {"class", "data-source-line", "id", "href", "src", "alt"};
        std::size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            // Outside a tag these characters can only come from note text that was not escaped. A
            // tag's own quotes and its '>' are consumed by the attribute loop below and don't
            // reach this test.
            if (c == '>' || c == '"' || c == '\'') {
                faults.push_back("raw " + std::string(1, c) + " in text at " + std::to_string(i));
                return;
            }
            if (c != '<') {
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            // Stepping over the slash lets a closing tag go through the same list as an opening
            // one: "</p>" is looked up as "p".
            if (j < text.size() && text[j] == '/') ++j;
            std::size_t nameEnd = j;
            while (nameEnd < text.size() && std::isalnum(static_cast<unsigned char>(text[nameEnd]))) ++nameEnd;
            // A '<' followed by something other than a letter or digit, such as "< b", gives an
            // empty name here. That is not in the list, so an unescaped '<' from the note is
            // reported as well.
            const std::string tag = text.substr(j, nameEnd - j);
            if (!tags.contains(tag)) {
                faults.push_back("tag " + tag);
                return;
            }
            std::size_t k = nameEnd;
            while (k < text.size() && text[k] != '>') {
                if (text[k] == ' ') {
                    ++k;
                    continue;
                }
                // The search is not limited to the current tag. In "<p onload><a href=..." it
                // finds the '=' after href, the name becomes "onload><a href", and that is
                // reported as an unknown attribute.
                std::size_t eq = text.find('=', k);
                if (eq == std::string::npos) {
                    faults.push_back("attribute without value");
                    return;
                }
                const std::string name = text.substr(k, eq - k);
                std::string value;
                std::size_t after;
                // The renderer writes both forms. In class=source-line the value runs up to a
                // space or '>', and in id="intro" it runs up to the closing quote, which is then
                // stepped over.
                if (text[eq + 1] == '"') {
                    const std::size_t close = text.find('"', eq + 2);
                    value = text.substr(eq + 2, close - eq - 2);
                    after = close + 1;
                } else {
                    after = text.find_first_of(" >", eq + 1);
                    value = text.substr(eq + 1, after - eq - 1);
                }
                if (!attributes.contains(name)) faults.push_back("attribute " + name);
                // A quote that was escaped reads &quot; and passes. If a raw double quote from the
                // note got into a quoted value, the value would end there and the rest would be
                // read as a further attribute, so src="x" onerror="..." is caught by the name
                // check above.
                if (value.find_first_of("<>'\"") != std::string::npos) faults.push_back("raw quote in " + name);
                // The prefixes are matched with case. Relative links, javascript: and file:
                // targets are faults here, because the renderer should have left such links as
                // plain text.
                if (name == "href" && !(value.starts_with("velmar-note://open?id=") || value.starts_with("https://") ||
                                        value.starts_with("http://")))
                    faults.push_back("href " + value);
                // A bare scheme passes the prefix test above, so a link without a host needs a
                // test of its own.
                if ((name == "href") && (value == "https://" || value == "http://")) faults.push_back("href without host");
                if (name == "src" && !value.starts_with("data:image/")) faults.push_back("src " + value);
                k = after;
            }
            // k stands on the closing '>', so the walk resumes with the first character after the
            // tag.
            i = k + 1;
        }
    }
};

}  // namespace

TEST(NoteMarkdown, EmptyDocumentsAreTheBarePage) {
    // Blank lines make no parts and no source-line markers, so nothing at all may stand between
    // head and end, not even a newline.
    for (const char* text : {"", "\n\n", "  \t\n \n"}) EXPECT_EQ(NoteMarkdown::html(text, std::nullopt, {}), std::string(NoteMarkdown::pageTemplate()) + end);
    // Fixes the number of newlines in the head. The two iterators come from separate calls, so
    // pageTemplate has to hand out the same storage each time.
    EXPECT_EQ(std::count(NoteMarkdown::pageTemplate().begin(), NoteMarkdown::pageTemplate().end(), '\n'), 8);
}

TEST(NoteMarkdown, GoldenPage) {
    const std::string note = readFixture("every-construct.md");
    ASSERT_FALSE(note.empty());
    // The note gets a path so that its links and images are resolved. The second image is in the
    // map but its data is text/plain, which covers the branch for data that is not an image.
    const std::string page = NoteMarkdown::html(note, std::string(".velmarix/notes/plan.md"),
                                                {{"img/ok.png", "data:image/png;base64,AAAA"}, {"img/text.png", "data:text/plain;base64,AAAA"}});
    const std::string golden = readFixture("every-construct.html");
    // On a mismatch the page is written to the build folder, where it can be compared with the
    // golden file. After an intended change it can replace the fixture.
    if (page != golden) {
        std::ofstream(std::string(VELMAR_TEST_BINARY_DIR) + "/every-construct.actual.html", std::ios::binary) << page;
    }
    EXPECT_EQ(page, golden);
}

TEST(NoteMarkdown, BlocksAsTable) {
    struct Case {
        std::string markdown;
        std::string html;
    };
    const std::string m1 = "<span class=source-line data-source-line=1></span>\n";
    const Case cases[] = {
        {"####### x", m1 + "<p>####### x</p>"},
        {"#word", m1 + "<p>#word</p>"},
        {"# ", m1 + "<p># </p>"},
        {"##  Two  spaces", m1 + "<h2 id=\"two-spaces\"> Two  spaces</h2>"},
        {"---\n***\n___", m1 + "<hr>\n<span class=source-line data-source-line=2></span>\n<hr>\n"
                               "<span class=source-line data-source-line=3></span>\n<hr>"},
        {"----", m1 + "<p>----</p>"},
        {"- - -", m1 + "<ul>\n<li>- -</li>\n</ul>"},
        {"a | b\n---", m1 + "<div class=table><table><thead><tr><th>a</th><th>b</th></tr></thead><tbody>\n"
                            "</tbody></table></div>"},
        {"|a|b|c|\n|---|---|\n|1|\n|1|2|3|4|5|\nafter",
         m1 + "<div class=table><table><thead><tr><th>a</th><th>b</th><th>c</th></tr></thead><tbody>\n"
              "<tr><td>1</td></tr>\n<tr><td>1</td><td>2</td><td>3</td><td>4</td><td>5</td></tr>\n"
              "</tbody></table></div>\n<span class=source-line data-source-line=5></span>\n<p>after</p>"},
        {"a|b\n:--", m1 + "<p>a|b</p>\n<span class=source-line data-source-line=2></span>\n<p>:--</p>"},
        {"1. one\n- two", m1 + "<ol>\n<li>one</li>\n</ol>\n<span class=source-line data-source-line=2></span>\n"
                               "<ul>\n<li>two</li>\n</ul>"},
        {"- a\n\n- b", m1 + "<ul>\n<li>a</li>\n</ul>\n<span class=source-line data-source-line=3></span>\n"
                            "<ul>\n<li>b</li>\n</ul>"},
        {"3) a\n7. b\n  * c", m1 + "<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n"
                                   "<span class=source-line data-source-line=3></span>\n<ul>\n<li>c</li>\n</ul>"},
        {"- [X] done\n- [x]no\n- [ ] open",
         m1 + "<ul>\n<li class=task><span class=check>\u2611</span>done</li>\n<li>[x]no</li>\n"
              "<li class=task><span class=check>\u2610</span>open</li>\n</ul>"},
        {">  quoted  ", m1 + "<blockquote>quoted</blockquote>"},
        {"  para  ", m1 + "<p>  para  </p>"},
        {"```\n  a\n\tb", m1 + "<section class=code><div class=language></div><pre><code>"
                               "<span data-source-line=2>  a</span>\n<span data-source-line=3>\tb</span>"
                               "</code></pre></section>"},
        {"```js\nx\n```python\nafter", m1 + "<section class=code><div class=language>js</div><pre><code>"
                                             "<span data-source-line=2>x</span></code></pre></section>\n"
                                             "<span class=source-line data-source-line=4></span>\n<p>after</p>"},
        {"````x", m1 + "<section class=code><div class=language>`x</div><pre><code></code></pre></section>"},
        {"``` Text\n<b>", m1 + "<section class=code><div class=language> Text</div><pre><code>"
                               "<span data-source-line=2>&lt;b&gt;</span></code></pre></section>"},
        {"a\r\nb", m1 + "<p>a</p>\n<span class=source-line data-source-line=3></span>\n<p>b</p>"},
        {"a\u2028b\vc", m1 + "<p>a</p>\n<span class=source-line data-source-line=2></span>\n<p>b</p>\n"
                             "<span class=source-line data-source-line=3></span>\n<p>c</p>"},
        {"<script>alert('x')</script> & \"q\"",
         m1 + "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;</p>"},
    };
    // EXPECT lets the remaining rows run after a failure, and the Markdown is printed because the
    // row itself has no name.
    for (const auto& c : cases) EXPECT_EQ(render(c.markdown), c.html) << c.markdown;
}

TEST(NoteMarkdown, HeadingAnchors) {
    // The suffix counts earlier headings with the same plain anchor. The second "Intro" gets
    // intro-1 and the fourth heading, being the third "Intro", gets intro-2. "Intro-1" is the
    // first with its own plain anchor, so it takes no suffix and doesn't move the count of
    // "intro".
    EXPECT_EQ(render("# Intro\n# Intro\n# Intro-1\n# Intro"),
              "<span class=source-line data-source-line=1></span>\n<h1 id=\"intro\">Intro</h1>\n"
              "<span class=source-line data-source-line=2></span>\n<h1 id=\"intro-1\">Intro</h1>\n"
              "<span class=source-line data-source-line=3></span>\n<h1 id=\"intro-1\">Intro-1</h1>\n"
              "<span class=source-line data-source-line=4></span>\n<h1 id=\"intro-2\">Intro</h1>");
    struct Case {
        std::string heading, anchor;
    };
    // Outer spaces are trimmed, each inner space becomes one hyphen, and punctuation other than
    // hyphen and underscore is dropped. So "a -- b_c" gives a, one hyphen, the two already there,
    // one more, then b_c: four hyphens in a row. Accents stay as typed: e with a combining mark is
    // not turned into the single letter.
    for (const Case& c : {Case{"Hello, World!", "hello-world"}, Case{"Über Ärger", "über-ärger"},
                          Case{"a -- b_c", "a----b_c"}, Case{"!!!", ""}, Case{"Step 2: 3\u00BD", "step-2-3\u00BD"},
                          Case{"e\u0301t\u00E9", "e\u0301t\u00E9"}, Case{"  x\u3000y ", "x-y"}})
        EXPECT_EQ(NoteMarkdown::anchor(c.heading), c.anchor) << c.heading;
    // Both headings have an empty anchor. The second is then a repeat of the empty one and gets
    // just the suffix "-1".
    EXPECT_NE(render("# !!\n# ??").find("id=\"-1\""), std::string::npos);
}

TEST(NoteMarkdown, InlineLinksImagesAndEmphasis) {
    struct Case {
        std::string text;
        std::optional<std::string> path;
        std::string html;  // inside <p>
    };
    const std::optional<std::string> note = ".velmarix/notes/a.md";
    // Without a path, relative links and images stay as typed. With one, b.md becomes a note link,
    // while "../../../x.md" climbs one level more than the two folders of the note's path and
    // stays text. A path with ".." in it turns off note links only: web links and supplied images
    // still work. Code is split off before emphasis, so "**a `b` c**" keeps its stars, and an
    // unclosed backtick makes the rest of the line code.
    const Case cases[] = {
        {"[b](b.md) ![i](x.png)", std::nullopt, "[b](b.md) ![i](x.png)"},
        {"[b](b.md#Sec)", note, "<a href=\"velmar-note://open?id=b.md#Sec\">b</a>"},
        {"[w](https://example.com/a?b=1&c=2)", note, "<a href=\"https://example.com/a?b=1&amp;c=2\">w</a>"},
        {"[up](../../../x.md)", note, "[up](../../../x.md)"},
        {"[js](javascript:alert(1))", note, "[js](javascript:alert(1))"},
        {"[**bold** label](b.md)", note, "<a href=\"velmar-note://open?id=b.md\"><strong>bold</strong> label</a>"},
        {"![t](img/text.png)", note, "<span class=image-missing>t [img/text.png]</span>"},
        {"![ok](img/ok.png)", note, "<img src=\"data:image/png;base64,AAAA\" alt=\"ok\">"},
        {"![ok](img/ok.png)", std::string("not/valid/../x.md"), "<img src=\"data:image/png;base64,AAAA\" alt=\"ok\">"},
        {"[w](https://example.com) [d](b.md)", std::string("not/valid/../x.md"),
         "<a href=\"https://example.com\">w</a> [d](b.md)"},
        {"**a `b` c**", note, "**a <code>b</code> c**"},
        {"`x` and `y`", note, "<code>x</code> and <code>y</code>"},
        {"a `rest *of* [l](b.md)", note, "a <code>rest *of* [l](b.md)</code>"},
        {"**b** __u__ *i* ~~s~~ _no_ ***x***", std::nullopt,
         "<strong>b</strong> <strong>u</strong> <em>i</em> <s>s</s> _no_ <em><strong>x</strong></em>"},
        {"[a](b.md)[c](d.md)", note,
         "<a href=\"velmar-note://open?id=b.md\">a</a><a href=\"velmar-note://open?id=d.md\">c</a>"},
    };
    // All rows share this map. img/text.png is found in it but isn't image data, so its row
    // expects the same placeholder as an image that was not supplied.
    const std::map<std::string, std::string, std::less<>> images = {{"img/ok.png", "data:image/png;base64,AAAA"},
                                                                     {"img/text.png", "data:text/plain;base64,AAAA"}};
    for (const auto& c : cases)
        EXPECT_EQ(render(c.text, c.path, images), "<span class=source-line data-source-line=1></span>\n<p>" + c.html + "</p>")
            << c.text;
    // The note has a path but the map is empty. The reference is then shown as a placeholder with
    // label and target, unlike the row without a path, where the Markdown stays as it is.
    EXPECT_EQ(render("![i](x.png)", note),
              "<span class=source-line data-source-line=1></span>\n<p><span class=image-missing>i [x.png]</span></p>");
}

TEST(NoteMarkdown, ImageReferencesIncludeCode) {
    // The search looks at the raw text, so images inside fences and inline code count too, while
    // plain links don't. Order and repeats are kept: 1.png is listed twice.
    EXPECT_EQ(NoteMarkdown::imageReferences("![a](1.png) [l](x.md)\n```\n![b](2.png)\n```\n`![c](1.png)`"),
              (std::vector<std::string>{"1.png", "2.png", "1.png"}));
}

TEST(NoteSyntaxHighlight, TokensAndLanguages) {
    struct Case {
        std::string line, language, html;
    };
    // The language "text" turns colouring off, but an empty language doesn't. Keywords match with
    // case and as whole words: "select" stays plain and "interface" is one keyword, not "in" with
    // a rest. '#' starts a comment even in css. A block comment left open on its line is not
    // coloured, and an escaped quote doesn't end a string.
    const Case cases[] = {
        {"# note <b>", "text", "# note &lt;b&gt;"},
        {"# note", "", "<span class=\"syntax-comment\"># note</span>"},
        {"a{color:#fff}", "css", "a{color:<span class=\"syntax-comment\">#fff}</span>"},
        {"echo $HOME_1x", " Bash", "echo <span class=\"syntax-variable\">$HOME_1x</span>"},
        {"SELECT select", "sql", "<span class=\"syntax-keyword\">SELECT</span> select"},
        {"0x1F 3.5e-2 42 x1", "js",
         "<span class=\"syntax-number\">0x1F</span> <span class=\"syntax-number\">3.5e-2</span> "
         "<span class=\"syntax-number\">42</span> x1"},
        {"let s = \"a\\\"b\" + 'c' // end", "ts",
         "<span class=\"syntax-keyword\">let</span> s = <span class=\"syntax-string\">&quot;a\\&quot;b&quot;</span> + "
         "<span class=\"syntax-string\">&#39;c&#39;</span> <span class=\"syntax-comment\">// end</span>"},
        {"a /* b */ c /* open", "c",
         "a <span class=\"syntax-comment\">/* b */</span> c /* open"},
        {"init in interface", "swift",
         "<span class=\"syntax-keyword\">init</span> <span class=\"syntax-keyword\">in</span> "
         "<span class=\"syntax-keyword\">interface</span>"},
    };
    for (const auto& c : cases) EXPECT_EQ(NoteSyntaxHighlight::html(c.line, c.language), c.html) << c.line;
}

namespace {

// ICU counts in UTF-16 units just as the scanners do, so offsets from both sides can be compared
// directly. The length has to fit in 32 bits.
icu::UnicodeString unicode(std::u16string_view s) { return icu::UnicodeString(s.data(), static_cast<int32_t>(s.size())); }

// The yardstick for Scan::links: the same pattern run by ICU's engine, with its groups copied into
// the scanner's own span type so that whole vectors can be compared.
std::vector<Scan::LinkSpan> linksByRegex(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse;
    // Compiled on the first call and kept, because the random test comes here thousands of times.
    static std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(unicode(Scan::linkPattern), 0, parse, status));
    // The matcher keeps a reference to this string, not a copy, so it must be a named variable
    // that outlives the matcher.
    const icu::UnicodeString input = unicode(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
    std::vector<Scan::LinkSpan> out;
    // Once status holds an error, ICU calls do nothing and find returns false, so an error ends
    // the loop instead of repeating it.
    while (m->find(status)) {
        Scan::LinkSpan s;
        s.start = static_cast<std::size_t>(m->start(status));
        s.end = static_cast<std::size_t>(m->end(status));
        // Group 1 has text only for an image. If it is empty or took no part, its end is not
        // beyond its start and the span is a plain link.
        s.image = m->end(1, status) > m->start(1, status);
        s.labelStart = static_cast<std::size_t>(m->start(2, status));
        s.labelEnd = static_cast<std::size_t>(m->end(2, status));
        s.targetStart = static_cast<std::size_t>(m->start(3, status));
        s.targetEnd = static_cast<std::size_t>(m->end(3, status));
        out.push_back(s);
    }
    return out;
}

std::vector<Scan::TokenSpan> tokensByRegex(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse;
    static std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(unicode(Scan::highlightPattern()), 0, parse, status));
    const icu::UnicodeString input = unicode(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
    std::vector<Scan::TokenSpan> out;
    while (m->find(status)) {
        Scan::TokenSpan s;
        s.start = static_cast<std::size_t>(m->start(status));
        s.end = static_cast<std::size_t>(m->end(status));
        // Each kind of token has its own group, and ICU gives -1 as the start of a group that took
        // no part. The first one that did decides the kind. Groups count from 1 and TokenGroup
        // from 0, so the enum's order must follow the order of the groups in highlightPattern.
        for (int g = 1; g <= 5; ++g)
            if (m->start(g, status) >= 0) {
                s.group = static_cast<Scan::TokenGroup>(g - 1);
                break;
            }
        out.push_back(s);
    }
    return out;
}

// The length counts pieces, not characters: "SELECT" is one pick but adds six units. The alphabet
// must not be empty, or size() - 1 wraps round.
std::u16string randomText(std::mt19937& random, const std::vector<std::u16string>& alphabet, std::size_t length) {
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::u16string out;
    for (std::size_t i = 0; i < length; ++i) out += alphabet[pick(random)];
    return out;
}

}  // namespace

TEST(NoteMarkdownScan, FindsWhatThePatternsFind) {
    // These texts sit where a hand-written scan and a regular expression easily part: empty
    // labels, repeated brackets, unfinished exponents, accents and joiners next to words, escaped
    // line ends. In the emoji link each emoji is two units, so the link begins at offset 2 and its
    // label runs from 3 to 5.
    const std::vector<std::u16string> fixed = {
        u"", u"[a](b)", u"![a](b)", u"!![a](b)", u"[a]]](b)", u"[[a](b)", u"[a](b))", u"[a]()", u"[a](b\n)",
        u"[a\n](b)", u"[](x)", u"![](x) [y](z)", u"[a] (b)", u"[a](b(c))", u"\U0001F600[\U0001F600](\U0001F600)",
        u"x = 0x1Fg 0xZ 1.5.6 1e5 1e 1e+ 2E-3x _1 a1 \u0661\u0662 3\u0301 4\u200D", u"init interface in do delete DELETE",
        u"$a $1 $_b$c", u"'a\\'b' \"open `back\\` tick`", u"/* a */ /*/ */ //c", u"# x // y", u"\"a\\\n\" '\\\u2028'",
        u"caf\u00E9 for\u00E9 \u00E9for for_", u"\uFEFFif\uFEFF"};
    for (const auto& text : fixed) {
        EXPECT_EQ(Scan::links(text), linksByRegex(text)) << icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).length();
        EXPECT_EQ(Scan::tokens(text), tokensByRegex(text));
    }
    // The seed is fixed and the round is printed, so a failing text comes up again with the same
    // standard library.
    std::mt19937 random(20260101);
    // Few pieces and many delimiters make real matches likely. The code alphabet holds whole
    // keywords, since single letters would hardly ever form one.
    const std::vector<std::u16string> linkAlphabet = {u"[", u"]", u"(", u")", u"!", u"a", u"\n", u" ", u"\U0001F600"};
    const std::vector<std::u16string> codeAlphabet = {
        u"/", u"*", u"#", u"\"", u"'", u"`", u"\\", u"0", u"1", u"x", u"F", u".", u"e", u"-", u"+", u"$", u"_",
        u"a", u" ", u"if", u"in", u"for", u"SELECT", u"\u00E9", u"\u0301", u"\u200D", u"\u0663", u"\n", u"\u2028", u"\U0001D7CF"};
    // Lengths run from 0 to 39 pieces, each used 75 times. ASSERT stops at the first difference,
    // because later rounds would mostly repeat it.
    for (int round = 0; round < 3000; ++round) {
        const auto a = randomText(random, linkAlphabet, round % 40);
        ASSERT_EQ(Scan::links(a), linksByRegex(a)) << round;
        const auto b = randomText(random, codeAlphabet, round % 40);
        ASSERT_EQ(Scan::tokens(b), tokensByRegex(b)) << round;
    }
}

TEST(NoteMarkdownScan, HostileLinesFinish) {
    // Each of these takes a backtracking engine hours; the scans are linear.
    const std::string brackets(512 * 1024, '[');
    EXPECT_EQ(NoteMarkdown::imageReferences(brackets).size(), 0u);
    EXPECT_TRUE(NoteMarkdown::html(brackets, std::string("a.md"), {}).ends_with(end));
    std::string quotes = "```js\n";
    for (int i = 0; i < 64 * 1024; ++i) quotes += "\"\\\"/* ";
    EXPECT_TRUE(NoteMarkdown::html(quotes, std::nullopt, {}).ends_with(end));
}

TEST(NoteMarkdown, HostileInputsStayInert) {
    const std::optional<std::string> path = ".velmarix/notes/a.md";
    // The texts put markup, quotes and odd schemes in each place where note text reaches the page:
    // headings, labels, targets, table cells, list items, quotes and code. Already escaped text is
    // included as well, since its entities must come out as plain characters and not as tags.
    const std::vector<std::string> hostile = {
        "<script>alert(1)</script>",
        "<style>body{display:none}</style>",
        "<img src=x onerror=alert(1)>",
        "<meta http-equiv=\"refresh\" content=\"0;url=https://evil\">",
        "[x](javascript:alert(1)) [y](JAVASCRIPT:alert(1)) [z](data:text/html,<b>)",
        "[f](file:///etc/passwd) [n](velmar-note://open?id=\"><script>)",
        "![i](x\" onerror=\"alert(1)) ![j](data:image/png;base64,\" onload=x)",
        "# \"><script>x</script>\n## a' onmouseover='x",
        "[\"><img src=x>](b.md) [ok](https://h/\"onclick=\"x)",
        "&lt;script&gt; &amp; &#60;b&#62;",
        "| <b> | \" |\n|---|---|\n| ' | > |",
        "- [ ] <i>x</i>\n1. \"q\"\n> <a href=x>",
        "```html\n<script>\"x\"</script>\n```",
        "[l](https://) [m](http:///x) [n](//evil.com/x)",
    };
    PageChecker checker;
    // Here both the key and the data URI carry a quote. The value does begin with data:image/, so
    // a renderer that looked only at that prefix would still let the quote end the src attribute.
    const std::map<std::string, std::string, std::less<>> images = {
        {"x\" onerror=\"alert(1)", "data:image/png;base64,AA\"><script>"}};
    for (const auto& text : hostile) {
        checker.check(NoteMarkdown::html(text, path, images));
        // Without a path, links and images take other branches and largely end up as text, so the
        // same note is checked a second time.
        checker.check(NoteMarkdown::html(text, std::nullopt, {}));
        // The message after << is evaluated only on failure, so front() is not called on an empty
        // list.
        EXPECT_TRUE(checker.faults.empty()) << text << ": " << checker.faults.front();
        checker.faults.clear();
    }
    std::mt19937 random(7);
    // Block starts, inline marks and line ends are mixed so that constructs open inside one
    // another and stay open. The two bytes of the accented letter form one piece, which keeps the
    // random text valid UTF-8.
    const std::vector<std::string> pieces = {"#", "# ", "-", "- ", "1. ", ">", "|", "---", "```", "`", "*", "**",
                                             "_", "~~", "[", "]", "(", ")", "!", "<", ">", "\"", "'", "&", "\n",
                                             "\n\n", " ", "a", "b.md", "https://h.io/", "javascript:", "[ ] ",
                                             "../", "#x", "=", "on", "\xC3\xA9", "\t"};
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    for (int round = 0; round < 500; ++round) {
        std::string text;
        for (int i = 0; i < 60; ++i) text += pieces[pick(random)];
        checker.check(NoteMarkdown::html(text, path, {}));
        // ASSERT leaves the test at the first fault, so the list is still empty at the start of
        // the next round and needs no clearing.
        ASSERT_TRUE(checker.faults.empty()) << text << ": " << checker.faults.front();
    }
}
