#pragma once
// Background events: one wake-up for one agent session about a task or a
// message of the coordination ledger, with a ready-made prompt that names
// only identifiers, times and the read tool to call (never titles, bodies or
// senders: the agent reads those itself under its own permissions).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarControl/ControlCaller.h"
#include "VelmarCore/Date.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarControl {

struct ControlBackgroundEvent {
    static constexpr std::size_t maximumPromptBytes = 2000;

    VelmarCore::UUID id;
    // Free text; only the four kinds below are valid.
    std::string kind;
    std::optional<VelmarCore::UUID> taskID;
    std::optional<VelmarCore::UUID> messageID;
    std::optional<VelmarCore::UUID> replyToMessageID;
    std::optional<VelmarCore::Date> sourceCreatedAt;
    std::optional<VelmarCore::Date> forwardedAt;
    std::string prompt;
    VelmarCore::Date createdAt;

    // Builds the prompt from the other fields; checks nothing.
    ControlBackgroundEvent(VelmarCore::UUID id, std::string kind, std::optional<VelmarCore::UUID> taskID,
                           std::optional<VelmarCore::UUID> messageID, VelmarCore::Date createdAt,
                           std::optional<VelmarCore::UUID> replyToMessageID = std::nullopt,
                           std::optional<VelmarCore::Date> sourceCreatedAt = std::nullopt,
                           std::optional<VelmarCore::Date> forwardedAt = std::nullopt);

    // Whether the event may be stored, published or delivered.
    bool isValid() const;

    bool operator==(const ControlBackgroundEvent& other) const;

    VelmarCore::JSON toJSON() const;
    // Keeps the stored prompt as it is.
    static std::expected<ControlBackgroundEvent, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);

    static constexpr std::string_view taskAssigned = "task_assigned";
    static constexpr std::string_view taskResult = "task_result";
    static constexpr std::string_view coordinatorMessage = "coordinator_message";
    static constexpr std::string_view workerMessage = "worker_message";

private:
    ControlBackgroundEvent() = default;
};

struct ControlBackgroundRecipient {
    VelmarCore::UUID projectID;
    VelmarCore::UUID sessionID;
    std::optional<VelmarCore::UUID> personaID;

    ControlBackgroundRecipient(VelmarCore::UUID projectID, VelmarCore::UUID sessionID,
                               std::optional<VelmarCore::UUID> personaID)
        : projectID(projectID), sessionID(sessionID), personaID(personaID) {}

    // The recipient of an authenticated caller; none for a harness that
    // background delivery does not serve.
    static std::optional<ControlBackgroundRecipient> forCaller(const ControlCaller& caller);

    // The same session (any launch of it) with the same persona or none.
    bool matches(const ControlCaller& caller) const;

    bool operator==(const ControlBackgroundRecipient&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlBackgroundRecipient, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

struct ControlBackgroundRecord {
    ControlBackgroundRecipient recipient;
    ControlBackgroundEvent event;
    // Set once the recipient has confirmed the event.
    std::optional<VelmarCore::Date> acknowledgedAt;

    ControlBackgroundRecord(ControlBackgroundRecipient recipient, ControlBackgroundEvent event,
                            std::optional<VelmarCore::Date> acknowledgedAt = std::nullopt)
        : recipient(std::move(recipient)), event(std::move(event)), acknowledgedAt(acknowledgedAt) {}

    const VelmarCore::UUID& id() const { return event.id; }

    bool operator==(const ControlBackgroundRecord&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlBackgroundRecord, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

}  // namespace VelmarControl
