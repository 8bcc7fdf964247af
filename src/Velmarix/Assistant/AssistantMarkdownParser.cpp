/*
 * Turns Markdown into block values: cmark-gfm parses the text into a tree, children and block walk
 * its blocks, and inlineText turns what stands inside a block into styled runs. Block nesting and
 * inline nesting are counted apart, and inlineText starts again at 0 for a paragraph, heading or
 * table cell. Past maximumDepth the recursion stops and the rest of that subtree becomes unstyled
 * text. While convert runs, currentSource points at the message's source, from which cut blocks
 * and literal blocks can take their lines. The styled-text methods at the top keep equal
 * neighbouring runs joined throughout.
 */
#include "Velmarix/Assistant/AssistantMarkdownParser.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "Velmarix/Assistant/AssistantMarkdownSource.h"

namespace Velmarix {

// ---- styled text -------------------------------------------------------------------------

std::string AssistantStyledText::plain() const {
    std::string text;
    for (const auto& run : runs_) text += run.text;
    return text;
}

// The one place where runs are added, and so where the joining rule is kept. Empty runs are
// dropped, which is what lets empty() look at the number of runs alone. A plain "a" followed by a
// plain "b" is stored as one run "ab".
void AssistantStyledText::append(AssistantStyledRun run) {
    if (run.text.empty()) return;
    if (!runs_.empty() && runs_.back().sameStyle(run)) {
        runs_.back().text += run.text;
        return;
    }
    runs_.push_back(std::move(run));
}

void AssistantStyledText::append(const AssistantStyledText& text) {
    for (const auto& run : text.runs_) append(run);
}

// Changing a style can make neighbours equal that were not. With "a" emphasized and "b" plain,
// emphasizing the whole text leaves two equal runs, and appending them anew joins them to "ab".
void AssistantStyledText::normalize() {
    std::vector<AssistantStyledRun> runs = std::move(runs_);
    // A vector that was moved from may hold anything, so it is emptied before the runs are
    // appended again.
    runs_.clear();
    for (auto& run : runs) append(std::move(run));
}

void AssistantStyledText::addIntent(std::uint8_t intent) {
    // The bits add up, so strong text inside emphasized text ends with both, 1 | 2 = 3.
    for (auto& run : runs_) run.intents |= intent;
    normalize();
}

void AssistantStyledText::setStrikethrough() {
    for (auto& run : runs_) run.strikethrough = true;
    normalize();
}

void AssistantStyledText::setLink(const std::string& url) {
    // This replaces links set further inside: an image within a link first gets its own address
    // and then that of the surrounding link, if that one is a web address.
    for (auto& run : runs_) run.link = url;
    normalize();
}

// ---- blocks ------------------------------------------------------------------------------

bool AssistantMarkdownBlock::operator==(const AssistantMarkdownBlock&) const = default;

// Like the other factories, this fills the fields of its kind and leaves the rest at their
// defaults. Equality compares all fields, so a stray value in an unused one would make equal
// blocks differ.
AssistantMarkdownBlock AssistantMarkdownBlock::paragraph(AssistantStyledText text) {
    AssistantMarkdownBlock b;
    b.kind = Kind::paragraph;
    b.text = std::move(text);
    return b;
}

AssistantMarkdownBlock AssistantMarkdownBlock::heading(std::int64_t level, AssistantStyledText text) {
    AssistantMarkdownBlock b;
    b.kind = Kind::heading;
    b.level = level;
    b.text = std::move(text);
    return b;
}

AssistantMarkdownBlock AssistantMarkdownBlock::codeBlock(std::string language, std::string code) {
    AssistantMarkdownBlock b;
    b.kind = Kind::code;
    b.language = std::move(language);
    b.code = std::move(code);
    return b;
}

AssistantMarkdownBlock AssistantMarkdownBlock::list(std::optional<std::int64_t> start,
                                                    std::vector<AssistantMarkdownListItem> items) {
    AssistantMarkdownBlock b;
    b.kind = Kind::list;
    b.start = start;
    b.items = std::move(items);
    return b;
}

AssistantMarkdownBlock AssistantMarkdownBlock::quote(std::vector<AssistantMarkdownBlock> blocks) {
    AssistantMarkdownBlock b;
    b.kind = Kind::quote;
    b.blocks = std::move(blocks);
    return b;
}

AssistantMarkdownBlock AssistantMarkdownBlock::table(std::vector<std::optional<AssistantMarkdownAlignment>> alignments,
                                                     std::vector<std::vector<AssistantStyledText>> rows) {
    AssistantMarkdownBlock b;
    b.kind = Kind::table;
    b.alignments = std::move(alignments);
    b.rows = std::move(rows);
    return b;
}

AssistantMarkdownBlock AssistantMarkdownBlock::rule() {
    AssistantMarkdownBlock b;
    b.kind = Kind::rule;
    return b;
}

// ---- conversion --------------------------------------------------------------------------

namespace AssistantMarkdownParser {

namespace {

// Lets unique_ptr free a tree through cmark. Freeing the root frees all nodes below it, so no node
// pointer may outlive the document.
struct NodeFree {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct ParserFree {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};

// Node types of extensions, such as tables, get their numbers at run time and cannot be case
// labels, so they are recognised by name. A null name becomes an empty string, as std::string must
// not be built from null.
std::string typeName(cmark_node* node) {
    const char* name = cmark_node_get_type_string(node);
    return name ? name : "";
}

std::string literal(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    return text ? text : "";
}

// The source of the conversion under way; none for a tree parsed elsewhere.
// Main thread only, as the whole conversion.
const AssistantMarkdownSource::Source* currentSource = nullptr;

// Sets the current source for one scope and puts the former one back, on early returns and
// exceptions too. The source must outlive this object, since only its address is kept.
struct SourceInScope {
    explicit SourceInScope(const AssistantMarkdownSource::Source& source) : previous(currentSource) {
        currentSource = &source;
    }
    ~SourceInScope() { currentSource = previous; }
    SourceInScope(const SourceInScope&) = delete;
    SourceInScope& operator=(const SourceInScope&) = delete;
    const AssistantMarkdownSource::Source* previous;
};

// The node as Markdown source, the formatter's default options, without
// the line feed it closes a block with. Only for a tree without its source:
// the formatter takes time quadratic in the nesting.
std::string reserialized(cmark_node* node) {
    // A width of 0 turns line wrapping off. The buffer is allocated by cmark and belongs to the
    // caller, hence the free below, which also accepts null.
    char* rendered = cmark_render_commonmark(node, CMARK_OPT_DEFAULT, 0);
    std::string text = rendered ? rendered : "";
    std::free(rendered);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The text of every leaf below a node, walked without recursion: the last
// resort for a too-deep block the tree gives no lines.
std::string leafText(cmark_node* node) {
    std::string text;
    cmark_iter* iter = cmark_iter_new(node);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node* current = cmark_iter_get_node(iter);
        // Leaves are reported on entry alone and containers on entry and exit, so the leaf text is
        // added once. The end of a paragraph adds a line feed to keep it apart from the next.
        if (event == CMARK_EVENT_EXIT) {
            if (cmark_node_get_type(current) == CMARK_NODE_PARAGRAPH && !text.empty()) text += '\n';
            continue;
        }
        switch (cmark_node_get_type(current)) {
            case CMARK_NODE_SOFTBREAK: text += ' '; break;
            case CMARK_NODE_LINEBREAK: text += '\n'; break;
            default: text += literal(current); break;
        }
    }
    cmark_iter_free(iter);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A too-deep block's text: its own lines of the message, in time linear in
// them (the formatter is quadratic in the nesting).
std::string blockCut(cmark_node* node) {
    // The choice goes from the source at hand to the tree: without a source the formatter is used,
    // with one the block's own lines, and if it has none for this node, the text of the leaves.
    if (!currentSource) return reserialized(node);
    if (auto source = currentSource->blockSource(node)) return std::move(*source);
    return leafText(node);
}

// A code span needs a fence that does not occur inside it, so the fence is one longer than the
// longest run of backticks in the code. Two in a row give a fence of three, and none gives a
// single one.
std::string codeFence(const std::string& code) {
    std::size_t longest = 0, run = 0;
    for (char c : code) {
        // Any other character sets the count back to 0, so scattered backticks do not add up.
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return std::string(longest + 1, '`');
}

// A too-deep inline node written back as Markdown, walked without recursion
// and linear in its size: the delimiters of emphasis, strikethrough, code
// and links around the text of its leaves.
std::string inlineCut(cmark_node* node) {
    std::string text;
    cmark_iter* iter = cmark_iter_new(node);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node* current = cmark_iter_get_node(iter);
        // Emphasis, strong and strikethrough reach the switch on entry and on exit and write the
        // same delimiter both times, which encloses the text between. Leaves arrive once. Links
        // need the flag, as their two ends differ.
        const bool enter = event == CMARK_EVENT_ENTER;
        switch (cmark_node_get_type(current)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_HTML_INLINE: text += literal(current); break;
            case CMARK_NODE_SOFTBREAK: text += '\n'; break;
            case CMARK_NODE_LINEBREAK: text += "  \n"; break;
            case CMARK_NODE_CODE: {
                const std::string code = literal(current);
                const std::string fence = codeFence(code);
                // A backtick at the edge would merge with the fence and change its length, and a
                // leading space could be stripped when the text is read again. One space on both
                // sides prevents this.
                const bool pad = !code.empty() && (code.front() == '`' || code.back() == '`' || code.front() == ' ');
                text += fence + (pad ? " " : "") + code + (pad ? " " : "") + fence;
                break;
            }
            case CMARK_NODE_EMPH: text += '*'; break;
            case CMARK_NODE_STRONG: text += "**"; break;
            case CMARK_NODE_LINK:
            case CMARK_NODE_IMAGE:
                if (enter) {
                    text += cmark_node_get_type(current) == CMARK_NODE_IMAGE ? "![" : "[";
                } else {
                    // The address and title follow on exit, when the text of the children has
                    // already been written after the opening bracket.
                    const char* url = cmark_node_get_url(current);
                    const char* title = cmark_node_get_title(current);
                    text += "](";
                    text += url ? url : "";
                    if (title && *title) text += std::string(" \"") + title + "\"";
                    text += ')';
                }
                break;
            default:
                if (typeName(current) == "strikethrough") text += "~~";
                break;
        }
    }
    cmark_iter_free(iter);
    return text;
}

// A code or HTML block's literal, with lines the table cut escaped given back.
std::string blockLiteral(cmark_node* node, bool fenced) {
    std::string text = literal(node);
    // If the source was parsed as it came, the literal already is what the user wrote.
    if (!currentSource || !currentSource->rewritten()) return text;
    return currentSource->restored(std::move(text), cmark_node_get_start_line(node) + (fenced ? 1 : 0));
}

// An image's alt text: the plain text of its children, walked without recursion.
std::string plainText(cmark_node* node) {
    std::string text;
    cmark_iter* iter = cmark_iter_new(node);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node* current = cmark_iter_get_node(iter);
        // The walk starts with the image node itself and also reports exits; both are skipped, so
        // leaf text is taken once and the marks of nested emphasis leave no trace.
        if (event != CMARK_EVENT_ENTER || current == node) continue;
        switch (cmark_node_get_type(current)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
            case CMARK_NODE_HTML_INLINE: text += literal(current); break;
            case CMARK_NODE_SOFTBREAK: text += ' '; break;
            case CMARK_NODE_LINEBREAK: text += '\n'; break;
            default: break;
        }
    }
    cmark_iter_free(iter);
    return text;
}

// A column without a colon in its delimiter row has no letter code and stays without an alignment,
// which is kept apart from an explicit left.
std::optional<AssistantMarkdownAlignment> alignment(std::uint8_t code) {
    switch (code) {
        case 'l': return AssistantMarkdownAlignment::left;
        case 'c': return AssistantMarkdownAlignment::center;
        case 'r': return AssistantMarkdownAlignment::right;
        default: return std::nullopt;
    }
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters a URL may hold as written (RFC 3986), '%' only before two hex digits.
bool validCharacters(std::string_view text) {
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: in "%4" the index i + 2 is past the end, so it
            // is refused before it could be read. After a full escape such as "%41" the loop goes
            // on behind the second digit.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        // Spaces, control characters and bytes of non-ASCII letters fail here; a URL has to carry
        // them percent-encoded.
        if (!isAlpha(c) && !isDigit(c) && allowed.find(c) == std::string_view::npos) return false;
    }
    return true;
}

std::vector<AssistantMarkdownListItem> listItems(cmark_node* list, std::int64_t depth) {
    std::vector<AssistantMarkdownListItem> items;
    for (cmark_node* item = cmark_node_first_child(list); item; item = cmark_node_next(item)) {
        AssistantMarkdownListItem converted;
        // The box state is set for task items alone, so an unticked box holds false while an
        // ordinary item holds no value.
        if (typeName(item) == "tasklist") converted.checked = cmark_gfm_extensions_get_tasklist_item_checked(item);
        // The depth is passed on unchanged, as children adds the step. A list in the document is
        // at depth 1 and a list inside one of its items at depth 2.
        converted.blocks = children(item, depth);
        items.push_back(std::move(converted));
    }
    return items;
}

AssistantMarkdownBlock tableBlock(cmark_node* table) {
    std::vector<std::optional<AssistantMarkdownAlignment>> alignments;
    const std::uint16_t columns = cmark_gfm_extensions_get_table_columns(table);
    // Without codes the list of alignments stays empty, so its size need not match the number of
    // cells in a row.
    if (const std::uint8_t* codes = cmark_gfm_extensions_get_table_alignments(table))
        for (std::uint16_t i = 0; i < columns; ++i) alignments.push_back(alignment(codes[i]));
    std::vector<std::vector<AssistantStyledText>> rows;
    // The header row comes first in the tree, the body rows after it in order.
    for (cmark_node* row = cmark_node_first_child(table); row; row = cmark_node_next(row)) {
        std::vector<AssistantStyledText> cells;
        for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell))
            cells.push_back(inlineText(cell, 0));
        rows.push_back(std::move(cells));
    }
    return AssistantMarkdownBlock::table(std::move(alignments), std::move(rows));
}

}  // namespace

// Decides whether an address may become a link: http or https, permitted characters only, and a
// host that is not empty. It works on the text alone and looks nothing up. An empty text has no
// colon and is refused before text[0] is read.
bool isWebURL(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return false;
    std::string scheme;
    for (char c : text.substr(0, colon)) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
        // Schemes ignore case, so "HTTPS" is lowered before it is compared.
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (scheme != "https" && scheme != "http") return false;
    if (!validCharacters(text)) return false;
    auto rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return false;
    auto authority = rest.substr(2, rest.find_first_of("/?#", 2) == std::string_view::npos
                                        ? std::string_view::npos
                                        : rest.find_first_of("/?#", 2) - 2);
    // User information goes up to the last at sign, so what counts as the host is the part after
    // it.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host = authority;
    // An IPv6 address stands in brackets because it contains colons itself, so it must be taken
    // out before a colon can mean a port. "[::1]:80" gives the host "::1".
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        const auto after = host.substr(close + 1);
        if (!after.empty() && after[0] != ':') return false;
        host = host.substr(1, close - 1);
    } else if (auto port = host.find(':'); port != std::string_view::npos) {
        // Every character of the port must be a digit; an empty port passes, so "example.org:" is
        // accepted.
        for (char c : host.substr(port + 1))
            if (!isDigit(c)) return false;
        host = host.substr(0, port);
    }
    return !host.empty();
}

