/*
 * Checks, compares and converts to and from JSON the ledger's messages, tasks, audit entries and
 * read receipts. Each record's toJSON and fromJSON must agree on key names, because what one
 * writes the other reads back. The decoding lambdas just collect fields; limits on size and
 * content sit in the isValid methods, which they do not call. Equality treats canonically
 * equivalent text as the same, so a different Unicode composition does not make two records
 * differ. Enumerations are stored by name, through toString and fromString.
 */
#include "VelmarControl/ControlLedgerRecords.h"

#include <array>

#include "VelmarControl/ControlMailbox.h"
#include "VelmarControl/ControlText.h"
#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"

namespace VelmarControl {

using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::ObjectReader;
using VelmarCore::ObjectWriter;
using VelmarCore::UUID;
using VelmarCore::canonicallyEquivalent;
using VelmarCore::equivalentOptionalText;

namespace {

// The limit counts bytes, not characters, and a text of exactly maximumBytes passes.
bool notEmptyWithin(std::string_view text, std::size_t maximumBytes) { return !text.empty() && text.size() <= maximumBytes; }

// The limit counts characters, and empty text fails. With a limit of 4, a five-byte text goes on
// to characterCount and passes if one of its four characters takes two bytes.
bool namedWithin(std::string_view text, std::size_t maximumCharacters) {
    // A UTF-8 text has at most as many characters as bytes.
    return !text.empty() && (text.size() <= maximumCharacters || characterCount(text) <= maximumCharacters);
}

// Unlike namedWithin, this accepts empty text, which a task's originPersonaName may be.
bool nameWithin(std::string_view text, std::size_t maximumCharacters) {
    return text.size() <= maximumCharacters || characterCount(text) <= maximumCharacters;
}

// Tab and line feed are the only control characters an evaluation may hold.
bool allowedEvaluationScalar(char32_t c) { return c != U'\t' && c != U'\n' && VelmarCore::isControlOrFormat(c); }

// The array size must match the number of names. Too large a size would leave empty entries at the
// end, and isAuditOutcome would then accept an empty outcome.
constexpr std::array<std::string_view, 10> auditOutcomes{
    "allowed", "denied", "approval_required", "approved", "approved_always",
    "rejected", "completed", "failed", "expired", "revoked",
};

}  // namespace

// ---- ControlMessageForwarding ---------------------------------------------

bool ControlMessageForwarding::isValid() const {
    // Trimming serves this test alone: an evaluation of nothing but blanks is refused, while one
    // with other text keeps its outer whitespace.
    if (VelmarCore::trimmingWhitespaceAndNewlines(evaluation).empty()) return false;
    if (evaluation.size() > maximumEvaluationBytes) return false;
    // The predicate returns true for the characters to be refused, so a single match makes the
    // record invalid. Tab and line feed do not match and may appear.
    if (VelmarCore::containsScalar(evaluation, allowedEvaluationScalar)) return false;
    // Both times may be absent; a time that is present has to pass the same check as a message's
    // own creation time.
    if (sourceCreatedAt && !ControlMessageTime::isValid(*sourceCreatedAt)) return false;
    if (forwardedAt && !ControlMessageTime::isValid(*forwardedAt)) return false;
    return true;
}

// The evaluation is compared by canonical equivalence, the identifiers and times exactly.
// ControlMessage equality relies on this, so a repeated send with a different forwarding block is
// a conflict.
bool ControlMessageForwarding::operator==(const ControlMessageForwarding& o) const {
    return sourceMessageID == o.sourceMessageID && sourceAgentID == o.sourceAgentID &&
           sourceProjectID == o.sourceProjectID && canonicallyEquivalent(evaluation, o.evaluation) &&
           sourceCreatedAt == o.sourceCreatedAt && forwardedAt == o.forwardedAt &&
           sourceReplyToMessageID == o.sourceReplyToMessageID;
}

JSON ControlMessageForwarding::toJSON() const {
    return ObjectWriter()
        .set("sourceMessageID", sourceMessageID)
        .set("sourceAgentID", sourceAgentID)
        .set("sourceProjectID", sourceProjectID)
        .set("evaluation", evaluation)
        .set("sourceCreatedAt", sourceCreatedAt)
        .set("forwardedAt", forwardedAt)
        .set("sourceReplyToMessageID", sourceReplyToMessageID)
        .json();
}

// The three source identifiers and the evaluation must be present. The two times and the reply
// identifier may be missing and then stay empty.
std::expected<ControlMessageForwarding, VelmarCore::DecodingError> ControlMessageForwarding::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlMessageForwarding>(json, "ControlMessageForwarding", [](const ObjectReader& r) {
        ControlMessageForwarding f;
        f.sourceMessageID = r.required<UUID>("sourceMessageID");
        f.sourceAgentID = r.required<UUID>("sourceAgentID");
        f.sourceProjectID = r.required<UUID>("sourceProjectID");
        f.evaluation = r.required<std::string>("evaluation");
        f.sourceCreatedAt = r.optional<Date>("sourceCreatedAt");
        f.forwardedAt = r.optional<Date>("forwardedAt");
        f.sourceReplyToMessageID = r.optional<UUID>("sourceReplyToMessageID");
        return f;
    });
}

