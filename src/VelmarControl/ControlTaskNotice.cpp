/*
 * Writes the bodies of the two task notices and recognises them again by rebuilding the expected
 * text from the task and comparing. taskNotification first drops messages that cannot be notices,
 * then tries the assignment form and after it the result form. Since the text is derived from the
 * task's present state, a change to the writing side also changes what is recognised.
 */
#include "VelmarControl/ControlTaskNotice.h"

#include "VelmarCore/Text.h"

namespace VelmarControl {

namespace {

constexpr std::string_view assignmentEnding =
    "\nUse get_task to read the instructions and report_task_result when finished.";

bool assignmentBody(const ControlMessage& message, const ControlTask& task) {
    if (VelmarCore::canonicallyEquivalent(message.body, taskAssignmentBody(task))) return true;
    // A notice sent before the title changed is still the task's own notice
    // when it says so: its identifier is the task's and its kind is marked.
    if (message.notificationKind != ControlMessageNotificationKind::taskAssignment) return false;
    // The opening ends with a line break and the ending begins with one. Without the size check, a
    // body holding the two with a single shared break would pass both the prefix and the suffix
    // test; the check makes sure that they do not overlap.
    const std::string opening = "Task " + task.id.uuidString() + "\n";
    return message.body.size() >= opening.size() + assignmentEnding.size() && message.body.starts_with(opening) &&
           message.body.ends_with(assignmentEnding);
}

bool assignmentForm(const ControlMessage& message, const ControlTask& task) {
    // An assignment notice carries the task's own identifier as its message identifier, so another
    // message with the same text is not taken for it.
    return message.id == task.id && message.projectID == task.projectID &&
           message.recipientSessionID == task.assignedSessionID && message.sender == task.origin &&
           assignmentBody(message, task);
}

bool resultForm(const ControlMessage& message, const ControlTask& task) {
    // The direction is reversed here: the worker in the task's project sends to the session the
    // task came from. assignedSessionID is tested before it is dereferenced, so a task without a
    // worker has no result notice.
    return task.isTerminal() && message.projectID == task.origin.projectID &&
           message.recipientSessionID == task.origin.sessionID && task.assignedSessionID &&
           message.sender.projectID == task.projectID && message.sender.sessionID == *task.assignedSessionID &&
           VelmarCore::canonicallyEquivalent(message.body, taskResultBody(task));
}

}  // namespace

std::string taskAssignmentBody(const ControlTask& task) {
    return "Task " + task.id.uuidString() + "\n" + task.title + std::string(assignmentEnding);
}

std::string taskResultBody(const ControlTask& task) {
    return "Task " + task.id.uuidString() + " " + std::string(toString(task.status)) +
           "\nUse get_task to read the result.";
}

std::optional<ControlMessageNotificationKind> taskNotification(const ControlMessage& message, const ControlTask& task) {
    // Replies and forwarded copies are never notices, even when their text matches.
    if (message.taskID != task.id || message.replyToMessageID || message.forwarding) return std::nullopt;
    using Kind = ControlMessageNotificationKind;
    // A message without a kind may match either form; a marked one is tried only against its own.
    if ((!message.notificationKind || *message.notificationKind == Kind::taskAssignment) && assignmentForm(message, task))
        return Kind::taskAssignment;
    if ((!message.notificationKind || *message.notificationKind == Kind::taskResult) && resultForm(message, task))
        return Kind::taskResult;
    return std::nullopt;
}

bool originRead(const ControlTask& task, const std::set<ControlTaskResultRead>& reads) {
    // The lookup pairs the task with its origin, so a receipt of another reader does not count.
    return reads.contains(ControlTaskResultRead(task.id, task.origin));
}

bool originRead(const ControlArchivedTask& record) { return originRead(record.task, record.reads); }

}  // namespace VelmarControl