std::vector<AssistantMarkdownBlock> convert(std::string_view markdown) {
    // Declared first and so destroyed last: the parsed view, the current-source pointer and the
    // cuts made during the walk all depend on it.
    const AssistantMarkdownSource::Source source(markdown);
    const SourceInScope scope(source);
    const std::string_view parsed = source.parsed();
    // The extensions must be registered before they can be found by name. One that is not found is
    // skipped, and its syntax is then read as ordinary Markdown.
    cmark_gfm_core_extensions_ensure_registered();
    std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    for (const char* name : {"table", "strikethrough", "tasklist"})
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    cmark_parser_feed(parser.get(), parsed.data(), parsed.size());
    // Finishing hands the tree over to the caller, so it has an owner of its own beside the
    // parser.
    std::unique_ptr<cmark_node, NodeFree> document(cmark_parser_finish(parser.get()));
    if (!document) return {};
    // The blocks are complete before the locals are destroyed, and they own copies of their text,
    // so nothing in the result points into the freed tree.
    return children(document.get(), 0);
}

std::vector<AssistantMarkdownBlock> children(cmark_node* node, std::int64_t depth) {
    // A node past the limit is not opened any more; everything in it becomes one plain paragraph.
    // This bounds the recursion on deeply nested quotes and lists, which could otherwise exhaust
    // the stack.
    if (depth > maximumDepth) return {AssistantMarkdownBlock::paragraph(AssistantStyledText(blockCut(node)))};
    std::vector<AssistantMarkdownBlock> blocks;
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        auto converted = block(child, depth + 1);
        // One node can give several blocks or none, so the results are joined into a flat list in
        // document order.
        for (auto& b : converted) blocks.push_back(std::move(b));
    }
    return blocks;
}

