/*
 * Builds assistant commands, judges whether they may be used and converts them to and from JSON.
 * Building and decoding do not call isValid(), so whoever needs a valid command has to ask for the
 * check. The action decides which of the optional fields must be present.
 */
#include "VelmarCore/AssistantCommand.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

namespace VelmarCore {

namespace {

// The order must match the Action enumerators, because both conversions use the index: "interrupt"
// is at 1, as is Action::interrupt.
constexpr std::array<std::string_view, 3> actionNames{"send", "interrupt", "answer"};

constexpr std::size_t maximumFiles = 16;
constexpr std::size_t maximumApprovalIDBytes = 256;
constexpr std::size_t maximumAnswerKeys = 20;
constexpr std::size_t maximumAnswerKeyBytes = 512;
constexpr std::size_t maximumAnswerEntries = 30;
constexpr std::size_t maximumAnswerEntryBytes = 16000;

// True when the text is nothing but Unicode white space and line breaks.
bool isBlank(std::string_view text) {
    // An empty text counts as blank, since the loop never runs. The 32-bit length is enough
    // because isValid() rejects text above 131072 bytes before calling this.
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U8_NEXT gives a negative value for malformed UTF-8, which therefore counts as content,
        // not as blank.
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

}  // namespace

std::string_view toString(AssistantCommand::Action action) {
    // The checked at() throws for a value outside the enumerators.
    return actionNames.at(static_cast<std::size_t>(action));
}

bool fromString(std::string_view text, AssistantCommand::Action& out) {
    for (std::size_t i = 0; i < actionNames.size(); ++i) {
        if (actionNames[i] == text) {
            out = static_cast<AssistantCommand::Action>(i);
            return true;
        }
    }
    return false;
}

AssistantCommand AssistantCommand::make(UUID launchID, Action action, std::optional<std::string> text,
                                        std::vector<std::string> files, std::optional<std::string> approvalID,
                                        std::optional<bool> allow,
                                        std::optional<std::map<std::string, std::vector<std::string>>> answers) {
    AssistantCommand c;
    c.id = UUID::random();
    c.launchID = launchID;
    c.action = action;
    c.text = std::move(text);
    c.files = std::move(files);
    c.approvalID = std::move(approvalID);
    c.allow = allow;
    c.answers = std::move(answers);
    return c;
}

bool AssistantCommand::isValid() const {
    // The limits are inclusive: 16 files pass and 17 fail.
    if (files.size() > maximumFiles) return false;
    for (const auto& f : files) {
        // Each path must be absolute, so an empty one fails too. A NUL is refused because C path
        // functions would stop reading there.
        if (!f.starts_with('/') || f.find('\0') != std::string::npos) return false;
    }
    if (text && text->size() > AssistantCommand::maximumTextBytes) return false;
    if (approvalID && approvalID->size() > maximumApprovalIDBytes) return false;
    // These limits apply whatever the action. Together they cap the entries at 20 × 30 × 16000 =
    // 9,600,000 bytes, keys not included.
    if (answers) {
        if (answers->size() > maximumAnswerKeys) return false;
        for (const auto& [key, entries] : *answers) {
            if (key.size() > maximumAnswerKeyBytes || entries.size() > maximumAnswerEntries) return false;
            for (const auto& e : entries) {
                if (e.size() > maximumAnswerEntryBytes) return false;
            }
        }
    }
    switch (action) {
    // Text of only spaces is refused on its own but accepted with one file, and absent text is
    // treated as empty.
    case Action::send: return !isBlank(text.value_or("")) || !files.empty();
    case Action::interrupt: return true;
    // Only presence counts, so a refusal with allow set to false is valid. The answers themselves
    // may be absent.
    case Action::answer: return approvalID.has_value() && allow.has_value();
    }
    return false;
}

JSON AssistantCommand::toJSON() const {
    return ObjectWriter()
        .set("id", id)
        .set("launchID", launchID)
        .set("action", action)
        .set("text", text)
        .set("files", files)
        .set("approvalID", approvalID)
        .set("allow", allow)
        .set("answers", answers)
        .json();
}

std::expected<AssistantCommand, DecodingError> AssistantCommand::fromJSON(const JSON& json) {
    return decodeRecord<AssistantCommand>(json, "AssistantCommand", [](const ObjectReader& r) {
        AssistantCommand c;
        c.id = r.required<UUID>("id");
        c.launchID = r.required<UUID>("launchID");
        c.action = r.required<Action>("action");
        c.text = r.optional<std::string>("text");
        // The list must be present even when empty, unlike the optional fields around it.
        c.files = r.required<std::vector<std::string>>("files");
        c.approvalID = r.optional<std::string>("approvalID");
        c.allow = r.optional<bool>("allow");
        c.answers = r.optional<std::map<std::string, std::vector<std::string>>>("answers");
        return c;
    });
}

}  // namespace VelmarCore
