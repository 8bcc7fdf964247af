#pragma once
// Markdown to blocks over cmark-gfm, with the table, strikethrough and
// task-list extensions and nothing else (no autolinking, no smart
// punctuation). Nesting beyond depth 63, on the block and the inline level,
// shows the Markdown source of the too-deep part as plain text, so no input
// can exhaust the stack: a block's own lines of the message, an inline
// node written back by a walk of its own (the tree's formatter takes time
// quadratic in the nesting). A table that would take a message past 2,000
// cells (header columns × rows, summed over its tables in order) is shown
// as its source lines too, found before parsing (AssistantMarkdownSource.h).
#include <cstdint>
#include <string_view>
#include <vector>

#include "Velmarix/Assistant/AssistantMarkdownBlock.h"

struct cmark_node;

namespace Velmarix {

namespace AssistantMarkdownParser {

inline constexpr std::int64_t maximumDepth = 63;
inline constexpr std::uint64_t maximumTableCells = 2000;

// The whole conversion of one text: parse, then the document's children at depth 0.
std::vector<AssistantMarkdownBlock> convert(std::string_view markdown);

// These convert a node of the tree `convert` parses, whose source they cut
// from; on a tree parsed elsewhere a too-deep block goes through the
// formatter.
std::vector<AssistantMarkdownBlock> children(cmark_node* node, std::int64_t depth);
std::vector<AssistantMarkdownBlock> block(cmark_node* node, std::int64_t depth);
// `inline` in the Markdown tree's own terms; a keyword here.
AssistantStyledText inlineText(cmark_node* node, std::int64_t depth);

// True for an "https" or "http" URL with a host, the only links the view makes.
bool isWebURL(std::string_view text);

}  // namespace AssistantMarkdownParser

}  // namespace Velmarix