// Converts one node. Types known at compile time are handled by the switch, tables by name after
// it.
std::vector<AssistantMarkdownBlock> block(cmark_node* node, std::int64_t depth) {
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH: return {AssistantMarkdownBlock::paragraph(inlineText(node, 0))};
        case CMARK_NODE_HEADING:
            return {AssistantMarkdownBlock::heading(cmark_node_get_heading_level(node), inlineText(node, 0))};
        case CMARK_NODE_CODE_BLOCK: {
            const char* info = cmark_node_get_fence_info(node);
            std::string language = info ? info : "";
            // The info string is used whole. Indented code and fences without one get this general
            // name, so the language of a converted code block is never empty.
            if (language.empty()) language = "Code";
            int length = 0, offset = 0;
            char character = 0;
            const bool fenced = cmark_node_get_fenced(node, &length, &offset, &character) != 0;
            return {AssistantMarkdownBlock::codeBlock(std::move(language), blockLiteral(node, fenced))};
        }
        case CMARK_NODE_LIST: {
            std::optional<std::int64_t> start;
            // An ordered list carries its first number, and a bullet list leaves start empty,
            // which is how the two are told apart later.
            if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) start = cmark_node_get_list_start(node);
            return {AssistantMarkdownBlock::list(start, listItems(node, depth))};
        }
        case CMARK_NODE_BLOCK_QUOTE: return {AssistantMarkdownBlock::quote(children(node, depth))};
        case CMARK_NODE_HTML_BLOCK: {
            // Shown as written, never interpreted; the closing line feed is the block's end, not text.
            std::string html = blockLiteral(node, false);
            while (!html.empty() && html.back() == '\n') html.pop_back();
            return {AssistantMarkdownBlock::paragraph(AssistantStyledText(std::move(html)))};
        }
        case CMARK_NODE_THEMATIC_BREAK: return {AssistantMarkdownBlock::rule()};
        default: break;
    }
    if (typeName(node) == "table") return {tableBlock(node)};
    // An unknown container is left out and its child blocks take its place at the same depth; one
    // without children gives nothing.
    return children(node, depth);
}

