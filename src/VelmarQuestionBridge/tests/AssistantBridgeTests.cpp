// The persona assistant bridge as the pane runs it: the launch script
// prepared for the session execs the real velmar-question-bridge, which
// drives a stand-in for Claude Code's stream-JSON mode on pipes, keeps the
// journal and sets the session's status on a real tmux server.
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "AssistantLaunchFixture.h"
#include "VelmarPlatform/testing/OwnProcesses.h"

using namespace AssistantBridgeTesting;
using namespace VelmarRuntimeTesting;
using VelmarCore::AssistantCommand;
using VelmarCore::AssistantEvent;
using VelmarCore::AssistantPhase;
using VelmarCore::AssistantRole;
using VelmarCore::JSON;
using VelmarCore::UUID;
namespace files = VelmarCore::AssistantFiles;


// Follows one plain message from start to shutdown. The events of the turn are compared as a
// complete list, so a missing, doubled or reordered event fails as surely as a wrong one.
TEST(AssistantBridge, AMessageBecomesReceiptEchoRepliesAndPhasesAndSetsTheTmuxStatus) {
    AssistantLaunch launch;
    launch.start();
    auto& journal = *launch.journal;
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready));
    EXPECT_TRUE(fs::exists(fs::path(launch.info.directory) / "active"));
    EXPECT_TRUE(launch.waitForStatus("idle"));
    // A fresh conversation takes the session's own identifier, pending.
    const std::string conversation = launch.session.id().lowercaseString();
    EXPECT_TRUE(journal.waitFor([&](const AssistantEvent& e) { return e.kind == "conversation" && e.text == conversation; }));

    // Marks where the journal stands before the message. Without this index the ready phase from
    // the start would satisfy the wait for the end of the turn.
    const std::size_t before = journal.size();
    const UUID id = launch.say("hello there");
    auto receipt = journal.receiptOf(id, before);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->success, true);
    EXPECT_FALSE(receipt->text);
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready, before));

    // Each event is flattened to its kind followed by whichever of role, phase and text it has. An
    // accepted receipt has none of them and so becomes the bare word "receipt".
    std::vector<std::string> seen;
    for (std::size_t k = before; k < journal.size(); ++k) {
        const auto& e = journal.events()[k];
        std::string line = e.kind;
        if (e.role) line += " " + std::string(VelmarCore::toString(*e.role));
        if (e.phase) line += " " + std::string(VelmarCore::toString(*e.phase));
        if (e.text) line += " " + *e.text;
        seen.push_back(line);
    }
    // The two deltas split the reply in the middle of a word, "Hello from th" and "e fake
    // harness", and the message after them repeats the whole text. The user's echo comes before
    // the receipt.
    const std::vector<std::string> expected = {
        "phase working",
        "conversation " + conversation,
        "message user hello there",
        "receipt",
        "phase working",
        "delta assistant Hello from th",
        "delta assistant e fake harness",
        "message assistant Hello from the fake harness",
        "message activity Read",
        "phase ready",
    };
    EXPECT_EQ(seen, expected);
    const auto echo = journal.waitFor([&](const AssistantEvent& e) { return e.kind == "message" && e.role == AssistantRole::user; });
    // The echo carries the identifier of the command that caused it, which lets a sender match the
    // two.
    EXPECT_EQ(echo->messageID, id.uuidString());
    EXPECT_TRUE(launch.waitForStatus("idle"));
    // The record stored for the session has to agree with the journal: same conversation, and no
    // longer pending once a turn has run.
    auto record = VelmarCore::PersonaConversation::read(launch.session.id());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sessionID, conversation);
    EXPECT_EQ(record->pending, false);

    // The harness kept the control variables; no argument and no event
    // carries the token.
    const std::string harnessRecord = VelmarQuestionBridgeTesting::readWhole(launch.projectRoot / "fake-claude-record.txt");
    // The fake harness notes only that the token was there. The next two searches use the real
    // value, so they would catch it in an argument or an event.
    EXPECT_NE(harnessRecord.find("token present"), std::string::npos);
    EXPECT_EQ(harnessRecord.find(token), std::string::npos);
    EXPECT_EQ(VelmarQuestionBridgeTesting::readWhole(fs::path(launch.info.directory) / "events.jsonl").find(token),
              std::string::npos);

    // The signal goes to the bridge, not to the harness; an orderly stop counts as success and
    // gives status 0.
    ASSERT_EQ(::kill(launch.process->pid(), SIGTERM), 0);
    EXPECT_EQ(launch.finish(), 0);
    EXPECT_FALSE(fs::exists(fs::path(launch.info.directory) / "active"));
    const auto& all = journal.events();
    // The stopped phase has to be the very last event, directly after the voice state, so a reader
    // that sees it can take the journal as complete.
    EXPECT_EQ(all.back().kind, "phase");
    EXPECT_EQ(all.back().phase, AssistantPhase::stopped);
    EXPECT_EQ(all[all.size() - 2].kind, "voice");
    EXPECT_EQ(all[all.size() - 2].text, "stopped");
    // The streamed text is evaluated only when the check fails, that is for an error event; events
    // without a text are not dereferenced.
    for (const auto& e : all) EXPECT_NE(e.kind, "error") << *e.text;
    EXPECT_TRUE(launch.waitForStatus("unknown"));
}

