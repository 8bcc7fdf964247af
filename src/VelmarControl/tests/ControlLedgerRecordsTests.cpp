/*
 * Pins down the limits, JSON forms and access rules of the ledger's messages, tasks and audit
 * entries, and how a message is recognised as a notice about a task. Small builders return valid
 * records, and most checks change one thing in such a record, so a failure points at that change.
 * Two origins run through the tests, one with a persona and one known by its session alone,
 * because ownership and read receipts follow a different identifier for each. The notice tests
 * word a message from a task, then hold it against that task or an altered one.
 */
#include <gtest/gtest.h>

#include "VelmarControl/ControlLedgerRecords.h"
#include "VelmarControl/ControlTaskNotice.h"

using namespace VelmarControl;
using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::UUID;

namespace {

// Drawn once per process, so the tests agree on them, while their values and their order differ
// from run to run.
const UUID project = UUID::random();
const UUID persona = UUID::random();
const ControlCaller origin(project, UUID::random(), persona, "claude", UUID::random(), Date{100});
// Without a persona, ownership rests on the session identifier, which is why later checks read
// plainOrigin.sessionID.
const ControlCaller plainOrigin(project, UUID::random(), std::nullopt, "codex", UUID::random(), Date{100});
const UUID worker = UUID::random();

// Counts units, not bytes: a three-byte character repeated 6,000 times gives 18,000 bytes.
std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

ControlMessage message(std::string body = "hello", std::string senderName = "Ada") {
    return ControlMessage(UUID::random(), project, worker, origin, std::move(senderName), std::move(body), Date{200});
}

// Running, without a result, and with an assigned session, which resultNotice dereferences.
ControlTask task(const ControlCaller& from = origin) {
    return ControlTask(UUID::random(), project, "Write the parser", "Parse it", from, "Architect", worker,
                       ControlTaskStatus::running, Date{300});
}

// Fills in the identifiers, so the evaluation text alone decides whether the forwarding is valid.
ControlMessageForwarding forwarding(std::string evaluation) {
    ControlMessageForwarding f;
    f.sourceMessageID = UUID::random();
    f.sourceAgentID = UUID::random();
    f.sourceProjectID = project;
    f.evaluation = std::move(evaluation);
    return f;
}

}  // namespace

