// The conversation screen over the real bridge, started by its real launch
// script with the stand-in for Claude Code's stream mode: typing and Return,
// the reply, the question card answered round-trip, a refused message.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <thread>

#include "../../../../VelmarQuestionBridge/tests/AssistantLaunchFixture.h"
#include "AssistantViewsSupport.h"
#include "Velmarix/Assistant/views/AssistantApprovalView.h"
#include "Velmarix/Assistant/views/AssistantTranscript.h"
#include "Velmarix/Assistant/views/AssistantWorkspaceView.h"
#include "WorkspaceFixture.h"

namespace {

using namespace AssistantBridgeTesting;

// Members are destroyed in reverse order: the view goes first, then the models it was built on,
// then the projects, and the launch last. Reordering them changes what is still alive during
// teardown.
struct ViewOnBridge {
    AssistantLaunch launch;
    // The workspace's own home comes second, so the bridge's stays as it was started.
    std::unique_ptr<VelmarixTesting::RealProjects> r;
    std::unique_ptr<VelmarixTesting::Models> m;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup;
    VelmarCore::Persona persona{"Ada", VelmarCore::PersonaTheme::coder, "claude", std::nullopt};
    std::shared_ptr<Velmarix::AssistantWorkspaceModel> model;
    std::unique_ptr<Velmarix::AssistantWorkspaceView> view;