// Takes four approvals through the same journal: allowed, answered with options, denied, and
// withdrawn by the harness. The fake harness replies with the decision it received, so the checks
// cover what reached it and not only what the bridge recorded.
TEST(AssistantBridge, ApprovalsRoundTripAndCancelledOnesResolve) {
    AssistantLaunch launch;
    launch.start();
    auto& journal = *launch.journal;
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready));

    // A tool permission: shown with its input, answered with allow.
    std::size_t from = journal.size();
    launch.say("tool");
    // The start index matters here because the same tool request is made again further down; an
    // earlier approval would otherwise match at once.
    auto asked = journal.waitFor([](const AssistantEvent& e) { return e.kind == "approval"; }, from);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->approval->title, "Bash");
    EXPECT_NE(asked->approval->detail.find("\"command\": \"ls -la\""), std::string::npos) << asked->approval->detail;
    // While an approval is open, tmux shows that the session needs the user, not that it is
    // working.
    EXPECT_TRUE(launch.waitForStatus("question"));
    // A plain message waits while an approval is open.
    const UUID refused = launch.say("not now");
    auto refusal = journal.receiptOf(refused, from);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->success, false);
    EXPECT_EQ(refusal->text, "The command was not accepted. Your draft has been retained.");
    // An answer has no text; it names the approval by its identifier, and the last argument is the
    // decision, true to allow and false to deny.
    const UUID answer = launch.send(AssistantCommand::make(launch.info.launchID, AssistantCommand::Action::answer, std::nullopt,
                                                           {}, asked->approval->id, true));
    EXPECT_EQ(journal.receiptOf(answer, from)->success, true);
    // Closing an approval is an event of its own, with the approval's identifier as the message
    // identifier, so a view can take down exactly that prompt.
    EXPECT_TRUE(journal.waitFor([&](const AssistantEvent& e) { return e.kind == "resolved" && e.messageID == asked->approval->id; }, from));
    EXPECT_TRUE(journal.waitFor([](const AssistantEvent& e) { return isMessage(e, "message", AssistantRole::assistant, "allow"); }, from));
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready, from));

    // The same approval answered again is unknown.
    const UUID again = launch.send(AssistantCommand::make(launch.info.launchID, AssistantCommand::Action::answer, std::nullopt,
                                                          {}, asked->approval->id, true));
    // A repeated answer is refused with a receipt instead of being dropped silently, so the sender
    // learns what became of it.
    EXPECT_EQ(journal.receiptOf(again, from)->success, false);

    // A question with options: the answers go back joined.
    from = journal.size();
    launch.say("ask");
    auto question = journal.waitFor([](const AssistantEvent& e) { return e.kind == "approval"; }, from);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->approval->title, "AskUserQuestion");
    // A question has no detail text; its content is in the list of questions instead.
    EXPECT_EQ(question->approval->detail, "");
    ASSERT_EQ(question->approval->questions.size(), 1u);
    // The question's own wording serves as its identifier, and the answers sent below are keyed by
    // the same string.
    EXPECT_EQ(question->approval->questions[0].id, "Which colour?");
    EXPECT_EQ(question->approval->questions[0].options, (std::vector<std::string>{"Red", "Blue"}));
    EXPECT_TRUE(question->approval->questions[0].multiple);
    launch.send(AssistantCommand::make(launch.info.launchID, AssistantCommand::Action::answer, std::nullopt, {},
                                       question->approval->id, true,
                                       std::map<std::string, std::vector<std::string>>{{"Which colour?", {"Red", "Blue"}}}));
    // The two chosen options leave as a list and reach the harness as one string: "Red" and "Blue"
    // become "Red, Blue".
    EXPECT_TRUE(journal.waitFor(
        [](const AssistantEvent& e) {
            return isMessage(e, "message", AssistantRole::assistant, R"(allow {"Which colour?":"Red, Blue"})");
        },
        from));

    // Denied, the harness hears the decline.
    from = journal.size();
    launch.say("tool");
    asked = journal.waitFor([](const AssistantEvent& e) { return e.kind == "approval"; }, from);
    ASSERT_TRUE(asked);
    launch.send(AssistantCommand::make(launch.info.launchID, AssistantCommand::Action::answer, std::nullopt, {},
                                       asked->approval->id, false));
    EXPECT_TRUE(journal.waitFor([](const AssistantEvent& e) { return isMessage(e, "message", AssistantRole::assistant, "deny"); }, from));

    // A request the harness cancels is resolved without an answer.
    from = journal.size();
    launch.say("cancel");
    asked = journal.waitFor([](const AssistantEvent& e) { return e.kind == "approval"; }, from);
    ASSERT_TRUE(asked);
    // No answer is sent in this section, so the resolved event can come only from the harness's
    // cancellation.
    EXPECT_TRUE(journal.waitFor([&](const AssistantEvent& e) { return e.kind == "resolved" && e.messageID == asked->approval->id; }, from));
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready, from));

    ::kill(launch.process->pid(), SIGTERM);
    EXPECT_EQ(launch.finish(), 0);
}

