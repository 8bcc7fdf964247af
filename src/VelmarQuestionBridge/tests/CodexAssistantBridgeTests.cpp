// The assistant bridge on the Codex road: the real bridge drives the fake
// Codex app-server through its proxy child; the fake's script decides what
// a turn, a resumed thread's history and the app-server's requests hold.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "AssistantLaunchFixture.h"

using namespace AssistantBridgeTesting;
using VelmarQuestionBridgeTesting::readWhole;

namespace {

const std::string png =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Every call here comes before launch.start(), so the script is in place when the fake runs. The
// temporary stream is flushed and closed at the end of the statement.
void steer(const AssistantLaunch& launch, const JSON& script) {
    std::ofstream(launch.projectRoot / "fake-codex.json") << script.dump();
}

// The lines the fake received, parsed; waits until `match` finds one.
std::optional<JSON> received(const AssistantLaunch& launch, const std::function<bool(const JSON&)>& match) {
    // Up to 500 rounds with 20 ms pauses, so about ten seconds before giving up. The whole log is
    // read again each round; a last line caught half written does not parse and gets another
    // chance in the next round.
    for (int i = 0; i < 500; ++i) {
        std::istringstream lines(readWhole(launch.projectRoot / "fake-codex-received.log"));
        for (std::string line; std::getline(lines, line);)
            if (auto json = VelmarCore::parseJSON(line); json && json->is_object() && match(*json)) return *json;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// A message with a method and no ID is a notification, which expects no reply; the scripted
// requests further down carry an ID as well.
JSON notification(const std::string& method, JSON params) { return {{"method", method}, {"params", std::move(params)}}; }
// The ID of a new thread is not known when the script is written, so the script carries the marker
// $THREAD in its place.
JSON itemDone(JSON item) { return notification("item/completed", {{"threadId", "$THREAD"}, {"item", std::move(item)}}); }

// Flattens the journal from index `from` into one string per event, so that a whole sequence can
// be compared at once. Kinds outside `kinds` are dropped; role, phase and text are appended where
// present, so a bare "receipt" also shows that the receipt carried no text.
std::vector<std::string> lines(Journal& journal, std::size_t from, const std::set<std::string>& kinds) {
    std::vector<std::string> seen;
    for (std::size_t k = from; k < journal.size(); ++k) {
        const auto& e = journal.events()[k];
        if (!kinds.contains(e.kind)) continue;
        std::string line = e.kind;
        if (e.role) line += " " + std::string(VelmarCore::toString(*e.role));
        if (e.phase) line += " " + std::string(VelmarCore::toString(*e.phase));
        // Text over 200 bytes is cut to its first 40 to keep failure output readable. The
        // command's 16005-byte text thus becomes "$ ls\n", 5 bytes, and 35 times 'b'.
        if (e.text) line += " " + (e.text->size() > 200 ? e.text->substr(0, 40) : *e.text);
        seen.push_back(line);
    }
    return seen;
}

}  // namespace

// One scripted turn mixes item kinds the bridge shows, items it must drop, and requests it must
// pass on, reject or ignore. The test then checks both directions: the journal the application
// reads and the lines the fake app-server received.
TEST(CodexAssistantBridge, ATurnTranslatesItsItemsAndTheAppServersRequestsRoundTrip) {
    AssistantLaunch launch(false, "codex");
    // 20000 bytes in two letters: the bridge is expected to keep the last 16000, so a surviving
    // 'a' would show that it cut at the wrong place.
    const std::string output = std::string(4000, 'a') + std::string(16000, 'b');
    // Several entries must leave no message in the journal: the image still in progress (g0), the
    // item whose ID is a number, the echo of the user's own message (u1) and the item of a foreign
    // thread. The turn ends with an empty error object, which has no message to show.
    JSON turn = JSON::array({
        notification("turn/started", {{"threadId", "$THREAD"}, {"turn", {{"id", "$TURN"}}}}),
        notification("item/started", {{"item", {{"id", "m1"}, {"type", "agentMessage"}, {"text", ""}}}}),
        notification("item/agentMessage/delta", {{"itemId", "m1"}, {"delta", "Hel"}}),
        notification("item/agentMessage/delta", {{"itemId", "m1"}, {"delta", "lo"}}),
        itemDone({{"id", "m1"}, {"type", "agentMessage"}, {"text", "Hello there"}}),
        itemDone({{"id", "c1"}, {"type", "commandExecution"}, {"command", "ls"}, {"aggregatedOutput", output}}),
        itemDone({{"id", "f1"}, {"type", "fileChange"}, {"changes", JSON::array()}}),
        itemDone({{"id", "t1"}, {"type", "mcpToolCall"}, {"server", "velmarix"}, {"tool", "get_tasks"}}),
        itemDone({{"id", "g0"}, {"type", "imageGeneration"}, {"status", "inProgress"}, {"result", png}}),
        itemDone({{"id", "g1"}, {"type", "imageGeneration"}, {"status", "completed"}, {"result", "data:image/png;base64," + png}}),
        itemDone({{"id", "g2"}, {"type", "imageGeneration"}, {"status", "completed"}, {"result", "bm90IGFuIGltYWdl"}}),
        itemDone({{"id", 5}, {"type", "agentMessage"}, {"text", "no identifier"}}),
        itemDone({{"id", "u1"}, {"type", "userMessage"}, {"content", JSON::array({{{"text", "live echo"}}})}}),
        {{"id", "srv-1"}, {"method", "item/commandExecution/requestApproval"},
         {"params", {{"threadId", "$THREAD"}, {"command", "rm -rf build"}}}},
        {{"id", "srv-2"}, {"method", "item/unknownKind/requestApproval"}, {"params", {{"threadId", "$THREAD"}}}},
        {{"id", "srv-3"}, {"method", "item/commandExecution/requestApproval"}, {"noReply", true},
         {"params", {{"threadId", "00000000-0000-4000-8000-00000000abcd"}}}},
        notification("item/completed", {{"threadId", "00000000-0000-4000-8000-00000000abcd"},
                                        {"item", {{"id", "x1"}, {"type", "agentMessage"}, {"text", "foreign"}}}}),
        notification("error", {{"error", {{"message", "stream hiccup"}}}}),
        notification("turn/completed", {{"threadId", "$THREAD"}, {"turn", {{"id", "$TURN"}, {"error", JSON::object()}}}}),
    });
    // Nine images, one more than the eight the journal event is expected to list.
    JSON tools = JSON::array();
    for (int i = 0; i < 9; ++i) tools.push_back({{"type", "image"}, {"data", png}});
    // Index 8 is right behind the get_tasks call, so in the journal this tool's line and its image
    // come before those of g1.
    turn.insert(turn.begin() + 8, itemDone({{"id", "t2"}, {"type", "mcpToolCall"}, {"server", "s"}, {"tool", "shot"},
                                            {"result", {{"content", tools}}}}));
    steer(launch, {{"turn", turn}});
    launch.start();
    auto& journal = *launch.journal;
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready)) << readWhole(fs::path(launch.info.directory) / "events.jsonl");
    auto conversation = journal.waitFor([](const AssistantEvent& e) { return e.kind == "conversation"; });
    ASSERT_TRUE(conversation);
    // The stored record already names the new thread but is still pending, because no message has
    // been sent. A resumed thread is not pending, as the next test shows.
    auto record = VelmarCore::PersonaConversation::read(launch.session.id());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sessionID, *conversation->text);
    EXPECT_EQ(record->pending, true);

    // Taken before the message is sent, so the waits and the comparison below leave out the
    // start-up events, an earlier "ready" among them.
    const std::size_t from = journal.size();
    const UUID id = launch.say("hello");
    auto approval = journal.waitFor([](const AssistantEvent& e) { return e.kind == "approval"; }, from);
    ASSERT_TRUE(approval) << readWhole(fs::path(launch.info.directory) / "events.jsonl");
    EXPECT_EQ(approval->approval->title, "Approval required");
    // The detail is the request's parameters as formatted JSON, hence the space after the colon in
    // the searched text.
    EXPECT_NE(approval->approval->detail.find("\"command\": \"rm -rf build\""), std::string::npos) << approval->approval->detail;
    EXPECT_TRUE(journal.waitForPhase(AssistantPhase::question, from));
    const auto start = received(launch, [](const JSON& j) { return j.value("method", "") == "turn/start"; });
    ASSERT_TRUE(start);
    EXPECT_EQ((*start)["params"]["threadId"], *conversation->text);
    EXPECT_EQ((*start)["params"]["clientUserMessageId"], id.uuidString());

    // The answer names the approval by the ID from its event; `true` must reach the app-server as
    // the decision "accept".
    launch.send(AssistantCommand::make(launch.info.launchID, AssistantCommand::Action::answer, std::nullopt, {},
                                       approval->approval->id, true));
    // The default is a JSON value, not "", because IDs in the log may be numbers, and value() with
    // a string default throws on those.
    const auto reply = received(launch, [](const JSON& j) { return j.value("id", JSON()) == "srv-1"; });
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["result"], (JSON{{"decision", "accept"}}));
    const auto unsupported = received(launch, [](const JSON& j) { return j.value("id", JSON()) == "srv-2"; });
    ASSERT_TRUE(unsupported);
    // A request kind the bridge does not know is answered with an error, so the app-server is not
    // left waiting. This differs from srv-3, which belongs to another thread and must get no
    // answer.
    EXPECT_EQ((*unsupported)["error"],
              (JSON{{"code", -32601}, {"message", "This request is not supported by the assistant view."}}));
    // The turn's error object has no message, so the bridge falls back to its own text. Waiting
    // for this and for the closing "ready" makes sure the whole turn is in the journal before it
    // is compared.
    ASSERT_TRUE(journal.waitFor([](const AssistantEvent& e) { return e.kind == "error" && e.text == "The turn failed."; }, from));
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready, from + 3));

    // The full sequence in order. The two "Generated image" lines come from the tool call t2 and
    // from g1; g2 gives the line about the missing preview. The hiccup stands behind the answer's
    // receipt, since the turn goes on after the approval is settled.
    const std::vector<std::string> expected = {
        "receipt",
        "message user hello",
        "phase working",
        "phase working",
        "delta assistant Hel",
        "delta assistant lo",
        "message assistant Hello there",
        "message activity $ ls\n" + std::string(35, 'b'),
        "message activity Changed files",
        "message activity velmarix \u00B7 get_tasks",
        "message activity s \u00B7 shot",
        "message assistant Generated image",
        "message assistant Generated image",
        "message assistant The image is retained in the Codex conversation. Its preview is unavailable here.",
        "phase question",
        "phase working",
        "receipt",  // of the answer
        "error stream hiccup",
        "error The turn failed.",
        "phase ready",
    };
    auto seen = lines(journal, from, {"message", "delta", "phase", "error", "receipt"});
    // The echo and the receipt may come before or after the first phase.
    ASSERT_GE(seen.size(), 3u);
    // Sorting both heads accepts the three opening events in whatever order they came, yet still
    // demands exactly these three.
    std::sort(seen.begin(), seen.begin() + 3);
    std::vector<std::string> head(expected.begin(), expected.begin() + 3);
    std::sort(head.begin(), head.end());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3), head);
    // From the fourth event on the order is fixed, and a surplus event fails the test too.
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 3, seen.end()),
              std::vector<std::string>(expected.begin() + 3, expected.end()));

    // Checks what the flattened lines cannot show: full texts, file lists and images. That these
    // messages exist at all is already settled by the comparison above.
    for (std::size_t k = from; k < journal.size(); ++k) {
        const auto& e = journal.events()[k];
        if (e.messageID == "c1") { EXPECT_EQ(e.text, "$ ls\n" + output.substr(4000)); }
        if (e.messageID == "f1") { EXPECT_EQ(e.files, std::vector<std::string>{}); }
        if (e.messageID == "image-t2") { EXPECT_EQ(e.images->size(), 8u); }
        // The picture is saved as a file, and the event carries its path. The media folder lies
        // beside the launch's own directory, not inside it. The "data:" prefix before the payload
        // is accepted.
        if (e.messageID == "image-g1") {
            ASSERT_EQ(e.images->size(), 1u);
            EXPECT_TRUE(fs::exists(e.images->front()));
            EXPECT_EQ(fs::path(e.images->front()).parent_path(), fs::path(launch.info.directory).parent_path() / "media");
        }
        // A payload that gives no image leaves an empty list, not an absent one, along with the
        // text about the preview.
        if (e.messageID == "image-g2") { EXPECT_EQ(e.images, std::vector<std::string>{}); }
        EXPECT_NE(e.text, "foreign");
        EXPECT_NE(e.text, "live echo");
    }
    // A foreign thread's request gets no reply at all.
    EXPECT_EQ(readWhole(launch.projectRoot / "fake-codex-received.log").find("\"srv-3\""), std::string::npos);

    // /clear: a new thread, a reset, and the old one unsubscribed.
    const std::size_t beforeClear = journal.size();
    const UUID clear = launch.say("/clear");
    auto cleared = journal.receiptOf(clear, beforeClear);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->success, true);
    EXPECT_TRUE(journal.waitFor([](const AssistantEvent& e) { return e.kind == "reset"; }, beforeClear));
    // The method is tested first, so "params" is read just on the message meant here; operator[]
    // on a const JSON object requires the key to exist.
    const auto unsubscribe = received(launch, [&](const JSON& j) {
        return j.value("method", "") == "thread/unsubscribe" && j["params"]["threadId"] == *conversation->text;
    });
    EXPECT_TRUE(unsubscribe);
    // The same session ID now leads to another thread: the record was replaced, not added to.
    auto next = VelmarCore::PersonaConversation::read(launch.session.id());
    ASSERT_TRUE(next);
    EXPECT_NE(next->sessionID, *conversation->text);

    ::kill(launch.process->pid(), SIGTERM);
    EXPECT_EQ(launch.finish(), 0);
}

