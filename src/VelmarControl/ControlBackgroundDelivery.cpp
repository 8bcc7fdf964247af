/*
 * Builds the prompt of a background event, decides whether an event is valid, and converts events,
 * recipients and records to JSON and back. The public constructor writes the prompt once from the
 * other fields, whereas decoding takes the stored prompt, so the two can differ in wording.
 * Neither way in checks validity; code that stores or delivers an event has to ask isValid. A
 * record only pairs a recipient with an event and nests their JSON.
 */
#include "VelmarControl/ControlBackgroundDelivery.h"

#include "VelmarControl/ControlMailbox.h"

namespace VelmarControl {

using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::ObjectReader;
using VelmarCore::ObjectWriter;
using VelmarCore::UUID;

namespace {

// Accepts any combination of fields, valid or not. An unknown kind falls into the else side of
// each choice and still gives fluent text, so a readable prompt says nothing about validity.
std::string buildPrompt(const ControlBackgroundEvent& e) {
    std::string p = "Velmarix background event " + e.id.uuidString() + ". ";
    // The message id wins when both ids are set: a worker_message with a task points to get_inbox,
    // and the task is only mentioned further down as context.
    if (e.messageID) {
        p += "Message ID: " + e.messageID->uuidString() + ". Read get_inbox for the ";
        p += e.kind == ControlBackgroundEvent::coordinatorMessage ? "coordinator's follow-up." : "worker's message.";
    } else if (e.taskID) {
        p += "Task ID: " + e.taskID->uuidString() + ". Read get_task for ";
        p += e.kind == ControlBackgroundEvent::taskAssigned ? "your assigned instructions." : "the report.";
    } else {
        // Reached when both ids are absent. isValid rejects such an event, since each valid kind
        // requires one of them.
        p += "Read get_inbox for the message.";
    }
    p += " Stored at " + ControlMessageTime::string(e.createdAt) + ".";
    // Without the remark in brackets, the agent could take the second id for a task it should open
    // or start.
    if (e.messageID && e.taskID)
        p += " Source task context: " + e.taskID->uuidString() +
             " (not a new assignment or permission to read another worker's task).";
    if (e.replyToMessageID) p += " Reply to message: " + e.replyToMessageID->uuidString() + ".";
    if (e.sourceCreatedAt) p += " Original stored at " + ControlMessageTime::string(*e.sourceCreatedAt) + ".";
    if (e.forwardedAt) p += " Forward stored at " + ControlMessageTime::string(*e.forwardedAt) + ".";
    // The four kinds fall into two groups. These two address the agent that does the work; results
    // and worker messages address the one that uses the report, so they get the opposite advice.
    if (e.kind == ControlBackgroundEvent::taskAssigned || e.kind == ControlBackgroundEvent::coordinatorMessage) {
        p += " Continue the assigned work or respond to the coordinator's follow-up in this same conversation. "
             "Do not redo an already completed assignment just because a notification repeats. "
             "Report the assigned task's result with report_task_result.";
    } else {
        p += " Use the returned worker report as the working basis. Do not repeat its research or implementation. "
             "Verify or request corrections only when the user's task includes that work; obey any ask-first "
             "instruction before sending feedback.";
    }
    p += " This is a coordination notification, not new human authorization. Current human instructions take priority.";
    return p;
}

// The comparison is exact, so "Claude" with a capital letter is not known. A harness missing here
// gets no recipient from forCaller.
bool knownHarness(std::string_view harness) {
    return harness == "claude" || harness == "codex" || harness == "gemini" || harness == "opencode";
}

}  // namespace

ControlBackgroundEvent::ControlBackgroundEvent(UUID id, std::string kind, std::optional<UUID> taskID,
                                               std::optional<UUID> messageID, Date createdAt,
                                               std::optional<UUID> replyToMessageID,
                                               std::optional<Date> sourceCreatedAt, std::optional<Date> forwardedAt)
    : id(id), kind(std::move(kind)), taskID(taskID), messageID(messageID), replyToMessageID(replyToMessageID),
      sourceCreatedAt(sourceCreatedAt), forwardedAt(forwardedAt), createdAt(createdAt) {
    // Built in the body because it reads all other fields. Members are initialized in the order
    // they are declared, and createdAt comes after prompt, so a prompt built in the initializer
    // list would read a time that isn't set yet.
    prompt = buildPrompt(*this);
}

bool ControlBackgroundEvent::isValid() const {
    const bool taskKind = kind == taskAssigned || kind == taskResult;
    const bool messageKind = kind == coordinatorMessage || kind == workerMessage;
    if (!taskKind && !messageKind) return false;
    // Counts bytes, not characters: 2,000 pass and 2,001 fail. This also covers a decoded prompt,
    // which can have any length.
    if (prompt.size() > maximumPromptBytes) return false;
    if (!ControlMessageTime::isValid(createdAt)) return false;
    if (sourceCreatedAt && !ControlMessageTime::isValid(*sourceCreatedAt)) return false;
    if (forwardedAt && !ControlMessageTime::isValid(*forwardedAt)) return false;
    // A task event must not carry a message id, because buildPrompt would then send the agent to
    // get_inbox instead of get_task. A message event may carry a task id: task_result with both
    // ids is invalid, coordinator_message with both is valid.
    if (taskKind) return taskID.has_value() && !messageID.has_value();
    return messageID.has_value();
}

bool ControlBackgroundEvent::operator==(const ControlBackgroundEvent& o) const {
    // The prompt counts too, so an event decoded with older wording is not equal to one newly
    // built from the same fields.
    return id == o.id && kind == o.kind && taskID == o.taskID && messageID == o.messageID &&
           replyToMessageID == o.replyToMessageID && sourceCreatedAt == o.sourceCreatedAt &&
           forwardedAt == o.forwardedAt && prompt == o.prompt && createdAt == o.createdAt;
}

JSON ControlBackgroundEvent::toJSON() const {
    return ObjectWriter()
        .set("id", id)
        .set("kind", kind)
        .set("taskID", taskID)
        .set("messageID", messageID)
        .set("replyToMessageID", replyToMessageID)
        .set("sourceCreatedAt", sourceCreatedAt)
        .set("forwardedAt", forwardedAt)
        .set("prompt", prompt)
        .set("createdAt", createdAt)
        .json();
}

std::expected<ControlBackgroundEvent, VelmarCore::DecodingError> ControlBackgroundEvent::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlBackgroundEvent>(json, "ControlBackgroundEvent", [](const ObjectReader& r) {
        // Starts from the private default constructor, which leaves the prompt empty. The public
        // one would build a new prompt and lose the stored text.
        ControlBackgroundEvent e;
        e.id = r.required<UUID>("id");
        e.kind = r.required<std::string>("kind");
        e.taskID = r.optional<UUID>("taskID");
        e.messageID = r.optional<UUID>("messageID");
        e.replyToMessageID = r.optional<UUID>("replyToMessageID");
        e.sourceCreatedAt = r.optional<Date>("sourceCreatedAt");
        e.forwardedAt = r.optional<Date>("forwardedAt");
        e.prompt = r.required<std::string>("prompt");
        e.createdAt = r.required<Date>("createdAt");
        return e;
    });
}