// Runs a series of turns through one bridge, so each section also shows that the one before left
// the conversation usable.
TEST(AssistantBridge, SlashCommandsFailedTurnsAndOverlongLines) {
    AssistantLaunch launch;
    launch.start();
    auto& journal = *launch.journal;
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready));

    // /help lists the advertised commands, less the terminal-only ones.
    std::size_t from = journal.size();
    const UUID help = launch.say("/help");
    EXPECT_EQ(journal.receiptOf(help, from)->success, true);
    // The help text is matched by the command's identifier. It is a notice, which sets it apart
    // from anything the assistant said.
    auto notice = journal.waitFor([&](const AssistantEvent& e) { return e.kind == "message" && e.messageID == help.uuidString(); }, from);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->role, AssistantRole::notice);
    // Only the end of the notice is compared: the advertised commands in order, each in backquotes
    // and parted by middle dots.
    EXPECT_TRUE(notice->text->ends_with("installed version.\n\nClaude: `/compact` \u00B7 `/context` \u00B7 `/review`"))
        << *notice->text;

    // Pairs what the user types with the exact reason the receipt must give.
    struct Refusal {
        std::string text, reason;
    };
    // Each command is refused for a different cause: voice belongs to the other harness, /exit is
    // not offered here, /goal is unknown to this version, and /clear takes no argument.
    for (const auto& [text, reason] : std::vector<Refusal>{
             {"/voice", "Native voice is currently available for Codex assistants."},
             {"/exit", "This command is not available in the assistant. Use /help to see supported commands."},
             {"/goal ship", "This Claude version does not expose a native /goal command. Use /help to see available commands."},
             {"/clear now", "Usage: /clear (without arguments)."},
         }) {
        // The index moves on with every round, so a receipt is looked for only among the events of
        // its own command.
        from = journal.size();
        const UUID id = launch.say(text);
        auto receipt = journal.receiptOf(id, from);
        ASSERT_TRUE(receipt) << text;
        EXPECT_EQ(receipt->success, false) << text;
        EXPECT_EQ(receipt->text, reason) << text;
    }

    // An advertised command runs in the harness; its result is a notice.
    from = journal.size();
    const UUID review = launch.say("/review main");
    EXPECT_EQ(journal.receiptOf(review, from)->success, true);
    // The result comes back under the command's identifier, and its text shows that the argument
    // "main" reached the harness with the command.
    EXPECT_TRUE(journal.waitFor([&](const AssistantEvent& e) { return e.messageID == review.uuidString() && e.text == "ran /review main"; }, from));
    // Slash commands leave no echo of the user's text.
    for (std::size_t k = from; k < journal.size(); ++k) EXPECT_NE(journal.events()[k].role, AssistantRole::user);
    // "clear" alone is /clear: the conversation view is reset.
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready, from));
    from = journal.size();
    // The bare word counts as the command, so it must lead to a reset and not to a message for the
    // harness. With an argument, as in "/clear now" above, it was refused.
    const UUID clear = launch.say("clear");
    EXPECT_EQ(journal.receiptOf(clear, from)->success, true);
    EXPECT_TRUE(journal.waitFor([](const AssistantEvent& e) { return e.kind == "reset"; }, from));

    // A failed turn reports its errors and the bridge goes on.
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready, from));
    from = journal.size();
    launch.say("fail");
    // Both errors of the turn arrive in a single event, joined by a line break.
    EXPECT_TRUE(journal.waitFor([](const AssistantEvent& e) { return e.kind == "error" && e.text == "a\nb"; }, from));

    // A line over 1 MiB is dropped; the conversation goes on.
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready, from));
    from = journal.size();
    launch.say("long line");
    EXPECT_TRUE(journal.waitFor(
        [](const AssistantEvent& e) { return isMessage(e, "message", AssistantRole::assistant, "after the long line"); }, from));
    // The reply after the long line could have been written just before a crash, so the process
    // itself is checked too.
    EXPECT_TRUE(launch.process->running());

    ::kill(launch.process->pid(), SIGINT);
    // SIGINT ends the bridge as cleanly as SIGTERM does in the other tests.
    EXPECT_EQ(launch.finish(), 0);
}

// Each message makes the fake harness end or break the conversation in its own way; the bridge
// must then finish by itself, with no signal from the test.
TEST(AssistantBridge, HowTheHarnessEndsDecidesTheExitStatus) {
    struct Case {
        std::string message;
        int status;
        std::string error;
        AssistantPhase phase;
    };
    // Status 3 is the harness's own, passed through. 69 stands for a connection the bridge gave up
    // on, and there the error text asks for a reconnect instead of a look at the configuration.
    for (const auto& c : std::vector<Case>{
             {"exit 3", 3, "The assistant process ended. Review its native configuration and restart the Persona.",
              AssistantPhase::failed},
             // Only a broken conversation identifier or nesting past its
             // bound ends the conversation; other malformed lines do not.
             {"bad session", 69, "The native assistant connection failed. Restart the Persona to reconnect.", AssistantPhase::failed},
             {"deep", 69, "The native assistant connection failed. Restart the Persona to reconnect.", AssistantPhase::failed},
         }) {
        // Every case ends its bridge, so each needs a launch of its own.
        AssistantLaunch launch;
        launch.start();
        ASSERT_TRUE(launch.journal->waitForPhase(AssistantPhase::ready));
        launch.say(c.message);
        EXPECT_EQ(launch.finish(), c.status) << c.message;
        const auto& events = launch.journal->events();
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const AssistantEvent& e) { return e.kind == "error" && e.text == c.error; }))
            << c.message;
        // The search runs from the back because other kinds of event may follow the final phase;
        // what counts is the last phase that was reported.
        auto last = std::find_if(events.rbegin(), events.rend(), [](const AssistantEvent& e) { return e.kind == "phase"; });
        ASSERT_NE(last, events.rend());
        EXPECT_EQ(last->phase, c.phase) << c.message;
        // The marker has to go after a failure as well, or it would stand in the way of the next
        // launch.
        EXPECT_FALSE(fs::exists(fs::path(launch.info.directory) / "active")) << c.message;
    }
}

