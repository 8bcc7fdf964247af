#pragma once
// One command file, written by the assistant view for a bridge launch.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarCore {

struct AssistantCommand {
    enum class Action { send, interrupt, answer };

    // The longest text a command may carry, in UTF-8 bytes.
    static constexpr std::size_t maximumTextBytes = 131072;

    UUID id;
    UUID launchID;
    Action action = Action::send;
    std::optional<std::string> text;
    std::vector<std::string> files;
    std::optional<std::string> approvalID;
    std::optional<bool> allow;
    std::optional<std::map<std::string, std::vector<std::string>>> answers;

    // A fresh identity; every other field as given.
    static AssistantCommand make(UUID launchID, Action action, std::optional<std::string> text = std::nullopt,
                                 std::vector<std::string> files = {},
                                 std::optional<std::string> approvalID = std::nullopt,
                                 std::optional<bool> allow = std::nullopt,
                                 std::optional<std::map<std::string, std::vector<std::string>>> answers = std::nullopt);

    // Size rules first, then what the action needs.
    bool isValid() const;

    JSON toJSON() const;
    static std::expected<AssistantCommand, DecodingError> fromJSON(const JSON& json);
};

std::string_view toString(AssistantCommand::Action action);
bool fromString(std::string_view text, AssistantCommand::Action& out);

}  // namespace VelmarCore
