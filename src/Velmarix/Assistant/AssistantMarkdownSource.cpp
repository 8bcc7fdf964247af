#include "Velmarix/Assistant/AssistantMarkdownSource.h"

#include <cmark-gfm.h>

#include <algorithm>

#include "Velmarix/Assistant/AssistantMarkdownParser.h"

namespace Velmarix::AssistantMarkdownSource {

namespace {

using AssistantMarkdownParser::maximumTableCells;

bool isSpace(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isPunctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

std::string_view trimmedEnd(std::string_view s) {
    while (!s.empty() && (isSpace(s.back()) || s.back() == '\f' || s.back() == '\v')) s.remove_suffix(1);
    return s;
}

// Past the blanks and the '>' markers that open a line, each '>' counted,
// whatever blanks stand before it: at least as many as cmark-gfm takes for
// block quotes there.
struct Opening {
    std::uint32_t quotes = 0;
    std::size_t rest = 0;
};
Opening opening(std::string_view line) {
    Opening o;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && isSpace(line[i])) ++i;
        if (i < line.size() && line[i] == '>') {
            ++o.quotes;
            ++i;
            continue;
        }
        break;
    }
    o.rest = i;
    return o;
}

// The length of a list marker with the blank after it at the start of `s`, or 0.
std::size_t listMarker(std::string_view s) {
    std::size_t n = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == '*')) {
        n = 1;
    } else {
        while (n < s.size() && n < 10 && isDigit(s[n])) ++n;
        if (n == 0 || n > 9 || n >= s.size() || (s[n] != '.' && s[n] != ')')) return 0;
        ++n;
    }
    if (n == s.size()) return n;
    return isSpace(s[n]) ? n : 0;
}

// Whether a line whose content (after its container markers and blanks)
// is `rest` opens a block of its own: each of these ends a table in
// cmark-gfm, whatever the line's indentation (too deep, it opens code).
bool opensBlock(std::string_view rest) {
    const char c = rest[0];
    if (c == '#') {
        std::size_t n = 0;
        while (n < rest.size() && rest[n] == '#') ++n;
        return n <= 6 && (n == rest.size() || isSpace(rest[n]));
    }
    if (c == '`' || c == '~') {
        std::size_t n = 0;
        while (n < rest.size() && rest[n] == c) ++n;
        if (n >= 3 && (c == '~' || rest.substr(n).find('`') == std::string_view::npos)) return true;
    }
    if (c == '*' || c == '-' || c == '_') {
        std::size_t marks = 0;
        bool rule = true;
        for (char d : rest) {
            if (d == c) ++marks;
            else if (!isSpace(d)) rule = false;
        }
        if (rule && marks >= 3) return true;
    }
    return listMarker(rest) > 0;
}

// The columns of a delimiter row ("|:--|-:|"), 0 when `rest` is none. It
// takes every line cmark-gfm takes, and a few more.
std::uint64_t delimiterColumns(std::string_view rest) {
    rest = trimmedEnd(rest);
    if (rest.empty()) return 0;
    bool dash = false, mark = false;
    std::uint64_t bars = 0;
    for (char c : rest) {
        if (c == '-') dash = true;
        else if (c == '|') ++bars, mark = true;
        else if (c == ':') mark = true;
        else if (!isSpace(c) && c != '\f' && c != '\v') return 0;
    }
    if (!dash || !mark) return 0;
    std::uint64_t columns = bars + 1;
    if (rest.front() == '|') --columns;
    if (rest.size() > 1 && rest.back() == '|') --columns;
    return columns;
}

// Where a header line's cells start: past its container markers and list markers.
std::size_t headerStart(std::string_view line) {
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && isSpace(line[i])) ++i;
        if (i < line.size() && line[i] == '>') {
            ++i;
            continue;
        }
        if (const std::size_t marker = listMarker(line.substr(i))) {
            i += marker;
            continue;
        }
        return i;
    }
}

// Whether a header of these cells could have `columns` columns: every pipe
// splitting, or only those without a backslash before them, and a pipe at
// either end opening or closing no cell.
bool headerCouldHave(std::string_view header, std::uint64_t columns) {
    header = trimmedEnd(header);
    if (header.empty()) return false;
    std::uint64_t all = 0, unescaped = 0;
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] != '|') continue;
        ++all;
        if (i == 0 || header[i - 1] != '\\') ++unescaped;
    }
    const std::uint64_t fewest = unescaped > 1 ? unescaped - 1 : 1;
    return columns >= fewest && columns <= all + 1;
}

}  // namespace

