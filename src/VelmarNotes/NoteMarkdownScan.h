#pragma once
// The two scans of the preview renderer that a backtracking engine would
// take quadratic time for on hostile lines (a line of "[", an unclosed
// quote or "/*"): each finds exactly the matches of its pattern, left to
// right as a regular-expression search does, in time linear in the text.
// Over UTF-16 code units, positions as offsets into the text.
#include <cstddef>
#include <string_view>
#include <vector>

namespace VelmarNotes::NoteMarkdownScan {

// "(!?)\[([^\]\n]*)\]\(([^)\n]+)\)"
inline constexpr std::u16string_view linkPattern = u"(!?)\\[([^\\]\\n]*)\\]\\(([^)\\n]+)\\)";

struct LinkSpan {
    std::size_t start = 0, end = 0;
    bool image = false;
    std::size_t labelStart = 0, labelEnd = 0;
    std::size_t targetStart = 0, targetEnd = 0;
    bool operator==(const LinkSpan&) const = default;
};
std::vector<LinkSpan> links(std::u16string_view text);

// The highlight pattern's groups, in the order they are tried.
enum class TokenGroup { comment, string, number, keyword, variable };
std::u16string_view groupName(TokenGroup group);
struct TokenSpan {
    std::size_t start = 0, end = 0;
    TokenGroup group = TokenGroup::comment;
    bool operator==(const TokenSpan&) const = default;
};
// The pattern itself, as the regular-expression engine reads it.
const std::u16string& highlightPattern();
std::vector<TokenSpan> tokens(std::u16string_view line);

}  // namespace VelmarNotes::NoteMarkdownScan
