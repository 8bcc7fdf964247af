#pragma once
// A slash command typed into the assistant's composer.
#include <optional>
#include <string>
#include <string_view>

namespace VelmarCore {

struct AssistantSlashCommand {
    std::string name;      // without "/", lower case
    std::string argument;  // trimmed; empty when none

    bool operator==(const AssistantSlashCommand&) const = default;

    static std::optional<AssistantSlashCommand> parse(std::string_view text);
    // The argument's first word, split at white space as the name is.
    std::string firstArgumentWord() const;
    // Markdown help for "/help"; Codex has commands of its own.
    static std::string help(std::string_view harness);
};

}  // namespace VelmarCore
