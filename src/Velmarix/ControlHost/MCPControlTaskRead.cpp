// The reads that record what the caller saw: inbox pages, one task, and
// task pages with their report batches. Each waits for the caller session's
// turn and, inside a request, records only once its answer was written, so
// an answer that never reached the agent leaves everything unread.
#include <algorithm>
#include <chrono>
#include <thread>

#include "VelmarControl/ControlResponse.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/Base64.h"
#include "VelmarPlatform/Crypto.h"
#include "Velmarix/ControlHost/MCPControlHost.h"

namespace Velmarix {

using VelmarControl::ControlCaller;
using VelmarControl::ControlFailure;
using VelmarControl::ControlMessage;
using VelmarControl::ControlRequest;
using VelmarControl::ControlRule;
using VelmarControl::ControlTask;
using VelmarControl::ControlTaskStatus;
using VelmarControl::ControlTool;
using VelmarControl::JSONObject;
using VelmarControl::JSONValue;
using VelmarCore::UUID;

namespace {

// Ceiling in bytes for the whole encoded inbox response, not just the message bodies. The
// comparison is strict, so a response of exactly 40960 bytes still passes and 40961 does not.
constexpr std::size_t inboxBudget = 40960;
// The same kind of ceiling for get_tasks, measured with a continuation cursor already in the
// answer.
constexpr std::size_t taskPageBudget = 36864;
// Pause between two tries for a session's turn; a waiting read also notices cancellation at this
// pace.
constexpr auto turnStep = std::chrono::milliseconds(10);

// The reads of the request being handled on this thread, when it defers them.
thread_local void* currentReads = nullptr;

JSONValue text(const std::string& value) { return JSONValue::string(value); }
JSONValue id(const UUID& value) { return JSONValue::string(value.uuidString()); }
JSONValue time(const VelmarCore::Date& date) { return text(VelmarControl::ControlMessageTime::string(date)); }

ControlFailure taskUnavailable() { return ControlFailure("denied", "This task is unavailable to the caller"); }

// Optional fields are left out when absent rather than written as null, so a reader of the answer
// has to test for the key. The forwarding details go in a nested object under the same rule.
JSONValue messageObject(const ControlMessage& message) {
    JSONObject object{{"messageID", id(message.id)},
                      {"projectID", id(message.projectID)},
                      {"senderAgentID", id(message.sender.sessionID)},
                      {"senderProjectID", id(message.sender.projectID)},
                      {"senderName", text(message.senderName)},
                      {"body", text(message.body)},
                      {"createdAt", time(message.createdAt)}};
    if (message.taskID) object["taskID"] = id(*message.taskID);
    if (message.replyToMessageID) object["replyToMessageID"] = id(*message.replyToMessageID);
    if (const auto& forwarding = message.forwarding) {
        JSONObject record{{"sourceMessageID", id(forwarding->sourceMessageID)},
                          {"sourceAgentID", id(forwarding->sourceAgentID)},
                          {"sourceProjectID", id(forwarding->sourceProjectID)},
                          {"evaluation", text(forwarding->evaluation)}};
        if (forwarding->sourceCreatedAt) record["sourceCreatedAt"] = time(*forwarding->sourceCreatedAt);
        if (forwarding->forwardedAt) record["forwardedAt"] = time(*forwarding->forwardedAt);
        if (forwarding->sourceReplyToMessageID)
            record["sourceReplyToMessageID"] = id(*forwarding->sourceReplyToMessageID);
        object["forwarding"] = JSONValue::object(std::move(record));
    }
    return JSONValue::object(std::move(object));
}

// The continuation point of a task query, as opaque URL-safe text.
struct TaskCursor {
    // Fingerprint of the query that produced the cursor; decode compares it with that of the
    // current request.
    std::string query;
    // Creation time of the last row shown, in Unix seconds. It travels with taskID because two
    // tasks can share a creation time.
    double time = 0;
    UUID taskID;

