#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include "AssistantModelFixture.h"
#include "VelmarCore/AssistantSlashCommand.h"

namespace {

using namespace AssistantModelTesting;
using VelmarCore::AssistantCommand;
using ::testing::ElementsAre;

class AssistantWorkspaceModelTest : public ::testing::Test, public AssistantModelFixture {
public:
    // The texts of the command files written to a launch.
    std::vector<std::string> texts(const AssistantLaunchInfo& launch) {
        // A command without text gives an empty string, so the result keeps one entry for each
        // command file.
        std::vector<std::string> out;
        for (const auto& name : commandFiles(launch.directory))
            out.push_back(readCommand(launch.directory, name).text.value_or(""));
        return out;
    }
};

// A microphone that answers when the test says so.
class HeldMicrophone final : public Velmarix::MicrophoneAuthorization {
public:
    bool answer = false;
    int requests = 0;
    std::function<void(bool)> pending;
    // Not authorized, so the model has to go through request() whenever it needs the microphone.
    bool authorized() override { return false; }
    void request(std::function<void(bool)> done) override {
        ++requests;
        pending = std::move(done);
    }
    // Empties the pending callback before calling it, so a new request made from inside the
    // callback is kept. Call it only after a request: an empty std::function throws
    // std::bad_function_call.
    void reply() { std::exchange(pending, {})(answer); }
};

class ListedChooser final : public Velmarix::AssistantFileChooser {
public:
    // Unset stands for a cancelled dialog, which differs from an empty list of files.
    std::optional<std::vector<std::string>> result;
    // Two layers: the outer one is unset until the chooser is called, the inner one is unset when
    // the model passed no starting folder.
    std::optional<std::optional<std::string>> startedIn;
    std::optional<std::vector<std::string>> chooseFiles(const std::optional<std::string>& start) override {
        startedIn = start;
        return result;
    }
};

TEST_F(AssistantWorkspaceModelTest, OpeningAnotherSessionKeepsTheDraftAndStartsOver) {
    auto a = writeLaunch();
    message(a, "m1", "hello");
    phase(a, AssistantPhase::ready);
    open();
    ASSERT_EQ(model->conversation().messages().size(), 1u);
    model->setDraft("half typed");
    model->setAttachments({"/tmp/a.txt"});
    model->setError("shown");

    // Opening A again changes nothing but the records and the saved draft.
    reread();
    EXPECT_EQ(model->draft(), "half typed");
    EXPECT_EQ(model->error(), "shown");
    // Opening the same session again files the current composer under its identifier, which is
    // what brings it back after a switch.
    EXPECT_EQ(model->drafts().at(session.id()).first, "half typed");

    auto other = makeSession(persona.id(), true, 2);
    project.sessions.push_back(other);
    model->open(project, persona, other);
    // The other session has no launch and no saved draft, so whatever is found here would have
    // leaked from the first session.
    EXPECT_EQ(model->draft(), "");
    EXPECT_TRUE(model->attachments().empty());
    EXPECT_TRUE(model->conversation().messages().empty());
    EXPECT_FALSE(model->launch());
    EXPECT_FALSE(model->error());
    EXPECT_TRUE(model->offsets().empty());
    EXPECT_FALSE(model->live());

    model->open(project, persona, session);
    EXPECT_EQ(model->draft(), "half typed");
    EXPECT_THAT(model->attachments(), ElementsAre("/tmp/a.txt"));
    EXPECT_EQ(model->conversation().messages().size(), 1u);  // rebuilt from the journal

    model->close();
    EXPECT_FALSE(model->session());
    EXPECT_FALSE(model->live());
    EXPECT_EQ(model->draft(), "half typed");  // kept by close
    EXPECT_EQ(model->phase(), AssistantPhase::starting);
    // With no session open this clears the composer alone. The saved draft is untouched, so
    // opening the session brings the text back.
    model->setDraft("");
    open();
    EXPECT_EQ(model->draft(), "half typed");  // from drafts
}

TEST_F(AssistantWorkspaceModelTest, SelectionPhaseAndCanSend) {
    EXPECT_FALSE(model->selection());
    auto a = writeLaunch();
    open();
    EXPECT_EQ(model->selection(), (Velmarix::AssistantSelection{project.id(), persona.id()}));
    // Live and phase have separate sources: the launch's active marker makes it live, while the
    // phase stays at starting until the journal has a phase event.
    EXPECT_TRUE(model->live());
    EXPECT_EQ(model->phase(), AssistantPhase::starting);
    model->setDraft("hi");
    EXPECT_FALSE(model->canSend());  // starting

    phase(a, AssistantPhase::ready);
    reread();
    EXPECT_TRUE(model->canSend());
    // Whitespace alone does not count as a message, although the draft is not empty.
    model->setDraft(" \n\t ");
    EXPECT_FALSE(model->canSend());
    // The command's text limit counts UTF-8 bytes: exactly at it sends, one over does not.
    model->setDraft(std::string(131072, 'x'));
    EXPECT_TRUE(model->canSend());
    EXPECT_FALSE(model->draftTooLong());
    model->setDraft(std::string(131073, 'x'));
    EXPECT_FALSE(model->canSend());
    EXPECT_TRUE(model->draftTooLong());
    std::string wide;
    // 43691 characters of three bytes are 131073 bytes, one over the limit of 131072, though the
    // character count is far below it.
    for (int i = 0; i < 43691; ++i) wide += "\u20AC";  // three bytes each
    model->setDraft(wide);
    EXPECT_FALSE(model->canSend());
    // An attachment is enough to send with an empty draft.
    model->setDraft("");
    model->setAttachments({"/tmp/x"});
    EXPECT_TRUE(model->canSend());

    // An open approval blocks sending even though the phase is ready and there is an attachment to
    // send; the resolved event with the same identifier lifts the block.
    approval(a, "ap1");
    reread();
    EXPECT_FALSE(model->canSend());
    append(AssistantEvent::make(a.launchID, "resolved", std::string("ap1")), a);
    reread();
    EXPECT_TRUE(model->canSend());

    // Losing the marker after a phase was set shows stopped.
    setActive(a, false);
    reread();
    EXPECT_FALSE(model->live());
    // The journal's last phase is still ready. The missing marker overrides it, so a bridge that
    // died without a last event does not look usable.
    EXPECT_EQ(model->phase(), AssistantPhase::stopped);
    EXPECT_FALSE(model->canSend());
}

TEST_F(AssistantWorkspaceModelTest, NotifiesValueFieldsOnlyOnChange) {
    auto a = writeLaunch();
    phase(a, AssistantPhase::ready);
    open();
    std::vector<std::string> seen;
    // Connected after open(), so the names collected come from the second read alone and not from
    // the first load.
    auto c = model->changed.connect([&](std::string_view n) { seen.emplace_back(n); });
    reread();
    // Nothing new: the value-compared fields stay silent, the re-assigned
    // ones notify.
    EXPECT_THAT(seen, ::testing::Not(::testing::Contains("live")));
    EXPECT_THAT(seen, ::testing::Not(::testing::Contains("launch")));
    EXPECT_THAT(seen, ::testing::Not(::testing::Contains("conversation")));
    EXPECT_THAT(seen, ::testing::Contains("drafts"));
}

TEST_F(AssistantWorkspaceModelTest, ReceiptsSettleTheSendAndTheComposer) {
    auto a = writeLaunch();
    phase(a, AssistantPhase::ready);
    open();
    model->setDraft("first");
    model->sendText(model->draft(), model->attachments(), false);
    // The flag is raised by the call itself, even for plain text that needs no microphone. It
    // keeps canSend false until the queued turn has written the command and pendingSend takes
    // over.
    EXPECT_TRUE(model->requestingMicrophone());
    EXPECT_FALSE(model->canSend());
    runTasks();
    ASSERT_TRUE(model->pendingSend());
    EXPECT_FALSE(model->requestingMicrophone());
    auto names = commandFiles(a.directory);
    ASSERT_EQ(names.size(), 1u);
    auto written = readCommand(a.directory, names[0]);
    EXPECT_EQ(written.text, "first");
    // The pending identifier is the one in the command file, since the bridge's receipt is matched
    // by it.
    EXPECT_EQ(written.id, *model->pendingSend());

    // A second send while one is pending is ignored.
    model->sendText("again", {}, false);
    runTasks();
    // Still one file: the ignored text is neither written nor queued to follow the first.
    EXPECT_EQ(commandFiles(a.directory).size(), 1u);

    // Accepted unchanged: the composer empties.
    receipt(a, model->pendingSend(), true);
    reread();
    EXPECT_FALSE(model->pendingSend());
    EXPECT_FALSE(model->submitted());
    EXPECT_EQ(model->draft(), "");

    // Typed during the wait: the text stays.
    model->setDraft("second");
    model->sendText(model->draft(), {}, false);
    runTasks();
    // The receipt compares the composer with what was submitted: \"second\" was sent and \"second,
    // edited\" is there now, so clearing it would lose the typing.
    model->setDraft("second, edited");
    receipt(a, model->pendingSend(), true);
    reread();
    EXPECT_EQ(model->draft(), "second, edited");

    // Refused: its text, or the fixed sentence; the composer stays.
    model->sendText(model->draft(), {}, false);
    runTasks();
    // A receipt with its own text shows that text; the later refusal without text falls back to
    // refusedMessage.
    receipt(a, model->pendingSend(), false, std::string("Unknown command /frob."));
    reread();
    EXPECT_EQ(model->error(), "Unknown command /frob.");
    EXPECT_EQ(model->draft(), "second, edited");
    model->sendText(model->draft(), {}, false);
    runTasks();
    EXPECT_FALSE(model->error());  // a successful write clears it
    receipt(a, model->pendingSend(), false);
    reread();
    EXPECT_EQ(model->error(), std::string(AssistantWorkspaceModel::refusedMessage));

    // No command identifier while nothing is pending counts as a match.
    model->setError(std::nullopt);
    receipt(a, std::nullopt, false, std::string("bridge said no"));
    reread();
    EXPECT_EQ(model->error(), "bridge said no");
}

TEST_F(AssistantWorkspaceModelTest, ARestartWhileSendingKeepsTheDraftAndTheHistory) {
    auto a = writeLaunch();
    message(a, "old", "from before");
    phase(a, AssistantPhase::ready);
    approval(a, "ap-old");
    open();
    model->command(AssistantCommand::Action::answer, std::string("ap-old"), true, std::nullopt);
    ASSERT_EQ(model->answerCommands().size(), 1u);
    // The map is keyed by the answer's command identifier, not by the approval's. It is kept here
    // to write receipts for it later.
    const UUID answer = model->answerCommands().begin()->first;
    model->setDraft("pending text");
    model->sendText(model->draft(), {}, false);
    runTasks();
    ASSERT_TRUE(model->pendingSend());
    const UUID oldSend = *model->pendingSend();

    // From here this launch is the current one, while the send and the answer above were written
    // to the earlier one.
    auto b = writeLaunch();
    message(b, "new", "hello again");
    receipt(b, oldSend, true);  // another launch's command: no match
    reread();
    // The receipt accepts the old identifier, yet the send is reported as cut off by the restart
    // and the draft stays. Had the receipt counted, the composer would have been emptied.
    EXPECT_EQ(model->error(), std::string(AssistantWorkspaceModel::restartedMessage));
    EXPECT_FALSE(model->pendingSend());
    EXPECT_EQ(model->draft(), "pending text");
    ASSERT_EQ(model->conversation().messages().size(), 2u);
    EXPECT_EQ(model->conversation().messages()[0].id, "old");
    // Messages carry over between launches, but approvals and the phase do not: the earlier bridge
    // can no longer take an answer, and the new one has not reported a phase yet.
    EXPECT_TRUE(model->conversation().approvals().empty());
    EXPECT_EQ(model->conversation().phase(), AssistantPhase::starting);
    EXPECT_EQ(model->answeringApproval(), "ap-old");  // a new launch keeps the answer state

    // A receipt of the earlier launch is never acted on.
    receipt(a, answer, false);
    reread();
    // The earlier journal is still read for history, so this receipt is seen, but the answer goes
    // on waiting.
    EXPECT_EQ(model->answerCommands().size(), 1u);
    // The new launch's receipt for the same command clears it; a refusal
    // without text has the fixed sentence.
    receipt(b, answer, false);
    reread();
    EXPECT_TRUE(model->answerCommands().empty());
    EXPECT_FALSE(model->answeringApproval());
    EXPECT_EQ(model->error(), std::string(AssistantWorkspaceModel::answerRefusedMessage));
}

TEST_F(AssistantWorkspaceModelTest, JournalIsReadOnceAndPartialLinesWait) {
    auto a = writeLaunch();
    // A delta adds to the message with its identifier, so reading this line twice would show as
    // \"abab\".
    append(AssistantEvent::make(a.launchID, "delta", std::string("d"), AssistantRole::assistant, std::string("ab")), a);
    open();
    reread();
    reread();
    // Listed first, then taken from the record: one key, so no delta twice.
    ASSERT_EQ(model->conversation().messages().size(), 1u);
    EXPECT_EQ(model->conversation().messages()[0].text, "ab");
    EXPECT_EQ(model->offsets().size(), 1u);

    // Encoded once and then written in two pieces, as a reader may find a line the bridge is still
    // writing.
    const std::string line =
        VelmarCore::encodeJSON(VelmarCore::encode(AssistantEvent::make(a.launchID, "delta", std::string("d"),
                                                                       AssistantRole::assistant, std::string("cd"))));
    {
        std::ofstream out(fs::path(a.directory) / "events.jsonl", std::ios::app);
        // Ten bytes and no newline. The read offset must stay before them: if it moved past, the
        // rest of the line would not parse on its own and \"cd\" would be lost.
        out << line.substr(0, 10);
    }
    reread();
    EXPECT_EQ(model->conversation().messages()[0].text, "ab");
    {
        std::ofstream out(fs::path(a.directory) / "events.jsonl", std::ios::app);
        out << line.substr(10) << "\n";
    }
    reread();
    // The newline completes the line, so it is now read from its start and \"cd\" joins \"ab\"
    // once.
    EXPECT_EQ(model->conversation().messages()[0].text, "abcd");
}

TEST_F(AssistantWorkspaceModelTest, RecordWithoutFolderOrWithoutRecord) {
    open();  // no current.json at all
    EXPECT_FALSE(model->live());
    EXPECT_FALSE(model->launch());
    // A record whose folder is not there yet is no error.
    AssistantLaunchInfo info{project.id(), session.id(), UUID::random(), "claude", "", std::nullopt};
    // The path is filled in but the folder is not created; prepareDirectory below makes the parent
    // alone. The model must show the launch and treat the journal as empty.
    info.directory = (assistantRoot() / info.launchID.lowercaseString()).string();
    ASSERT_TRUE(files::prepareDirectory(assistantRoot()));
    ASSERT_TRUE(files::write(info, assistantRoot() / "current.json", true));
    reread();
    EXPECT_EQ(model->launch(), info);
    EXPECT_FALSE(model->live());
    EXPECT_TRUE(model->conversation().messages().empty());
}

TEST(AssistantLaunchFolders, OrderedByBirthOldestFirstWithoutBirthOldest) {
    const std::string u1 = UUID::random().lowercaseString(), u2 = UUID::random().lowercaseString(),
                      u3 = UUID::random().lowercaseString(), u4 = UUID::random().lowercaseString();
    using F = Velmarix::AssistantLaunchFolder;
    // Each case gives folder names with an optional birth time, the most folders to keep, and the
    // names expected back. Names that are not UUIDs, such as \"media\", are dropped. The limit
    // cuts from the oldest end: births 1, 2 and 3 with a limit of 2 leave 2 and 3, still oldest
    // first.
    struct Case {
        std::vector<F> listing;
        std::size_t limit;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, 30, {}},
        {{{u1, 30}, {u2, 10}, {u3, 20}}, 30, {u2, u3, u1}},
        {{{u1, 30}, {"media", 1}, {"current.json", 2}, {u2, std::nullopt}}, 30, {u2, u1}},
        {{{u1, 5}, {u2, 5}, {u3, std::nullopt}, {u4, std::nullopt}}, 30, {u3, u4, u1, u2}},  // ties keep order
        {{{u1, 1}, {u2, 2}, {u3, 3}}, 2, {u2, u3}},
        {{{UUID::random().uuidString(), 1}}, 30, {}},
    };
    // The name is random and made inside the table, so the expected value has to be copied from
    // the listing afterwards.
    cases[5].expected = {cases[5].listing[0].name};  // read in either case
    for (const auto& c : cases) EXPECT_EQ(Velmarix::orderedLaunchFolders(c.listing, c.limit), c.expected);
}