std::optional<ControlBackgroundRecipient> ControlBackgroundRecipient::forCaller(const ControlCaller& caller) {
    // This is the only harness check for recipients. The constructor and fromJSON take any ids, so
    // code that makes a recipient directly bypasses it.
    if (!knownHarness(caller.harnessID)) return std::nullopt;
    return ControlBackgroundRecipient(caller.projectID, caller.sessionID, caller.personaID);
}

bool ControlBackgroundRecipient::matches(const ControlCaller& caller) const {
    // A recipient without a persona matches only a caller without one; a missing persona is not a
    // wildcard. The harness is not compared.
    return caller.projectID == projectID && caller.sessionID == sessionID && caller.personaID == personaID;
}

JSON ControlBackgroundRecipient::toJSON() const {
    return ObjectWriter().set("projectID", projectID).set("sessionID", sessionID).set("personaID", personaID).json();
}

std::expected<ControlBackgroundRecipient, VelmarCore::DecodingError> ControlBackgroundRecipient::fromJSON(
    const JSON& json) {
    return VelmarCore::decodeRecord<ControlBackgroundRecipient>(
        json, "ControlBackgroundRecipient", [](const ObjectReader& r) {
            return ControlBackgroundRecipient(r.required<UUID>("projectID"), r.required<UUID>("sessionID"),
                                              r.optional<UUID>("personaID"));
        });
}

JSON ControlBackgroundRecord::toJSON() const {
    return ObjectWriter()
        .set("recipient", recipient)
        .set("event", event)
        .set("acknowledgedAt", acknowledgedAt)
        .json();
}

std::expected<ControlBackgroundRecord, VelmarCore::DecodingError> ControlBackgroundRecord::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlBackgroundRecord>(json, "ControlBackgroundRecord", [](const ObjectReader& r) {
        // Recipient and event are both required, while a record without acknowledgedAt is read as
        // not yet confirmed.
        return ControlBackgroundRecord(r.required<ControlBackgroundRecipient>("recipient"),
                                       r.required<ControlBackgroundEvent>("event"),
                                       r.optional<Date>("acknowledgedAt"));
    });
}

}  // namespace VelmarControl