    // Writes the fields as JSON, then Base64 with '+' and '/' replaced by '-' and '_' and the '='
    // padding dropped. Decode has to undo exactly these steps, so change the two together.
    std::string encode() const {
        VelmarCore::JSON json{{"v", 1}, {"q", query}, {"t", time}, {"i", taskID.uuidString()}};
        std::string base = VelmarPlatform::base64Encode(VelmarCore::encodeJSON(json));
        std::string out;
        for (char c : base) {
            if (c == '=') continue;
            out.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
        }
        return out;
    }

    // Gives no cursor for text that is malformed, of another layout version or made for a
    // different query. The caller turns that into an invalid-arguments failure instead of quietly
    // starting again at the first page.
    static std::optional<TaskCursor> decode(std::string textValue, const std::string& query) {
        // Restores the standard alphabet, then the padding that encode dropped: 22 characters gain
        // two '=' to reach 24, while 24 stay as they are.
        for (char& c : textValue) c = c == '-' ? '+' : c == '_' ? '/' : c;
        while (textValue.size() % 4 != 0) textValue.push_back('=');
        auto bytes = VelmarPlatform::base64DecodeText(textValue);
        if (!bytes) return std::nullopt;
        // Parsing runs with exceptions turned off, so bad JSON comes back as a discarded value and
        // is handled by the test below.
        auto json = VelmarCore::JSON::parse(*bytes, nullptr, false);
        if (json.is_discarded() || !json.is_object()) return std::nullopt;
        if (!json.contains("v") || !json.contains("q") || !json.contains("t") || !json.contains("i")) return std::nullopt;
        const auto& v = json["v"];
        // The type is tested before get is called here and on the fields below, because get throws
        // on a mismatched JSON type. A version written as 1.0 is refused too, being a
        // floating-point number.
        if (!v.is_number_integer() || v.get<std::int64_t>() != 1) return std::nullopt;
        if (!json["q"].is_string() || json["q"].get<std::string>() != query) return std::nullopt;
        if (!json["t"].is_number() || !std::isfinite(json["t"].get<double>())) return std::nullopt;
        if (!json["i"].is_string()) return std::nullopt;
        auto taskID = UUID::fromString(json["i"].get<std::string>());
        if (!taskID) return std::nullopt;
        return TaskCursor{query, json["t"].get<double>(), *taskID};
    }
};

// Ties a cursor to the caller, view, filter, status, project and task IDs it was made for, so
// changing one of them between pages invalidates it. The limit is not part of it, so a caller may
// change the page size midway.
std::string fingerprint(const ControlCaller& caller, const std::string& view, const std::string& filter,
                        const std::optional<std::string>& status, const std::optional<UUID>& project,
                        const std::optional<std::vector<UUID>>& taskIDs) {
    std::string ids;
    if (taskIDs) {
        std::vector<std::string> texts;
        for (const auto& taskID : *taskIDs) texts.push_back(taskID.uuidString());
        // Sorting makes the order of the IDs irrelevant: the same set sent in another order still
        // matches its cursor.
        std::sort(texts.begin(), texts.end());
        for (std::size_t i = 0; i < texts.size(); ++i) ids += (i ? "," : "") + texts[i];
    }
    const std::string joined = caller.projectID.uuidString() + "|" + caller.sessionID.uuidString() + "|" +
                               (caller.personaID ? caller.personaID->uuidString() : "") + "|" + view + "|" + filter +
                               "|" + status.value_or("") + "|" + (project ? project->uuidString() : "") + "|" + ids;
    // Half of the 64 hex digits are kept, which leaves 128 bits for the comparison and a shorter
    // cursor, whose text taskPage limits to 256.
    return VelmarPlatform::sha256Hex(joined).substr(0, 32);
}


}  // namespace

// The turn of a session and the deferred records

MCPControlHost::Result<void> MCPControlHost::enterReadTurn(const UUID& sessionID) {
    // Polls until the session's entry can be inserted, which succeeds for one holder at a time.
    // The turn is not reentrant: a thread that asks again for a session it already holds waits
    // until its request is cancelled. Waiting reads get no guaranteed order.
    for (;;) {
        {
            // The lock covers just the insertion and is gone before the sleep; holding it longer
            // would keep leaveReadTurn from removing the entry being waited for.
            std::lock_guard lock(mutex_);
            if (inboxReadsInFlight_.insert(sessionID).second) return {};
        }
        // Looked at after a failed try, so a free turn is granted even to a request that has just
        // been cancelled.
        if (taskCancelled()) return std::unexpected(ControlFailure("cancelled", "The request was cancelled"));
        std::this_thread::sleep_for(turnStep);
    }
}

// Erases the entry without checking who holds it, so the call belongs to the holder alone and
// should happen once per successful enterReadTurn.
void MCPControlHost::leaveReadTurn(const UUID& sessionID) {
    std::lock_guard lock(mutex_);
    inboxReadsInFlight_.erase(sessionID);
}

// A snapshot: the answer can be out of date as soon as the lock is released.
bool MCPControlHost::inboxReadInFlight(const UUID& sessionID) const {
    std::lock_guard lock(mutex_);
    return inboxReadsInFlight_.contains(sessionID);
}

// Makes deferRead on this thread collect into the given vector. Just its address is kept, so the
// vector must outlive the scope, and begin, the reads and end must run on the same thread. The
// returned value goes to endReadScope, which lets scopes nest.
std::vector<MCPControlHost::DeferredRead>* MCPControlHost::beginReadScope(std::vector<DeferredRead>& reads) {
    auto* previous = static_cast<std::vector<DeferredRead>*>(currentReads);
    currentReads = &reads;
    return previous;
}

// With a null previous scope, later calls to deferRead on this thread record at once again.
void MCPControlHost::endReadScope(std::vector<DeferredRead>* previous) { currentReads = previous; }

// Takes over the session's turn along with the record. Inside a scope both wait for finishReads;
// outside one the record runs now and the turn is released whether it succeeded or failed. The
// caller must therefore have given up its own release beforehand.
MCPControlHost::Result<void> MCPControlHost::deferRead(DeferredRead read) {
    if (auto* reads = static_cast<std::vector<DeferredRead>*>(currentReads)) {
        reads->push_back(std::move(read));
        return {};
    }
    auto recorded = read.record();
    if (read.session) leaveReadTurn(*read.session);
    return recorded;
}

// Runs after the scope's answer was dealt with, in the order the reads were deferred. Passing
// false for record drops the records, leaving the items unread, but still releases the turns.
void MCPControlHost::finishReads(std::vector<DeferredRead>& reads, bool record) {
    for (auto& read : reads) {
        // A failed record leaves the items unread: shown twice, never lost.
        if (record) (void)read.record();
        // Released even when the record failed; otherwise the session's next read would wait for a
        // turn that nobody gives back.
        if (read.session) leaveReadTurn(*read.session);
    }
    // Emptying the list keeps a second call from recording again or releasing a turn that by then
    // belongs to another read.
    reads.clear();
}

// Encodes the complete response with the request ID and guide revision, so the budgets are
// compared with the full encoded response and not with the bare result.
std::size_t MCPControlHost::encodedResponseBytes(const ControlRequest& request, const JSONValue& result,
                                                 const std::optional<std::string>& guideRevision) {
    VelmarControl::ControlResponse response(request.id, result, std::nullopt, guideRevision);
    return VelmarCore::encodeJSON(response.toJSON()).size();
}

namespace {

// Releases a session's turn on every exit until a deferred record owns it.
struct Turn {
    // An empty function means no turn is held. Setting it to null hands the turn over without
    // releasing it.
    std::function<void()> release;
    ~Turn() {
        if (release) release();
    }
};

}  // namespace

// get_inbox

MCPControlHost::Result<JSONValue> MCPControlHost::inboxPage(const ControlRequest& request,
                                                            const MCPControlArguments& arguments,
                                                            const MCPControlContext& context) {
    const auto& caller = context.caller;
    // Taken before the snapshot, so a second read by the same session can't choose its messages
    // until this one's record has run or been dropped.
    if (auto turn = enterReadTurn(caller.sessionID); !turn) return std::unexpected(turn.error());
    Turn turn{[this, sessionID = caller.sessionID] { leaveReadTurn(sessionID); }};
    auto candidates = stores_.ledger->inboxSnapshot(caller, arguments.limit());
    if (!candidates) return std::unexpected(candidates.error());
    const auto revision = usageGuideRevision(caller);
    JSONValue::Array page;
    std::set<UUID> included;
    // Adds messages in ledger order and measures the full response after each one. If three
    // messages encode to 39000 bytes and a fourth makes 41500, the page ends at three; later,
    // smaller messages are not pulled forward.
    for (const auto& message : *candidates) {
        page.push_back(messageObject(message));
        if (encodedResponseBytes(request, JSONValue::array(page), revision) > inboxBudget) {
            page.pop_back();
            // When even the first message exceeds the budget, the read fails, because an empty
            // page would look like an empty inbox.
            if (included.empty())
                return std::unexpected(ControlFailure("capacity", "This message is too large for an inbox response."));
            break;
        }
        // Collects the messages that stay on the page, so one cut off by the budget is not marked
        // as read.
        included.insert(message.id);
    }
    // Waiting for the turn can take a while, so the request is validated again before anything is
    // recorded. On failure the guard releases the turn and the messages stay unread.
    if (auto valid = validateEffect(context, request, context.rule == ControlRule::ask); !valid)
        return std::unexpected(valid.error());
    // From here deferRead is responsible for the turn. If the guard kept its release, the turn
    // would end on return while the record was still pending, and a second read could show the
    // same messages.
    turn.release = nullptr;
    // The caller and message IDs are captured by value because the record may run after this
    // function has returned. The ledger comes first; if it fails, the background store is not told
    // that the messages were seen.
    auto recorded = deferRead({[this, caller, included]() -> Result<void> {
                                   if (auto marked = stores_.ledger->markMessagesRead(included, caller); !marked)
                                       return marked;
                                   return stores_.background->acknowledge(caller, std::nullopt, included, clock_());
                               },
                               caller.sessionID});
    if (!recorded) return std::unexpected(recorded.error());
    return JSONValue::array(std::move(page));
}

// get_task

MCPControlHost::Result<JSONValue> MCPControlHost::taskRead(const ControlRequest& request,
                                                           const MCPControlArguments& arguments,
                                                           const MCPControlContext& context) {
    const auto& caller = context.caller;
    auto taskID = arguments.uuid("taskID", false);
    // A missing or malformed ID gets the same answer as a task the ledger doesn't find, so the
    // reply doesn't reveal which it was.
    if (!taskID || !*taskID) return std::unexpected(taskUnavailable());
    auto found = stores_.ledger->task(**taskID, caller);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(taskUnavailable());
    // A copy taken before the wait for the turn. The status tests, the record and the answer all
    // use it, so they agree with each other even if the task changes meanwhile.
    const ControlTask task = **found;
    // Asks about the task's own project, which the caller did not name in the request. Just a deny
    // stops the read here.
    if (settingsView().value.rule(ControlTool::getTask, caller, task.projectID, std::nullopt) == ControlRule::deny)
        return std::unexpected(ControlFailure("denied", "This task's project is no longer permitted"));
    const bool final = VelmarControl::isFinal(task.status);
    // A caller without a persona records on each read; one with a persona records once the task is
    // final. A persona looking at an unfinished task thus takes no turn and leaves its
    // notifications as they were.
    const bool records = !caller.personaID || final;
    if (records)
        if (auto turn = enterReadTurn(caller.sessionID); !turn) return std::unexpected(turn.error());
    Turn turn;
    if (records) turn.release = [this, sessionID = caller.sessionID] { leaveReadTurn(sessionID); };
    if (auto valid = validateEffect(context, request, context.rule == ControlRule::ask); !valid)
        return std::unexpected(valid.error());
    // Fetched before the record is handed over, so a failure here leaves the read unrecorded.
    auto archived = stores_.ledger->isTaskArchived(task.id, caller);
    if (!archived) return std::unexpected(archived.error());
    if (records) {
        turn.release = nullptr;
        auto recorded = deferRead({[this, caller, taskID = task.id, final]() -> Result<void> {
                                       // Results are marked as read for a final task alone, while
                                       // notifications are acknowledged in both cases. The IDs the
                                       // ledger reports as seen are then passed on to the
                                       // background store.
                                       if (final)
                                           if (auto read = stores_.ledger->markTaskResultsRead({taskID}, caller); !read)
                                               return read;
                                       auto seen = stores_.ledger->acknowledgeTaskNotifications(caller, taskID);
                                       if (!seen) return std::unexpected(seen.error());
                                       return stores_.background->acknowledge(caller, taskID, *seen, clock_());
                                   },
                                   caller.sessionID});
        if (!recorded) return std::unexpected(recorded.error());
    }
    return taskResult(task, *archived);
}

// get_tasks

MCPControlHost::Result<JSONValue> MCPControlHost::taskPage(const ControlRequest& request,
                                                           const MCPControlArguments& arguments,
                                                           const MCPControlContext& context) {
    const auto& caller = context.caller;
    auto taskIDs = arguments.uuids("taskIDs", 1, 100);
    auto viewText = arguments.string("view", false, 32);
    auto filterText = arguments.string("filter", false, 32);
    auto status = arguments.string("status", false, 32);
    auto project = arguments.uuid("targetProjectID", false);
    // Each accessor has two layers: a failure for a bad value, and an empty optional for an absent
    // one. This line tests the first layer, so leaving out an argument is fine.
    if (!taskIDs || !viewText || !filterText || !status || !project)
        return std::unexpected(MCPControlArguments::invalid());
    const std::string view = viewText->value_or("status");
    // Naming task IDs asks for those tasks whatever their state, so the default filter widens to
    // all; without IDs it is active_and_unread.
    const std::string filter = filterText->value_or(*taskIDs ? "all" : "active_and_unread");
    if (view != "status" && view != "reports") return std::unexpected(MCPControlArguments::invalid());
    static const std::set<std::string> filters{"active_and_unread", "active", "unread", "archived", "all"};
    if (!filters.contains(filter)) return std::unexpected(MCPControlArguments::invalid());
    const auto limit = static_cast<std::size_t>(arguments.limit());
    // Built from the defaulted view and filter, so leaving out the view and sending "status" count
    // as the same query for a cursor.
    const std::string query = fingerprint(caller, view, filter, *status, *project, *taskIDs);
    auto cursorText = arguments.string("cursor", false, 256);
    if (!cursorText) return std::unexpected(cursorText.error());
    std::optional<TaskCursor> cursor;
    if (*cursorText) {
        cursor = TaskCursor::decode(**cursorText, query);
        if (!cursor) return std::unexpected(MCPControlArguments::invalid());
    }

    // Reads the current settings on each call, so repeated calls can differ. A project under the
    // ask rule counts just when this request itself runs under ask and targets that project: a
    // request under ask for one project shows no tasks of a second project that also asks.
    auto permittedProject = [&](const UUID& projectID) {
        if (std::none_of(context.projects.begin(), context.projects.end(),
                         [&](const auto& p) { return p.id() == projectID; }))
            return false;
        const auto rule = settingsView().value.rule(ControlTool::getTasks, caller, projectID, std::nullopt);
        return rule == ControlRule::allow ||
               (rule == ControlRule::ask && context.rule == ControlRule::ask && projectID == context.target.id());
    };
    auto permitted = [&](const ControlTask& task) { return permittedProject(task.projectID); };

    // The ledger answers the one page shown and the counts over all pages.
    VelmarControl::ControlTaskQuery ask;
    using Filter = VelmarControl::ControlTaskQuery::Filter;
    ask.filter = filter == "archived"            ? Filter::archived
                   : filter == "active"            ? Filter::active
                   : filter == "unread"            ? Filter::unread
                   : filter == "active_and_unread" ? Filter::activeAndUnread
                                                   : Filter::all;
    if (*taskIDs) ask.taskIDs = std::set<UUID>((*taskIDs)->begin(), (*taskIDs)->end());
    ask.projectID = *project;
    if (*status) {
        ControlTaskStatus wanted{};
        if (!VelmarControl::fromString(**status, wanted)) return std::unexpected(MCPControlArguments::invalid());
        ask.status = wanted;
    }
    // The ledger continues after the last row the caller was shown.
    if (cursor) ask.after = std::pair{cursor->time, cursor->taskID};
    ask.limit = limit;
    // Remembers the answer given for each project the ledger asked about, for comparison once the
    // live names are in.
    std::map<UUID, bool> firstRule;
    ask.permitted = [&](const UUID& projectID) { return firstRule[projectID] = permittedProject(projectID); };
    auto found = stores_.ledger->taskPage(caller, ask);
    if (!found) return std::unexpected(found.error());

    // Live session names per project, fetched just for projects with a task on the page. Where the
    // lookup fails the project gets no entry, and its agents are shown as "unknown" instead of
    // failing the page.
    std::map<UUID, std::set<std::string>> live;
    {
        std::set<UUID> onPage;
        for (const auto& entry : found->tasks) onPage.insert(entry.task.projectID);
        for (const auto& p : context.projects) {
            if (!onPage.contains(p.id())) continue;
            if (auto names = active(p)) live[p.id()] = std::move(*names);
        }
    }
    // The settings may have changed meanwhile: a task stays only while its
    // project is permitted both before and now.
    if (std::any_of(firstRule.begin(), firstRule.end(),
                    [&](const auto& entry) { return entry.second && !permittedProject(entry.first); })) {
        // The second query can narrow but not widen: a project that was refused or not asked about
        // the first time stays out, even if the settings allow it now.
        ask.permitted = [&](const UUID& projectID) {
            auto before = firstRule.find(projectID);
            return before != firstRule.end() && before->second && permittedProject(projectID);
        };
        found = stores_.ledger->taskPage(caller, ask);
        if (!found) return std::unexpected(found.error());
    }
    // The counts come from the ledger's whole match, not from the rows that fit, and a status with
    // no tasks is still listed with zero. The status value serves as the index into the counts.
    JSONObject counts;
    for (auto s : {ControlTaskStatus::queued, ControlTaskStatus::running, ControlTaskStatus::completed,
                   ControlTaskStatus::failed, ControlTaskStatus::cancelled}) {
        const auto n = found->counts[static_cast<std::size_t>(s)];
        counts[std::string(VelmarControl::toString(s))] = JSONValue::number(static_cast<double>(n));
    }
    const double total = static_cast<double>(found->totalCount());
    const auto& remaining = found->tasks;

    auto row = [&](const VelmarControl::ControlTaskPage::Entry& entry) {
        const ControlTask& task = entry.task;
        JSONObject object{{"taskID", id(task.id)},
                          {"projectID", id(task.projectID)},
                          {"archived", JSONValue::boolean(entry.archived)},
                          {"title", text(task.title)},
                          {"status", text(std::string(VelmarControl::toString(task.status)))},
                          {"createdAt", time(task.createdAt)},
                          {"updatedAt", time(task.updatedAt)},
                          {"hasResult", JSONValue::boolean(task.result.has_value())},
                          {"reportUnread", JSONValue::boolean(!entry.reportRead)}};
        std::string state = "unassigned";
        if (task.assignedSessionID) {
            object["assignedAgentID"] = id(*task.assignedSessionID);
            // Holds unless the project and the session are both found below; then the live names
            // decide between "active", "inactive" and "unknown".
            state = "removed";
            auto p = std::find_if(context.projects.begin(), context.projects.end(),
                                  [&](const auto& candidate) { return candidate.id() == task.projectID; });
            if (p != context.projects.end()) {
                auto s = std::find_if(p->sessions.begin(), p->sessions.end(),
                                      [&](const auto& session) { return session.id() == *task.assignedSessionID; });
                if (s != p->sessions.end()) {
                    object["agentName"] = text(p->agentName(*s));
                    auto names = live.find(p->id());
                    state = names == live.end()                  ? "unknown"
                            : names->second.contains(s->tmuxName()) ? "active"
                                                                    : "inactive";
                }
            }
        }
        object["agentState"] = text(state);
        // The report text goes out in the reports view alone; the status view just says through
        // hasResult that there is one.
        if (view == "reports" && task.result) object["result"] = text(*task.result);
        return JSONValue::object(std::move(object));
    };
    // Builds both the trial answers that are measured and the final one, so the measured shape
    // matches what is sent.
    auto result = [&](const JSONValue::Array& rows, std::optional<std::string> next) {
        JSONObject object{{"tasks", JSONValue::array(rows)},
                          {"view", text(view)},
                          {"filter", text(filter)},
                          {"totalCount", JSONValue::number(total)},
                          {"counts", JSONValue::object(counts)},
                          {"hasMore", JSONValue::boolean(next.has_value())}};
        if (next) object["nextCursor"] = text(*next);
        return JSONValue::object(std::move(object));
    };
    const auto revision = usageGuideRevision(caller);
    JSONValue::Array rows;
    std::vector<ControlTask> page;
    for (const auto& entry : remaining) {
        const ControlTask& task = entry.task;
        if (page.size() == limit) break;
        rows.push_back(row(entry));
        // Each trial carries a cursor, even for what may be the last row, so adding nextCursor at
        // the end can't push the answer over the budget.
        const std::string next = TaskCursor{query, task.createdAt.unixSeconds(), task.id}.encode();
        if (encodedResponseBytes(request, result(rows, next), revision) > taskPageBudget) {
            rows.pop_back();
            if (page.empty())
                return std::unexpected(
                    ControlFailure("capacity", "This report is too large for a batch response; use get_task."));
            break;
        }
        page.push_back(task);
    }
    std::optional<std::string> next;
    // Rows dropped for size also count as more to come. The cursor names the last row shown: if
    // the ledger returns 20 tasks and 12 fit, it points at the 12th and the next page starts with
    // the 13th.
    if (page.size() < remaining.size() || found->hasMore)
        next = TaskCursor{query, page.back().createdAt.unixSeconds(), page.back().id}.encode();
    if (page.empty()) next.reset();
    JSONValue answer = result(rows, next);

    const auto revoked = ControlFailure("revoked", "Task permission changed during the read");
    if (auto valid = validateEffect(context, request, context.rule == ControlRule::ask); !valid)
        return std::unexpected(valid.error());
    // One project that lost its permission refuses the whole page; its rows are not silently
    // removed, since the counts and cursor were built with them.
    if (!std::all_of(page.begin(), page.end(), permitted)) return std::unexpected(revoked);
    // The status view shows no report text, so it ends here without taking a turn or recording
    // anything.
    if (view != "reports") return answer;
    std::set<UUID> finals;
    // Reports of unfinished tasks stay unread, even when their text is on this page.
    for (const auto& task : page)
        if (VelmarControl::isFinal(task.status)) finals.insert(task.id);
    if (finals.empty()) return answer;

    // Needed just for the record, so the page was built without it. No guard is used because
    // deferRead follows directly and takes the turn over.
    if (auto turn = enterReadTurn(caller.sessionID); !turn) return std::unexpected(turn.error());
    auto recorded = deferRead({[this, caller, finals]() -> Result<void> {
                                   // Results are marked for the whole batch first, then
                                   // notifications task by task. A failure stops the loop and
                                   // leaves the remaining tasks' notifications unacknowledged.
                                   if (auto read = stores_.ledger->markTaskResultsRead(finals, caller); !read)
                                       return read;
                                   for (const auto& taskID : finals) {
                                       auto seen = stores_.ledger->acknowledgeTaskNotifications(caller, taskID);
                                       if (!seen) return std::unexpected(seen.error());
                                       if (auto done = stores_.background->acknowledge(caller, taskID, *seen, clock_());
                                           !done)
                                           return done;
                                   }
                                   return {};
                               },
                               caller.sessionID});
    if (!recorded) return std::unexpected(recorded.error());
    if (!std::all_of(page.begin(), page.end(), permitted)) return std::unexpected(revoked);
    return answer;
}

}  // namespace Velmarix