// Leaves return their text at once; containers first join the text of their children and then lay
// their own style over all of it. In strong text "a " with an emphasized "b" inside, the runs end
// with the intents 2 and 3.
AssistantStyledText inlineText(cmark_node* node, std::int64_t depth) {
    // The cut keeps the delimiters as visible characters, since styles this deep are no longer
    // applied.
    if (depth > maximumDepth) return AssistantStyledText(inlineCut(node));
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT: return AssistantStyledText(literal(node));
        case CMARK_NODE_SOFTBREAK: return AssistantStyledText(" ");
        case CMARK_NODE_LINEBREAK: return AssistantStyledText("\n");
        case CMARK_NODE_HTML_INLINE: return AssistantStyledText(literal(node));
        case CMARK_NODE_CODE: {
            AssistantStyledText code;
            AssistantStyledRun run;
            run.text = literal(node);
            run.intents = AssistantInlineIntent::code;
            run.background = AssistantMarkdownColor::white(0.09);
            code.append(std::move(run));
            return code;
        }
        case CMARK_NODE_IMAGE: {
            // No image is loaded: a sign and the alt text stand for it, linked to the image when
            // its address is a web address.
            AssistantStyledText text("▧ " + plainText(node));
            const char* source = cmark_node_get_url(node);
            if (source && isWebURL(source)) text.setLink(source);
            return text;
        }
        default: break;
    }
    AssistantStyledText text;
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        text.append(inlineText(child, depth + 1));
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_STRONG: text.addIntent(AssistantInlineIntent::stronglyEmphasized); break;
        case CMARK_NODE_EMPH: text.addIntent(AssistantInlineIntent::emphasized); break;
        case CMARK_NODE_LINK: {
            const char* destination = cmark_node_get_url(node);
            // Other destinations, such as relative paths or mailto, keep their text but get no
            // link.
            if (destination && isWebURL(destination)) text.setLink(destination);
            break;
        }
        default:
            if (typeName(node) == "strikethrough") text.setStrikethrough();
            break;
    }
    return text;
}

}  // namespace AssistantMarkdownParser

}  // namespace Velmarix