TEST_F(AssistantWorkspaceModelTest, OfThirtyOneLaunchesTheOldestIsNeverRead) {
    std::vector<AssistantLaunchInfo> launches;
    // Messages m0 to m30 in 31 folders. With 30 folders read, m0 falls away and the history starts
    // at m1.
    for (int i = 0; i < 31; ++i) {
        launches.push_back(writeLaunch("claude", i == 30, false));
        message(launches.back(), "m" + std::to_string(i), "launch " + std::to_string(i));
    }
    auto listed = Velmarix::listLaunchFolders(assistantRoot());
    // Without birth times the order of these folders is not defined by age, so the expected first
    // and last messages would not hold. The skip returns from the test.
    for (const auto& entry : listed)
        if (!entry.birthNanoseconds) GTEST_SKIP() << "this file system records no birth times (statx STATX_BTIME)";
    open();
    const auto& messages = model->conversation().messages();
    ASSERT_EQ(messages.size(), 30u);
    EXPECT_EQ(messages.front().id, "m1");
    EXPECT_EQ(messages.back().id, "m30");
}

TEST_F(AssistantWorkspaceModelTest, MicrophoneIsAskedOnlyForTurningVoiceOnInCodex) {
    // A bare \"/voice\" toggles, so it asks when voice is stopped and not when it is listening,
    // whereas an explicit \"start\" asks in either state. The word must match whole: \"starting\"
    // does not ask. Several spaces, a tab, a newline or a no-break space all separate words. The
    // claude harness does not ask at all.
    struct Case {
        std::string harness, text, state;
        bool asks;
    } cases[] = {
        {"codex", "/voice", "stopped", true},     {"codex", "/voice", "listening", false},
        {"codex", "/voice start", "listening", true}, {"codex", "/voice  start now", "stopped", true},
        {"codex", "/voice stop", "stopped", false}, {"codex", "/voice mute", "connected", false},
        {"claude", "/voice", "stopped", false},   {"codex", "hello", "stopped", false},
        {"codex", "/voice start\tnow", "listening", true}, {"codex", "/voice start\nnow", "listening", true},
        {"codex", "/voice\tstart\u00A0now", "listening", true}, {"codex", "/voice starting", "stopped", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.harness + " " + c.text + " " + c.state);
        // A fresh microphone for each case, so that its request count starts at zero.
        auto mic = std::make_shared<HeldMicrophone>();
        model->setMicrophoneAuthorization(mic);
        auto launch = writeLaunch(c.harness);
        phase(launch, AssistantPhase::ready);
        voiceState(launch, c.state);
        // Opening the session that is already open would keep the composer, error and other state
        // of the previous case, so it is closed first.
        model->close();
        open();
        model->sendText(c.text, {}, true);
        runTasks();
        EXPECT_EQ(mic->requests, c.asks ? 1 : 0);
        if (c.asks) {
            // Refused: the sentence, nothing written, nothing recorded.
            mic->reply();
            runTasks();
            EXPECT_EQ(model->error(), std::string(AssistantWorkspaceModel::microphoneRefusedMessage));
            // Compares the command files as well as the model's state, since a refused start must
            // not reach the bridge.
            EXPECT_THAT(texts(launch), ::testing::Not(::testing::Contains(c.text)));
            EXPECT_FALSE(model->voiceRequested());
        } else {
            EXPECT_THAT(texts(launch), ::testing::Contains(c.text));
        }
        EXPECT_FALSE(model->requestingMicrophone());
        EXPECT_FALSE(model->voiceRequested());
    }
}