// Six messages are served in pages. Each case checks which of them reach the journal, that they
// keep their order, and whether the user is told that some are missing.
TEST(CodexAssistantBridge, AResumedThreadsPagedHistoryLandsInOrder) {
    struct Case {
        std::string name;
        JSON extra;
        // Counted from the newest end: 2 stands for "question 3" and "answer 3". A cursor that
        // repeats ends the paging quietly, while a page that fails also adds the notice.
        std::size_t shown;
        bool notice;
    };
    const std::vector<Case> cases = {
        {"whole", JSON::object(), 6, false},
        {"repeated cursor", {{"historyRepeatCursor", true}}, 2, false},
        {"failing page", {{"historyFailPage", 4}}, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh ID given to the launch as the thread to resume; the record must still name it
        // afterwards.
        const std::string thread = UUID::random().lowercaseString();
        AssistantLaunch launch(false, "codex", thread);
        JSON history = JSON::array();
        for (int i = 1; i <= 3; ++i) {
            // The second content part has no text, and the expected "question 1" shows that it
            // adds nothing to the message.
            history.push_back({{"id", "u" + std::to_string(i)},
                               {"type", "userMessage"},
                               {"content", JSON::array({{{"text", "question " + std::to_string(i)}}, {{"image", "x"}}})}});
            history.push_back({{"id", "a" + std::to_string(i)}, {"type", "agentMessage"}, {"text", "answer " + std::to_string(i)}});
        }
        JSON script = {{"history", history}};
        // Puts the case's switch beside "history" at the top level of the script; the first case
        // adds nothing.
        script.update(c.extra);
        steer(launch, script);
        launch.start();
        auto& journal = *launch.journal;
        ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready)) << readWhole(fs::path(launch.info.directory) / "events.jsonl");
        // The notice of a failed page follows the history.
        if (c.notice) {
            // The notice may come after "ready", so it is waited for before the journal is scanned
            // below.
            EXPECT_TRUE(journal.waitFor([](const AssistantEvent& e) { return e.messageID == "history-unavailable"; }));
        }
        std::vector<std::string> texts;
        // Zero doubles as "no ready seen yet", which keeps the first ready found. That phase
        // cannot rightly be event 0, since history has to come before it.
        std::size_t readyAt = 0, firstHistory = 0;
        for (std::size_t k = 0; k < journal.size(); ++k) {
            const auto& e = journal.events()[k];
            if (e.kind == "message" && e.role != AssistantRole::notice) {
                if (texts.empty()) firstHistory = k;
                texts.push_back(*e.text);
            }
            if (e.kind == "phase" && e.phase == AssistantPhase::ready && !readyAt) readyAt = k;
        }
        std::vector<std::string> all = {"question 1", "answer 1", "question 2", "answer 2", "question 3", "answer 3"};
        // Takes the last `shown` of the six texts, so with 3 the list is "answer 2", "question 3",
        // "answer 3". Comparing whole vectors checks order and duplicates as well.
        EXPECT_EQ(texts, std::vector<std::string>(all.end() - static_cast<long>(c.shown), all.end()));
        EXPECT_LT(firstHistory, readyAt);
        const bool notice = std::any_of(journal.events().begin(), journal.events().end(),
                                        [](const AssistantEvent& e) { return e.messageID == "history-unavailable"; });
        EXPECT_EQ(notice, c.notice);
        auto record = VelmarCore::PersonaConversation::read(launch.session.id());
        ASSERT_TRUE(record);
        EXPECT_EQ(record->sessionID, thread);
        EXPECT_EQ(record->pending, false);
        const auto resume = received(launch, [](const JSON& j) { return j.value("method", "") == "thread/resume"; });
        ASSERT_TRUE(resume);
        // The resume call asks for the thread without its turns; the messages come through the
        // paged requests instead.
        EXPECT_EQ((*resume)["params"]["excludeTurns"], true);
        ::kill(launch.process->pid(), SIGTERM);
        EXPECT_EQ(launch.finish(), 0);
    }
}

