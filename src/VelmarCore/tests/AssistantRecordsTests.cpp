/*
 * These tests pin how assistant events, commands, launch records and selections pass through JSON,
 * and how a conversation folds events into visible state. The record tests encode a value with
 * toJSON and read it back with decode or decodeText, then damage one key at a time to show what is
 * refused. Commands are also run through a table of isValid cases that sit on both sides of each
 * limit. The conversation tests feed events to consume one after another, passing the current
 * launch beside each event, so every expectation depends on the events before it.
 */
#include <gtest/gtest.h>

#include "VelmarCore/AssistantCommand.h"
#include "VelmarCore/AssistantConversation.h"
#include "VelmarCore/AssistantEvent.h"
#include "VelmarCore/AssistantLaunchInfo.h"

using namespace VelmarCore;

namespace {

// Builds a command with a fresh identifier and nothing but its action set, so each test adds just
// the fields it is about.
AssistantCommand command(AssistantCommand::Action action) {
    return AssistantCommand::make(UUID::random(), action);
}

AssistantEvent event(const UUID& launch, std::string kind) { return AssistantEvent::make(launch, std::move(kind)); }

// Leaves the role absent unless one is given. The streaming tests rely on this, because a delta
// without a role must not disturb the role a message already has.
AssistantEvent messageEvent(const UUID& launch, std::string kind, std::string id, std::string text,
                            std::optional<AssistantRole> role = std::nullopt) {
    auto e = event(launch, std::move(kind));
    e.messageID = std::move(id);
    e.text = std::move(text);
    e.role = role;
    return e;
}

}  // namespace

// Fills every optional field once, then none of them, so both the widest and the narrowest form
// are read.
TEST(AssistantEvent, RoundTripsEveryFieldAndReadsMinimalLine) {
    UUID launch = UUID::random();
    AssistantApproval approval{"a1", "Run tests?", "npm test", {{"q1", "Which?", {"x", "y"}, true, false}}};
    auto e = AssistantEvent::make(launch, "approval", "m1", AssistantRole::activity, "text", std::vector<std::string>{"/f"},
                                  AssistantPhase::question, approval, UUID::random(), true,
                                  std::vector<std::string>{"abc.png"});
    std::string line = encodeJSON(e.toJSON());
    // The encoded event must hold no line break; an indented encoding would fail here.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto back = decodeText<AssistantEvent>(line);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->id, e.id);
    EXPECT_EQ(back->date, e.date);
    EXPECT_EQ(back->approval, approval);
    EXPECT_EQ(back->phase, AssistantPhase::question);
    EXPECT_EQ(back->role, AssistantRole::activity);
    EXPECT_EQ(back->commandID, e.commandID);
    EXPECT_EQ(back->images, e.images);

    // The identifier is written in upper or lower case depending on the field, text is an explicit
    // null and extra is an unknown key. Reading must accept both cases of UUID, take null as
    // absent and ignore what it does not know.
    JSON minimal = {{"id", UUID::random().uuidString()}, {"launchID", launch.lowercaseString()}, {"date", 1.5},
                    {"kind", "whatever"}, {"text", nullptr}, {"extra", 7}};
    auto read = decode<AssistantEvent>(minimal);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->launchID, launch);
    // Asks whether each optional is present, not what it holds, so a success of false would also
    // count as present and fail the test.
    EXPECT_FALSE(read->messageID || read->role || read->text || read->files || read->phase || read->approval ||
                 read->commandID || read->success || read->images);
    JSON written = read->toJSON();
    // The four are id, launchID, date and kind. The null text and the unknown key from the input
    // are not written back.
    EXPECT_EQ(written.size(), 4u);  // absent fields left out
}