Source::Source(std::string_view text) : text_(text) {
    // Lines end at a line feed, a carriage return or both, as cmark-gfm counts them.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        std::size_t next = i + 1;
        if (text[i] == '\r' && next < text.size() && text[next] == '\n') ++next;
        lines_.push_back({start, i, next});
        start = next;
        i = next - 1;
    }
    if (start < text.size()) lines_.push_back({start, text.size(), text.size()});
    cutLargeTables();
}

void Source::cutLargeTables() {
    const std::size_t n = lines_.size();
    if (n < 2) return;
    // One look at each line: its quote markers, and whether it ends a table
    // standing on the line before (nothing left after its markers, a
    // different count of them, or a block of its own).
    std::vector<Opening> openings(n);
    std::vector<std::uint8_t> breaks(n + 1, 1);
    bool anyDelimiter = false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto text = line(i);
        openings[i] = opening(text);
        const auto rest = text.substr(openings[i].rest);
        breaks[i] = rest.empty() || (i > 0 && openings[i].quotes != openings[i - 1].quotes) || opensBlock(rest);
        if (!anyDelimiter && i > 0 && delimiterColumns(rest) > 0) anyDelimiter = true;
    }
    if (!anyDelimiter) return;
    // The first line at or after each that ends a table: a table's rows run
    // from its delimiter row to there.
    std::vector<std::size_t> nextBreak(n + 1, n);
    for (std::size_t i = n; i-- > 0;) nextBreak[i] = breaks[i] ? i : nextBreak[i + 1];

    // The columns of the table whose delimiter row is line `d`, or 0.
    auto tableColumns = [&](std::size_t d) -> std::uint64_t {
        const auto rest = line(d).substr(openings[d].rest);
        // A line that opens a block ("- | -" is a list item) is no delimiter row.
        const std::uint64_t columns = delimiterColumns(rest);
        if (columns == 0 || opensBlock(rest)) return 0;
        const auto header = line(d - 1);
        if (header.size() == openings[d - 1].rest) return 0;  // nothing but markers
        return headerCouldHave(header.substr(headerStart(header)), columns) ? columns : 0;
    };

    // 1 for a header line, 2 for a row, of a table past the message's
    // budget. Each table the look finds, in order, takes its cells from
    // the budget if they fit; one that does not fit shows as its source and
    // takes nothing. A table runs to the line that ends it, and every line
    // before that is one of its rows, whatever it looks like ("| - | - |",
    // a rule before a totals row): it is counted once and shown whole.
    std::vector<std::uint8_t> role(n, 0);
    std::uint64_t left = maximumTableCells;
    bool any = false;
    for (std::size_t d = 1; d < n;) {
        const std::uint64_t columns = tableColumns(d);
        if (columns == 0) {
            ++d;
            continue;
        }
        const std::size_t end = d + 1 < n ? nextBreak[d + 1] : n;
        // The header and the body rows. Where the look takes the header for
        // one that cmark-gfm refuses, a delimiter row among the lines below
        // may open the table instead, wider: the widest such columns
        // count from there on, so the count never falls short of either.
        std::uint64_t widest = columns;
        std::uint64_t cells = columns * (end - d);
        for (std::size_t i = d + 1; i < end; ++i) {
            const std::uint64_t more = tableColumns(i);
            if (more <= widest) continue;
            cells += (more - widest) * (end - i);
            widest = more;
        }
        if (cells <= left) {
            left -= cells;
        } else {
            // A header that opens a block of its own (a heading, a fence, a
            // rule) stays as written: escaped, it would no longer end a table
            // above it, which would take these lines as rows.
            const auto header = line(d - 1);
            if (role[d - 1] == 0 && !opensBlock(header.substr(headerStart(header)))) role[d - 1] = 1;
            for (std::size_t i = d; i < end; ++i) role[i] = 2;
            any = true;
        }
        d = end;
    }
    if (!any) return;

    // Each marked line keeps its markers; the rest is escaped, so it is text
    // and no table, and ends in a hard break while the next line is marked too.
    std::string out;
    out.reserve(text_.size() + text_.size() / 4);
    rewriteOfLine_.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const Line& l = lines_[i];
        if (role[i] == 0) {
            out.append(text_.substr(l.start, l.next - l.start));
            continue;
        }
        const auto text = line(i);
        const std::size_t keep = role[i] == 2 ? openings[i].rest : headerStart(text);
        Rewrite rewrite;
        rewrite.original = std::string(text.substr(keep));
        for (char c : trimmedEnd(text.substr(keep))) {
            if (isPunctuation(c)) rewrite.escaped += '\\';
            rewrite.escaped += c;
        }
        if (i + 1 < n && role[i + 1] != 0) rewrite.escaped += '\\';
        out.append(text.substr(0, keep));
        out.append(rewrite.escaped);
        out.append(text_.substr(l.end, l.next - l.end));
        rewriteOfLine_[i] = static_cast<std::int32_t>(rewrites_.size());
        rewrites_.push_back(std::move(rewrite));
    }
    rewritten_ = std::move(out);
}