TEST(CodexAssistantBridge, AMessageUnderTheTextLimitAlwaysReachesTheJournal) {
    AssistantLaunch launch(false, "codex");
    // Control characters take six bytes each in a journal line: this text is
    // under its 512 KiB but over a line's 1 MiB once written.
    const std::string controls(200000, '\x01');
    steer(launch, {{"turn", JSON::array({
                                notification("turn/started", {{"threadId", "$THREAD"}, {"turn", {{"id", "$TURN"}}}}),
                                itemDone({{"id", "m1"}, {"type", "agentMessage"}, {"text", controls}}),
                                itemDone({{"id", "m2"}, {"type", "agentMessage"}, {"text", "after"}}),
                            })}});
    launch.start();
    auto& journal = *launch.journal;
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready));
    launch.say("go");
    // The item after the large one must arrive too, so an overlong line neither stops the stream
    // nor swallows what follows.
    ASSERT_TRUE(journal.waitFor([](const AssistantEvent& e) { return e.messageID == "m2"; }));
    auto cut = journal.waitFor([](const AssistantEvent& e) { return e.kind == "message" && e.messageID == "m1"; });
    ASSERT_TRUE(cut);
    const std::string mark = "\u2026";
    // An ASSERT, because the subtraction below would wrap around on a text shorter than the mark.
    ASSERT_TRUE(cut->text->ends_with(mark));
    const std::string kept = cut->text->substr(0, cut->text->size() - mark.size());
    // At six bytes each, at most 174762 characters fit in 1 MiB. The bound of 170000 leaves room
    // for the line's other fields but fails if the bridge cuts far more than needed.
    EXPECT_GT(kept.size(), 170000u);
    EXPECT_EQ(kept, controls.substr(0, kept.size()));
    ::kill(launch.process->pid(), SIGTERM);
    EXPECT_EQ(launch.finish(), 0);
}