TEST_F(AssistantWorkspaceModelTest, APermissionAnsweredAfterARestartSendsNothing) {
    auto mic = std::make_shared<HeldMicrophone>();
    mic->answer = true;
    model->setMicrophoneAuthorization(mic);
    auto a = writeLaunch("codex");
    phase(a, AssistantPhase::ready);
    open();
    model->voiceControl("start");
    // Runs up to the microphone request and no further; the send then rests until reply() is
    // called.
    runTasks();
    ASSERT_EQ(mic->requests, 1);
    // The open question alone blocks sending, as nothing has been written and no send is pending
    // yet.
    EXPECT_FALSE(model->canSend());
    auto b = writeLaunch("codex");
    reread();
    // Permission is granted, but for a start asked on the earlier launch. Neither launch gets a
    // command, and the flag still has to drop or the composer would stay blocked.
    mic->reply();
    runTasks();
    EXPECT_TRUE(commandFiles(a.directory).empty());
    EXPECT_TRUE(commandFiles(b.directory).empty());
    EXPECT_FALSE(model->requestingMicrophone());
    EXPECT_FALSE(model->error());

    // Granted on the current launch: sent, and voice is requested.
    model->voiceControl("");
    runTasks();
    // The second request replaced the used callback, so this reply belongs to the current launch.
    mic->reply();
    runTasks();
    auto names = commandFiles(b.directory);
    ASSERT_EQ(names.size(), 1u);
    // An empty control argument gives the bare command, with no trailing space.
    EXPECT_EQ(readCommand(b.directory, names[0]).text, "/voice");
    EXPECT_TRUE(model->voiceRequested());
    EXPECT_FALSE(model->submitted());  // a voice command keeps the composer
}