// Starts from a base that has just the required keys and spoils one thing per case, so a refusal
// can be traced to that key.
TEST(AssistantEvent, RefusesUnknownEnumerationTextsAndMissingKeys) {
    JSON base = {{"id", UUID::random().uuidString()}, {"launchID", UUID::random().uuidString()}, {"date", 0},
                 {"kind", "message"}};
    // Enumeration texts are matched by exact case, so "User" fails as surely as the unknown
    // "system". The last two pairs have the wrong JSON type: a string where a boolean or an array
    // belongs.
    for (auto [key, value] : std::vector<std::pair<std::string, JSON>>{
             {"role", "User"}, {"role", "system"}, {"phase", "paused"}, {"success", "yes"}, {"files", "/a"}}) {
        // A fresh copy keeps the fault of one case from leaking into the next.
        JSON j = base;
        j[key] = value;
        EXPECT_FALSE(decode<AssistantEvent>(j)) << key << "=" << value;
    }
    for (const char* key : {"id", "launchID", "date", "kind"}) {
        JSON j = base;
        j.erase(key);
        EXPECT_FALSE(decode<AssistantEvent>(j)) << key;
    }
    JSON badApproval = base;
    // An optional field that is present but malformed makes the whole event unreadable; it is not
    // quietly treated as absent.
    badApproval["approval"] = {{"id", "a"}, {"title", "t"}, {"detail", "d"}};  // no questions
    EXPECT_FALSE(decode<AssistantEvent>(badApproval));
}

// Unlike the optional fields, files is part of every command's JSON: an empty list is written as
// an empty array, and a missing key is an error on reading.
TEST(AssistantCommand, JSONFormKeepsEmptyFilesAndRequiresThem) {
    auto c = AssistantCommand::make(UUID::random(), AssistantCommand::Action::answer, std::nullopt, {}, "ap", false,
                                    std::map<std::string, std::vector<std::string>>{{"q", {"a", "b"}}});
    JSON j = c.toJSON();
    EXPECT_TRUE(j.contains("files") && j["files"].empty());
    EXPECT_FALSE(j.contains("text"));
    EXPECT_EQ(j["action"], "answer");
    EXPECT_EQ(j["id"], c.id.uuidString());
    auto back = decode<AssistantCommand>(j);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->answers, c.answers);
    // Compares an optional with false, so an allow lost on the way would fail here as well; absent
    // is not equal to false.
    EXPECT_EQ(back->allow, false);

    j.erase("files");
    EXPECT_FALSE(decode<AssistantCommand>(j));
    // Starts again from the full form, since files was erased above and would hide the reason for
    // this refusal.
    j = c.toJSON();
    j["action"] = "Send";
    EXPECT_FALSE(decode<AssistantCommand>(j));
}

