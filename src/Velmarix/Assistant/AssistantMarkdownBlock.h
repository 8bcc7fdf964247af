#pragma once
// The block model of a Markdown message: paragraphs, headings, code, lists,
// quotes, tables and rules, with styled text as plain values the views draw.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Velmarix {

// Bits of a run's inline presentation intent.
namespace AssistantInlineIntent {
inline constexpr std::uint8_t emphasized = 1;
inline constexpr std::uint8_t stronglyEmphasized = 2;
inline constexpr std::uint8_t code = 4;
}  // namespace AssistantInlineIntent

// sRGB components and opacity, each 0 to 1.
struct AssistantMarkdownColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const AssistantMarkdownColor&) const = default;
    static AssistantMarkdownColor white(double opacity) { return {1, 1, 1, opacity}; }
};

struct AssistantStyledRun {
    std::string text;  // UTF-8
    std::uint8_t intents = 0;
    bool strikethrough = false;
    std::optional<std::string> link;
    std::optional<AssistantMarkdownColor> background;

    bool sameStyle(const AssistantStyledRun& other) const {
        return intents == other.intents && strikethrough == other.strikethrough && link == other.link &&
               background == other.background;
    }
    bool operator==(const AssistantStyledRun&) const = default;
};

// Text with runs; neighbouring runs of the same style are always joined,
// so two texts that look alike compare equal.
class AssistantStyledText {
public:
    AssistantStyledText() = default;
    explicit AssistantStyledText(std::string plain) {
        AssistantStyledRun run;
        run.text = std::move(plain);
        append(std::move(run));
    }

    const std::vector<AssistantStyledRun>& runs() const { return runs_; }
    std::string plain() const;
    bool empty() const { return runs_.empty(); }

    void append(AssistantStyledRun run);
    void append(const AssistantStyledText& text);
    void addIntent(std::uint8_t intent);
    void setStrikethrough();
    void setLink(const std::string& url);

    bool operator==(const AssistantStyledText&) const = default;

private:
    void normalize();
    std::vector<AssistantStyledRun> runs_;
};

enum class AssistantMarkdownAlignment { left, center, right };

struct AssistantMarkdownListItem;

struct AssistantMarkdownBlock {
    enum class Kind { paragraph, heading, code, list, quote, table, rule };

    Kind kind = Kind::paragraph;
    AssistantStyledText text;                                              // paragraph, heading
    std::int64_t level = 0;                                                // heading
    std::string language;                                                  // code
    std::string code;                                                      // code
    std::optional<std::int64_t> start;                                     // list: ordered when present
    std::vector<AssistantMarkdownListItem> items;                          // list
    std::vector<AssistantMarkdownBlock> blocks;                            // quote
    std::vector<std::optional<AssistantMarkdownAlignment>> alignments;     // table
    std::vector<std::vector<AssistantStyledText>> rows;                    // table: row 0 is the header

    static AssistantMarkdownBlock paragraph(AssistantStyledText text);
    static AssistantMarkdownBlock heading(std::int64_t level, AssistantStyledText text);
    static AssistantMarkdownBlock codeBlock(std::string language, std::string code);
    static AssistantMarkdownBlock list(std::optional<std::int64_t> start, std::vector<AssistantMarkdownListItem> items);
    static AssistantMarkdownBlock quote(std::vector<AssistantMarkdownBlock> blocks);
    static AssistantMarkdownBlock table(std::vector<std::optional<AssistantMarkdownAlignment>> alignments,
                                        std::vector<std::vector<AssistantStyledText>> rows);
    static AssistantMarkdownBlock rule();

    bool operator==(const AssistantMarkdownBlock&) const;
};

struct AssistantMarkdownListItem {
    std::optional<bool> checked;  // a task-list box, ticked or not; none for an ordinary item
    std::vector<AssistantMarkdownBlock> blocks;
    bool operator==(const AssistantMarkdownListItem&) const = default;
};

}  // namespace Velmarix