// The view hands over the model's own draft; a listener that edits the
// composer as the send begins does not change what is sent.
TEST_F(AssistantWorkspaceModelTest, TheDraftHandedToSendIsSentThoughTheComposerChangesMeanwhile) {
    auto a = writeLaunch();
    phase(a, AssistantPhase::ready);
    open();
    model->setDraft("as typed");
    model->setAttachments({"/tmp/a.txt"});
    auto c = model->changed.connect([&](std::string_view n) {
        // The flag notifies when it drops as well as when it rises, so its value is checked to
        // edit the composer just as the send begins.
        if (n != "requestingMicrophone" || !model->requestingMicrophone()) return;
        model->setDraft("typed meanwhile");
        model->setAttachments({});
    });
    model->sendText(model->draft(), model->attachments(), false);
    runTasks();
    auto names = commandFiles(a.directory);
    ASSERT_EQ(names.size(), 1u);
    const auto written = readCommand(a.directory, names[0]);
    // The arguments come from the model's own draft and attachments, which the listener has
    // replaced by now. The send needs its own copy, taken before the first notification; otherwise
    // the file would hold \"typed meanwhile\" and no attachment.
    EXPECT_EQ(written.text, "as typed");
    EXPECT_EQ(written.files, (std::vector<std::string>{"/tmp/a.txt"}));
}