// Each case is a command built by one of the small builders below, paired with the expected result
// of isValid. Limits are tested in pairs, at the last accepted value and one beyond it, so moving
// a limit by one breaks a case.
TEST(AssistantCommand, Validity) {
    using A = AssistantCommand::Action;
    auto withFiles = [](std::size_t n) {
        auto c = command(A::send);
        c.files.assign(n, "/tmp/x");
        return c;
    };
    auto withText = [](A action, std::string text) {
        auto c = command(action);
        c.text = std::move(text);
        return c;
    };
    auto answer = [](std::optional<std::string> id, std::optional<bool> allow) {
        auto c = command(A::answer);
        c.approvalID = std::move(id);
        c.allow = allow;
        return c;
    };
    // Builds an otherwise valid answer whose map has the given number of keys and entries, each of
    // the given byte length, so one limit can be crossed while the others hold.
    auto answers = [](std::size_t keys, std::size_t keyBytes, std::size_t entries, std::size_t entryBytes) {
        auto c = command(A::answer);
        c.approvalID = "a";
        c.allow = true;
        std::map<std::string, std::vector<std::string>> m;
        for (std::size_t i = 0; i < keys; ++i) {
            std::string key = std::to_string(i);
            // The index at the front keeps keys distinct while padding brings them to length. With
            // keyBytes 1 the key "10" stays two bytes long, because cutting it to "1" would merge
            // it with another key and the map would hold fewer than 21.
            key.resize(std::max(keyBytes, key.size()), 'k');
            m[key] = std::vector<std::string>(entries, std::string(entryBytes, 'e'));
        }
        c.answers = m;
        return c;
    };
    std::string threeByte;
    // The euro sign takes three bytes in UTF-8, so 43691 of them make 131073 bytes, one over the
    // text limit, although the character count is far below it. A check that counted characters
    // would wrongly accept this.
    for (int i = 0; i < 43691; ++i) threeByte += "\u20AC";

    struct Case {
        const char* name;
        AssistantCommand command;
        bool valid;
    };
    auto relative = withFiles(1);
    relative.files[0] = "tmp/x";
    auto nul = withFiles(1);
    // The explicit length 7 carries the string past the embedded NUL; built from the bare literal
    // it would end at "/tmp/" and be an ordinary absolute path.
    nul.files[0] = std::string("/tmp/\0x", 7);
    auto interruptWithFile = command(A::interrupt);
    // Paths are checked whatever the action is, so a relative one spoils even an interrupt, which
    // needs no files.
    interruptWithFile.files = {"relative"};
    auto blankWithFile = withText(A::send, "  \n ");
    // Whitespace alone is not a message, but an attached file makes the command worth sending, so
    // the pair is valid.
    blankWithFile.files = {"/f"};
    auto longApproval = answer(std::string(257, 'a'), true);

    // Text must be non-blank for a send without files, and blank includes Unicode spaces and
    // separators, not just ASCII ones. The size limit on text holds for every action shown, which
    // is why an interrupt with 131073 bytes fails. An answer needs both an approval id and an
    // allow value, while its answers map may be absent.
    std::vector<Case> cases{
        {"16 files", withFiles(16), true},
        {"17 files", withFiles(17), false},
        {"relative path", relative, false},
        {"NUL in path", nul, false},
        {"bad path on interrupt", interruptWithFile, false},
        {"text at limit", withText(A::send, std::string(131072, 'x')), true},
        {"text over limit", withText(A::send, std::string(131073, 'x')), false},
        {"UTF-8 bytes counted", withText(A::send, threeByte), false},
        {"blank text", withText(A::send, "  \n "), false},
        {"Unicode blank text", withText(A::send, "\u00A0\u3000\u2028\t"), false},
        {"text inside spaces", withText(A::send, " \u00A0x\n"), true},
        {"no text no files", command(A::send), false},
        {"blank text with a file", blankWithFile, true},
        {"interrupt", command(A::interrupt), true},
        {"interrupt with huge text", withText(A::interrupt, std::string(131073, 'x')), false},
        {"answer without approval", answer(std::nullopt, true), false},
        {"answer without allow", answer("a", std::nullopt), false},
        {"answer without answers", answer("a", false), true},
        {"approval id 257 bytes", longApproval, false},
        {"answers at limits", answers(20, 512, 30, 16000), true},
        {"21 keys", answers(21, 1, 1, 1), false},
        {"key of 513", answers(1, 513, 1, 1), false},
        {"31 entries", answers(1, 1, 31, 1), false},
        {"entry of 16001", answers(1, 1, 1, 16001), false},
    };
    // Uses EXPECT with the case name so that one wrong case does not hide the rest.
    for (const auto& c : cases) EXPECT_EQ(c.command.isValid(), c.valid) << c.name;
}

// Covers the launch info alone and nested inside a launch configuration.
TEST(AssistantLaunchInfo, JSONFormsAndEquality) {
    AssistantLaunchInfo info{UUID::random(), UUID::random(), UUID::random(), "codex", "/a/b", "unix:///tmp/x.sock"};
    auto back = decode<AssistantLaunchInfo>(info.toJSON());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, info);
    auto other = info;
    // Equality must take the optional endpoint into account, and an absent endpoint must leave no
    // key behind.
    other.endpoint.reset();
    EXPECT_NE(other, info);
    EXPECT_FALSE(other.toJSON().contains("endpoint"));

    AssistantLaunchConfiguration config{info, "/bin/codex", {"app-server"}, "/p", std::nullopt, "/id"};
    JSON j = config.toJSON();
    EXPECT_TRUE(j["info"].is_object());
    auto read = decode<AssistantLaunchConfiguration>(j);
    ASSERT_TRUE(read);
    // An absent resumeID is a normal state and reads back as absent, whereas identityDirectory,
    // erased below, is required.
    EXPECT_FALSE(read->resumeID);
    EXPECT_EQ(read->info, info);
    j.erase("identityDirectory");
    EXPECT_FALSE(decode<AssistantLaunchConfiguration>(j));
}