TEST(ControlLedgerRecords, MessageLimitsCountBytesForBodiesAndCharactersForNames) {
    struct Case {
        const char* name;
        ControlMessage value;
        bool valid;
    };
    auto readers = [](std::size_t n) {
        auto m = message();
        // readBy is a set, so the identifiers must differ for its size to reach n.
        for (std::size_t i = 0; i < n; ++i) m.readBy.insert(UUID::random());
        return m;
    };
    auto at = [](double unix) {
        auto m = message();
        m.createdAt = Date::fromUnixSeconds(unix);
        return m;
    };
    auto forwarded = [](std::string evaluation) {
        auto m = message();
        m.forwarding = forwarding(std::move(evaluation));
        return m;
    };
    // The 6,000 characters take 18,000 bytes and fail, so bodies are measured in bytes; 160 flags
    // are 320 code points and 1,280 bytes and pass, so names are measured in visible characters.
    // The dates are the first second of year 1 and the first second past year 9999. The evaluation
    // of 2,001 bytes starts with a letter, so it fails for its length and not for being blank.
    // Some literals are split after a hex escape because a following a or b would be read as one
    // more hex digit.
    const std::vector<Case> cases = {
        {"16,000-byte body", message(std::string(16000, 'b')), true},
        {"16,001-byte body", message(std::string(16001, 'b')), false},
        {"6,000 three-byte characters", message(repeat("\xe2\x82\xac", 6000)), false},
        {"empty body", message(""), false},
        {"white space body", message(" \n "), true},
        {"160 emoji sender", message("x", repeat("\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 160)), true},
        {"161 character sender", message("x", std::string(161, 's')), false},
        {"empty sender", message("x", ""), false},
        {"1,024 readers", readers(1024), true},
        {"1,025 readers", readers(1025), false},
        {"year 1", at(-62135596800.0), true},
        {"year 10000", at(253402300800.0), false},
        {"NaN", at(std::nan("")), false},
        {"forwarding with tab and line feed", forwarded("good\tnote\nhere"), true},
        {"forwarding of spaces and line feeds", forwarded("  \n "), false},
        {"forwarding with carriage return", forwarded("a\rb"), false},
        {"forwarding with zero-width joiner", forwarded("a\xe2\x80\x8d" "b"), false},
        {"forwarding with byte-order mark", forwarded("\xef\xbb\xbf" "a"), false},
        {"forwarding of 2,001 bytes", forwarded("a" + std::string(2000, ' ')), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.isValid(), c.valid) << c.name;
}

TEST(ControlLedgerRecords, TaskLimits) {
    // Edits a fresh task for each check, so one change cannot carry over into the next.
    auto with = [](auto change) {
        auto t = task();
        change(t);
        return t;
    };
    EXPECT_TRUE(task().isValid());
    // 160 four-byte emoji take 640 bytes, so the title's limit is in characters too.
    EXPECT_TRUE(with([](auto& t) { t.title = repeat("\xf0\x9f\x98\x80", 160); }).isValid());
    EXPECT_FALSE(with([](auto& t) { t.title = std::string(161, 't'); }).isValid());
    EXPECT_FALSE(with([](auto& t) { t.title = ""; }).isValid());
    EXPECT_FALSE(with([](auto& t) { t.instructions = std::string(16001, 'i'); }).isValid());
    // Unlike the title, the persona name may be empty, and so may a result that is present.
    EXPECT_TRUE(with([](auto& t) { t.originPersonaName = ""; }).isValid());
    EXPECT_TRUE(with([](auto& t) { t.result = ""; }).isValid());
    EXPECT_FALSE(with([](auto& t) { t.result = std::string(16001, 'r'); }).isValid());
}

TEST(ControlLedgerRecords, OwnershipAndAccess) {
    const auto plain = task(plainOrigin);
    const auto personal = task(origin);
    // The launch is random, and the harness is "codex" even against the task made under "claude",
    // so ownership can rest on neither.
    auto caller = [](UUID p, UUID s, std::optional<UUID> who) { return ControlCaller(p, s, who, "codex", UUID::random(), Date{1}); };
    // Another session of the project, same harness, no persona.
    EXPECT_FALSE(plain.owned(caller(project, UUID::random(), std::nullopt)));
    EXPECT_TRUE(plain.owned(caller(project, plainOrigin.sessionID, std::nullopt)));
    // A persona owns its task from another session, but the next check shows that this does not
    // reach into another project.
    EXPECT_TRUE(personal.owned(caller(project, UUID::random(), persona)));
    EXPECT_FALSE(personal.owned(caller(UUID::random(), UUID::random(), persona)));
    // The worker sees but does not own.
    EXPECT_TRUE(plain.accessible(caller(project, worker, std::nullopt)));
    EXPECT_FALSE(plain.owned(caller(project, worker, std::nullopt)));
    // The session is the assigned one; the foreign project alone shuts it out.
    EXPECT_FALSE(plain.accessible(caller(UUID::random(), worker, std::nullopt)));
    EXPECT_TRUE(personal.accessible(caller(project, UUID::random(), persona)));
    EXPECT_FALSE(personal.accessible(caller(project, UUID::random(), UUID::random())));
}

TEST(ControlLedgerRecords, JSONFormsLeaveOutAbsentKeysAndRefuseUnknownNames) {
    auto m = ControlMessage(UUID::random(), project, std::nullopt, origin, "Ada", "hi", Date{5});
    JSON json = m.toJSON();
    for (const char* key : {"recipientSessionID", "taskID", "replyToMessageID", "forwarding", "notificationKind"})
        EXPECT_FALSE(json.contains(key)) << key;
    // Absent optional values lose their key, yet an empty set of readers is still written, as an
    // empty array.
    EXPECT_EQ(json["readBy"], JSON::array());
    const UUID reader = UUID::random();
    // Two equal readers collapse into one when read back, and a null recipient does not make the
    // read fail.
    json["readBy"] = JSON::array({reader.uuidString(), reader.uuidString()});
    json["recipientSessionID"] = nullptr;
    auto read = ControlMessage::fromJSON(json);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->readBy, std::set<UUID>{reader});

    auto t = task();
    t.result = "done";
    EXPECT_EQ(*ControlTask::fromJSON(t.toJSON()), t);
    // Names are matched to the letter: a capital or a near synonym refuses the whole record
    // instead of falling back to some status.
    for (const char* status : {"Completed", "done"}) {
        JSON bad = t.toJSON();
        bad["status"] = status;
        EXPECT_FALSE(ControlTask::fromJSON(bad)) << status;
    }
    JSON badKind = m.toJSON();
    // The kind may be missing, as in the message read above, but a value that is present and
    // unknown fails the read.
    badKind["notificationKind"] = "taskassignment";
    EXPECT_FALSE(ControlMessage::fromJSON(badKind));

    const ControlAuditEntry entry(UUID::random(), UUID::random(), origin, ControlTool::createTask, "approved_always", Date{7});
    JSON audit = entry.toJSON();
    EXPECT_EQ(audit["tool"], "create_task");
    EXPECT_EQ(audit["personaID"], persona.uuidString());
    EXPECT_FALSE(audit.contains("harnessID"));
    EXPECT_EQ(*ControlAuditEntry::fromJSON(audit), entry);
    EXPECT_TRUE(isAuditOutcome("approved_always"));
    EXPECT_FALSE(isAuditOutcome("Approved"));
}

// ---- task notices ---------------------------------------------------------------

namespace {

// The notice borrows the task's identifier as its own and the task's origin, launch included, as
// its sender. The cases below that alter either one are not recognised.
ControlMessage assignmentNotice(const ControlTask& t) {
    return ControlMessage(t.id, t.projectID, t.assignedSessionID, t.origin, "Ada", taskAssignmentBody(t), Date{400}, t.id,
                          std::nullopt, std::nullopt, ControlMessageNotificationKind::taskAssignment);
}

// Runs the other way, from the assigned session to the origin's session, under an identifier of
// its own. Set the task's final status before calling this, since the body is worded from the
// task.
ControlMessage resultNotice(const ControlTask& t) {
    const ControlCaller from(t.projectID, *t.assignedSessionID, std::nullopt, "codex", UUID::random(), Date{9});
    return ControlMessage(UUID::random(), t.origin.projectID, t.origin.sessionID, from, "Worker", taskResultBody(t),
                          Date{500}, t.id, std::nullopt, std::nullopt, ControlMessageNotificationKind::taskResult);
}

}  // namespace

TEST(ControlTaskNotice, RecognisesOnlyTheExactForms) {
    using Kind = ControlMessageNotificationKind;
    auto t = task();
    auto finished = t;
    finished.status = ControlTaskStatus::completed;
    // Takes the message by value, so the shared notice stays as it was built.
    auto change = [](ControlMessage m, auto edit) {
        edit(m);
        return m;
    };
    struct Case {
        const char* name;
        ControlMessage message;
        // A reference, so the two tasks above must outlive the list of cases.
        const ControlTask& task;
        std::optional<Kind> kind;
    };
    const auto notice = assignmentNotice(t);
    const auto result = resultNotice(finished);
    // A missing kind is made up for by the exact body, while a kind that contradicts the body
    // gives no notice. A result also depends on the task it is held against: the same message is a
    // result for the completed task and nothing for the running one.
    const std::vector<Case> cases = {
        {"assignment", notice, t, Kind::taskAssignment},
        {"assignment without kind", change(notice, [](auto& m) { m.notificationKind.reset(); }), t, Kind::taskAssignment},
        {"assignment marked as result", change(notice, [](auto& m) { m.notificationKind = Kind::taskResult; }), t, {}},
        {"one character off", change(notice, [](auto& m) { m.body.back() = '!'; }), t, {}},
        {"a reply", change(notice, [](auto& m) { m.replyToMessageID = UUID::random(); }), t, {}},
        {"a forward", change(notice, [](auto& m) { m.forwarding = forwarding("fine"); }), t, {}},
        {"from a later launch of the origin",
         change(notice, [](auto& m) { m.sender.launchID = UUID::random(); }), t, {}},
        {"another identifier", change(notice, [](auto& m) { m.id = UUID::random(); }), t, {}},
        {"result", result, finished, Kind::taskResult},
        {"result without kind", change(result, [](auto& m) { m.notificationKind.reset(); }), finished, Kind::taskResult},
        {"result of a running task", result, t, {}},
        {"result with another status word",
         change(result, [&](auto& m) { m.body = "Task " + finished.id.uuidString() + " failed\nUse get_task to read the result."; }),
         finished, {}},
        {"result marked as assignment",
         change(result, [](auto& m) { m.notificationKind = Kind::taskAssignment; }), finished, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(taskNotification(c.message, c.task), c.kind) << c.name;
}

TEST(ControlTaskNotice, AnAssignmentNoticeOutlivesATitleChangeOnlyWhenMarked) {
    using Kind = ControlMessageNotificationKind;
    auto t = task();
    const auto notice = assignmentNotice(t);
    // The notice was worded before this, so its body still carries the old title; its kind is what
    // lets it pass.
    t.title = "A new title";
    EXPECT_EQ(taskNotification(notice, t), Kind::taskAssignment);
    auto unmarked = notice;
    unmarked.notificationKind.reset();
    EXPECT_EQ(taskNotification(unmarked, t), std::nullopt);
    auto truncated = notice;
    // Still marked, with the right identifier and closing sentence but no title: the mark excuses
    // a different title, not a missing one.
    truncated.body = "Task " + t.id.uuidString() + "\nUse get_task to read the instructions.";
    EXPECT_EQ(taskNotification(truncated, t), std::nullopt);
}

TEST(ControlTaskNotice, OriginReadNeedsTheOriginsOwnReceipt) {
    const auto personal = task(origin);
    ControlArchivedTask record{personal, {}, std::nullopt, 1};
    // The last argument tells whether the identifier is a persona's. This origin has a persona, so
    // a receipt under its session does not count.
    record.reads = {ControlTaskResultRead(personal.id, project, origin.sessionID, false)};
    EXPECT_FALSE(originRead(record));
    record.reads = {ControlTaskResultRead(personal.id, project, persona, true)};
    EXPECT_TRUE(originRead(record));

    const auto plain = task(plainOrigin);
    // The identifier is right but filed as a persona's, so it is not the receipt of an origin that
    // has none.
    ControlArchivedTask plainRecord{plain, {ControlTaskResultRead(plain.id, project, plainOrigin.sessionID, true)}, {}, 1};
    EXPECT_FALSE(originRead(plainRecord));
    plainRecord.reads = {ControlTaskResultRead(plain.id, plainOrigin)};
    EXPECT_TRUE(originRead(plainRecord));
}