TEST_F(AssistantWorkspaceModelTest, CommandsThatCannotBeWritten) {
    auto a = writeLaunch();
    phase(a, AssistantPhase::ready);
    open();
    model->setDraft("keep me");
    // There is no reread after this, so the model still believes the launch is live and the write
    // itself has to find the marker gone.
    setActive(a, false);  // gone between the refresh and the write
    model->sendText(model->draft(), {}, false);
    runTasks();
    EXPECT_EQ(model->error(), std::string(AssistantWorkspaceModel::unavailableMessage));
    EXPECT_FALSE(model->pendingSend());
    EXPECT_EQ(model->draft(), "keep me");
    setActive(a, true);
    model->sendText(model->draft(), {}, false);  // retry at once
    runTasks();
    // The failed attempt left no pending identifier or flag behind, so the retry goes through
    // without a reread or reopening.
    EXPECT_TRUE(model->pendingSend());

    // An answer without allow value fails the command check.
    model->command(AssistantCommand::Action::answer, std::string("ap"), std::nullopt, std::nullopt);
    // No runTasks is needed: command() checks and reports at once, unlike sendText. Nothing is
    // recorded as waiting, since no receipt would ever clear it.
    EXPECT_EQ(model->error(), std::string(AssistantWorkspaceModel::commandRefusedMessage));
    EXPECT_TRUE(model->answerCommands().empty());

    // An interrupt while not live does nothing at all.
    setActive(a, false);
    // Unlike the earlier case, the model learns here that the launch is not live, so interrupt()
    // returns without an error instead of trying to write.
    reread();
    model->setError(std::nullopt);
    // Counted against this number because the successful retry above has already left a command
    // file.
    const auto before = commandFiles(a.directory).size();
    model->interrupt();
    EXPECT_FALSE(model->error());
    EXPECT_EQ(commandFiles(a.directory).size(), before);
    setActive(a, true);
    reread();
    model->interrupt();
    EXPECT_EQ(commandFiles(a.directory).size(), before + 1);
}