TEST(AssistantSelection, RoundTrips) {
    AssistantSelection s{UUID::random(), UUID::random()};
    // Calling value on a failed decode throws, which also fails the test.
    EXPECT_EQ(decode<AssistantSelection>(s.toJSON()).value(), s);
    EXPECT_FALSE(decode<AssistantSelection>(JSON{{"projectID", s.projectID.uuidString()}}));
}

// Follows one message through its life: created, extended by deltas, then replaced as a whole
// under the same id.
TEST(AssistantConversation, MessagesStreamAndReplace) {
    UUID launch = UUID::random();
    AssistantConversation c;
    EXPECT_EQ(c.phase(), AssistantPhase::starting);
    EXPECT_EQ(c.voiceState(), "stopped");

    // A delta for an id not seen before starts a new message, and with no role given it belongs to
    // the assistant.
    c.consume(messageEvent(launch, "delta", "d", "Hel"), launch);
    ASSERT_EQ(c.messages().size(), 1u);
    EXPECT_EQ(c.messages()[0].role, AssistantRole::assistant);
    EXPECT_EQ(c.messages()[0].text, "Hel");

    auto first = messageEvent(launch, "message", "m", "a", AssistantRole::user);
    first.files = std::vector<std::string>{"/f"};
    c.consume(first, launch);
    // Deltas append to the text in arrival order, "a" then "b" then "c", and leave the role and
    // files set by the first event alone.
    c.consume(messageEvent(launch, "delta", "m", "b"), launch);
    c.consume(messageEvent(launch, "delta", "m", "c"), launch);
    EXPECT_EQ(c.messages()[1].text, "abc");
    EXPECT_EQ(c.messages()[1].role, AssistantRole::user);
    EXPECT_EQ(c.messages()[1].files, std::vector<std::string>{"/f"});

    // An event that is not a delta but reuses an id replaces text and role in place. Date and
    // files stay as they were, so the message keeps its position and the attachments the new event
    // does not mention.
    auto replace = messageEvent(launch, "activity", "m", "whole", AssistantRole::activity);
    // Moved by a minute so that a conversation which took over the new date would be caught.
    replace.date = first.date.addingSeconds(60);
    c.consume(replace, launch);
    EXPECT_EQ(c.messages()[1].text, "whole");
    EXPECT_EQ(c.messages()[1].role, AssistantRole::activity);
    EXPECT_EQ(c.messages()[1].date, first.date);
    EXPECT_EQ(c.messages()[1].files, std::vector<std::string>{"/f"});

    // An event lacking either its id or its text is dropped without creating an empty message.
    auto noID = event(launch, "message");
    noID.text = "x";
    auto noText = event(launch, "message");
    noText.messageID = "n";
    c.consume(noID, launch);
    c.consume(noText, launch);
    EXPECT_EQ(c.messages().size(), 2u);

    // Messages of another launch still count.
    c.consume(messageEvent(UUID::random(), "message", "old", "earlier"), launch);
    EXPECT_EQ(c.messages().size(), 3u);
}

TEST(AssistantConversation, KeepsAtMostOneThousandMessages) {
    UUID launch = UUID::random();
    AssistantConversation c;
    // Runs from 0 to 1000 inclusive, which is 1001 messages, so exactly one must go. The oldest,
    // "0", is dropped and "1" becomes the front.
    for (int i = 0; i <= 1000; ++i) c.consume(messageEvent(launch, "message", std::to_string(i), "t"), launch);
    ASSERT_EQ(c.messages().size(), 1000u);
    EXPECT_EQ(c.messages().front().id, "1");
    // A delta for a message already held changes it in place, so nothing new is added and nothing
    // is pushed out.
    c.consume(messageEvent(launch, "delta", "500", "more"), launch);
    EXPECT_EQ(c.messages().size(), 1000u);
    EXPECT_EQ(c.messages().front().id, "1");
}

