#pragma once
// The records of the coordination ledger: messages between agent sessions,
// tasks one agent hands to another, the audit trail of decided tool calls,
// and the read receipts and archived forms that the history keeps. Each
// record carries its own validity rule; the ledger applies it to everything
// it loads or stores, so a record may be invalid while it is only in memory.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlTool.h"
#include "VelmarCore/Date.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarControl {

struct ControlMessageForwarding {
    static constexpr std::size_t maximumEvaluationBytes = 2000;

    VelmarCore::UUID sourceMessageID;
    VelmarCore::UUID sourceAgentID;
    VelmarCore::UUID sourceProjectID;
    std::string evaluation;
    std::optional<VelmarCore::Date> sourceCreatedAt;
    std::optional<VelmarCore::Date> forwardedAt;
    std::optional<VelmarCore::UUID> sourceReplyToMessageID;

    bool isValid() const;
    bool operator==(const ControlMessageForwarding& other) const;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlMessageForwarding, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

enum class ControlMessageNotificationKind { taskAssignment, taskResult };
std::string_view toString(ControlMessageNotificationKind kind);
bool fromString(std::string_view text, ControlMessageNotificationKind& kind);

struct ControlMessage {
    static constexpr std::size_t maximumBodyBytes = 16000;
    static constexpr std::size_t maximumSenderNameCharacters = 160;
    static constexpr std::size_t maximumReaders = 1024;

    VelmarCore::UUID id;
    VelmarCore::UUID projectID;
    // Absent for a message to the whole project.
    std::optional<VelmarCore::UUID> recipientSessionID;
    ControlCaller sender;
    std::string senderName;
    std::string body;
    VelmarCore::Date createdAt;
    std::optional<VelmarCore::UUID> taskID;
    std::optional<VelmarCore::UUID> replyToMessageID;
    std::optional<ControlMessageForwarding> forwarding;
    std::optional<ControlMessageNotificationKind> notificationKind;
    // Sessions whose reading took the message out of the unread list.
    std::set<VelmarCore::UUID> readBy;

    ControlMessage() = default;
    ControlMessage(VelmarCore::UUID id, VelmarCore::UUID projectID, std::optional<VelmarCore::UUID> recipientSessionID,
                   ControlCaller sender, std::string senderName, std::string body, VelmarCore::Date createdAt,
                   std::optional<VelmarCore::UUID> taskID = std::nullopt,
                   std::optional<VelmarCore::UUID> replyToMessageID = std::nullopt,
                   std::optional<ControlMessageForwarding> forwarding = std::nullopt,
                   std::optional<ControlMessageNotificationKind> notificationKind = std::nullopt);

    bool isValid() const;
    bool operator==(const ControlMessage& other) const;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlMessage, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

enum class ControlTaskStatus { queued, running, completed, failed, cancelled };
std::string_view toString(ControlTaskStatus status);
bool fromString(std::string_view text, ControlTaskStatus& status);
// completed, failed and cancelled.
bool isFinal(ControlTaskStatus status);

struct ControlTask {
    static constexpr std::size_t maximumTitleCharacters = 160;
    static constexpr std::size_t maximumInstructionBytes = 16000;
    static constexpr std::size_t maximumResultBytes = 16000;

    VelmarCore::UUID id;
    VelmarCore::UUID projectID;
    std::string title;
    std::string instructions;
    ControlCaller origin;
    std::string originPersonaName;
    // Set on a queued task: reserved for that session.
    std::optional<VelmarCore::UUID> assignedSessionID;
    ControlTaskStatus status = ControlTaskStatus::queued;
    std::optional<std::string> result;
    VelmarCore::Date createdAt;
    VelmarCore::Date updatedAt;

    ControlTask() = default;
    // The result starts absent and updatedAt equals createdAt.
    ControlTask(VelmarCore::UUID id, VelmarCore::UUID projectID, std::string title, std::string instructions,
                ControlCaller origin, std::string originPersonaName, std::optional<VelmarCore::UUID> assignedSessionID,
                ControlTaskStatus status, VelmarCore::Date createdAt);

    const std::optional<VelmarCore::UUID>& originPersonaID() const { return origin.personaID; }
    bool isTerminal() const { return isFinal(status); }
    bool isValid() const;
    // The creator test: the origin session, or any session of the origin's
    // persona in the origin's project.
    bool owned(const ControlCaller& caller) const;
    // The owners and the session the task is assigned or reserved to.
    bool accessible(const ControlCaller& caller) const;

    bool operator==(const ControlTask& other) const;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlTask, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

// The outcomes the audit log accepts, "approved_always" among them.
bool isAuditOutcome(std::string_view outcome);

struct ControlAuditEntry {
    VelmarCore::UUID id;
    VelmarCore::UUID requestID;
    VelmarCore::UUID projectID;
    VelmarCore::UUID sessionID;
    std::optional<VelmarCore::UUID> personaID;
    ControlTool tool = ControlTool::getContext;
    std::string outcome;
    VelmarCore::Date createdAt;

    ControlAuditEntry() = default;
    // Keeps the caller's project, session and persona only.
    ControlAuditEntry(VelmarCore::UUID id, VelmarCore::UUID requestID, const ControlCaller& caller, ControlTool tool,
                      std::string outcome, VelmarCore::Date createdAt);

    bool operator==(const ControlAuditEntry& other) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlAuditEntry, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

// A reader of a task's report: a persona within its project, or a session.
struct ControlTaskResultRead {
    VelmarCore::UUID taskID;
    VelmarCore::UUID projectID;
    VelmarCore::UUID identityID;
    bool isPersona = false;

    ControlTaskResultRead() = default;
    ControlTaskResultRead(VelmarCore::UUID taskID, VelmarCore::UUID projectID, VelmarCore::UUID identityID,
                          bool isPersona)
        : taskID(taskID), projectID(projectID), identityID(identityID), isPersona(isPersona) {}
    // The receipt that caller makes.
    ControlTaskResultRead(VelmarCore::UUID taskID, const ControlCaller& caller);

    auto operator<=>(const ControlTaskResultRead&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlTaskResultRead, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

// A session's receipt for a project-channel message already in the history.
struct ControlArchivedMessageRead {
    VelmarCore::UUID messageID;
    VelmarCore::UUID sessionID;

    auto operator<=>(const ControlArchivedMessageRead&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlArchivedMessageRead, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

// The worker session has taken note of its assignment.
struct ControlTaskInstructionRead {
    VelmarCore::UUID taskID;
    VelmarCore::UUID sessionID;

    auto operator<=>(const ControlTaskInstructionRead&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlTaskInstructionRead, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

// A task as the history keeps it, and a live task in the same shape.
struct ControlArchivedTask {
    ControlTask task;
    std::set<ControlTaskResultRead> reads;
    std::optional<std::set<VelmarCore::UUID>> assignmentReadBy;
    std::int64_t version = 1;

    bool operator==(const ControlArchivedTask&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlArchivedTask, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

}  // namespace VelmarControl
