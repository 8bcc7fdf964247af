// The model against the real bridge, started by its real launch script with
// the stand-in for Claude Code's stream mode.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../../../VelmarQuestionBridge/tests/AssistantLaunchFixture.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Assistant/AssistantWorkspaceModel.h"

namespace {

using namespace AssistantBridgeTesting;
using Velmarix::AssistantWorkspaceModel;

struct ModelOnBridge {
    explicit ModelOnBridge(const std::string& harness = "claude") : launch(false, harness) {}
    AssistantLaunch launch;
    VelmarPlatform::ManualExecutor main;
    VelmarCore::Persona persona{"Ada", VelmarCore::PersonaTheme::coder, "claude", std::nullopt};
    std::shared_ptr<AssistantWorkspaceModel> model = AssistantWorkspaceModel::make(main);

    // Re-reads the journal as the view's loop does until `done` holds (at
    // most 1000 turns of 20 ms).
    bool until(const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            model->open(launch.project, persona, launch.session);
            main.runPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool ready() {
        return until([&] { return model->live() && model->phase() == AssistantPhase::ready && !model->pendingSend(); });
    }
};

TEST(AssistantModelBridge, SendsAnswersAndStopsWithTheRealBridge) {
    ModelOnBridge t;
    t.launch.start();
    ASSERT_TRUE(t.ready());

    // Accepted and unchanged: the composer empties.
    t.model->setDraft("hello there");
    t.model->sendText(t.model->draft(), {}, false);
    t.main.runPending();
    ASSERT_TRUE(t.model->pendingSend());
    ASSERT_TRUE(t.until([&] { return !t.model->pendingSend(); }));
    EXPECT_EQ(t.model->draft(), "");
    EXPECT_FALSE(t.model->error());
    ASSERT_TRUE(t.ready());

    // Typed during the wait: it stays.
    t.model->setDraft("second");
    t.model->sendText(t.model->draft(), {}, false);
    t.main.runPending();
    t.model->setDraft("second and more");
    ASSERT_TRUE(t.until([&] { return !t.model->pendingSend(); }));
    EXPECT_EQ(t.model->draft(), "second and more");
    ASSERT_TRUE(t.ready());

    // A permission request arrives as an approval; a message meanwhile is
    // refused with the bridge's text.
    t.model->sendText("tool", {}, true);
    t.main.runPending();
    ASSERT_TRUE(t.until([&] { return !t.model->conversation().approvals().empty() && !t.model->pendingSend(); }));
    const auto approval = t.model->conversation().approvals().front();
    EXPECT_EQ(approval.title, "Bash");
    EXPECT_FALSE(t.model->canSend());
    t.model->sendText("not now", {}, true);  // the model leaves the refusal to the bridge
    t.main.runPending();
    ASSERT_TRUE(t.until([&] { return !t.model->pendingSend(); }));
    EXPECT_EQ(t.model->error(), "The command was not accepted. Your draft has been retained.");

    t.model->command(VelmarCore::AssistantCommand::Action::answer, approval.id, true, std::nullopt);
    EXPECT_EQ(t.model->answeringApproval(), approval.id);
    ASSERT_TRUE(t.until([&] { return !t.model->answeringApproval() && t.model->conversation().approvals().empty(); }));
    EXPECT_TRUE(t.model->answerCommands().empty());
    ASSERT_TRUE(t.ready());

    // A question with options, answered by question identifier.
    t.model->sendText("ask", {}, true);
    t.main.runPending();
    ASSERT_TRUE(t.until([&] { return !t.model->conversation().approvals().empty(); }));
    const auto question = t.model->conversation().approvals().front();
    ASSERT_EQ(question.questions.size(), 1u);
    std::map<std::string, std::vector<std::string>> answers{{question.questions[0].id, {question.questions[0].options.at(0)}}};
    t.model->command(VelmarCore::AssistantCommand::Action::answer, question.id, true, answers);
    ASSERT_TRUE(t.until([&] { return t.model->conversation().approvals().empty() && !t.model->answeringApproval(); }));

    // SIGTERM ends the bridge: not live, shown as stopped.
    ASSERT_EQ(::kill(t.launch.process->pid(), SIGTERM), 0);
    ASSERT_TRUE(t.until([&] { return !t.model->live(); }));
    EXPECT_EQ(t.model->phase(), AssistantPhase::stopped);
    EXPECT_FALSE(t.model->canSend());
}

// A second launch of the same session while a send waits for its receipt:
// the restart sentence, the draft kept, the history of both launches.
TEST(AssistantModelBridge, ASecondLaunchWhileASendWaitsKeepsTheDraftAndBothHistories) {
    ModelOnBridge t;
    t.launch.start();
    ASSERT_TRUE(t.ready());
    t.model->sendText("first launch", {}, true);
    t.main.runPending();
    ASSERT_TRUE(t.until([&] { return !t.model->pendingSend() && t.model->conversation().messages().size() >= 2; }));
    ASSERT_TRUE(t.ready());
    const auto firstLaunch = t.launch.info;

    // The bridge holds still, so the next send stays unacknowledged.
    ASSERT_EQ(::kill(t.launch.process->pid(), SIGSTOP), 0);
    t.model->setDraft("typed before the restart");
    t.model->sendText(t.model->draft(), {}, false);
    t.main.runPending();
    ASSERT_TRUE(t.model->pendingSend());

    // The bridge is killed and the same session launched again: a new launch
    // folder becomes current.
    ::kill(t.launch.process->pid(), SIGKILL);
    ::kill(t.launch.process->pid(), SIGCONT);
    t.launch.process.reset();
    HarnessStatusContext context(t.launch.session, t.launch.socket.string(), t.launch.adapter, {});
    auto prepared = VelmarRuntime::AssistantLaunchPreparation::prepare(
        context, t.launch.project, t.launch.session, t.launch.adapter, VelmarQuestionBridgeTesting::program.string(),
        streamArguments);
    ASSERT_TRUE(prepared) << VelmarRuntime::describe(prepared.error());
    const auto second = files::launch(t.launch.session.id(), t.launch.project.id(), t.launch.adapter / "assistant").value();
    ASSERT_NE(second.launchID, firstLaunch.launchID);
    t.launch.script = prepared->command[1];
    t.launch.start();

    ASSERT_TRUE(t.until([&] { return t.model->launch() && t.model->launch()->launchID == second.launchID && t.model->live(); }));
    EXPECT_FALSE(t.model->pendingSend());
    EXPECT_EQ(t.model->error(), std::string(AssistantWorkspaceModel::restartedMessage));
    EXPECT_EQ(t.model->draft(), "typed before the restart");
    ASSERT_TRUE(t.ready());
    // The first launch's exchange is still in the conversation, and the second one adds to it.
    const auto has = [&](const std::string& text) {
        for (const auto& m : t.model->conversation().messages())
            if (m.text == text) return true;
        return false;
    };
    EXPECT_TRUE(has("first launch"));
    t.model->sendText("second launch", {}, true);
    t.main.runPending();
    ASSERT_TRUE(t.until([&] { return !t.model->pendingSend() && has("second launch"); }));
    EXPECT_TRUE(has("first launch"));
}

// ---- voice with the real bridge, the fake Codex app-server and the fake voice host ----

// A voice package in the Codex program's own folder, as the bridge tests install it.
void installVoice(const fs::path& root) {
    const fs::path voice = root / "codex-resources/voice";
    fs::create_directories(voice / "bin");
    for (const auto& folder : {root / "codex-resources", voice, voice / "bin"})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
    std::ofstream(voice / "manifest.json") << R"({"buildCommit":"abc123","other":1})";
    fs::copy_file(fs::path(VELMAR_SOURCE_ROOT) / "src/VelmarRuntime/tests/fixtures/fake-voice-host.cjs",
                  voice / "bin/codex-voice-host", fs::copy_options::overwrite_existing);
    fs::permissions(voice / "bin/codex-voice-host", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    std::ofstream(root / "fake-voice.json") << "{}";
}

struct OneProject final : Velmarix::AssistantWorkspaceSource {
    std::vector<VelmarProject> list;
    std::map<UUID, Statuses> none;
    std::map<UUID, std::set<std::string>> idle;
    const std::vector<VelmarProject>& projects() const override { return list; }
    const std::map<UUID, Statuses>& statuses() const override { return none; }
    const std::map<UUID, std::set<std::string>>& active() const override { return idle; }
    std::optional<fs::path> controlRoot() const override { return std::nullopt; }
    Velmarix::BackgroundRunner background() const override {
        return [](std::function<void()> work) { work(); };
    }
};

struct Refusing final : Velmarix::MicrophoneAuthorization {
    bool authorized() override { return false; }
    void request(std::function<void(bool)> done) override { done(false); }
};

TEST(AssistantModelBridge, VoiceAsksTheMicrophoneThenFollowsTheBridgesVoiceStates) {
    ModelOnBridge t("codex");
    installVoice(t.launch.root);
    // The session's own persona, in its project, as a refresh looks them up.
    t.persona = VelmarCore::Persona::fromJSON({{"id", t.launch.session.personaID()->uuidString()},
                                               {"name", "Ada"},
                                               {"theme", "coder"},
                                               {"harnessID", "codex"}})
                    .value();
    auto projectJSON = t.launch.project.toJSON();
    projectJSON["personas"] = VelmarCore::JSON::array({t.persona.toJSON()});
    t.launch.project = VelmarProject::fromJSON(projectJSON).value();
    t.launch.start();
    auto source = std::make_shared<OneProject>();
    source->list = {t.launch.project};
    // Refresh passes as the view's loop makes them, the voice pump's virtual
    // time advancing with them. While voice runs, each 0.1 s of that time
    // waits for 0.1 s of real time, so the pump sends no more heartbeats than
    // the program would, and a bridge held up for a moment still has room
    // for them.
    auto until = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            t.model->refresh(source);
            t.main.runPending();  // a pump just started sends its first heartbeat now
            if (t.model->voice().connected()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            t.main.advance(0.1);
            if (done()) return true;
            if (!t.model->voice().connected()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    t.model->open(t.launch.project, t.persona, t.launch.session);
    ASSERT_TRUE(until([&] { return t.model->live() && t.model->phase() == AssistantPhase::ready; }));

    // Refused: the model's sentence, and nothing for the bridge.
    t.model->setMicrophoneAuthorization(std::make_shared<Refusing>());
    t.model->voiceControl("start");
    for (int i = 0; i < 3; ++i) t.main.runPending();  // the request, then its answer
    EXPECT_EQ(t.model->error(), std::string(AssistantWorkspaceModel::microphoneRefusedMessage));
    EXPECT_FALSE(t.model->pendingSend());
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(fs::path(t.launch.info.directory) / "commands", ec) || ec);

    // Granted (Linux's default): the bridge connects, the link activates and the levels show.
    t.model->setMicrophoneAuthorization(nullptr);
    t.model->voiceControl("start");
    t.main.runPending();
    ASSERT_TRUE(until([&] { return t.model->voice().connected(); }));
    ASSERT_TRUE(until([&] { return t.model->conversation().voiceState() == "listening"; }));
    ASSERT_TRUE(until([&] { return t.model->voice().inputLevel() > 0; }));
    ASSERT_TRUE(until([&] { return !t.model->pendingSend(); }));
    t.model->voiceControl("mute");
    t.main.runPending();
    ASSERT_TRUE(until([&] { return t.model->voice().muted(); }));
    ASSERT_TRUE(until([&] { return !t.model->pendingSend(); }));
    t.model->voiceControl("stop");
    t.main.runPending();
    ASSERT_TRUE(until([&] { return t.model->conversation().voiceState() == "stopped" && !t.model->voice().connected(); }));
}

}  // namespace
