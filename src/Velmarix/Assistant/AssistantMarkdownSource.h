#pragma once
// A message's Markdown source as the parser works on it: its lines as
// cmark-gfm numbers them, the rewrite that keeps cmark-gfm from building a
// table too large to show, and the source text of a node too deeply nested
// to convert. Everything here is one pass over the text (or over a node's
// lines), so no message costs more than its length.
//
// cmark-gfm pads every body row of a table to the header's columns, so a few
// hundred bytes ask it for columns × rows cells, and a message of many
// tables for the sum. The bound is one budget of cells for the whole
// message: the tables are found here before parsing, by one look at each
// line, and taken in order; a table whose header columns × rows would take
// the message past the bound has its lines escaped into a paragraph of hard
// breaks that shows them as written, and takes nothing, so a later, smaller
// table may still fit. The look over-counts rather than under-counts: it
// takes every line that could belong to a table, so cmark-gfm never makes
// more cells than the bound. What looks like a table inside code or HTML
// counts as one too (the look does not follow those blocks); where it took
// lines that are not a table's, the literal of that block is given back
// unescaped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct cmark_node;

namespace Velmarix::AssistantMarkdownSource {

class Source {
public:
    explicit Source(std::string_view text);

    // What cmark-gfm parses: the text itself, or its rewrite when a table was too large.
    std::string_view parsed() const { return rewritten_ ? std::string_view(*rewritten_) : text_; }
    bool rewritten() const { return rewritten_.has_value(); }

    // The original text of a block node (block quote, list item) from its
    // first character to the end of its last line, the markers of the
    // containers around it taken off its later lines. None when the tree
    // gives the node no lines.
    std::optional<std::string> blockSource(cmark_node* node) const;

    // A code or HTML block's literal, whose first line is source line
    // `firstLine`, with every line the rewrite escaped given back as written.
    std::string restored(std::string literal, int firstLine) const;

private:
    struct Line {
        std::size_t start;  // first byte
        std::size_t end;    // one past the last byte, before the line end
        std::size_t next;   // start of the next line
    };
    struct Rewrite {
        std::string original;  // the line after its container markers, as written
        std::string escaped;   // what the rewrite made of it
    };

    std::string_view line(std::size_t index) const {
        return text_.substr(lines_[index].start, lines_[index].end - lines_[index].start);
    }
    void cutLargeTables();

    std::string_view text_;
    std::vector<Line> lines_;
    std::optional<std::string> rewritten_;
    std::vector<std::int32_t> rewriteOfLine_;  // per line: index into rewrites_, or -1
    std::vector<Rewrite> rewrites_;
};

}  // namespace Velmarix::AssistantMarkdownSource