// ---- ControlMessage --------------------------------------------------------

std::string_view toString(ControlMessageNotificationKind kind) {
    // Any kind other than taskAssignment comes out as "taskResult", so a new kind needs its own
    // branch here and in fromString.
    return kind == ControlMessageNotificationKind::taskAssignment ? "taskAssignment" : "taskResult";
}

// Matching is exact and case-sensitive. Unknown text returns false and leaves kind as it was.
bool fromString(std::string_view text, ControlMessageNotificationKind& kind) {
    if (text == "taskAssignment") kind = ControlMessageNotificationKind::taskAssignment;
    else if (text == "taskResult") kind = ControlMessageNotificationKind::taskResult;
    else return false;
    return true;
}

// The reader set is not a parameter; fromJSON fills it in after construction, and send and
// markMessagesReadLocked add readers to copies.
ControlMessage::ControlMessage(UUID id, UUID projectID, std::optional<UUID> recipientSessionID, ControlCaller sender,
                               std::string senderName, std::string body, Date createdAt, std::optional<UUID> taskID,
                               std::optional<UUID> replyToMessageID, std::optional<ControlMessageForwarding> forwarding,
                               std::optional<ControlMessageNotificationKind> notificationKind)
    : id(id), projectID(projectID), recipientSessionID(recipientSessionID), sender(std::move(sender)),
      senderName(std::move(senderName)), body(std::move(body)), createdAt(createdAt), taskID(taskID),
      replyToMessageID(replyToMessageID), forwarding(std::move(forwarding)), notificationKind(notificationKind) {}

// The body is limited in bytes and the sender's name in characters, and neither may be empty.
bool ControlMessage::isValid() const {
    if (!notEmptyWithin(body, maximumBodyBytes)) return false;
    if (!namedWithin(senderName, maximumSenderNameCharacters)) return false;
    // Exactly maximumReaders is still valid. This matches markMessagesReadLocked, which refuses a
    // new reader once the set has reached that size.
    if (readBy.size() > maximumReaders) return false;
    if (!ControlMessageTime::isValid(createdAt)) return false;
    return !forwarding || forwarding->isValid();
}

// Readers count towards equality, so two copies of one message differ once one of them has been
// read. Code that asks whether the content is the same must clear readBy first, as send does.
bool ControlMessage::operator==(const ControlMessage& o) const {
    return id == o.id && projectID == o.projectID && recipientSessionID == o.recipientSessionID &&
           sender == o.sender && canonicallyEquivalent(senderName, o.senderName) &&
           canonicallyEquivalent(body, o.body) && createdAt == o.createdAt && taskID == o.taskID &&
           replyToMessageID == o.replyToMessageID && forwarding == o.forwarding &&
           notificationKind == o.notificationKind && readBy == o.readBy;
}

