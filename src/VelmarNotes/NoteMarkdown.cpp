/*
 * Turns note text into a finished HTML page and lists the image targets in it. The page builder
 * repairs invalid UTF-8, cuts the text into lines and picks a block kind from how each line
 * starts. Text inside most blocks then passes through inlineText, linkedText and emphasis in that
 * order, so code spans are taken out before links, and links before emphasis. Text is escaped
 * before tags are put around it. NoteMarkdownScan reports positions as UTF-16 indices, which is
 * why text is converted to UTF-16 for scanning and back to UTF-8 for output.
 */
#include "VelmarNotes/NoteMarkdown.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"
#include "VelmarNotes/DocumentPath.h"
#include "VelmarNotes/NoteMarkdownScan.h"
#include "VelmarNotes/NotesText.h"

namespace VelmarNotes {
namespace {

namespace Scan = NoteMarkdownScan;

// The class names styled here are the ones the code below writes, among them "syntax-" followed by
// a token group's name, so a rename has to be made on both sides. The policy admits images only
// from data: addresses, and its inline style permission is what lets this style element apply. The
// text stops inside an open main element, which html closes after the last block.
constexpr std::string_view page = R"page(<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'none'; img-src data:; connect-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'">
<style>
:root{color-scheme:dark}body{margin:0;padding:28px 36px 70px;background:#0e1116;color:#dce2eb;font:14px/1.65 -apple-system,BlinkMacSystemFont,sans-serif;overflow-wrap:anywhere}main{max-width:1000px;margin:auto}h1,h2,h3,h4,h5,h6{line-height:1.3;color:#f2f5f9;margin:1.3em 0 .6em}h1{font-size:29px;border-bottom:1px solid #303c4b;padding-bottom:14px}h2{font-size:23px}h3{font-size:18px}p{margin:.65em 0}a{color:#3dd6c9;text-decoration:none}code{font:12px/1.7 ui-monospace,SFMono-Regular,monospace;background:#202933;border-radius:4px;padding:2px 5px}pre{margin:0;padding:15px;overflow:auto}pre code{background:none;padding:0;white-space:pre;overflow-wrap:normal}.code{background:#151e29;border:1px solid #304054;border-radius:10px;margin:18px 0;overflow:hidden}.language{color:#93a6be;font-size:11px;padding:5px 15px;background:#202c3a}blockquote{border-left:3px solid #3dd6c9;margin:14px 0;padding:4px 18px;background:#162a2c;color:#b7c8ce}li{margin:5px 0}.task{list-style:none}.check{color:#3dd6c9;margin-right:9px}hr{border:0;border-top:1px solid #344050;margin:25px 0}
/* Preserve word-sized table columns; wide tables scroll inside their wrapper. */
.table{overflow:auto;margin:20px 0}table{border-collapse:collapse;min-width:60%;font-size:13px;overflow-wrap:normal}th,td{border:1px solid #344050;text-align:left;padding:9px 13px}th{background:#253243;color:#f4f7fa}tr:nth-child(even){background:#18212c}
.source-line{display:block;height:0}.syntax-keyword{color:#c9a7f5}.syntax-string{color:#a8d59c}.syntax-number{color:#edbd83}.syntax-comment{color:#9aacbf}.syntax-variable{color:#8ccce9}
img{display:block;max-width:100%;height:auto;margin:16px 0;border-radius:8px}.image-missing{color:#93a6be}a:focus-visible{outline:2px solid #3dd6c9;outline-offset:3px;border-radius:2px}
</style></head><body><main>)page";

// ICU takes the length as int32_t, so the text must stay under 2 GiB.
std::u16string utf16(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

// The false argument makes ICU read the caller's characters in place, without a terminating zero.
// The view therefore only has to stay valid for this one expression.
std::string utf8(std::u16string_view text) {
    std::string out;
    icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
    return out;
}

// The emphasis patterns, compiled once and shared; each call has its own matcher.
struct Emphasis {
    // Null when the pattern failed to compile; emphasis then skips this rule and applies the
    // others.
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};
const std::array<Emphasis, 4>& emphasisRules() {
    // A function-local static is initialised once even when several threads arrive together.
    static const std::array<Emphasis, 4> rules = [] {
        auto make = [](const char16_t* pattern, const char16_t* replacement) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parse;
            Emphasis e{std::unique_ptr<icu::RegexPattern>(
                           icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, parse, status)),
                       icu::UnicodeString(replacement)};
            return e;
        };
        // Double asterisks come before single ones: "***a***" first becomes
        // "*<strong>a</strong>*", and the third rule then wraps that in em. The lookarounds keep
        // the third rule from taking one asterisk of a leftover pair. The order must match the
        // markers array in emphasis.
        return std::array<Emphasis, 4>{make(u"\\*\\*([^*]+)\\*\\*", u"<strong>$1</strong>"),
                                       make(u"__([^_]+)__", u"<strong>$1</strong>"),
                                       make(u"(?<!\\*)\\*([^*]+)\\*(?!\\*)", u"<em>$1</em>"),
                                       make(u"~~([^~]+)~~", u"<s>$1</s>")};
    }();
    return rules;
}

std::string escape16(std::u16string_view text) { return NoteMarkdown::escaped(utf8(text)); }

// Escaping comes first, so the only tags in the result are those the rules add. The entities
// contain none of the marker characters, so escaping cannot create emphasis.
std::string emphasis(std::u16string_view text) {
    std::string plain = NoteMarkdown::escaped(utf8(text));
    // Each rule needs two of its marker characters; text without them is done.
    static constexpr char16_t markers[] = {u'*', u'_', u'*', u'~'};
    if (plain.find_first_of("*_~") == std::string::npos) return plain;
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(plain);
    for (std::size_t r = 0; r < emphasisRules().size(); ++r) {
        const auto& rule = emphasisRules()[r];
        if (!rule.pattern || s.indexOf(markers[r]) < 0) continue;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(s, status));
        if (U_FAILURE(status)) continue;
        icu::UnicodeString next = matcher->replaceAll(rule.replacement, status);
        // A failed replacement leaves the text as the previous rule produced it.
        if (U_SUCCESS(status)) s = next;
    }
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Holds references to the arguments of html, so a Context must not outlive that call.
struct Context {
    const std::optional<std::string>& documentPath;
    const std::map<std::string, std::string, std::less<>>& images;
};

// Emphasis runs separately on the text between links, so a target's underscores never turn into
// tags once the link resolves. Markers on either side of a link do not pair up: in "**[a](b)**"
// with a resolving target, both "**" stay as text.
std::string linkedText(std::u16string_view piece, const Context& context) {
    if (!context.documentPath) return emphasis(piece);
    std::string out;
    std::size_t at = 0;
    for (const auto& span : Scan::links(piece)) {
        out += emphasis(piece.substr(at, span.start - at));
        at = span.end;
        const std::string label = utf8(piece.substr(span.labelStart, span.labelEnd - span.labelStart));
        const std::string target = utf8(piece.substr(span.targetStart, span.targetEnd - span.targetStart));
        if (span.image) {
            // The target is looked up exactly as written, without resolving it against the
            // document. A missing entry, or one that is not a data:image/ address, gives a visible
            // placeholder with the label and the target.
            auto found = context.images.find(target);
            if (found != context.images.end() && found->second.starts_with("data:image/"))
                out += "<img src=\"" + NoteMarkdown::escaped(found->second) + "\" alt=\"" +
                       NoteMarkdown::escaped(label) + "\">";
            else
                out += "<span class=image-missing>" + NoteMarkdown::escaped(label) + " [" +
                       NoteMarkdown::escaped(target) + "]</span>";
        } else if (auto address = ProjectDocumentPath::link(target, *context.documentPath)) {
            out += "<a href=\"" + NoteMarkdown::escaped(*address) + "\">" +
                   emphasis(piece.substr(span.labelStart, span.labelEnd - span.labelStart)) + "</a>";
        } else {
            // A target that gives no address keeps its whole source text, brackets included.
            out += emphasis(piece.substr(span.start, span.end - span.start));
        }
    }
    out += emphasis(piece.substr(at));
    return out;
}

// Each backtick switches between text and code, so "a `b` c" gives "a ", code "b" and " c". An
// unclosed backtick turns the rest of the line into code. Links are searched within one piece
// only, so a link whose label holds a code span is not recognised.
std::string inlineText(std::string_view text, const Context& context) {
    const std::u16string s = utf16(text);
    std::string out;
    std::size_t start = 0;
    bool code = false;
    while (true) {
        std::size_t tick = s.find(u'`', start);
        const std::u16string_view piece = std::u16string_view(s).substr(start, tick == std::u16string::npos ? std::u16string::npos : tick - start);
        if (code)
            out += "<code>" + escape16(piece) + "</code>";
        else
            out += linkedText(piece, context);
        if (tick == std::u16string::npos) break;
        start = tick + 1;
        code = !code;
    }
    return out;
}

// Lines split at every newline character, each one a separator.
std::vector<std::string_view> splitLines(std::string_view text) {
    // The lines are views into the text, which must outlive them. A final newline yields one more,
    // empty line, and "a\r\nb" yields three: "a", "" and "b".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // Where char is signed, bytes above 0x7F would be negative and never equal 0xC2 or 0xE2.
        // The multi-byte cases are the UTF-8 forms of U+0085, U+2028 and U+2029.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t width = 0;
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r')
            width = 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            width = 2;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            width = 3;
        if (width == 0) {
            ++i;
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        i += width;
        start = i;
    }
    lines.push_back(text.substr(start));
    return lines;
}

bool isDigitByte(char c) { return c >= '0' && c <= '9'; }

// "## A" gives 2. Seven or more "#", or no space after them, give 0 and the line is treated as
// another kind of block.
int headingLevel(std::string_view t) {
    std::size_t n = 0;
    while (n < t.size() && t[n] == '#') ++n;
    return (n >= 1 && n <= 6 && n < t.size() && t[n] == ' ') ? static_cast<int>(n) : 0;
}

// The length of "^[0-9]+[.)] ", or 0.
std::size_t numberedMarker(std::string_view t) {
    // For "12. x" the digits end at n = 2 and the result is 4, the index of "x". The size check
    // comes before t[n + 1] is read.
    std::size_t n = 0;
    while (n < t.size() && isDigitByte(t[n])) ++n;
    if (n == 0 || n + 1 >= t.size() || (t[n] != '.' && t[n] != ')') || t[n + 1] != ' ') return 0;
    return n + 2;
}

bool isBullet(std::string_view t) { return t.starts_with("- ") || t.starts_with("* ") || t.starts_with("+ "); }

// One outer pipe is dropped at each end, so "| a | b |" and "a | b" both give "a" and "b". Pipes
// are split before inline text is read, so a pipe inside a code span also separates cells. The
// result has at least one cell, even for an empty row.
std::vector<std::string_view> cells(std::string_view row) {
    std::string_view t = trimmingSpacesAndTabs(row);
    if (t.starts_with('|')) t.remove_prefix(1);
    if (t.ends_with('|')) t.remove_suffix(1);
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto bar = t.find('|', start);
        out.push_back(trimmingSpacesAndTabs(t.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return out;
}

// ":---:" passes after losing its colons. They are accepted but do not affect the alignment in the
// page.
bool isSeparatorCell(std::string_view cell) {
    if (cell.starts_with(':')) cell.remove_prefix(1);
    if (cell.ends_with(':')) cell.remove_suffix(1);
    return cell.size() >= 3 && cell.find_first_not_of('-') == std::string_view::npos;
}

// A plain "---" passes as a single cell, so it makes a table of a preceding line that holds a
// pipe. The number of cells is not compared with the header's.
bool isTableSeparator(std::string_view row) {
    for (auto cell : cells(row))
        if (!isSeparatorCell(cell)) return false;
    return true;
}

// The comparison is exact; the caller trims and lowercases the word first.
bool highlighted(std::string_view word) {
    static constexpr std::array<std::string_view, 34> words = {
        "",     "swift", "js",   "javascript", "jsx", "ts",   "typescript", "tsx", "json", "php",  "python", "py",
        "ruby", "rb",    "go",   "rust",       "rs",  "java", "kotlin",     "c",   "cpp",  "c++",  "csharp", "cs",
        "css",  "bash",  "sh",   "shell",      "zsh", "sql",  "yaml",       "yml", "html", "xml"};
    for (auto w : words)
        if (w == word) return true;
    return false;
}

}  // namespace

namespace NoteMarkdown {

std::string_view pageTemplate() { return page; }

// Both quotes are covered, so the result also fits inside a quoted attribute value. Bytes of
// multi-byte characters pass through unchanged.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string anchor(std::string_view heading) { return anchorText(heading); }

std::vector<std::string> imageReferences(std::string_view markdown) {
    // Uses the same repair as html, so the targets returned here match the keys html looks up even
    // when the text held invalid bytes.
    const std::string valid = VelmarCore::isValidUTF8(markdown) ? std::string(markdown) : VelmarCore::replacingInvalidUTF8(markdown);
    const std::u16string s = utf16(valid);
    std::vector<std::string> out;
    for (const auto& span : Scan::links(s))
        if (span.image) out.push_back(utf8(std::u16string_view(s).substr(span.targetStart, span.targetEnd - span.targetStart)));
    return out;
}

std::string html(std::string_view markdown, const std::optional<std::string>& documentPath,
                 const std::map<std::string, std::string, std::less<>>& images) {
    // The line views below point into this string, so it has to live until the page is built.
    const std::string valid = VelmarCore::isValidUTF8(markdown) ? std::string(markdown) : VelmarCore::replacingInvalidUTF8(markdown);
    const auto lines = splitLines(valid);
    const Context context{documentPath, images};
    // How often each base anchor has been used so far. Three headings with base "x" get the ids
    // "x", "x-1" and "x-2".
    std::map<std::string, int, std::less<>> slugs;
    std::vector<std::string> parts;
    // Indices count from 0 and the emitted line numbers from 1. Blank lines get no marker, and
    // neither do later rows of a table or items of a list.
    auto marker = [&](std::size_t index) {
        parts.push_back("<span class=source-line data-source-line=" + std::to_string(index + 1) + "></span>");
    };

    std::size_t i = 0;
    while (i < lines.size()) {
        // The branches below are tried in order and the first match wins. A line such as "- a | b"
        // above a separator row is therefore a table, not a list.
        const std::string_view line = lines[i];
        const std::string_view t = trimmingSpacesAndTabs(line);
        if (t.empty()) {
            ++i;
            continue;
        }
        marker(i);
        if (t.starts_with("```") || t.starts_with("~~~")) {
            const std::string_view fence = t.substr(0, 3);
            const std::string_view language = t.substr(3);
            std::string block = "<section class=code><div class=language>" + escaped(language) + "</div><pre><code>";
            std::size_t j = i + 1;
            bool first = true;
            // The block ends at a line starting with the same three characters, so "~~~" inside a
            // "```" block is content. Without such a line the block runs to the end of the text.
            // Lines are passed on untrimmed to keep their indentation.
            while (j < lines.size() && !trimmingSpacesAndTabs(lines[j]).starts_with(fence)) {
                if (!first) block += '\n';
                first = false;
                block += "<span data-source-line=" + std::to_string(j + 1) + ">" +
                         NoteSyntaxHighlight::html(lines[j], language) + "</span>";
                ++j;
            }
            block += "</code></pre></section>";
            parts.push_back(std::move(block));
            // Steps over the closing fence, if there was one.
            i = j < lines.size() ? j + 1 : j;
        } else if (int level = headingLevel(t)) {
            const std::string_view text = t.substr(static_cast<std::size_t>(level) + 1);
            const std::string base = anchor(text);
            int& used = slugs[base];
            const std::string id = used == 0 ? base : base + "-" + std::to_string(used);
            ++used;
            parts.push_back("<h" + std::to_string(level) + " id=\"" + escaped(id) + "\">" + inlineText(text, context) +
                            "</h" + std::to_string(level) + ">");
            ++i;
        } else if (t == "---" || t == "***" || t == "___") {
            parts.push_back("<hr>");
            ++i;
        } else if (t.find('|') != std::string_view::npos && i + 1 < lines.size() && isTableSeparator(lines[i + 1])) {
            std::string head = "<div class=table><table><thead><tr>";
            for (auto cell : cells(line)) head += "<th>" + inlineText(cell, context) + "</th>";
            head += "</tr></thead><tbody>";
            parts.push_back(std::move(head));
            // Starts below the header and separator rows. The body ends at the first line without
            // a pipe, and rows are not padded or cut to the header's width.
            std::size_t j = i + 2;
            while (j < lines.size() && lines[j].find('|') != std::string_view::npos &&
                   !trimmingSpacesAndTabs(lines[j]).empty()) {
                std::string row = "<tr>";
                for (auto cell : cells(lines[j])) row += "<td>" + inlineText(cell, context) + "</td>";
                row += "</tr>";
                parts.push_back(std::move(row));
                ++j;
            }
            parts.push_back("</tbody></table></div>");
            i = j;
        } else if (isBullet(t) || numberedMarker(t) > 0) {
            // The first item fixes the kind of list. An item of the other kind, or a blank line,
            // ends it, and the outer loop carries on from there. Items are trimmed, so indented
            // ones join the same flat list, and written numbers are dropped: "3. a" alone is
            // displayed as 1.
            const bool bullets = isBullet(t);
            parts.push_back(bullets ? "<ul>" : "<ol>");
            std::size_t j = i;
            while (j < lines.size()) {
                const std::string_view item = trimmingSpacesAndTabs(lines[j]);
                std::string_view text;
                if (bullets && isBullet(item))
                    text = item.substr(2);
                else if (!bullets && numberedMarker(item) > 0)
                    text = item.substr(numberedMarker(item));
                else
                    break;
                // The space after the bracket is part of the test, so "- [x]" with nothing after
                // it stays an ordinary item.
                const std::string_view box = text.substr(0, 4);
                const bool open = box == "[ ] ";
                const bool done = box == "[x] " || box == "[X] ";
                if (open || done)
                    parts.push_back(std::string("<li class=task><span class=check>") + (done ? "\u2611" : "\u2610") +
                                    "</span>" + inlineText(text.substr(4), context) + "</li>");
                else
                    parts.push_back("<li>" + inlineText(text, context) + "</li>");
                ++j;
            }
            parts.push_back(bullets ? "</ul>" : "</ol>");
            i = j;
        } else if (t.starts_with('>')) {
            parts.push_back("<blockquote>" + inlineText(trimmingSpacesAndTabs(t.substr(1)), context) + "</blockquote>");
            ++i;
        } else {
            // Each remaining line becomes its own paragraph; consecutive lines are not joined.
            parts.push_back("<p>" + inlineText(line, context) + "</p>");
            ++i;
        }
    }

    std::string out(page);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        if (p) out += '\n';
        out += parts[p];
    }
    out += "</main></body></html>";
    return out;
}

}  // namespace NoteMarkdown

namespace NoteSyntaxHighlight {

// Works on one line at a time, so a comment or string that spans several lines of a fenced block
// is not recognised as one.
std::string html(std::string_view line, std::string_view language) {
    std::string word = VelmarCore::lowercased(trimmingSpacesAndTabs(language));
    if (!highlighted(word)) return NoteMarkdown::escaped(line);
    const std::u16string s = utf16(line);
    std::string out;
    std::size_t at = 0;
    // Tokens arrive in order and do not overlap. Escaping the gaps between them as well as the
    // tokens themselves keeps every character of the line.
    for (const auto& token : NoteMarkdownScan::tokens(s)) {
        out += escape16(std::u16string_view(s).substr(at, token.start - at));
        out += "<span class=\"syntax-" + utf8(NoteMarkdownScan::groupName(token.group)) + "\">" +
               escape16(std::u16string_view(s).substr(token.start, token.end - token.start)) + "</span>";
        at = token.end;
    }
    out += escape16(std::u16string_view(s).substr(at));
    return out;
}

}  // namespace NoteSyntaxHighlight
}  // namespace VelmarNotes