// Broken output from the harness must cost at most the line it is in. Text with bad bytes still
// shows up, and nothing is reported as an error.
TEST(AssistantBridge, MalformedHarnessLinesAreReadWithReplacementsOrDropped) {
    AssistantLaunch launch;
    launch.start();
    auto& journal = *launch.journal;
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready));
    std::size_t from = journal.size();
    launch.say("bad lines");
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready, from + 1));
    // A line that does not read even so is dropped, and the next turn runs.
    launch.say("bad json");
    from = journal.size();
    launch.say("hello");
    // No wait follows "bad json" itself; an ordinary answer to the next message shows that the
    // dropped line did not hold up the conversation.
    EXPECT_TRUE(journal.waitFor(
        [](const AssistantEvent& e) { return isMessage(e, "message", AssistantRole::assistant, "Hello from the fake harness"); },
        from));
    const std::string replacement = "\uFFFD";
    // These waits pass no start index, because the lines they look for were journaled in an
    // earlier turn than the one just checked. The damaged spot becomes one replacement character
    // and the text on both sides of it survives.
    EXPECT_TRUE(journal.waitFor([&](const AssistantEvent& e) {
        return e.messageID == "cut-1" && isMessage(e, "message", AssistantRole::assistant, "cut " + replacement + " here");
    }));
    EXPECT_TRUE(journal.waitFor([&](const AssistantEvent& e) {
        return e.messageID == "byte-1" && isMessage(e, "message", AssistantRole::assistant, "stray " + replacement + " byte");
    }));
    EXPECT_TRUE(journal.waitFor(
        [](const AssistantEvent& e) { return isMessage(e, "message", AssistantRole::assistant, "after the bad lines"); }));
    const auto& events = journal.events();
    // Malformed lines leave no error in the journal, so the user is not told of a failure that
    // cost nothing but a line.
    EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const AssistantEvent& e) { return e.kind == "error"; }));
    EXPECT_TRUE(launch.process->running());
    ::kill(launch.process->pid(), SIGTERM);
    EXPECT_EQ(launch.finish(), 0);
}

// Fills the path to a harness that no longer reads, to show that the bridge goes on taking
// commands, refuses what it cannot hold, and still obeys a signal.
TEST(AssistantBridge, AHarnessThatStopsReadingNeverFreezesTheBridge) {
    AssistantLaunch launch;
    launch.start();
    auto& journal = *launch.journal;
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready));
    launch.say("deaf");
    // Messages of the largest size pile up for the harness (accepted ones
    // wait for its echo) until the bounded queue is full: the next is
    // refused with its receipt.
    const std::string big(131072, 'm');
    const std::size_t from = journal.size();
    std::set<UUID> sent;
    // Counts only refusals of the messages sent in this test. The set is captured by reference, so
    // it includes those sent after this point, and the identifier is tested for presence before it
    // is read.
    const auto isRefusal = [&](const AssistantEvent& e) {
        return e.kind == "receipt" && e.success == false && e.commandID && sent.contains(*e.commandID);
    };
    // How much the pipe and the harness's own buffer take before the queue
    // fills differs from machine to machine: send until one is refused, at
    // most 48 (6 MiB, three times the queue).
    for (int i = 0; i < 48; ++i) {
        sent.insert(launch.say(big));
        // The queue holds 2 MiB, or 16 messages of 128 KiB. The first look comes at i = 19, after
        // 20 messages (2.5 MiB), and then after every fourth: 23, 27 and so on.
        if (i >= 19 && i % 4 == 3) {
            const auto& all = journal.events();
            // The start is clamped to the journal's current size, so the iterator cannot pass the
            // end.
            if (std::any_of(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end(), isRefusal)) break;
        }
    }
    // The loop may end before the refusal has been journaled, so the receipt is still waited for
    // here.
    auto refused = journal.waitFor(isRefusal, from);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->success, false);
    EXPECT_EQ(refused->text, "The command was not accepted. Your draft has been retained.");
    // A signal is served at once, though the harness never read.
    ::kill(launch.process->pid(), SIGTERM);
    // Status 0 although accepted messages are still queued: shutting down does not depend on
    // delivering them.
    EXPECT_EQ(launch.finish(), 0);
    EXPECT_EQ(launch.journal->events().back().phase, AssistantPhase::stopped);
    EXPECT_FALSE(fs::exists(fs::path(launch.info.directory) / "active"));
}

// The marker file alone does not prove that a bridge is running; somebody must also hold it. The
// test checks both sides: a held marker stays, and one left by a killed bridge is cleared.
TEST(AssistantBridge, AKilledBridgesMarkerDoesNotHoldTheNextLaunch) {
    AssistantLaunch launch;
    launch.start();
    ASSERT_TRUE(launch.journal->waitForPhase(AssistantPhase::ready));
    const fs::path active = fs::path(launch.info.directory) / "active";
    // A running bridge holds its marker: nobody else may take it away.
    EXPECT_FALSE(VelmarRuntime::AssistantLaunchPreparation::removeUnheldMarker(active));
    // The refused removal must also have left the file where it was.
    ASSERT_TRUE(fs::exists(active));
    ::kill(launch.process->pid(), SIGKILL);
    // The status is not checked, since a process ended by SIGKILL has none of its own choosing.
    // All that matters is that it is gone before the marker is examined.
    launch.finish();
    // SIGKILL leaves no chance to clean up, so the file remains with no holder: the state the next
    // launch has to cope with.
    EXPECT_TRUE(fs::exists(active));

    // The next launch finds the marker nobody holds and removes it before its
    // script would wait for it.
    HarnessStatusContext context(launch.session, launch.socket.string(), launch.adapter, {});
    auto next = VelmarRuntime::AssistantLaunchPreparation::prepare(context, launch.project, launch.session, launch.adapter,
                                                                   VelmarQuestionBridgeTesting::program.string(),
                                                                   streamArguments);
    ASSERT_TRUE(next);
    // Checked before anything is started, so it is the preparation that removed the marker, not
    // the second bridge.
    EXPECT_FALSE(fs::exists(active));
    // The new script still mentions the marker's path, as it has to wait should another bridge
    // hold it by then.
    EXPECT_NE(VelmarQuestionBridgeTesting::readWhole(next->command[1]).find(active.string()), std::string::npos);
    // The fixture is handed over to the second launch: its script and a new journal reader must be
    // in place before start() runs.
    auto info = files::launch(launch.session.id(), launch.project.id(), launch.adapter / "assistant").value();
    launch.script = next->command[1];
    launch.journal = std::make_unique<Journal>(fs::path(info.directory) / "events.jsonl");
    launch.start();
    ASSERT_TRUE(launch.journal->waitForPhase(AssistantPhase::ready));
    ::kill(launch.process->pid(), SIGTERM);
    EXPECT_EQ(launch.finish(), 0);
}

