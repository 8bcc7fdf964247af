/*
 * Judges an agent's state from its pane text by looking for fixed phrases, and picks the
 * Shift-Return bytes for known harnesses. The screen is first folded into one lower-case line, so
 * a phrase matches even where the pane wrapped it; the Codex input line is the exception and is
 * compared with the screen as captured. An answer of none means that no phrase matched, not that
 * the agent is idle.
 */
#include "VelmarRuntime/HarnessStartupPrompt.h"

#include <unicode/utf8.h>

#include "VelmarCore/TextRules.h"

namespace VelmarRuntime {

using VelmarCore::AgentStatus;

namespace {

// Lower case, every run of white space one blank, so wrapped prompts match;
// both by the Unicode rules of the other text rules (a no-break space or an
// ideographic space separates words too).
std::string normalised(std::string_view screen) {
    std::string result;
    bool pendingBlank = false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(screen.data());
    const auto length = static_cast<std::int32_t>(screen.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t begin = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // A malformed sequence gives a negative c and is copied through as raw bytes. Leading
        // white space is dropped because result is still empty, and trailing white space because a
        // pending blank is written just before the next character.
        if (c >= 0 && VelmarCore::isWhitespaceOrNewline(static_cast<char32_t>(c))) {
            pendingBlank = !result.empty();
            continue;
        }
        if (pendingBlank) result += ' ';
        pendingBlank = false;
        result.append(screen.substr(begin, i - begin));
    }
    return VelmarCore::lowercased(result);
}

// Compares whole trimmed lines with case kept, so the same words inside a longer line do not
// count. A last line without a line feed is compared too.
bool hasLine(std::string_view screen, std::string_view wanted) {
    while (!screen.empty()) {
        auto end = screen.find('\n');
        if (VelmarCore::trimmingWhitespaceAndNewlines(screen.substr(0, end)) == wanted) return true;
        if (end == std::string_view::npos) break;
        screen.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

std::optional<AgentStatus> HarnessStartupPrompt::status(const std::string& harnessID, std::string_view screen) {
    const auto harness = harnessKind(harnessID);
    return harness ? status(*harness, screen) : std::nullopt;
}

std::optional<AgentStatus> HarnessStartupPrompt::status(HarnessKind harness, std::string_view screen) {
    // Phrases given to has must be lower case with single blanks, or they can never match.
    const std::string text = normalised(screen);
    const auto has = [&](std::string_view phrase) { return text.find(phrase) != std::string::npos; };

    switch (harness) {
    case HarnessKind::codex:
        if (has("do you trust the contents of this directory?") && has("yes, continue")) return AgentStatus::question;
        if (has("/hooks") && (has("hooks need review") || has("untrusted hooks") || has("review and trust")))
            return AgentStatus::question;
        // Idle needs all three marks of the ready screen and none of the signs of running work,
        // starting servers or a pending key press. The question checks come first, so a trust or
        // hook prompt wins over it.
        if (has(">_ openai codex (v") && has("directory:") && hasLine(screen, "\u203A Ask Codex to do anything") &&
            !has("esc to interrupt") && !has("esc to cancel") && !has("starting mcp") && !has("press enter"))
            return AgentStatus::idle;
        return std::nullopt;
    case HarnessKind::gemini:
        if (has("do you trust the files in this folder?") && has("trust folder")) return AgentStatus::question;
        return std::nullopt;
    case HarnessKind::claude:
        if (has("do you trust the files in this folder?") && has("trust")) return AgentStatus::question;
        return std::nullopt;
    case HarnessKind::opencode: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::vector<unsigned char>> HarnessMultilineInput::shiftReturnSequence(
    const std::optional<std::string>& harnessID) {
    // A single line feed, for each identifier that harnessKind accepts.
    if (harnessID && harnessKind(*harnessID)) return std::vector<unsigned char>{0x0A};
    return std::nullopt;
}

}  // namespace VelmarRuntime
