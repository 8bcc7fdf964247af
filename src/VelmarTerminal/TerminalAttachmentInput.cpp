/*
 * Builds the text that hands attachment paths to an agent and picks the key of the message that
 * confirms it. The harness identifier decides both, through one shared test, so the message stays
 * in step with how chunks() split the paths. Framing is separate and works on text that is already
 * built.
 */
#include "VelmarTerminal/TerminalAttachmentInput.h"

#include <algorithm>

namespace VelmarTerminal::TerminalAttachmentInput {

namespace {

bool typesEachPath(const std::optional<std::string>& harnessID) {
    return harnessID && (*harnessID == "codex" || *harnessID == "opencode" || *harnessID == "claude");
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Closes the quoted run, adds an escaped quote and opens a new run: it's becomes
        // 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

std::vector<std::string> chunks(const std::vector<TerminalAttachment>& attachments,
                                const std::optional<std::string>& harnessID) {
    std::vector<std::string> result;
    if (typesEachPath(harnessID)) {
        for (const auto& a : attachments) result.push_back(quote(a.url.string()) + " ");
        return result;
    }
    std::string joined;
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += quote(attachments[i].url.string());
    }
    // An empty list still gives one chunk here, a single space, while the per-path branch above
    // gives none.
    result.push_back(joined + " ");
    return result;
}

std::string framed(std::string_view text, bool bracketed) {
    if (!bracketed) return std::string(text);
    return "\x1b[200~" + std::string(text) + "\x1b[201~";
}

std::string feedbackKey(const std::vector<TerminalAttachment>& attachments, const std::optional<std::string>& harnessID,
                        bool hasLocalModel) {
    const bool anyImage = std::any_of(attachments.begin(), attachments.end(), [](const auto& a) { return a.isImage; });
    if (!anyImage) return "terminal.input.files_inserted";
    // Must come before the general test below, which opencode also passes.
    if (harnessID == "opencode" && hasLocalModel) return "terminal.input.local_image";
    if (typesEachPath(harnessID)) return "terminal.input.image_paste";
    return "terminal.input.image_path";
}

}  // namespace VelmarTerminal::TerminalAttachmentInput
