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
    // Markdown help for "/help"; Codex has commands of its own.
    static std::string help(std::string_view harness);
};

}  // namespace VelmarCore