// Phase, approvals and voice are taken from an event only if its launch equals the one passed to
// consume. A reset is different and acts whichever launch sent it.
TEST(AssistantConversation, StateFollowsTheCurrentLaunchOnly) {
    UUID launch = UUID::random(), other = UUID::random();
    AssistantConversation c;
    auto phase = [](const UUID& l, AssistantPhase p) {
        auto e = event(l, "phase");
        e.phase = p;
        return e;
    };
    auto approval = [](const UUID& l, std::string id, std::string title) {
        auto e = event(l, "approval");
        e.approval = AssistantApproval{std::move(id), std::move(title), "d", {}};
        return e;
    };
    auto resolved = [](const UUID& l, std::optional<std::string> id) {
        auto e = event(l, "resolved");
        e.messageID = std::move(id);
        return e;
    };
    auto withText = [](const UUID& l, std::string kind, std::optional<std::string> text) {
        auto e = event(l, std::move(kind));
        e.text = std::move(text);
        return e;
    };

    c.consume(phase(launch, AssistantPhase::working), launch);
    // Neither a phase from another launch nor a phase event without a value may change what the
    // current launch reported.
    c.consume(phase(other, AssistantPhase::failed), launch);
    c.consume(event(launch, "phase"), launch);
    EXPECT_EQ(c.phase(), AssistantPhase::working);

    c.consume(approval(launch, "a", "first"), launch);
    c.consume(approval(launch, "b", "second"), launch);
    c.consume(approval(launch, "c", "third"), launch);
    // An approval id already waiting is ignored, so "a" keeps the title "first" and its place in
    // the queue. With the foreign "z" ignored too, three remain out of five.
    c.consume(approval(launch, "a", "changed"), launch);
    c.consume(approval(other, "z", "foreign"), launch);
    ASSERT_EQ(c.approvals().size(), 3u);
    EXPECT_EQ(c.approvals()[0].title, "first");
    // An unknown id, a missing id and a known id from another launch each remove nothing.
    c.consume(resolved(launch, "nothing"), launch);
    c.consume(resolved(launch, std::nullopt), launch);
    c.consume(resolved(other, "a"), launch);
    EXPECT_EQ(c.approvals().size(), 3u);
    c.consume(resolved(launch, "b"), launch);
    ASSERT_EQ(c.approvals().size(), 2u);
    // Removal keeps the order of those still waiting.
    EXPECT_EQ(c.approvals()[0].id, "a");
    EXPECT_EQ(c.approvals()[1].id, "c");

    c.consume(withText(launch, "voice", "listening"), launch);
    c.consume(withText(other, "voice", "failed"), launch);
    EXPECT_EQ(c.voiceState(), "listening");
    c.consume(withText(launch, "conversation", "thread-1"), launch);
    c.consume(withText(launch, "error", "boom"), launch);
    // A receipt carries text as an error does, but must not overwrite the last error.
    c.consume(withText(launch, "receipt", "refused"), launch);
    EXPECT_EQ(c.conversationID(), "thread-1");
    EXPECT_EQ(c.lastError(), "boom");

    c.consume(messageEvent(launch, "message", "m", "x"), launch);
    // Sent by the other launch on purpose. It clears messages, approvals and the last error, and
    // leaves phase, voice state and conversation id, which describe the running launch and not its
    // history.
    c.consume(event(other, "reset"), launch);
    EXPECT_TRUE(c.messages().empty());
    EXPECT_TRUE(c.approvals().empty());
    EXPECT_FALSE(c.lastError());
    EXPECT_EQ(c.phase(), AssistantPhase::working);
    EXPECT_EQ(c.voiceState(), "listening");
    EXPECT_EQ(c.conversationID(), "thread-1");

    // For these two kinds a missing text has a meaning: voice falls back to its initial "stopped"
    // and the conversation id is cleared.
    c.consume(withText(launch, "voice", std::nullopt), launch);
    c.consume(withText(launch, "conversation", std::nullopt), launch);
    EXPECT_EQ(c.voiceState(), "stopped");
    EXPECT_FALSE(c.conversationID());
}