std::string Source::restored(std::string literal, int firstLine) const {
    if (rewrites_.empty() || firstLine < 1) return literal;
    std::string out;
    out.reserve(literal.size());
    std::size_t index = static_cast<std::size_t>(firstLine) - 1;
    std::size_t start = 0;
    while (start < literal.size()) {
        std::size_t end = literal.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = literal.size();
        std::string_view text(literal.data() + start, end - start);
        if (index < rewriteOfLine_.size() && rewriteOfLine_[index] >= 0) {
            const Rewrite& rewrite = rewrites_[static_cast<std::size_t>(rewriteOfLine_[index])];
            if (text.ends_with(rewrite.escaped)) {
                text.remove_suffix(rewrite.escaped.size());
                out.append(text);
                out.append(rewrite.original);
                text = {};
            }
        }
        out.append(text);
        if (!last) out += '\n';
        start = end + 1;
        ++index;
    }
    return out;
}

std::optional<std::string> Source::blockSource(cmark_node* node) const {
    const int first = cmark_node_get_start_line(node);
    const int column = cmark_node_get_start_column(node);
    if (first < 1 || static_cast<std::size_t>(first) > lines_.size() || column < 1) return std::nullopt;
    const std::size_t last =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max(cmark_node_get_end_line(node), first)),
                                static_cast<std::size_t>(first), lines_.size());

    // The containers around the node, outermost first: a quote takes its
    // marker off each later line, a list item its content's indentation. A
    // line that lacks one continues lazily and keeps the rest as written.
    struct Strip {
        bool quote;
        std::size_t indent;
    };
    std::vector<Strip> strips;
    for (cmark_node* up = cmark_node_parent(node); up; up = cmark_node_parent(up)) {
        if (cmark_node_get_type(up) == CMARK_NODE_BLOCK_QUOTE) {
            strips.push_back({true, 0});
        } else if (cmark_node_get_type(up) == CMARK_NODE_ITEM) {
            std::size_t indent = 2;
            cmark_node* content = cmark_node_first_child(up);
            if (content && cmark_node_get_start_line(content) == cmark_node_get_start_line(up))
                indent = static_cast<std::size_t>(
                    std::max(1, cmark_node_get_start_column(content) - cmark_node_get_start_column(up)));
            strips.push_back({false, indent});
        }
    }
    std::reverse(strips.begin(), strips.end());

    std::string out;
    const auto head = line(static_cast<std::size_t>(first) - 1);
    out.append(head.substr(std::min(head.size(), static_cast<std::size_t>(column) - 1)));
    for (std::size_t index = static_cast<std::size_t>(first); index < last; ++index) {
        const auto text = line(index);
        std::size_t at = 0;
        for (const Strip& strip : strips) {
            std::size_t i = at;
            if (strip.quote) {
                while (i < text.size() && i - at < 3 && text[i] == ' ') ++i;
                if (i >= text.size() || text[i] != '>') break;
                ++i;
                if (i < text.size() && isSpace(text[i])) ++i;
            } else {
                std::size_t columns = 0;
                while (i < text.size() && columns < strip.indent && isSpace(text[i])) {
                    columns += text[i] == '\t' ? 4 : 1;
                    ++i;
                }
                if (columns < strip.indent && i < text.size()) break;
            }
            at = i;
        }
        out += '\n';
        out.append(text.substr(at));
    }
    while (!out.empty() && (out.back() == '\n' || isSpace(out.back()))) out.pop_back();
    // As the parser reads it: a NUL byte is the replacement character.
    if (out.find('\0') != std::string::npos) {
        std::string replaced;
        replaced.reserve(out.size());
        for (char c : out) {
            if (c == '\0') replaced += "\xEF\xBF\xBD";
            else replaced += c;
        }
        out = std::move(replaced);
    }
    return out;
}

}  // namespace Velmarix::AssistantMarkdownSource
