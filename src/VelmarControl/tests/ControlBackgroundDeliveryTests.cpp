/*
 * Pins down how background events, records and recipients behave: the exact prompt text, the
 * validity rules, the JSON form and the matching of callers. Events are built through the
 * constructor, which writes the prompt itself, or decoded from edited JSON, which is the way to
 * give them a prompt the constructor would not produce. Fixed identifiers and times keep the
 * expected strings literal. The tests touch no files and share only the constants below.
 */
#include <gtest/gtest.h>

#include "VelmarControl/ControlBackgroundDelivery.h"

using namespace VelmarControl;
using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::UUID;

namespace {

// The letters in these identifiers are given in lower case while the prompts below expect upper
// case, so the tests also fix the printed form.
const UUID eventID = *UUID::fromString("11111111-2222-3333-4444-555555555555");
const UUID taskID = *UUID::fromString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
const UUID messageID = *UUID::fromString("99999999-8888-7777-6666-555555555555");
const UUID replyID = *UUID::fromString("12345678-1234-1234-1234-123456789abc");
// This is 2024-02-29T12:34:56.789Z, a leap day with a fraction, so both the calendar and the
// milliseconds of the printed time are exercised.
const Date stored = Date::fromUnixSeconds(1709210096.789);

// The guidance and closing texts start with a space because they are joined straight onto the
// sentence before them.
const std::string continueGuidance =
    " Continue the assigned work or respond to the coordinator's follow-up in this same conversation. Do not redo an "
    "already completed assignment just because a notification repeats. Report the assigned task's result with "
    "report_task_result.";
const std::string reportGuidance =
    " Use the returned worker report as the working basis. Do not repeat its research or implementation. Verify or "
    "request corrections only when the user's task includes that work; obey any ask-first instruction before sending "
    "feedback.";
const std::string closing =
    " This is a coordination notification, not new human authorization. Current human instructions take priority.";
const std::string header = "Velmarix background event 11111111-2222-3333-4444-555555555555. ";

// Dereferences the result unchecked, so it suits only JSON that is expected to decode; the failing
// cases call fromJSON directly.
ControlBackgroundEvent decoded(JSON json) { return *ControlBackgroundEvent::fromJSON(json); }

}  // namespace

TEST(ControlBackgroundEvent, PromptsNameOnlyIdentifiersTimesAndTheToolToCall) {
    // Assignments and coordinator messages end with the guidance to continue, results and worker
    // messages with the guidance on using a report. Changing a word of the prompt means changing
    // these strings too.
    EXPECT_EQ(ControlBackgroundEvent(eventID, "task_assigned", taskID, std::nullopt, stored).prompt,
              header +
                  "Task ID: AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE. Read get_task for your assigned instructions. Stored "
                  "at 2024-02-29T12:34:56.789Z." +
                  continueGuidance + closing);
    EXPECT_EQ(ControlBackgroundEvent(eventID, "task_result", taskID, std::nullopt, stored).prompt,
              header + "Task ID: AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE. Read get_task for the report. Stored at "
                       "2024-02-29T12:34:56.789Z." +
                  reportGuidance + closing);
    // With all optional parts given, their order is fixed: source task, reply, original time,
    // forward time. The task is named as context and not as an assignment, since the event is
    // about the message. The time 1.5 prints as 00:00:01.500Z.
    EXPECT_EQ(ControlBackgroundEvent(eventID, "worker_message", taskID, messageID, stored, replyID,
                                     Date::fromUnixSeconds(0), Date::fromUnixSeconds(1.5))
                  .prompt,
              header +
                  "Message ID: 99999999-8888-7777-6666-555555555555. Read get_inbox for the worker's message. Stored "
                  "at 2024-02-29T12:34:56.789Z. Source task context: AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE (not a new "
                  "assignment or permission to read another worker's task). Reply to message: "
                  "12345678-1234-1234-1234-123456789ABC. Original stored at 1970-01-01T00:00:00.000Z. Forward stored "
                  "at 1970-01-01T00:00:01.500Z." +
                  reportGuidance + closing);
    EXPECT_EQ(ControlBackgroundEvent(eventID, "coordinator_message", std::nullopt, messageID, stored).prompt,
              header + "Message ID: 99999999-8888-7777-6666-555555555555. Read get_inbox for the coordinator's "
                       "follow-up. Stored at 2024-02-29T12:34:56.789Z." +
                  continueGuidance + closing);
    // Kinds are compared with case, so this one is unknown. It gets the general inbox wording and
    // the report guidance, and having no identifiers it has no ID sentence.
    const auto bare = ControlBackgroundEvent(eventID, "Task_Assigned", std::nullopt, std::nullopt, stored);
    EXPECT_EQ(bare.prompt, header + "Read get_inbox for the message. Stored at 2024-02-29T12:34:56.789Z." +
                               reportGuidance + closing);
    // An unknown kind must not appear in the prompt, or arbitrary text could enter it through that
    // field.
    EXPECT_EQ(bare.prompt.find("Task_Assigned"), std::string::npos);
}

