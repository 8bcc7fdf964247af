#pragma once
// Recognising the control host's task notices (the assignment notice to the
// worker, the result notice to the origin) and whether a task's origin has
// read its report. Notices are known only by their exact forms.
#include <optional>
#include <string>

#include "VelmarControl/ControlLedgerRecords.h"

namespace VelmarControl {

// "Task <ID>\n<title>\nUse get_task to read the instructions and
// report_task_result when finished."
std::string taskAssignmentBody(const ControlTask& task);
// "Task <ID> <status>\nUse get_task to read the result."
std::string taskResultBody(const ControlTask& task);

// Which notice of the task the message is, if any.
std::optional<ControlMessageNotificationKind> taskNotification(const ControlMessage& message, const ControlTask& task);

// Whether the receipts hold the one the task's origin makes.
bool originRead(const ControlArchivedTask& record);
bool originRead(const ControlTask& task, const std::set<ControlTaskResultRead>& reads);

}  // namespace VelmarControl