TEST(CodexAssistantBridge, AFailedThreadStartEndsTheBridgeWithTheAppServersText) {
    AssistantLaunch launch(false, "codex");
    // No "ready" is waited for in this test: the thread never starts, so the bridge must end by
    // itself, without a SIGTERM.
    steer(launch, {{"startError", "no model configured"}});
    launch.start();
    // Waiting for the exit first means that the error event is already written when the journal is
    // searched.
    EXPECT_EQ(launch.finish(), 69);
    const auto& events = launch.journal->events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const AssistantEvent& e) { return e.kind == "error" && e.text == "no model configured"; }));
}

// Here the session manager starts the bridge, not the fixture used above, so this covers the way
// from a stored session to a running persona and the delivery of background events into its
// thread.
TEST(CodexAssistantBridge, ACodexPersonaRunsThroughTheLauncherAndTakesBackgroundEvents) {
    LauncherFixture f;
    f.enableControl("automatic");
    // The bridge under test goes beside the runtime, and the fake takes the name "codex" in the
    // home root, so the launch uses these two programs.
    const fs::path bridge = fs::path(f.runtimePath).parent_path() / "velmar-question-bridge";
    fs::copy_file(VelmarQuestionBridgeTesting::program, bridge, fs::copy_options::overwrite_existing);
    fs::copy_file(VELMAR_FAKE_CODEX_PROGRAM, f.home.root() / "codex", fs::copy_options::overwrite_existing);
    const AgentSession session = f.addSession("codex", [](SessionFields& fields) {
        fields.personaID = UUID::random();
        fields.assistant = true;
    });
    auto started = f.sessions->start(f.project, session);
    ASSERT_TRUE(started) << VelmarRuntime::describe(started.error());
    // The launch is read back from the session's adapter folder, named by its lowercase ID; its
    // directory and launch ID are needed to follow the journal and send commands.
    auto info = files::launch(session.id(), f.project.id(), f.adapterRoot / session.id().lowercaseString() / "assistant");
    ASSERT_TRUE(info);
    Journal journal(fs::path(info->directory) / "events.jsonl");
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready)) << readWhole(fs::path(info->directory) / "events.jsonl");
    EXPECT_EQ(f.waitForStatus(session, VelmarCore::AgentStatus::idle), VelmarCore::AgentStatus::idle);
    const auto endpoint = f.sessions->codexEndpoint(f.project, session);
    ASSERT_TRUE(endpoint);
    // The manager and the launch file must agree on the endpoint, which the deliveries below are
    // given.
    EXPECT_EQ(endpoint, info->endpoint);

    // While the new conversation is still pending nothing is delivered.
    const VelmarControl::ControlBackgroundEvent event(UUID::random(), "task_assigned", UUID::random(), std::nullopt,
                                                      VelmarCore::Date::now());
    auto early = f.sessions->deliverBackground(f.project, session, endpoint, {event});
    ASSERT_TRUE(early);
    // An empty set means that nothing was delivered yet; it is a success, not an error, so the
    // caller can offer the same event again.
    EXPECT_TRUE(early->empty());

    // The first message ends the pending state, which is why the same event goes through below.
    const auto command = AssistantCommand::make(info->launchID, AssistantCommand::Action::send, "hello");
    ASSERT_TRUE(files::send(command, *info));
    auto receipt = journal.receiptOf(command.id);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->success, true);

    auto delivered = f.sessions->deliverBackground(f.project, session, endpoint, {event});
    ASSERT_TRUE(delivered) << VelmarRuntime::describe(delivered.error());
    EXPECT_EQ(*delivered, std::set<UUID>{event.id});
    // Offering a delivered event again reports it as delivered once more, so a caller that retries
    // gets the same result. The count below shows that it was not queued twice.
    auto again = f.sessions->deliverBackground(f.project, session, endpoint, {event});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::set<UUID>{event.id});
    const std::string received = readWhole(f.projectRoot / "fake-codex-received.log");
    std::size_t queued = 0;
    // Counts the occurrences of the method name in the raw log, each search starting one character
    // past the last hit.
    for (auto at = received.find("\"thread/queue/add\""); at != std::string::npos; at = received.find("\"thread/queue/add\"", at + 1))
        ++queued;
    EXPECT_EQ(queued, 1u);
    EXPECT_NE(received.find("[Velmarix background event " + event.id.lowercaseString() + "]"), std::string::npos);
    EXPECT_TRUE(fs::exists(f.controlRoot / "codex-delivery" / (event.id.lowercaseString() + ".json")));
    // The file records the delivery. Cleanup with an empty set names no event to keep, so the
    // record goes.
    f.sessions->cleanupBackgroundDelivery({});
    EXPECT_FALSE(fs::exists(f.controlRoot / "codex-delivery" / (event.id.lowercaseString() + ".json")));

    ASSERT_TRUE(f.sessions->terminate(f.project, session));
    // The persona's end must also show in its journal, where the application would see it.
    EXPECT_TRUE(journal.waitForPhase(AssistantPhase::stopped));
}