    ViewOnBridge() {
        VelmarixAssistantTesting::app();
        launch.start();
        r = std::make_unique<VelmarixTesting::RealProjects>();
        m = std::make_unique<VelmarixTesting::Models>(r->f, r->main);
        setup = VelmarixTesting::makeSetup(r->f.home);
        // The root handed over is the folder above launch.adapter. ViewFixture passes its
        // adapterRoot in the same place, below which a session has a folder named by its id.
        model = Velmarix::AssistantWorkspaceModel::make(r->main, launch.adapter.parent_path());
        Velmarix::AssistantViewServices services;
        services.defaults = VelmarPlatform::UserDefaults(r->f.home.configHome() / "Velmarix/defaults.json");
        services.openURL = [](const std::string&) {};
        services.motion = std::make_shared<Velmarix::FixedMotionSetting>(true);
        view = std::make_unique<Velmarix::AssistantWorkspaceView>(*m->workspace, *setup, *model, std::move(services));
        view->resize(1200, 900);
    }
    // Re-reads the journal as the refresh loop does until `done` holds (at
    // most 1000 turns of 20 ms).
    bool until(const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            // One turn opens the session again, runs what is queued on the main executor and then
            // tests the condition, so a condition that already holds costs one pass and no sleep.
            // The sleeps add up to 20 seconds at most (1000 times 20 ms) before the caller gets
            // false.
            model->open(launch.project, persona, launch.session);
            r->main.runPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool ready() {
        // The phase alone is not enough: the message before may still wait for its receipt, and
        // the next one could not be sent. Tests wait for this before they type again.
        return until([&] { return model->live() && model->phase() == AssistantPhase::ready && !model->pendingSend(); });
    }
    // The pointer leads into the transcript's own rows, so look the row up again after each
    // re-read instead of keeping it. Null means that no row has this id.
    const Velmarix::AssistantTranscript::Row* row(const std::string& id) const {
        for (const auto& row : view->transcript()->rows())
            if (row.id == id) return &row;
        return nullptr;
    }
    QString sender(const std::string& id) const {
        // A missing row gives an empty string, so the comparison in the test fails instead of the
        // test crashing. A row that is found must contain a label named "sender".
        auto* found = row(id);
        return found ? found->widget->findChild<QLabel*>("sender")->text() : QString();
    }
    void type(const QString& text) {
        // The text goes in as key events on the field, not through the model, so the field's own
        // key handling is part of what is tested.
        view->composerField()->setFocus();
        QTest::keyClicks(view->composerField(), text);
        QTest::keyClick(view->composerField(), Qt::Key_Return);
    }
};

TEST(AssistantWorkspaceViewBridge, MessagesAndQuestionsRoundTripThroughTheRealBridge) {
    ViewOnBridge t;
    t.view->show();
    ASSERT_TRUE(t.ready());
    EXPECT_EQ(t.view->phaseLabel()->text(), "Ready");

    // Typed and sent with Return: a user card signed "You", then the fake's reply.
    t.type("hello there");
    // The send started by Return is carried out by the manual executor, so pendingSend() is looked
    // at after this run.
    t.r->main.runPending();
    ASSERT_TRUE(t.model->pendingSend());
    // Returns a copy of the message, which stays valid when a later pass reads the conversation
    // anew.
    auto reply = [&]() -> std::optional<VelmarCore::AssistantMessage> {
        for (const auto& message : t.model->conversation().messages())
            if (message.role == AssistantRole::assistant && message.text.find("Hello from the fake harness") != std::string::npos)
                return message;
        return std::nullopt;
    };
    ASSERT_TRUE(t.until([&] { return !t.model->pendingSend() && reply(); }));
    const auto& messages = t.model->conversation().messages();
    ASSERT_EQ(messages.front().role, AssistantRole::user);
    EXPECT_EQ(messages.front().text, "hello there");
    // A message's row id is "message-" followed by the message's id.
    EXPECT_EQ(t.sender("message-" + messages.front().id), "You");
    EXPECT_EQ(t.sender("message-" + reply()->id), "Ada");
    EXPECT_EQ(t.view->composerField()->toPlainText(), "");
    ASSERT_TRUE(t.ready());

    // The question of AskUserQuestion: options chosen in order, confirmed, resolved.
    t.type("ask");
    ASSERT_TRUE(t.until([&] { return t.view->approvalCard() != nullptr; }));
    // Good until the answer is taken. After the wait for approvalCard() to become null, this
    // pointer must not be used.
    auto* card = t.view->approvalCard();
    const auto question = card->approval().questions.at(0);
    EXPECT_EQ(question.text, "Which colour?");
    EXPECT_FALSE(t.view->sendButton()->isEnabled());
    // Blue is chosen before Red on purpose: the check further down wants the answer to name them
    // in the order of choosing.
    card->toggle(question, "Blue");
    card->toggle(question, "Red");
    QTest::mouseClick(card->confirmButton(), Qt::LeftButton);
    EXPECT_FALSE(card->isEnabled());
    // The card's going and the end of answeringApproval() are both awaited, since either may come
    // first.
    ASSERT_TRUE(t.until([&] { return t.view->approvalCard() == nullptr && !t.model->answeringApproval(); }));
    // The fake harness replies with the permission result it received, and the list or object
    // after "allow" shows that the answers came with it.
    ASSERT_TRUE(t.until([&] {
        for (const auto& message : t.model->conversation().messages())
            if (message.text.find("allow [") != std::string::npos || message.text.find("allow {") != std::string::npos)
                return true;
        return false;
    }));
    // The loop does not stop at the first match, so the latest message with "allow" is the one
    // compared.
    std::string answered;
    for (const auto& message : t.model->conversation().messages())
        if (message.text.find("allow") != std::string::npos) answered = message.text;
    EXPECT_LT(answered.find("Blue"), answered.find("Red")) << answered;
    ASSERT_TRUE(t.ready());

    // A message sent while a permission request waits is refused: the card
    // stays enabled with its choices and the error row shows the receipt's text.
    t.type("tool");
    // Also waits until "tool" itself is no longer pending. Otherwise the next send would meet the
    // earlier one and not the open permission request.
    ASSERT_TRUE(t.until([&] { return t.view->approvalCard() != nullptr && !t.model->pendingSend(); }));
    // Goes straight to the model, because the view turns its send button off while a card is up,
    // as checked for the question above.
    t.model->sendText("not now", {}, true);
    t.r->main.runPending();
    ASSERT_TRUE(t.until([&] { return !t.model->pendingSend() && t.model->error(); }));
    ASSERT_TRUE(t.view->approvalCard());
    EXPECT_TRUE(t.view->approvalCard()->isEnabled());
    EXPECT_TRUE(t.view->errorRow()->isVisibleTo(t.view.get()));
    EXPECT_EQ(t.view->errorText()->text().toStdString(), *t.model->error());
    // Declining settles the request that is still open, and the card leaves with it.
    QTest::mouseClick(t.view->approvalCard()->declineButton(), Qt::LeftButton);
    ASSERT_TRUE(t.until([&] { return t.view->approvalCard() == nullptr; }));
}

}  // namespace
