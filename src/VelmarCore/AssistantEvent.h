/*
 * Carries one journal record as a flat set of fields shared by the different kinds of event, with
 * the optional ones left unset where a record has nothing to say. AssistantFiles::append turns it
 * into a line of text through toJSON, and AssistantFiles::events gets it back with decodeText.
 */
#pragma once
// One line of a launch's event journal, written by the bridge.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/AssistantMessage.h"

namespace VelmarCore {

struct AssistantEvent {
    UUID id;
    UUID launchID;
    Date date;
    // Plain text, not an enum, so the type itself accepts a kind that has no name in the code.
    std::string kind;
    std::optional<std::string> messageID;
    std::optional<AssistantRole> role;
    std::optional<std::string> text;
    std::optional<std::vector<std::string>> files;
    std::optional<AssistantPhase> phase;
    std::optional<AssistantApproval> approval;
    std::optional<UUID> commandID;
    // Unset is a third state, distinct from false.
    std::optional<bool> success;
    std::optional<std::vector<std::string>> images;

    // A fresh identity and the current time; every other field as given.
    static AssistantEvent make(UUID launchID, std::string kind, std::optional<std::string> messageID = std::nullopt,
                               std::optional<AssistantRole> role = std::nullopt,
                               std::optional<std::string> text = std::nullopt,
                               std::optional<std::vector<std::string>> files = std::nullopt,
                               std::optional<AssistantPhase> phase = std::nullopt,
                               std::optional<AssistantApproval> approval = std::nullopt,
                               std::optional<UUID> commandID = std::nullopt,
                               std::optional<bool> success = std::nullopt,
                               std::optional<std::vector<std::string>> images = std::nullopt);

    JSON toJSON() const;
    // Failure comes back as a value, so a caller can drop one record and go on.
    static std::expected<AssistantEvent, DecodingError> fromJSON(const JSON& json);
};

}  // namespace VelmarCore
