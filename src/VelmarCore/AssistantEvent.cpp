/*
 * Creates assistant events and converts them to and from JSON. One flat record serves every kind,
 * with the fields a kind does not use left absent. AssistantConversation::consume() later picks
 * the fields it needs by the kind text.
 */
#include "VelmarCore/AssistantEvent.h"

namespace VelmarCore {

// Only the id and the date are generated here; kind is not checked against the fields supplied, so
// an approval event without an approval can be built and consume() will ignore it.
AssistantEvent AssistantEvent::make(UUID launchID, std::string kind, std::optional<std::string> messageID,
                                    std::optional<AssistantRole> role, std::optional<std::string> text,
                                    std::optional<std::vector<std::string>> files, std::optional<AssistantPhase> phase,
                                    std::optional<AssistantApproval> approval, std::optional<UUID> commandID,
                                    std::optional<bool> success, std::optional<std::vector<std::string>> images) {
    AssistantEvent e;
    e.id = UUID::random();
    e.launchID = launchID;
    e.date = Date::now();
    e.kind = std::move(kind);
    e.messageID = std::move(messageID);
    e.role = role;
    e.text = std::move(text);
    // Absent and empty differ: for a known message, consume() keeps the old files when this is
    // absent and clears them when it is an empty list.
    e.files = std::move(files);
    e.phase = phase;
    e.approval = std::move(approval);
    e.commandID = commandID;
    e.success = success;
    e.images = std::move(images);
    return e;
}

JSON AssistantEvent::toJSON() const {
    return ObjectWriter()
        .set("id", id)
        .set("launchID", launchID)
        .set("date", date)
        .set("kind", kind)
        .set("messageID", messageID)
        .set("role", role)
        .set("text", text)
        .set("files", files)
        .set("phase", phase)
        .set("approval", approval)
        .set("commandID", commandID)
        .set("success", success)
        .set("images", images)
        .json();
}

std::expected<AssistantEvent, DecodingError> AssistantEvent::fromJSON(const JSON& json) {
    return decodeRecord<AssistantEvent>(json, "AssistantEvent", [](const ObjectReader& r) {
        AssistantEvent e;
        // The stored id and date are kept instead of generated, so reading an event again gives
        // the same identity and time.
        e.id = r.required<UUID>("id");
        e.launchID = r.required<UUID>("launchID");
        e.date = r.required<Date>("date");
        // Kind is free text, so an unfamiliar one still decodes, and consume() then changes
        // nothing for it.
        e.kind = r.required<std::string>("kind");
        e.messageID = r.optional<std::string>("messageID");
        e.role = r.optional<AssistantRole>("role");
        e.text = r.optional<std::string>("text");
        e.files = r.optional<std::vector<std::string>>("files");
        e.phase = r.optional<AssistantPhase>("phase");
        e.approval = r.optional<AssistantApproval>("approval");
        e.commandID = r.optional<UUID>("commandID");
        e.success = r.optional<bool>("success");
        e.images = r.optional<std::vector<std::string>>("images");
        return e;
    });
}

}  // namespace VelmarCore