JSON ControlMessage::toJSON() const {
    return ObjectWriter()
        .set("id", id)
        .set("projectID", projectID)
        .set("recipientSessionID", recipientSessionID)
        .set("sender", sender)
        .set("senderName", senderName)
        .set("body", body)
        .set("createdAt", createdAt)
        .set("taskID", taskID)
        .set("replyToMessageID", replyToMessageID)
        .set("forwarding", forwarding)
        .set("notificationKind", notificationKind)
        .set("readBy", readBy)
        .json();
}

// The reader set is a required key even though several other fields are optional, so toJSON has to
// keep writing it for unread messages too.
std::expected<ControlMessage, VelmarCore::DecodingError> ControlMessage::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlMessage>(json, "ControlMessage", [](const ObjectReader& r) {
        // Constructor arguments are evaluated in no fixed order, so these reads must not depend on
        // one another.
        ControlMessage m(r.required<UUID>("id"), r.required<UUID>("projectID"), r.optional<UUID>("recipientSessionID"),
                         r.required<ControlCaller>("sender"), r.required<std::string>("senderName"),
                         r.required<std::string>("body"), r.required<Date>("createdAt"), r.optional<UUID>("taskID"),
                         r.optional<UUID>("replyToMessageID"), r.optional<ControlMessageForwarding>("forwarding"),
                         r.optional<ControlMessageNotificationKind>("notificationKind"));
        m.readBy = r.required<std::set<UUID>>("readBy");
        return m;
    });
}

// ---- ControlTask -------------------------------------------------------------

namespace {
// The order must follow the values of ControlTaskStatus, because toString uses the value as an
// index and fromString turns the index back into a value. For example, "completed" stands at index
// 2, so the enumerator completed must have the value 2.
constexpr std::array<std::string_view, 5> statusNames{"queued", "running", "completed", "failed", "cancelled"};
}

// There is no range check: the status must be one of the five named values.
std::string_view toString(ControlTaskStatus status) { return statusNames[static_cast<std::size_t>(status)]; }

// Returns false for unknown text and leaves status untouched, so the caller must look at the
// return value before using it.
bool fromString(std::string_view text, ControlTaskStatus& status) {
    for (std::size_t i = 0; i < statusNames.size(); ++i) {
        if (statusNames[i] == text) {
            status = static_cast<ControlTaskStatus>(i);
            return true;
        }
    }
    return false;
}

// Queued and running are not final. A status added later counts as not final until it is listed
// here.
bool isFinal(ControlTaskStatus status) {
    return status == ControlTaskStatus::completed || status == ControlTaskStatus::failed ||
           status == ControlTaskStatus::cancelled;
}

// A new task starts with updatedAt equal to createdAt. The result is not a parameter and has to be
// set afterwards.
ControlTask::ControlTask(UUID id, UUID projectID, std::string title, std::string instructions, ControlCaller origin,
                         std::string originPersonaName, std::optional<UUID> assignedSessionID, ControlTaskStatus status,
                         Date createdAt)
    : id(id), projectID(projectID), title(std::move(title)), instructions(std::move(instructions)),
      origin(std::move(origin)), originPersonaName(std::move(originPersonaName)), assignedSessionID(assignedSessionID),
      status(status), createdAt(createdAt), updatedAt(createdAt) {}

// Title and instructions must not be empty, but the persona name may be. Status and dates are not
// looked at, so a completed task without a result still passes.
bool ControlTask::isValid() const {
    if (!namedWithin(title, maximumTitleCharacters)) return false;
    if (!notEmptyWithin(instructions, maximumInstructionBytes)) return false;
    if (!nameWithin(originPersonaName, maximumTitleCharacters)) return false;
    // A missing result is valid, and so is an empty one; the limit is in bytes.
    return !result || result->size() <= maximumResultBytes;
}

// Ownership belongs to the creating session and to other sessions with the same persona, in the
// origin's project. An assigned session does not own the task by being assigned, though accessible
// lets it in.
bool ControlTask::owned(const ControlCaller& caller) const {
    if (caller.projectID != origin.projectID) return false;
    if (caller.sessionID == origin.sessionID) return true;
    // A task created without a persona belongs to its creating session alone. This test also
    // guards the dereference of origin.personaID below.
    if (!origin.personaID) return false;
    return caller.personaID && *caller.personaID == *origin.personaID;
}