// Covers the last step of a shutdown, when neither SIGTERM nor the end of its input moves the
// harness.
TEST(AssistantBridge, AHarnessThatIgnoresSIGTERMIsKilled) {
    // The argument asks for a fake harness that ignores SIGTERM.
    AssistantLaunch launch(true);
    launch.start();
    ASSERT_TRUE(launch.journal->waitForPhase(AssistantPhase::ready));
    const auto start = std::chrono::steady_clock::now();
    ::kill(launch.process->pid(), SIGTERM);
    EXPECT_EQ(launch.finish(), 0);
    // Only a lower bound is checked, 100 ms under the 5 s of grace. An upper bound would make the
    // test depend on how busy the machine is.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // SIGTERM and the end of its input leave it running: SIGKILL after 5 s
    // (that the bridge ended at all shows the kill).
    EXPECT_GT(elapsed, std::chrono::milliseconds(4900));
    // The forced kill was part of a requested stop, so the journal says stopped and not failed.
    EXPECT_EQ(launch.journal->events().back().phase, AssistantPhase::stopped);
    EXPECT_FALSE(fs::exists(fs::path(launch.info.directory) / "active"));
}

// Starts the bridge directly, without the launch script, to reach its own check of the
// configuration it is given. Both refusals give status 65.
TEST(AssistantBridge, OnlyTheCurrentLaunchInItsOwnFolderMayStart) {
    AssistantLaunch launch;
    const fs::path config = fs::path(launch.info.directory) / "config.json";
    // A copy elsewhere is refused, and so is an older launch once a newer one
    // was prepared; nothing is written for either.
    const fs::path copy = launch.root / "elsewhere/config.json";
    fs::create_directories(copy.parent_path());
    fs::copy_file(config, copy);
    // The copy gets owner-only permissions, so its mode is no reason to refuse it and its place
    // alone decides.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", launch.home.home().string()}};
    VelmarQuestionBridgeTesting::BridgeProcess copied(launch.root / "copied", {"--assistant-bridge", copy.string()}, env, "");
    EXPECT_EQ(copied.wait().status, 65);

    HarnessStatusContext context(launch.session, launch.socket.string(), launch.adapter, {});
    // Preparing a second launch is enough to retire the first one; the second is never started.
    ASSERT_TRUE(VelmarRuntime::AssistantLaunchPreparation::prepare(context, launch.project, launch.session, launch.adapter,
                                                                   VelmarQuestionBridgeTesting::program.string(), {}));
    VelmarQuestionBridgeTesting::BridgeProcess older(launch.root / "older", {"--assistant-bridge", config.string()}, env, "");
    EXPECT_EQ(older.wait().status, 65);
    // A refused bridge must leave the session's folder as it was: no journal and no marker that a
    // later launch would stumble over.
    EXPECT_FALSE(fs::exists(fs::path(launch.info.directory) / "events.jsonl"));
    EXPECT_FALSE(fs::exists(fs::path(launch.info.directory) / "active"));
}

// This harness runs as two processes, a server on a Unix socket and a proxy child that the bridge
// talks through. Only the server may have the control credential. The logs of the fake program
// show what each one was given.
TEST(AssistantBridge, CodexRunsItsAppServerAndAProxyChildWithoutTheControlCredential) {
    AssistantLaunch launch(false, "codex");
    ASSERT_TRUE(launch.info.endpoint);
    const std::string socket = launch.info.endpoint->substr(std::string("unix://").size());
    launch.start();
    auto& journal = *launch.journal;
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::starting));
    // The upgrade went through the proxy: the server got "initialize".
    const fs::path received = launch.projectRoot / "fake-codex-received.log";
    // Polls for up to 500 times 20 ms, about 10 s. Running out of time is not reported here; the
    // parse below then fails and prints the logs.
    for (int i = 0; i < 500 && VelmarQuestionBridgeTesting::readWhole(received).find("initialize") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string log = VelmarQuestionBridgeTesting::readWhole(received);
    // Only the first line is parsed, as the log goes on growing. Without a line break the whole
    // text is taken.
    auto parsed = VelmarCore::parseJSON(log.substr(0, log.find('\n')));
    ASSERT_TRUE(parsed) << VelmarQuestionBridgeTesting::readWhole(launch.projectRoot / "fake-codex.log")
                        << VelmarQuestionBridgeTesting::readWhole(fs::path(launch.info.directory) / "events.jsonl")
                        << VelmarQuestionBridgeTesting::readWhole(fs::path(launch.info.directory) / "native-stderr.log");
    const JSON initialize = *parsed;
    EXPECT_EQ(initialize["id"], "assistant-1");
    EXPECT_EQ(initialize["method"], "initialize");
    EXPECT_EQ(initialize["params"]["clientInfo"]["name"], "velmarix_assistant");
    EXPECT_EQ(initialize["params"]["capabilities"]["experimentalApi"], true);
    // The request has an identifier, a method and parameters in the manner of JSON-RPC, but must
    // not carry that protocol's version member.
    EXPECT_FALSE(initialize.contains("jsonrpc"));
    // Both files exist only while the bridge runs; the end of the test checks that they went
    // together with the socket.
    EXPECT_TRUE(fs::exists(socket + ".active"));
    EXPECT_TRUE(fs::exists(socket + ".voice"));
    // The server's ping was answered with its payload.
    for (int i = 0; i < 500 && VelmarQuestionBridgeTesting::readWhole(received).find("pong p2") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(VelmarQuestionBridgeTesting::readWhole(received).find("pong p2"), std::string::npos);

    const std::string runs = VelmarQuestionBridgeTesting::readWhole(launch.projectRoot / "fake-codex.log");
    // The server's record shows the endpoint, the extra arguments and both control variables.
    EXPECT_NE(runs.find("argv app-server --listen " + *launch.info.endpoint + " -c model=test | token present | root present"),
              std::string::npos)
        << runs;
    // The proxy gets the plain socket path, not the URL, and neither of the control variables.
    EXPECT_NE(runs.find("argv app-server proxy --sock " + socket + " | token absent | root absent"), std::string::npos) << runs;
    EXPECT_EQ(runs.find(token), std::string::npos);

    ::kill(launch.process->pid(), SIGTERM);
    EXPECT_EQ(launch.finish(), 0);
    EXPECT_FALSE(fs::exists(fs::path(launch.info.directory) / "active"));
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_FALSE(fs::exists(socket + ".active"));
    EXPECT_FALSE(fs::exists(socket + ".voice"));
    EXPECT_EQ(VelmarQuestionBridgeTesting::readWhole(fs::path(launch.info.directory) / "events.jsonl").find(token),
              std::string::npos);
}

// One message grows past what the journal will hold for it, while another in the same conversation
// must still come through whole.
TEST(AssistantBridge, AMessageThatOutgrowsItsLimitStopsThereAndOthersGoOn) {
    AssistantLaunch launch;
    launch.start();
    auto& journal = *launch.journal;
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready));
    const std::size_t from = journal.size();
    launch.say("overflow");
    ASSERT_TRUE(journal.waitFor([](const AssistantEvent& e) { return e.text == "after"; }, from));
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready, from));
    // Only the first piece: neither the later small one nor the final text
    // may leave a hole in what the journal holds for it.
    std::vector<std::string> big;
    // Collects every event of the oversized message with its size, so that a later delta or a
    // final message would show up as an extra entry.
    for (std::size_t k = from; k < journal.size(); ++k)
        if (journal.events()[k].messageID == "big-1") big.push_back(journal.events()[k].kind + " " + std::to_string(journal.events()[k].text->size()));
    // One delta of 300000 bytes and nothing else: what is journaled is an unbroken beginning of
    // the message.
    EXPECT_EQ(big, (std::vector<std::string>{"delta 300000"}));
    ::kill(launch.process->pid(), SIGTERM);
    EXPECT_EQ(launch.finish(), 0);
}