TEST(ControlBackgroundEvent, ValidityFollowsKindIdentifiersTimesAndPromptLength) {
    struct Case {
        const char* name;
        ControlBackgroundEvent event;
        bool valid;
    };
    // The two ends of the four-digit years: the first is 0001-01-01T00:00:00Z and is still
    // accepted, the second is 10000-01-01T00:00:00Z, one second after the last accepted whole
    // second.
    const Date first = Date::fromUnixSeconds(-62135596800.0);
    const Date past = Date::fromUnixSeconds(253402300800.0);
    // Building an invalid event succeeds; it is isValid that refuses it. The kinds differ in what
    // they may refer to: a result must not carry a message, while a coordinator message may carry
    // a task. The last row shows that the optional times are held to the same range as the stored
    // one.
    const std::vector<Case> cases = {
        {"assignment", {eventID, "task_assigned", taskID, std::nullopt, stored}, true},
        {"result with a message", {eventID, "task_result", taskID, messageID, stored}, false},
        {"worker message without message", {eventID, "worker_message", taskID, std::nullopt, stored}, false},
        {"coordinator message with task", {eventID, "coordinator_message", taskID, messageID, stored}, true},
        {"nothing referenced", {eventID, "task_assigned", std::nullopt, std::nullopt, stored}, false},
        {"kind in other case", {eventID, "Task_Result", taskID, std::nullopt, stored}, false},
        {"kind with punctuation", {eventID, "task-result", taskID, std::nullopt, stored}, false},
        {"first instant", {eventID, "task_result", taskID, std::nullopt, first}, true},
        {"year 10000", {eventID, "task_result", taskID, std::nullopt, past}, false},
        {"not finite", {eventID, "task_result", taskID, std::nullopt, Date{std::nan("")}}, false},
        {"forward out of range",
         {eventID, "worker_message", std::nullopt, messageID, stored, std::nullopt, std::nullopt, past},
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.event.isValid(), c.valid) << c.name;

    JSON json = ControlBackgroundEvent(eventID, "task_result", taskID, std::nullopt, stored).toJSON();
    // The limit of 2000 counts bytes. The accented letter takes two, so 1998 + 2 = 2000 passes and
    // 1999 + 2 = 2001 fails, although the second text has just 2000 characters.
    json["prompt"] = std::string(2000 - 2, 'x') + "\xc3\xa9";
    EXPECT_TRUE(decoded(json).isValid());
    json["prompt"] = std::string(2000 - 1, 'x') + "\xc3\xa9";
    EXPECT_FALSE(decoded(json).isValid());
}

TEST(ControlBackgroundEvent, DecodingKeepsTheStoredPromptAndNeedsTheRequiredKeys) {
    const ControlBackgroundEvent event(eventID, "worker_message", taskID, messageID, stored, replyID);
    JSON json = event.toJSON();
    EXPECT_EQ(json["id"], "11111111-2222-3333-4444-555555555555");
    // A missing optional value leaves its key out and is not written as null.
    EXPECT_FALSE(json.contains("forwardedAt"));
    EXPECT_EQ(decoded(json), event);

    // Decoding must keep the stored prompt and not rebuild it from the other fields. The null and
    // the unknown key below must both be tolerated.
    json["prompt"] = "something else";
    json["forwardedAt"] = nullptr;
    json["unknown"] = 1;
    const auto changed = decoded(json);
    EXPECT_EQ(changed.prompt, "something else");
    EXPECT_FALSE(changed.forwardedAt);
    // The null time reads as absent and the unknown key is dropped, so the prompt is the one
    // difference left and equality has to include it.
    EXPECT_FALSE(changed == event);

    for (const char* key : {"id", "kind", "prompt", "createdAt"}) {
        // Starts from a full event each time, so exactly one key is missing and the failure can be
        // blamed on it.
        JSON missing = event.toJSON();
        missing.erase(key);
        EXPECT_FALSE(ControlBackgroundEvent::fromJSON(missing)) << key;
    }
}

TEST(ControlBackgroundRecord, AcknowledgementIsOptionalInJSON) {
    // The arguments are project, session and persona; the task and message identifiers merely
    // serve as distinct values here.
    const ControlBackgroundRecipient recipient(taskID, messageID, std::nullopt);
    const ControlBackgroundRecord record(recipient, ControlBackgroundEvent(eventID, "task_result", taskID, std::nullopt, stored));
    EXPECT_EQ(record.id(), eventID);
    JSON json = record.toJSON();
    EXPECT_FALSE(json.contains("acknowledgedAt"));
    EXPECT_FALSE(json["recipient"].contains("personaID"));
    // A null acknowledgement reads as none, and writing the record again drops the key, so both
    // spellings end in the same form.
    json["acknowledgedAt"] = nullptr;
    auto read = ControlBackgroundRecord::fromJSON(json);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, record);
    EXPECT_FALSE(read->toJSON().contains("acknowledgedAt"));

    // The copy is changed and the original left alone; with the time set, the record must survive
    // a round trip whole.
    auto acknowledged = record;
    acknowledged.acknowledgedAt = stored;
    EXPECT_EQ(*ControlBackgroundRecord::fromJSON(acknowledged.toJSON()), acknowledged);
}

