/*
 * Finds links and syntax tokens in UTF-16 text by hand-written scanning and reports them as
 * half-open index ranges. Both scanners first walk the text backwards to build tables of where the
 * next closing character lies, then move forward once, taking the leftmost match and resuming at
 * its end. The tables spare a fresh search at each unclosed bracket, quote or comment. Word
 * boundaries and digits follow Unicode properties, while variable names are limited to ASCII.
 */
#include "VelmarNotes/NoteMarkdownScan.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <array>
#include <optional>
#include <string>

namespace VelmarNotes::NoteMarkdownScan {
namespace {

// Marks "no such position" in the tables and "no token yet" in tokens. It is the largest size_t,
// so it must be tested for before any arithmetic.
constexpr std::size_t none = static_cast<std::size_t>(-1);

// Matched with case, so "SELECT" is a keyword and "select" is not. The order does not matter: both
// ends need a word boundary, so "in" cannot match the start of "init".
constexpr std::array<std::u16string_view, 71> keywords = {
    u"actor",   u"async",     u"await",    u"break",   u"case",     u"catch",   u"class",   u"const",
    u"continue", u"def",      u"defer",    u"delete",  u"do",       u"else",    u"enum",    u"export",
    u"extends", u"false",     u"final",    u"finally", u"for",      u"from",    u"func",    u"function",
    u"guard",   u"if",        u"import",   u"in",      u"init",     u"interface", u"let",   u"match",
    u"new",     u"nil",       u"None",     u"null",    u"override", u"package", u"private", u"protected",
    u"protocol", u"public",   u"raise",    u"return",  u"self",     u"static",  u"struct",  u"super",
    u"switch",  u"this",      u"throw",    u"throws",  u"true",     u"try",     u"type",    u"typeof",
    u"var",     u"void",      u"while",    u"with",    u"yield",    u"SELECT",  u"FROM",    u"WHERE",
    u"JOIN",    u"AS",        u"AND",      u"OR",      u"INSERT",   u"UPDATE",  u"DELETE"};

// Next position at or after each index holding one of two code units; none
// when absent.
std::vector<std::size_t> nextOf(std::u16string_view text, char16_t a, char16_t b) {
    // The extra last entry stays none, so callers may ask for the position just past the text. For
    // "a]b" and "]" the table is 1, 1, none, none.
    std::vector<std::size_t> next(text.size() + 1, none);
    for (std::size_t i = text.size(); i-- > 0;) next[i] = (text[i] == a || text[i] == b) ? i : next[i + 1];
    return next;
}

// Code points over UTF-16.
UChar32 at(std::u16string_view s, std::size_t i) {
    // The index must lie inside the text. A surrogate pair is read as one code point.
    UChar32 c;
    std::size_t j = i;
    U16_NEXT(s.data(), j, s.size(), c);
    return c;
}
std::size_t after(std::u16string_view s, std::size_t i) {
    U16_FWD_1(s.data(), i, s.size());
    return i;
}

// What the engine's "." refuses.
bool isLineTerminator(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Underscore counts through the connector punctuation category, so there is no boundary between
// "_" and "1".
bool isWordChar(UChar32 c) {
    if (c == 0x200C || c == 0x200D) return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool isIgnoredAtBoundary(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR;
}

// "\b": a change between word and non-word characters, combining marks and
// format characters skipped when looking back and never a boundary themselves.
bool wordBoundary(std::u16string_view s, std::size_t pos) {
    // The end of the text counts as non-word, as does the start when looking back. In "let x"
    // position 3 is a boundary, since "t" is a word character and the space is not.
    bool here = false;
    if (pos < s.size()) {
        const UChar32 c = at(s, pos);
        if (isIgnoredAtBoundary(c)) return false;
        here = isWordChar(c);
    }
    bool before = false;
    std::size_t i = pos;
    while (i > 0) {
        UChar32 p;
        U16_PREV(s.data(), 0, i, p);
        if (!isIgnoredAtBoundary(p)) {
            before = isWordChar(p);
            break;
        }
    }
    return here != before;
}

bool isDigit(UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }
bool isHex(UChar32 c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <typename Pred>
std::size_t run(std::u16string_view s, std::size_t i, Pred pred) {
    while (i < s.size() && pred(at(s, i))) i = after(s, i);
    return i;
}

// Shortening a run of digits or hexadecimal digits never helps: what
// follows is then another word character, so neither "\b" nor the next
// element can match. Each element is therefore taken at its longest.
std::optional<std::size_t> number(std::u16string_view s, std::size_t i) {
    // "1.5e3" is taken whole. In "1.5x" the fraction ends before a word character, so the shorter
    // candidate is tried and only "1" matches. "0x" without hexadecimal digits falls through to
    // the decimal case, where the "x" prevents a match.
    if (!wordBoundary(s, i)) return std::nullopt;
    if (i + 1 < s.size() && s[i] == u'0' && s[i + 1] == u'x') {
        const std::size_t end = run(s, i + 2, isHex);
        if (end > i + 2 && wordBoundary(s, end)) return end;
    }
    const std::size_t digits = run(s, i, isDigit);
    if (digits == i) return std::nullopt;
    std::vector<std::size_t> fractions;
    if (digits < s.size() && s[digits] == u'.') {
        const std::size_t f = run(s, digits + 1, isDigit);
        if (f > digits + 1) fractions.push_back(f);
    }
    // Pushed last, so the form with a fraction is tried first.
    fractions.push_back(digits);
    for (std::size_t f : fractions) {
        if (f < s.size() && (s[f] == u'e' || s[f] == u'E')) {
            std::size_t e = f + 1;
            if (e < s.size() && (s[e] == u'+' || s[e] == u'-')) ++e;
            const std::size_t end = run(s, e, isDigit);
            if (end > e && wordBoundary(s, end)) return end;
        }
        if (wordBoundary(s, f)) return f;
    }
    return std::nullopt;
}

std::optional<std::size_t> keyword(std::u16string_view s, std::size_t i) {
    if (!wordBoundary(s, i)) return std::nullopt;
    for (auto word : keywords)
        if (s.substr(i).starts_with(word) && wordBoundary(s, i + word.size())) return i + word.size();
    return std::nullopt;
}

bool isNameStart(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isName(char16_t c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// For each position, where a string body starting there ends at its
// closing delimiter: a backslash takes the character after it (not a line
// terminator), anything else but the delimiter is body.
std::vector<std::size_t> stringEnds(std::u16string_view s, char16_t delimiter) {
    // Filled from the end, because each entry depends on later ones. In "a\"b" with its outer
    // quotes, the backslash at 2 skips the quote at 3 and the body starting at 1 ends at 5. An
    // entry stays none when no closing delimiter follows.
    std::vector<std::size_t> close(s.size() + 1, none);
    for (std::size_t p = s.size(); p-- > 0;) {
        if (s[p] == delimiter) {
            close[p] = p;
        } else if (s[p] == u'\\') {
            if (p + 1 < s.size() && !isLineTerminator(at(s, p + 1))) close[p] = close[after(s, p + 1)];
        } else {
            close[p] = close[p + 1];
        }
    }
    return close;
}

}  // namespace

std::vector<LinkSpan> links(std::u16string_view text) {
    std::vector<LinkSpan> out;
    // Including the newline in both tables keeps a label or target from running into the next
    // line.
    const auto closing = nextOf(text, u']', u'\n');
    const auto parens = nextOf(text, u')', u'\n');
    // The rest of a match from the "[" at j.
    auto from = [&](std::size_t j, LinkSpan& span) {
        // For "[a](b)", k is 2 and m is 5, giving label 1 to 2, target 4 to 5 and end 6. An empty
        // target is refused, an empty label is not. The index k + 2 can equal the text's size,
        // which the table's extra entry covers.
        const std::size_t k = closing[j + 1];
        if (k == none || text[k] != u']' || k + 1 >= text.size() || text[k + 1] != u'(') return false;
        const std::size_t m = parens[k + 2];
        if (m == none || text[m] != u')' || m == k + 2) return false;
        span.labelStart = j + 1;
        span.labelEnd = k;
        span.targetStart = k + 2;
        span.targetEnd = m;
        span.end = m + 1;
        return true;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        LinkSpan span;
        span.start = i;
        // The image form is tried at the "!", before the scan reaches the bracket; otherwise
        // "![a](b)" would come out as "!" and an ordinary link.
        if (text[i] == u'!' && i + 1 < text.size() && text[i + 1] == u'[' && from(i + 1, span)) {
            span.image = true;
        } else if (!(text[i] == u'[' && from(i, span))) {
            ++i;
            continue;
        }
        out.push_back(span);
        i = span.end;
    }
    return out;
}

// The names become the ends of the page's "syntax-" class names, so they must agree with its style
// sheet.
std::u16string_view groupName(TokenGroup group) {
    switch (group) {
        case TokenGroup::comment: return u"comment";
        case TokenGroup::string: return u"string";
        case TokenGroup::number: return u"number";
        case TokenGroup::keyword: return u"keyword";
        case TokenGroup::variable: return u"variable";
    }
    return u"comment";
}

// States the token rules as one regular expression, with alternatives in the order tokens tries
// them. The scanner does not run it, so a change to a rule has to be made in both places to keep
// them alike.
const std::u16string& highlightPattern() {
    static const std::u16string pattern = [] {
        std::u16string p = u"(?<comment>//[^\\n]*|/\\*[\\s\\S]*?\\*/|#[^\\n]*)|";
        p += u"(?<string>\"(?:\\\\.|[^\"\\\\])*\"|'(?:\\\\.|[^'\\\\])*'|`(?:\\\\.|[^`\\\\])*`)|";
        p += u"(?<number>\\b(?:0x[\\da-fA-F]+|\\d+(?:\\.\\d+)?(?:[eE][+-]?\\d+)?)\\b)|";
        p += u"(?<keyword>\\b(?:";
        for (std::size_t i = 0; i < keywords.size(); ++i) {
            if (i) p += u'|';
            p += keywords[i];
        }
        p += u")\\b)|(?<variable>\\$[a-zA-Z_][a-zA-Z_0-9]*)";
        return p;
    }();
    return pattern;
}

std::vector<TokenSpan> tokens(std::u16string_view s) {
    std::vector<TokenSpan> out;
    const auto lineEnds = nextOf(s, u'\n', u'\n');
    std::vector<std::size_t> blockEnds(s.size() + 1, none);  // start of the next "*/" at or after
    for (std::size_t p = s.size(); p-- > 0;)
        blockEnds[p] = (s[p] == u'*' && p + 1 < s.size() && s[p + 1] == u'/') ? p : blockEnds[p + 1];
    // In the same order as the characters in delimiters, whose index selects the table.
    const std::array<std::vector<std::size_t>, 3> strings = {stringEnds(s, u'"'), stringEnds(s, u'\''),
                                                             stringEnds(s, u'`')};
    const std::u16string_view delimiters = u"\"'`";

    std::size_t i = 0;
    while (i < s.size()) {
        const char16_t c = s[i];
        std::size_t end = none;
        TokenGroup group = TokenGroup::comment;
        if (c == u'/' && i + 1 < s.size() && s[i + 1] == u'/') {
            end = lineEnds[i] == none ? s.size() : lineEnds[i];
        } else if (c == u'/' && i + 1 < s.size() && s[i + 1] == u'*' && blockEnds[i + 2] != none) {
            end = blockEnds[i + 2] + 2;
        } else if (c == u'#') {
            end = lineEnds[i] == none ? s.size() : lineEnds[i];
        }
        if (end == none) {
            // The search starts after the opening quote, whose own entry would point at itself. A
            // lone quote, as in "don't", has no closing position and stays plain text.
            if (auto d = delimiters.find(c); d != std::u16string_view::npos && strings[d][i + 1] != none) {
                end = strings[d][i + 1] + 1;
                group = TokenGroup::string;
            }
        }
        if (end == none) {
            if (auto n = number(s, i)) {
                end = *n;
                group = TokenGroup::number;
            } else if (auto k = keyword(s, i)) {
                end = *k;
                group = TokenGroup::keyword;
            } else if (c == u'$' && i + 1 < s.size() && isNameStart(s[i + 1])) {
                end = i + 2;
                while (end < s.size() && isName(s[end])) ++end;
                group = TokenGroup::variable;
            }
        }
        if (end == none) {
            // Moves by a whole code point, so the next attempt never starts in the middle of a
            // surrogate pair.
            i = after(s, i);
            continue;
        }
        out.push_back({i, end, group});
        i = end;
    }
    return out;
}

}  // namespace VelmarNotes::NoteMarkdownScan