// Prepares a stored conversation with a two-line transcript and checks that its history is
// journaled first, before the harness adds anything of its own.
TEST(AssistantBridge, AResumedConversationShowsItsHistoryBeforeTheHarnessStarts) {
    const std::string resume = UUID::random().lowercaseString();
    fs::path transcript;
    // The callback gets the adapter folder and writes the files there before start() is called, as
    // the history is read when the bridge starts.
    AssistantLaunch launch(false, "claude", resume, [&](const fs::path& adapter) {
        transcript = adapter / (resume + ".jsonl");
        std::ofstream(transcript)
            << R"({"type":"user","uuid":"u-1","timestamp":"2026-01-01T10:00:00Z","message":{"role":"user","content":"earlier question"}})" "\n"
            << R"({"type":"assistant","timestamp":"2026-01-01T10:00:05Z","message":{"id":"m-1","content":[{"type":"text","text":"earlier answer"}]}})" "\n";
        // This record ties the session to the conversation and names the transcript. It is not
        // pending, so the conversation counts as one that already exists.
        std::ofstream(adapter / "conversation.json")
            << VelmarCore::encodeJSON(JSON{{"sessionID", resume}, {"transcriptPath", transcript.string()}, {"pending", false}});
        fs::permissions(adapter / "conversation.json", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    });
    launch.start();
    auto& journal = *launch.journal;
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready));
    const auto& events = journal.events();
    // The checks below index the first three events, so the test must stop here if there are
    // fewer.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].phase, AssistantPhase::starting);
    EXPECT_TRUE(isMessage(events[1], "message", AssistantRole::user, "earlier question"));
    // The user's message keeps the identifier from the transcript line.
    EXPECT_EQ(events[1].messageID, "u-1");
    EXPECT_TRUE(isMessage(events[2], "message", AssistantRole::assistant, "earlier answer"));
    // The resumed conversation keeps its identifier: no new one is announced.
    for (const auto& e : events) EXPECT_NE(e.kind, "conversation");

    const std::size_t from = journal.size();
    const UUID id = launch.say("hello again");
    EXPECT_EQ(journal.receiptOf(id, from)->success, true);
    // After a new turn the record must still name the old conversation and transcript; a resumed
    // session does not move on to the session's own identifier.
    auto record = VelmarCore::PersonaConversation::read(launch.session.id());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sessionID, resume);
    EXPECT_EQ(record->transcriptPath, transcript.string());
    ::kill(launch.process->pid(), SIGTERM);
    EXPECT_EQ(launch.finish(), 0);
}