// Wider than owned: it also admits the assigned session.
bool ControlTask::accessible(const ControlCaller& caller) const {
    if (caller.sessionID == origin.sessionID && caller.projectID == origin.projectID) return true;
    // The assignee is matched against the task's own project, whereas the other two tests use the
    // origin's project. The two are separate fields, so they must not be swapped.
    if (assignedSessionID && *assignedSessionID == caller.sessionID && projectID == caller.projectID) return true;
    // The first test matters because two empty optionals compare equal: without it, a task with no
    // origin persona would open to any caller in that project that has no persona either.
    return origin.personaID && caller.personaID == origin.personaID && caller.projectID == origin.projectID;
}

// Status, result and updatedAt count too, so a task does not equal an earlier copy of itself after
// it has progressed.
bool ControlTask::operator==(const ControlTask& o) const {
    return id == o.id && projectID == o.projectID && canonicallyEquivalent(title, o.title) &&
           canonicallyEquivalent(instructions, o.instructions) && origin == o.origin &&
           canonicallyEquivalent(originPersonaName, o.originPersonaName) && assignedSessionID == o.assignedSessionID &&
           status == o.status && equivalentOptionalText(result, o.result) && createdAt == o.createdAt &&
           updatedAt == o.updatedAt;
}

JSON ControlTask::toJSON() const {
    return ObjectWriter()
        .set("id", id)
        .set("projectID", projectID)
        .set("title", title)
        .set("instructions", instructions)
        .set("origin", origin)
        .set("originPersonaName", originPersonaName)
        .set("assignedSessionID", assignedSessionID)
        .set("status", status)
        .set("result", result)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .json();
}

// The result may be missing, as for a task still queued; updatedAt may not.
std::expected<ControlTask, VelmarCore::DecodingError> ControlTask::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlTask>(json, "ControlTask", [](const ObjectReader& r) {
        ControlTask t(r.required<UUID>("id"), r.required<UUID>("projectID"), r.required<std::string>("title"),
                      r.required<std::string>("instructions"), r.required<ControlCaller>("origin"),
                      r.required<std::string>("originPersonaName"), r.optional<UUID>("assignedSessionID"),
                      r.required<ControlTaskStatus>("status"), r.required<Date>("createdAt"));
        t.result = r.optional<std::string>("result");
        // Replaces the value the constructor set from createdAt; without this line a loaded task
        // would lose the time of its last change.
        t.updatedAt = r.required<Date>("updatedAt");
        return t;
    });
}

// ---- ControlAuditEntry -------------------------------------------------------

bool isAuditOutcome(std::string_view outcome) {
    // The comparison is exact, so "Approved" with a capital is not a known outcome.
    for (auto known : auditOutcomes) {
        if (known == outcome) return true;
    }
    return false;
}

// Copies the caller's project, session and persona into separate fields. The outcome is taken as
// given, so a check with isAuditOutcome has to happen elsewhere.
ControlAuditEntry::ControlAuditEntry(UUID id, UUID requestID, const ControlCaller& caller, ControlTool tool,
                                     std::string outcome, Date createdAt)
    : id(id), requestID(requestID), projectID(caller.projectID), sessionID(caller.sessionID),
      personaID(caller.personaID), tool(tool), outcome(std::move(outcome)), createdAt(createdAt) {}

JSON ControlAuditEntry::toJSON() const {
    return ObjectWriter()
        .set("id", id)
        .set("requestID", requestID)
        .set("projectID", projectID)
        .set("sessionID", sessionID)
        .set("personaID", personaID)
        .set("tool", tool)
        .set("outcome", outcome)
        .set("createdAt", createdAt)
        .json();
}