TEST_F(AssistantWorkspaceModelTest, AttachingMergesSortsAndKeepsSixteen) {
    auto chooser = std::make_shared<ListedChooser>();
    model->setFileChooser(chooser);
    model->attachFiles();
    // The dialog was opened even without a project. Its unset result counts as cancelled, so
    // nothing is attached.
    ASSERT_TRUE(chooser->startedIn);
    EXPECT_FALSE(*chooser->startedIn);  // no project: the system's choice
    open();
    model->setAttachments({"/z/late", "/a/one"});
    chooser->result = std::vector<std::string>{"/a/one", "/b/two"};
    model->attachFiles();
    EXPECT_EQ(*chooser->startedIn, std::optional<std::string>(project.rootPath()));
    // Two attached and two chosen files give three: \"/a/one\" is in both lists and is kept once,
    // and the whole list is sorted, not just the new part.
    EXPECT_THAT(model->attachments(), ElementsAre("/a/one", "/b/two", "/z/late"));
    std::vector<std::string> twenty;
    // Merged, this makes 23 paths. Sorting comes before the cut to 16: \"/a/one\", \"/b/two\" and
    // fourteen from \"/c/10\" to \"/c/23\" stay. A file attached earlier can therefore drop out in
    // favour of a new one.
    for (int i = 10; i < 30; ++i) twenty.push_back("/c/" + std::to_string(i));
    chooser->result = twenty;
    model->attachFiles();
    ASSERT_EQ(model->attachments().size(), 16u);
    EXPECT_EQ(model->attachments().back(), "/c/23");  // "/z/late" sorted out
    chooser->result.reset();
    model->attachFiles();  // cancelled
    // Cancelling leaves the list as it was and does not clear it.
    EXPECT_EQ(model->attachments().size(), 16u);
}

TEST_F(AssistantWorkspaceModelTest, StoppingVoiceWritesAStopOnlyWhileItRuns) {
    auto a = writeLaunch("codex");
    phase(a, AssistantPhase::ready);
    open();
    auto other = makeSession(persona.id(), true, 2);
    project.sessions.push_back(other);
    // Leaving a session stops its voice, so without the check of the voice state this switch would
    // write a needless command.
    model->open(project, persona, other);  // stops voice: state "stopped", no command
    EXPECT_TRUE(commandFiles(a.directory).empty());
    model->open(project, persona, session);
    voiceState(a, "starting");
    // The model knows the voice state from the journal, so the event has to be read before close()
    // can see that voice is running.
    reread();
    model->close();
    // The stop is written within close() itself, with no executor turn run in between.
    // \"starting\" already counts as running, so voice that is still connecting is stopped too.
    auto names = commandFiles(a.directory);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(readCommand(a.directory, names[0]).text, "/voice stop");
}

}  // namespace