namespace {

// The bridge process running `config`, found among all processes.
pid_t bridgeProcess(const fs::path& config) {
    // The bridge may not have started yet, so the search is repeated for up to 500 rounds with 20
    // ms between them, at least 10 s in all.
    for (int i = 0; i < 500; ++i) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string cmdline = VelmarQuestionBridgeTesting::readWhole(entry.path() / "cmdline");
            // The kernel separates arguments in cmdline with null bytes, so the pattern joins
            // option and path with one. The entry's name is turned into a number only after a
            // match, so names such as "cpuinfo" are not parsed.
            if (cmdline.find(std::string("--assistant-bridge") + '\0' + config.string()) != std::string::npos)
                return static_cast<pid_t>(std::stol(entry.path().filename().string()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

}  // namespace

// Goes the full way through the session launcher instead of the launch fixture: the launcher
// itself has to prepare the script, start it and pass on the control variables.
TEST(AssistantBridge, ThePersonaRunsAsAnAssistantThroughTheLauncher) {
    LauncherFixture f;
    f.enableControl();
    // The bridge is placed in the folder of the runtime program, and the fake harness goes in
    // under the name "claude".
    const fs::path bridge = fs::path(f.runtimePath).parent_path() / "velmar-question-bridge";
    fs::copy_file(VelmarQuestionBridgeTesting::program, bridge, fs::copy_options::overwrite_existing);
    fs::copy_file(VELMAR_FAKE_CLAUDE_PROGRAM, f.home.root() / "claude", fs::copy_options::overwrite_existing);
    // Both fields matter: the persona and the assistant flag together describe a session that runs
    // through the bridge and not as a plain terminal program.
    const AgentSession session = f.addSession("claude", [](SessionFields& fields) {
        fields.personaID = UUID::random();
        fields.assistant = true;
    });
    auto started = f.sessions->start(f.project, session);
    ASSERT_TRUE(started) << VelmarRuntime::describe(started.error());

    auto info = files::launch(session.id(), f.project.id(), f.adapterRoot / session.id().lowercaseString() / "assistant");
    ASSERT_TRUE(info);
    Journal journal(fs::path(info->directory) / "events.jsonl");
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready));
    EXPECT_EQ(f.waitForStatus(session, VelmarCore::AgentStatus::idle), VelmarCore::AgentStatus::idle);

    // There is no launch fixture here to say it, so the command is built for the launch identifier
    // and handed over as the application would.
    const auto command = AssistantCommand::make(info->launchID, AssistantCommand::Action::send, "hello");
    ASSERT_TRUE(files::send(command, *info));
    auto receipt = journal.receiptOf(command.id);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->success, true);
    EXPECT_TRUE(journal.waitFor([](const AssistantEvent& e) {
        return isMessage(e, "message", AssistantRole::assistant, "Hello from the fake harness");
    }));

    // Claude Code got the stream-JSON arguments and its control variables;
    // the token is in no argument of it and in no event.
    const pid_t pid = bridgeProcess(fs::path(info->directory) / "config.json");
    // Also a guard for the signal below: the search gives -1 when it finds nothing, and kill with
    // -1 would signal every process the user owns.
    ASSERT_GT(pid, 0);
    const std::string environment = VelmarQuestionBridgeTesting::readWhole("/proc/" + std::to_string(pid) + "/environ");
    const auto at = environment.find("VELMARIX_CONTROL_TOKEN=");
    ASSERT_NE(at, std::string::npos);
    // Entries in environ end with a null byte and the name with its equals sign is 23 characters
    // long. An entry from 100 with its null at 187 gives 187 - 100 - 23 = 64 characters.
    const std::string secret = environment.substr(at + 23, environment.find('\0', at) - at - 23);
    // The length shows that the whole value was cut out; searching for a wrong or empty piece
    // below would prove nothing.
    ASSERT_EQ(secret.size(), 64u);
    const std::string harness = VelmarQuestionBridgeTesting::readWhole(f.projectRoot / "fake-claude-record.txt");
    // The fake harness logs one argument per line, so this also checks that the value follows its
    // option directly.
    EXPECT_NE(harness.find("arg --permission-prompt-tool\narg stdio\n"), std::string::npos) << harness;
    EXPECT_NE(harness.find("token present"), std::string::npos);
    EXPECT_EQ(harness.find(secret), std::string::npos);
    EXPECT_EQ(VelmarQuestionBridgeTesting::readWhole(fs::path(info->directory) / "events.jsonl").find(secret), std::string::npos);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_TRUE(journal.waitForPhase(AssistantPhase::stopped));
    // The test has no process object to wait on, and the marker may go a little after the last
    // event, so its removal is polled.
    for (int i = 0; i < 500 && fs::exists(fs::path(info->directory) / "active"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(fs::path(info->directory) / "active"));
}

// Writes command files straight into the folder while the bridge is paused, which fixes what a
// pass can find. Receipts then show the order and which files were acted on.
TEST(AssistantBridge, CommandFilesAreTakenInNameOrderOnceEachAndOnlyForTheirLaunch) {
    AssistantLaunch launch;
    const fs::path commands = fs::path(launch.info.directory) / "commands";
    launch.start();
    auto& journal = *launch.journal;
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready));

    // 52 files at once (50 a pass): all handled, in file-name order.
    std::vector<AssistantCommand> batch;
    // 52 is just over one pass, so the last two files must be picked up by a second one. The
    // identifiers do not follow the order of creation, which keeps the two orders apart.
    for (int i = 0; i < 52; ++i) batch.push_back(AssistantCommand::make(launch.info.launchID, AssistantCommand::Action::send, "/help"));
    const std::size_t from = journal.size();
    // Held while the files are written, so one pass finds them all.
    ASSERT_EQ(::kill(launch.process->pid(), SIGSTOP), 0);
    for (const auto& command : batch)
        ASSERT_TRUE(files::write(command, commands / (command.id.lowercaseString() + ".json"), false));
    ASSERT_EQ(::kill(launch.process->pid(), SIGCONT), 0);
    // Sorts as the file names do, by the lowercase identifier, so the last entry is the one whose
    // receipt ends the batch.
    std::sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a.id.lowercaseString() < b.id.lowercaseString(); });
    ASSERT_TRUE(journal.receiptOf(batch.back().id, from));
    std::vector<UUID> order;
    for (std::size_t k = from; k < journal.size(); ++k)
        if (journal.events()[k].kind == "receipt") order.push_back(*journal.events()[k].commandID);
    std::vector<UUID> expected;
    for (const auto& command : batch) expected.push_back(command.id);
    // Equal lists prove both the order and that no command was handled twice or left out.
    EXPECT_EQ(order, expected);

    // The same command again, and one of another launch: removed, no receipt.
    const std::size_t later = journal.size();
    ASSERT_EQ(::kill(launch.process->pid(), SIGSTOP), 0);
    // The file is valid and meant for this launch; only its identifier, already handled above,
    // keeps it from being run again.
    ASSERT_TRUE(files::write(batch.front(), commands / (batch.front().id.lowercaseString() + ".json"), false));
    const auto foreign = AssistantCommand::make(UUID::random(), AssistantCommand::Action::send, "/help");
    ASSERT_TRUE(files::write(foreign, commands / (foreign.id.lowercaseString() + ".json"), false));
    // An interrupt of a turn that is not running is not acknowledged either.
    launch.send(AssistantCommand::make(launch.info.launchID, AssistantCommand::Action::interrupt));
    // A valid command among the ignored ones, whose receipt shows that the bridge is reading the
    // folder again.
    const UUID marker = launch.say("/help");
    ASSERT_EQ(::kill(launch.process->pid(), SIGCONT), 0);
    ASSERT_TRUE(journal.receiptOf(marker, later));
    // File names decide the order, so the marker may well be handled before the others. Only an
    // empty folder shows that all four were dealt with.
    for (int i = 0; i < 250 && !fs::is_empty(commands); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::is_empty(commands));
    std::size_t receipts = 0;
    for (std::size_t k = later; k < journal.size(); ++k) receipts += journal.events()[k].kind == "receipt";
    // The one receipt is the marker's: neither the repeat, the foreign command nor the idle
    // interrupt got any.
    EXPECT_EQ(receipts, 1u);
    ::kill(launch.process->pid(), SIGTERM);
    EXPECT_EQ(launch.finish(), 0);
}