// The lambda starts from an empty entry because the stored form has flat identifiers and no caller
// to pass to the constructor. The persona may be missing; the outcome is read as plain text
// without comparing it with the known ones.
std::expected<ControlAuditEntry, VelmarCore::DecodingError> ControlAuditEntry::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlAuditEntry>(json, "ControlAuditEntry", [](const ObjectReader& r) {
        ControlAuditEntry e;
        e.id = r.required<UUID>("id");
        e.requestID = r.required<UUID>("requestID");
        e.projectID = r.required<UUID>("projectID");
        e.sessionID = r.required<UUID>("sessionID");
        e.personaID = r.optional<UUID>("personaID");
        e.tool = r.required<ControlTool>("tool");
        e.outcome = r.required<std::string>("outcome");
        e.createdAt = r.required<Date>("createdAt");
        return e;
    });
}

// ---- receipts and archived tasks ---------------------------------------------

ControlTaskResultRead::ControlTaskResultRead(UUID taskID, const ControlCaller& caller)
    : taskID(taskID), projectID(caller.projectID), identityID(caller.personaID.value_or(caller.sessionID)),
      isPersona(caller.personaID.has_value()) {}

// identityID holds the persona if the caller had one and otherwise the session, and isPersona
// records which. Sessions that share a persona in one project thus produce the same receipt for a
// task.
JSON ControlTaskResultRead::toJSON() const {
    return ObjectWriter()
        .set("taskID", taskID)
        .set("projectID", projectID)
        .set("identityID", identityID)
        .set("isPersona", isPersona)
        .json();
}

std::expected<ControlTaskResultRead, VelmarCore::DecodingError> ControlTaskResultRead::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlTaskResultRead>(json, "ControlTaskResultRead", [](const ObjectReader& r) {
        // Three of the four arguments are UUIDs, so a swapped pair would still compile and quietly
        // give a wrong receipt.
        return ControlTaskResultRead(r.required<UUID>("taskID"), r.required<UUID>("projectID"),
                                     r.required<UUID>("identityID"), r.required<bool>("isPersona"));
    });
}

JSON ControlArchivedMessageRead::toJSON() const {
    return ObjectWriter().set("messageID", messageID).set("sessionID", sessionID).json();
}

std::expected<ControlArchivedMessageRead, VelmarCore::DecodingError> ControlArchivedMessageRead::fromJSON(
    const JSON& json) {
    return VelmarCore::decodeRecord<ControlArchivedMessageRead>(
        json, "ControlArchivedMessageRead", [](const ObjectReader& r) {
            // Both values have the same type, so their order must match the fields: message first,
            // then session.
            return ControlArchivedMessageRead{r.required<UUID>("messageID"), r.required<UUID>("sessionID")};
        });
}

JSON ControlTaskInstructionRead::toJSON() const {
    return ObjectWriter().set("taskID", taskID).set("sessionID", sessionID).json();
}

// This receipt names a session rather than a persona, unlike ControlTaskResultRead, so it covers
// that one session.
std::expected<ControlTaskInstructionRead, VelmarCore::DecodingError> ControlTaskInstructionRead::fromJSON(
    const JSON& json) {
    return VelmarCore::decodeRecord<ControlTaskInstructionRead>(
        json, "ControlTaskInstructionRead", [](const ObjectReader& r) {
            return ControlTaskInstructionRead{r.required<UUID>("taskID"), r.required<UUID>("sessionID")};
        });
}

JSON ControlArchivedTask::toJSON() const {
    return ObjectWriter()
        .set("task", task)
        .set("reads", reads)
        .set("assignmentReadBy", assignmentReadBy)
        .set("version", version)
        .json();
}

// The task and its report readers are required, while assignmentReadBy may be missing. It then
// stays empty, which send treats as nobody having read the assignment.
std::expected<ControlArchivedTask, VelmarCore::DecodingError> ControlArchivedTask::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlArchivedTask>(json, "ControlArchivedTask", [](const ObjectReader& r) {
        ControlArchivedTask a;
        a.task = r.required<ControlTask>("task");
        a.reads = r.required<std::set<ControlTaskResultRead>>("reads");
        a.assignmentReadBy = r.optional<std::set<UUID>>("assignmentReadBy");
        // The number is taken over as stored, without a comparison in this lambda, so code that
        // depends on a certain version must test it.
        a.version = r.required<std::int64_t>("version");
        return a;
    });
}

}  // namespace VelmarControl