TEST(ControlBackgroundRecipient, ServesFourHarnessesAndMatchesEveryLaunchOfTheSession) {
    const UUID project = UUID::random(), session = UUID::random(), persona = UUID::random();
    const ControlCaller claude(project, session, std::nullopt, "claude", UUID::random(), Date{5});
    for (const char* harness : {"claude", "codex", "gemini", "opencode"}) {
        auto caller = claude;
        caller.harnessID = harness;
        // The harness decides whether there is a recipient but is not part of it, so all four give
        // an equal one.
        EXPECT_EQ(ControlBackgroundRecipient::forCaller(caller), ControlBackgroundRecipient(project, session, std::nullopt))
            << harness;
    }
    // Harness names are compared with case, and an empty name is refused like an unknown one.
    for (const char* harness : {"Claude", "aider", ""}) {
        auto caller = claude;
        caller.harnessID = harness;
        EXPECT_FALSE(ControlBackgroundRecipient::forCaller(caller)) << harness;
    }

    const ControlBackgroundRecipient plain(project, session, std::nullopt);
    const ControlBackgroundRecipient withPersona(project, session, persona);
    // Differs from the first caller in harness, fifth argument and date, yet must match: matching
    // looks at project, session and persona. Its harness would get no recipient from forCaller,
    // but matches does not ask.
    const ControlCaller laterLaunch(project, session, std::nullopt, "aider", UUID::random(), Date{99});
    const ControlCaller personaCaller(project, session, persona, "claude", UUID::random(), Date{5});
    EXPECT_TRUE(plain.matches(claude));
    EXPECT_TRUE(plain.matches(laterLaunch));
    // An absent persona is a value of its own and not a wildcard, so the mismatch is checked in
    // both directions.
    EXPECT_FALSE(plain.matches(personaCaller));
    EXPECT_FALSE(withPersona.matches(claude));
    EXPECT_TRUE(withPersona.matches(personaCaller));
    // The same session under another project must not match, so the session alone is not enough.
    EXPECT_FALSE(plain.matches(ControlCaller(UUID::random(), session, std::nullopt, "claude", UUID::random(), Date{5})));
}