TEST(AssistantBridge, AMessageBeforeTheHarnessIsReadyIsRefused) {
    AssistantLaunch launch;
    // The file's presence tells the fake harness to take its time, which leaves a gap between
    // starting and ready to send into.
    std::ofstream(launch.projectRoot / "fake-claude-slow-init") << "";
    launch.start();
    auto& journal = *launch.journal;
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::starting));
    const UUID early = launch.say("too early");
    auto receipt = journal.receiptOf(early);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->success, false);
    EXPECT_EQ(receipt->text, "The command was not accepted. Your draft has been retained.");
    // The harness becomes ready later and never heard the refused draft.
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready));
    // A draft kept back and delivered late would appear as the user's echo, so its text may occur
    // in no event.
    for (const auto& e : journal.events()) EXPECT_NE(e.text, "too early");
    ::kill(launch.process->pid(), SIGTERM);
    EXPECT_EQ(launch.finish(), 0);
}

// The proxy child ends with status 0 as soon as the server's socket closes;
// the server's own death still makes the run a failure.
TEST(AssistantBridge, AnAppServerKilledUnderItsProxyEndsTheBridgeAsFailed) {
    AssistantLaunch launch(false, "codex");
    const std::string socket = launch.info.endpoint->substr(std::string("unix://").size());
    launch.start();
    ASSERT_TRUE(launch.journal->waitForPhase(AssistantPhase::starting));
    const fs::path pidFile = launch.projectRoot / "fake-codex-server.pid";
    const fs::path runs = launch.projectRoot / "fake-codex.log";
    // Waits for the server's process number and for the proxy's log line, because the server has
    // to die while the proxy is already running.
    for (int i = 0; i < 500 && (VelmarQuestionBridgeTesting::readWhole(pidFile).empty() ||
                                VelmarQuestionBridgeTesting::readWhole(runs).find("app-server proxy") == std::string::npos);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string pid = VelmarQuestionBridgeTesting::readWhole(pidFile);
    ASSERT_FALSE(pid.empty());
    // The program's path goes along with the number, so the signal is meant for the fake server
    // and not for whatever else may have that number.
    ASSERT_TRUE(VelmarTesting::signalIfRunning(std::stoi(pid), launch.root / "codex"));
    // Any status but 0 will do. The proxy's own 0 must not become the result.
    EXPECT_NE(launch.finish(), 0);
    const auto& events = launch.journal->events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const AssistantEvent& e) {
        return e.kind == "error" && e.text ==
            std::optional<std::string>("The assistant process ended. Review its native configuration and restart the Persona.");
    }));
    auto last = std::find_if(events.rbegin(), events.rend(), [](const AssistantEvent& e) { return e.kind == "phase"; });
    ASSERT_NE(last, events.rend());
    EXPECT_EQ(last->phase, AssistantPhase::failed);
    EXPECT_FALSE(fs::exists(socket + ".active"));
}

// Here the server ends the connection in proper form instead of dying; that too is a failure, as
// nobody asked the bridge to stop.
TEST(AssistantBridge, ACloseFrameFromTheAppServerEndsTheBridgeAsFailed) {
    AssistantLaunch launch(false, "codex");
    // The file has to exist before the start, since the fake server looks for it to decide whether
    // to send the close frame.
    std::ofstream(launch.projectRoot / "fake-codex-close") << "";
    const std::string socket = launch.info.endpoint->substr(std::string("unix://").size());
    launch.start();
    EXPECT_EQ(launch.finish(), 69);
    const auto& events = launch.journal->events();
    std::vector<std::string> errors;
    for (const auto& e : events)
        if (e.kind == "error") errors.push_back(*e.text);
    // Exactly two errors in this order: the lost connection first, then the end of the process.
    // The status 69 above belongs to the first.
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "The native assistant connection failed. Restart the Persona to reconnect.",
                          "The assistant process ended. Review its native configuration and restart the Persona."}));
    auto last = std::find_if(events.rbegin(), events.rend(), [](const AssistantEvent& e) { return e.kind == "phase"; });
    ASSERT_NE(last, events.rend());
    EXPECT_EQ(last->phase, AssistantPhase::failed);
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_FALSE(fs::exists(socket + ".active"));
}
