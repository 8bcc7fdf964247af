// The conversation screen: header, controls, transcript, approval card,
// error row, composer and the refresh loop, over the real workspace and an
// assistant model that reads a launch folder written as the bridge does.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <cmath>

#include "AssistantWorkspaceViewSupport.h"
#include "OutsideTextChecks.h"
#include "Velmarix/Assistant/views/AssistantApprovalView.h"
#include "Velmarix/Assistant/views/AssistantTeamPanel.h"
#include "Velmarix/Assistant/views/AssistantTranscript.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace {

using namespace AssistantViewTesting;
using Velmarix::AssistantTranscript;
using VelmarOnboarding::AppLanguage;

TEST(AssistantWorkspaceView, HeaderFollowsLivenessAndPhase) {
    ViewFixture t;
    auto& view = t.makeView();
    // No persona: no avatar or titles, "Disconnected", no button.
    EXPECT_EQ(view.phaseLabel()->text(), "Disconnected");
    EXPECT_FALSE(view.headerAvatar());
    // isVisibleTo asks whether the widget would show if the view did, so it gives an answer though
    // the view is never shown in this test.
    EXPECT_FALSE(view.interruptButton()->isVisibleTo(&view));
    EXPECT_FALSE(view.resumeButton()->isVisibleTo(&view));
    // The open view changes its labels by itself; no re-read is needed for a new language.
    t.setup->setLanguage(AppLanguage::german);
    EXPECT_EQ(view.phaseLabel()->text(), "Nicht verbunden");
    t.setup->setLanguage(AppLanguage::english);

    t.start();
    struct Case {
        AssistantPhase phase;
        const char* english;
        const char* german;
        bool interruptEnabled;
    };
    // Interrupt can be pressed while the assistant works or waits for an answer. In the other
    // phases the button is shown but disabled.
    const Case cases[] = {
        {AssistantPhase::starting, "Connecting \u2026", "Wird verbunden \u2026", false},
        {AssistantPhase::ready, "Ready", "Bereit", false},
        {AssistantPhase::working, "Working \u2026", "Arbeitet \u2026", true},
        {AssistantPhase::question, "Waiting for your answer", "Wartet auf deine Antwort", true},
        {AssistantPhase::stopped, "Stopped", "Beendet", false},
        {AssistantPhase::failed, "Connection failed", "Verbindung fehlgeschlagen", false},
    };
    for (const auto& c : cases) {
        // Phases are appended to one journal, and the latest one counts, so each case overrides
        // the case before it.
        t.phase(c.phase);
        t.reread();
        ASSERT_TRUE(t.model->live());
        EXPECT_EQ(view.phaseLabel()->text(), c.english);
        EXPECT_TRUE(view.interruptButton()->isVisibleTo(&view));
        EXPECT_EQ(view.interruptButton()->isEnabled(), c.interruptEnabled) << c.english;
        // Liveness chooses between the two buttons, not the phase: even "stopped" and "failed"
        // keep Interrupt and the accent dot while the active marker exists.
        EXPECT_FALSE(view.resumeButton()->isVisibleTo(&view));
        EXPECT_EQ(view.statusDot()->property("color").value<QColor>(), Velmarix::Palette::accent());
        t.setup->setLanguage(AppLanguage::german);
        EXPECT_EQ(view.phaseLabel()->text(), c.german);
        EXPECT_EQ(view.interruptButton()->text(), "Anhalten");
        // Back to English for the next case and for the checks after the loop.
        t.setup->setLanguage(AppLanguage::english);
    }
    EXPECT_EQ(view.personaName()->text(), "Ada");
    EXPECT_EQ(view.harnessChip()->text(), "Claude");
    EXPECT_EQ(view.projectLine()->text(), "Project assistant \u00B7 Web");
    ASSERT_TRUE(view.headerAvatar());
    EXPECT_FALSE(static_cast<Velmarix::ProjectPersonaAvatar*>(view.headerAvatar())->dormant());

    // Not live: grey dot, "Resume", a dormant avatar.
    t.setActive(false);
    // The last phase in the journal is still "failed", yet the label turns to "Disconnected":
    // without the marker the phase is not shown.
    t.reread();
    EXPECT_EQ(view.phaseLabel()->text(), "Disconnected");
    EXPECT_FALSE(view.interruptButton()->isVisibleTo(&view));
    EXPECT_TRUE(view.resumeButton()->isVisibleTo(&view));
    EXPECT_EQ(view.resumeButton()->text(), "Resume");
    EXPECT_EQ(view.statusDot()->property("color").value<QColor>(), Velmarix::Palette::systemGrey());
    EXPECT_TRUE(static_cast<Velmarix::ProjectPersonaAvatar*>(view.headerAvatar())->dormant());
}

TEST(AssistantWorkspaceView, FontButtonsStepTheStoredSize) {
    struct Case {
        nlohmann::json stored;
        const char* label;
        bool smaller, larger;
        double afterSmaller, afterLarger;
    };
    // Sizes are held between 11 and 26, and a step is one point from the held size: a stored 30
    // shows as 26, so a smaller step gives 25. 14.5 is labelled 14 but steps from its full value,
    // to 13.5 and 15.5. Text or a missing entry gives 14. Where a button is disabled, its expected
    // size is not compared.
    const Case cases[] = {
        {9, "11 pt", false, true, 11, 12},       {30, "26 pt", true, false, 25, 26},
        {14.5, "14 pt", true, true, 13.5, 15.5}, {"big", "14 pt", true, true, 13, 15},
        {40, "26 pt", true, false, 25, 26},      {nullptr, "14 pt", true, true, 13, 15},
    };
    for (const auto& c : cases) {
        // A fixture per case brings its own temporary home, so no stored size carries over to the
        // next case.
        ViewFixture t;
        // Null stands for a setting that was never stored, so nothing is written.
        if (!c.stored.is_null()) {
            ASSERT_TRUE(t.defaults().set("assistant.conversationFontSize", c.stored));
        }
        auto& view = t.makeView();
        EXPECT_EQ(view.resetButton()->text(), c.label) << c.stored;
        EXPECT_EQ(view.smallerButton()->isEnabled(), c.smaller) << c.stored;
        EXPECT_EQ(view.largerButton()->isEnabled(), c.larger) << c.stored;
        if (c.smaller) {
            view.smallerButton()->click();
            EXPECT_EQ(t.defaults().doubleValue("assistant.conversationFontSize"), c.afterSmaller) << c.stored;
        }
        view.resetButton()->click();
        EXPECT_EQ(t.defaults().doubleValue("assistant.conversationFontSize"), 14);
        // The clicks above have left 14 in the file. The stored value is put back so that the
        // larger button is tried from the same start; in the null case the 14 stays, and the step
        // gives 15.
        if (!c.stored.is_null()) {
            ASSERT_TRUE(t.defaults().set("assistant.conversationFontSize", c.stored));
        }
        // The view reads its size when it is built, so a new one is needed. From here on `view`
        // refers to a destroyed object.
        auto& again = t.makeView();
        if (c.larger) {
            again.largerButton()->click();
            EXPECT_EQ(t.defaults().doubleValue("assistant.conversationFontSize"), c.afterLarger) << c.stored;
        }
    }
    // A first launch shows tool calls at 14.
    ViewFixture t;
    auto& view = t.makeView();
    EXPECT_TRUE(view.showToolCalls());
    EXPECT_EQ(view.fontSize(), 14);
    EXPECT_EQ(view.toolCallsButton()->text(), "Tool calls");
    EXPECT_EQ(view.resetButton()->accessibleName(), "Reset font size");
}

TEST(AssistantWorkspaceView, VoiceGroupOnlyForCodexFollowsTheVoiceState) {
    {
        ViewFixture claude;
        auto& view = claude.makeView();
        claude.start();
        // Checked with a live launch, so the group is hidden because of the harness and not for
        // want of a connection.
        EXPECT_FALSE(view.voiceGroup()->isVisibleTo(&view));
    }
    ViewFixture t("codex");
    auto& view = t.makeView();
    t.start();
    t.phase(AssistantPhase::ready);
    t.reread();
    ASSERT_TRUE(view.voiceGroup()->isVisibleTo(&view));
    struct Case {
        const char* state;
        bool active;
    };
    // Four states count as active. The empty state, "stopped" and a word the view does not know
    // all count as inactive, and even then the button stays usable.
    for (const auto& c : {Case{"", false}, Case{"stopped", false}, Case{"starting", true}, Case{"connected", true},
                          Case{"listening", true}, Case{"muted", true}, Case{"weird", false}}) {
        t.voice(c.state);
        t.reread();
        EXPECT_EQ(view.voiceButton()->text(), c.active ? "Stop voice" : "Voice") << c.state;
        EXPECT_EQ(view.micButton()->isVisibleTo(&view), c.active) << c.state;
        EXPECT_EQ(view.levelMeter()->isVisibleTo(&view), c.active) << c.state;
        EXPECT_TRUE(view.voiceButton()->isEnabled()) << c.state;
    }
    // The voice button sends "/voice start" and is disabled while that is on its way.
    t.voice("stopped");
    t.reread();
    // With the state at "stopped" the button reads "Voice", so the click asks for a start.
    view.voiceButton()->click();
    t.r.main.runPending();
    ASSERT_TRUE(t.model->pendingSend());
    EXPECT_FALSE(view.voiceButton()->isEnabled());
    // A pending send blocks the voice button but not the controls that merely change the display.
    EXPECT_TRUE(view.largerButton()->isEnabled());
    EXPECT_TRUE(view.toolCallsButton()->isEnabled());
    // (The model itself asks to stop the voice the states above left running.)
    std::vector<std::string> texts;
    // Reads every command file, up to 1 MiB each. A command without text counts as an empty
    // string, and an unreadable file ends the test through value().
    for (const auto& name : t.commands())
        texts.push_back(files::read<VelmarCore::AssistantCommand>(fs::path(t.launch.directory) / "commands" / name, 1 << 20)
                            .value()
                            .text.value_or(""));
    // Counts this one text instead of all files, because the folder also holds the model's own
    // stop request.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "/voice start"), 1);
}

std::vector<const AssistantTranscript::Row*> rows(AssistantWorkspaceView& view) {
    // The pointers lead into the transcript's rows and are never null, but they do not survive a
    // change of the rows. Call this again after each re-read.
    std::vector<const AssistantTranscript::Row*> out;
    for (const auto& row : view.transcript()->rows()) out.push_back(&row);
    return out;
}

TEST(AssistantWorkspaceView, TranscriptShowsCardsGroupsAndTheWorkingRow) {
    ViewFixture t;
    auto& view = t.makeView();
    view.show();
    t.start();
    t.phase(AssistantPhase::ready);
    t.reread();
    // Ready with no messages: the empty state stands in for rows, and without the working phase
    // there is no working row.
    ASSERT_TRUE(view.transcript()->emptyState());
    EXPECT_FALSE(view.transcript()->workingRow());

    t.message("u1", "Fix the build", AssistantRole::user);
    t.message("a1", "Looking.");
    // Three activities in a row become a single row, named after the first of them.
    for (int i = 0; i < 3; ++i) t.message("t" + std::to_string(i), "Bash ls\nout", AssistantRole::activity);
    t.message("a2", "Done.");
    t.message("n1", "Restarted.", AssistantRole::notice);
    t.message("e1", "It broke.", AssistantRole::error);
    t.reread();
    EXPECT_FALSE(view.transcript()->emptyState());
    auto list = rows(view);
    // Eight messages make six rows: u1, a1, the group of t0 to t2, a2, n1 and e1.
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[2]->id, "tools-t0");
    // Takes the list by reference, so it reads whatever the list holds at the time of the call.
    auto senders = [&](std::size_t i) { return named<QLabel>(list[i]->widget, "sender")->text(); };
    EXPECT_EQ(senders(0), "You");
    EXPECT_EQ(senders(1), "Ada");
    // A notice is signed by the program, while an error is signed by the persona like a reply.
    EXPECT_EQ(senders(4), "Velmarix");
    EXPECT_EQ(senders(5), "Ada");
    auto* group = static_cast<Velmarix::AssistantDisclosure*>(list[2]->widget);
    EXPECT_EQ(named<QLabel>(group, "disclosure-title")->text(), "3 tool calls");
    // A group starts folded, and its content is shown by the toggle.
    EXPECT_FALSE(group->content()->isVisibleTo(group));
    group->toggle()->click();
    EXPECT_TRUE(group->content()->isVisibleTo(group));
    // Each of the three calls has a disclosure of its own inside the group.
    EXPECT_EQ(Velmarix::descendants<Velmarix::AssistantDisclosure>(group->content()).size(), 3u);

    // A delta of the last message remakes only its row; the group keeps its widget and expansion.
    QWidget* firstCard = list[0]->widget;
    QWidget* lastCard = list[5]->widget;
    // A delta names the message it continues: " More." is added to e1, the last row, so that is
    // the row to be made again.
    t.append(AssistantEvent::make(t.launch.launchID, "delta", "e1", AssistantRole::error, " More."));
    t.reread();
    list = rows(view);
    EXPECT_EQ(list[0]->widget, firstCard);
    EXPECT_EQ(list[2]->widget, group);
    // The old pointer is merely compared. Its widget has been replaced and must not be touched.
    EXPECT_NE(list[5]->widget, lastCard);
    EXPECT_TRUE(group->expanded());

    // Working: the row shows and the end is in view.
    t.phase(AssistantPhase::working);
    t.reread();
    ASSERT_TRUE(view.transcript()->workingRow());
    EXPECT_EQ(view.transcript()->workingRow()->label()->text(), "Still working");
    // Layout and scrolling are finished by the event loop, so the bar is read after the events
    // have run.
    QApplication::processEvents();
    auto* bar = view.transcript()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());

    // Tool calls off: the group goes and the transcript is at its end.
    bar->setValue(0);
    // The bar was moved to the top just before, so finding it at the end below shows that the
    // click scrolled it.
    view.toolCallsButton()->click();
    EXPECT_FALSE(view.showToolCalls());
    EXPECT_EQ(t.defaults().boolValue("assistant.showToolCalls"), false);
    list = rows(view);
    ASSERT_EQ(list.size(), 5u);
    // rfind with position 0 gives 0 exactly when the id begins with "tools-".
    for (const auto* row : list) EXPECT_NE(row->id.rfind("tools-", 0), 0u);
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());

    // German: "Du" and the German group label.
    view.toolCallsButton()->click();
    // The click before this brought the tool calls back, so the group is at index 2 again and its
    // label can be checked.
    t.setup->setLanguage(AppLanguage::german);
    list = rows(view);
    EXPECT_EQ(named<QLabel>(list[0]->widget, "sender")->text(), "Du");
    EXPECT_EQ(named<QLabel>(list[2]->widget, "disclosure-title")->text(), "3 Werkzeugaufrufe");
}

TEST(AssistantWorkspaceView, AllActivitiesWithToolCallsOffShowNothingAndCardsKeepTheirInsets) {
    ViewFixture t;
    // Stored before makeView, because the view takes the setting when it is built.
    ASSERT_TRUE(t.defaults().set("assistant.showToolCalls", false));
    auto& view = t.makeView();
    t.start();
    t.message("t1", "Read a", AssistantRole::activity);
    t.message("t2", "Read b", AssistantRole::activity);
    t.reread();
    EXPECT_TRUE(rows(view).empty());
    // No rows, but no empty state either: the conversation has messages, they are just hidden.
    EXPECT_FALSE(view.transcript()->emptyState());

    t.message("u1", "Hi", AssistantRole::user);
    t.message("a1", "Hello");
    t.reread();
    view.show();
    // Geometry is right only after the shown view has been laid out.
    QApplication::processEvents();
    const auto list = rows(view);
    ASSERT_EQ(list.size(), 2u);
    auto cardOf = [](QWidget* row) { return row->findChild<Velmarix::AssistantCardFrame*>("message-card"); };
    const QRect user = cardOf(list[0]->widget)->geometry();
    const QRect assistant = cardOf(list[1]->widget)->geometry();
    // The user's card is set in by 30 at the left and the assistant's by 18 at the right.
    // QRect::right() is left plus width minus 1, so in a row 600 wide the cards reach from 30 to
    // 599 and from 0 to 581.
    EXPECT_EQ(user.left(), 30);
    EXPECT_EQ(user.right(), list[0]->widget->width() - 1);
    EXPECT_EQ(assistant.left(), 0);
    EXPECT_EQ(assistant.right(), list[1]->widget->width() - 1 - 18);
    // The user card's fill and border colours are drawn.
    const QImage picture = cardOf(list[0]->widget)->grab().toImage();
    // The top pixel row is border, and four pixels above the bottom is fill. name() turns both
    // colours into 8-bit hex, so a colour given in fractions can be compared with a pixel.
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, 0).name(), QColor::fromRgbF(0.31f, 0.58f, 0.92f).name());
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() - 4).name(),
              QColor::fromRgbF(0.08f, 0.23f, 0.43f).name());
}

TEST(AssistantWorkspaceView, LongConversationsMakeRowsFromTheEndAndEarlierOnesOnScroll) {
    ViewFixture t;
    auto& view = t.makeView();
    t.start();
    for (int i = 0; i < 100; ++i) t.message("m" + std::to_string(i), "Message " + std::to_string(i));
    t.reread();
    // itemCount() covers the whole conversation, rows() just the part that has widgets so far.
    EXPECT_EQ(view.transcript()->itemCount(), 100u);
    ASSERT_EQ(view.transcript()->rows().size(), std::size_t(AssistantTranscript::batch));
    EXPECT_EQ(view.transcript()->rows().back().id, "message-m99");
    view.transcript()->buildEarlier();
    EXPECT_EQ(view.transcript()->rows().size(), std::size_t(2 * AssistantTranscript::batch));
    // Two batches of 40 leave out the first 20 of 100 messages, so m20 is now the first row.
    EXPECT_EQ(view.transcript()->rows().front().id, "message-m20");
    view.transcript()->buildEarlier();
    // The third batch is a short one: 20 messages are left and all of them are made.
    EXPECT_EQ(view.transcript()->rows().front().id, "message-m0");
    // A new message keeps the rows made so far.
    t.message("m100", "More");
    t.reread();
    // The 100 rows made so far stay and one is added; the transcript does not fall back to a
    // single batch.
    EXPECT_EQ(view.transcript()->rows().size(), 101u);
}

TEST(AssistantWorkspaceView, ApprovalCardShowsTheFirstPendingApprovalWhileLive) {
    ViewFixture t;
    auto& view = t.makeView();
    t.start();
    t.phase(AssistantPhase::question);
    VelmarCore::AssistantQuestion q{"q1", "Which?", {"A", "B"}, false, false};
    // Both approvals wait at once. The journal's order decides, so ap1 is shown and ap2 follows
    // when ap1 is resolved.
    t.approval({"ap1", "Question", "", {q}});
    t.approval({"ap2", "Approval required", "rm -rf build", {}});
    t.reread();
    ASSERT_TRUE(view.approvalCard());
    EXPECT_EQ(view.approvalCard()->approval().id, "ap1");
    // With a question on the card, confirming needs a choice first.
    EXPECT_FALSE(view.approvalCard()->confirmButton()->isEnabled());
    view.approvalCard()->toggle(q, "B");
    EXPECT_TRUE(view.approvalCard()->confirmButton()->isEnabled());
    // Unchanged while the same approval is first.
    auto* card = view.approvalCard();
    t.reread();
    // The same card object means that the choice of "B" outlives the refresh, which comes again
    // and again while the view is shown.
    EXPECT_EQ(view.approvalCard(), card);

    // Confirm hands the answer over; the card is disabled until the receipt.
    view.approvalCard()->confirmButton()->click();
    // The command is on disk as soon as the click returns; unlike a sent message, it needs no run
    // of the executor here.
    EXPECT_EQ(t.model->answeringApproval(), "ap1");
    EXPECT_FALSE(view.approvalCard()->isEnabled());
    ASSERT_EQ(t.commands().size(), 1u);
    const auto command =
        files::read<VelmarCore::AssistantCommand>(fs::path(t.launch.directory) / "commands" / t.commands()[0], 1 << 20);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->allow, true);
    // Answers are keyed by the question's id, not its text, and hold a list even for a single
    // choice.
    EXPECT_EQ(command->answers->at("q1"), std::vector<std::string>{"B"});

    // Resolved: the second comes as a fresh card, German titles translated.
    t.resolved("ap1");
    t.setup->setLanguage(AppLanguage::german);
    t.reread();
    ASSERT_TRUE(view.approvalCard());
    EXPECT_EQ(view.approvalCard()->approval().id, "ap2");
    // The choice made for ap1 does not carry over to the new card.
    EXPECT_TRUE(view.approvalCard()->state().answers.empty());
    EXPECT_EQ(named<QLabel>(view.approvalCard(), "approval-title")->text(), "Freigabe erforderlich");
    // ap2 has no questions, so there is nothing to choose and it can be confirmed at once.
    EXPECT_TRUE(view.approvalCard()->confirmButton()->isEnabled());
    // A long detail text scrolls within 150 pixels instead of pushing the rest of the screen away.
    EXPECT_LE(named<QScrollArea>(view.approvalCard(), "approval-detail-scroll")->maximumHeight(), 150);

    // Not live: no card.
    t.setActive(false);
    // ap2 is still unresolved in the journal, but without a live launch there is nobody to take
    // the answer, so the card goes.
    t.reread();
    EXPECT_FALSE(view.approvalCard());
}

TEST(AssistantWorkspaceView, ModelErrorWinsOverTheJournalsLastError) {
    ViewFixture t;
    auto& view = t.makeView();
    t.start();
    EXPECT_FALSE(view.errorRow()->isVisibleTo(&view));
    t.error("Harness crashed");
    t.reread();
    EXPECT_TRUE(view.errorRow()->isVisibleTo(&view));
    EXPECT_EQ(view.errorText()->text(), "Harness crashed");
    // The model's error shows at once, without a re-read, and covers the journal's error without
    // removing it. Clearing it brings "Harness crashed" back.
    t.model->setError("The assistant did not accept the command.");
    EXPECT_EQ(view.errorText()->text(), "The assistant did not accept the command.");
    t.model->setError(std::nullopt);
    EXPECT_EQ(view.errorText()->text(), "Harness crashed");
}

TEST(AssistantWorkspaceView, LinksOpenOnlyWebAddressesWithAHost) {
    ViewFixture t;
    auto& view = t.makeView();
    for (const char* url : {"https://example.com/a", "HTTPS://Example.com/b", "http://example.com", "mailto:a@b.c",
                            "file:///etc/passwd", "https:///nohost", "relative/path", "javascript:alert(1)"})
        view.openLink(QUrl(QString::fromLatin1(url)));
    ASSERT_EQ(t.opened.size(), 3u);
    EXPECT_EQ(t.opened[0], "https://example.com/a");
    // QUrl writes the scheme in lower case, so "HTTPS" arrives as "https". The rest of the address
    // is not compared.
    EXPECT_EQ(t.opened[1].substr(0, 8), "https://");
    EXPECT_EQ(t.opened[2], "http://example.com");
}

TEST(AssistantWorkspaceView, FileChipsOpenTheEditorOnTheRelativePath) {
    ViewFixture t;
    auto& view = t.makeView();
    const fs::path root = t.r.f.projectRoot;
    fs::create_directories(root / "src");
    std::ofstream(root / "src" / "main.cpp") << "int main() {}";
    std::ofstream(root / "other") << "o";
    std::ofstream(t.r.f.home.root() / "outside.txt") << "x";
    auto& editor = t.m.workspace->editor();
    // Gives the file selected in the editor, or nothing when no editor is open for a project.
    const auto shown = [&]() -> std::optional<std::string> {
        if (!editor.current()) return std::nullopt;
        return editor.current()->selected;
    };
    fs::create_symlink(t.r.f.home.root() / "outside.txt", root / "link.txt");
    // Without a project nothing opens.
    view.openFile("src/main.cpp");
    EXPECT_FALSE(shown());

    t.start();
    // Two spellings of a file inside the project, then three ways out of it: a relative path with
    // "..", an absolute path, and a link that lies inside but points outside.
    t.message("a1", "Changed it", AssistantRole::assistant,
              std::vector<std::string>{"src/main.cpp", (root / "src/main.cpp").string(), "../../outside.txt",
                                       (t.r.f.home.root() / "outside.txt").string(), "link.txt"});
    t.reread();
    const auto list = rows(view);
    ASSERT_EQ(list.size(), 1u);
    auto chips = list[0]->widget->findChildren<QPushButton*>("file-chip");
    ASSERT_EQ(chips.size(), 5);
    // The chip shows the file name alone, and the chips keep the order of the message's file list.
    EXPECT_EQ(chips[0]->text(), "main.cpp");
    chips[0]->click();
    EXPECT_EQ(shown(), "src/main.cpp");
    // Moves the editor away first. Without this the check below would hold even if the second chip
    // did nothing, since both chips lead to src/main.cpp.
    t.m.workspace->editor().open(t.project, std::string("other"), false);
    chips[1]->click();
    // The absolute path was turned into one relative to the project root.
    EXPECT_EQ(shown(), "src/main.cpp");
    for (int i = 2; i < 5; ++i) {
        // Set again before each click, so "other" afterwards means that this chip opened nothing.
        t.m.workspace->editor().open(t.project, std::string("other"), false);
        chips[i]->click();
        EXPECT_EQ(shown(), "other") << chips[i]->property("path").toString().toStdString();
    }
}

TEST(AssistantWorkspaceView, ComposerSendsWithReturnOnlyWhenItCan) {
    ViewFixture t("claude", "Reviewer");
    auto& view = t.makeView();
    // Without a persona the placeholder falls back to the word "Persona".
    EXPECT_EQ(view.composerField()->placeholderText(), "Message or /help to Persona \u2026");
    t.start();
    EXPECT_EQ(view.composerField()->placeholderText(), "Message or /help to Reviewer \u2026");
    t.setup->setLanguage(AppLanguage::german);
    EXPECT_TRUE(view.composerField()->placeholderText().startsWith("Nachricht oder /help an "));
    t.setup->setLanguage(AppLanguage::english);

    // Starting: not yet.
    QTest::keyClicks(view.composerField(), "hello");
    // Typing updates the model's draft even while sending is not possible yet, and the Return that
    // follows neither sends nor loses it.
    EXPECT_EQ(t.model->draft(), "hello");
    EXPECT_FALSE(view.sendButton()->isEnabled());
    QTest::keyClick(view.composerField(), Qt::Key_Return);
    t.r.main.runPending();
    EXPECT_TRUE(t.commands().empty());

    // Blank text alone does not send; with an attachment it does, unchanged.
    t.phase(AssistantPhase::ready);
    t.reread();
    view.composerField()->setPlainText(QStringLiteral("  \n "));
    // Spaces and line breaks alone do not count as a message.
    EXPECT_FALSE(view.sendButton()->isEnabled());
    t.model->setAttachments({(t.r.f.projectRoot / "a.txt").string(), (t.r.f.projectRoot / "b.txt").string()});
    EXPECT_TRUE(view.attachmentRow()->isVisibleTo(&view));
    EXPECT_TRUE(view.sendButton()->isEnabled());
    auto chips = view.attachmentRow()->widget()->findChildren<QPushButton*>("attachment-chip");
    ASSERT_EQ(chips.size(), 2);
    chips[0]->click();
    // Clicking a chip removes its own attachment and leaves the other.
    EXPECT_EQ(t.model->attachments(), std::vector<std::string>{(t.r.f.projectRoot / "b.txt").string()});

    // Shift+Return breaks the line; Return sends.
    view.composerField()->moveCursor(QTextCursor::End);
    // The cursor was moved to the end first, because setPlainText leaves it at the start. The
    // break is therefore added last: two spaces, break, space becomes two spaces, break, space,
    // break.
    QTest::keyClick(view.composerField(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(t.model->draft(), "  \n \n");
    QTest::keyClick(view.composerField(), Qt::Key_Return);
    t.r.main.runPending();
    ASSERT_EQ(t.commands().size(), 1u);
    const auto command =
        files::read<VelmarCore::AssistantCommand>(fs::path(t.launch.directory) / "commands" / t.commands()[0], 1 << 20);
    ASSERT_TRUE(command);
    // The text is sent as typed, without trimming, although it is blank.
    EXPECT_EQ(command->text, "  \n \n");
    EXPECT_TRUE(view.sendProgress()->isVisibleTo(&view));
    EXPECT_FALSE(view.sendButton()->isEnabled());
    // Pending: the field keeps its text.
    EXPECT_EQ(view.composerField()->toPlainText(), "  \n \n");
    // Tried while the first message is pending: the count of commands stays at one.
    QTest::keyClick(view.composerField(), Qt::Key_Return, Qt::ControlModifier);
    t.r.main.runPending();
    EXPECT_EQ(t.commands().size(), 1u);
}

TEST(AssistantWorkspaceView, ADraftOverTheLimitSaysSoAndIsNotSent) {
    ViewFixture t("claude", "Reviewer");
    auto& view = t.makeView();
    t.start();
    t.phase(AssistantPhase::ready);
    t.reread();
    auto* hint = view.findChild<QLabel*>("composer-hint");
    ASSERT_TRUE(hint);
    // The limit is 131072 bytes, so this draft is one byte over. "x" takes one byte, which makes
    // the length of the string its size in bytes.
    t.model->setDraft(std::string(131073, 'x'));
    EXPECT_FALSE(view.sendButton()->isEnabled());
    EXPECT_TRUE(hint->text().contains("131,072 bytes")) << hint->text().toStdString();
    QTest::keyClick(view.composerField(), Qt::Key_Return, Qt::ControlModifier);
    t.r.main.runPending();
    EXPECT_TRUE(t.commands().empty());
    // The hint alone tells the user. The attempt to send leaves neither a command nor an error
    // behind.
    EXPECT_FALSE(t.model->error());
    t.setup->setLanguage(AppLanguage::german);
    // The number's grouping follows the language, a point here and a comma in English.
    EXPECT_TRUE(hint->text().contains("131.072 Bytes")) << hint->text().toStdString();
    t.setup->setLanguage(AppLanguage::english);

    t.model->setDraft(std::string(131072, 'x'));
    // Exactly 131072 bytes are still allowed, and the hint returns to its usual text.
    EXPECT_TRUE(view.sendButton()->isEnabled());
    EXPECT_EQ(hint->text(), "Files are attached as references");
}

TEST(AssistantWorkspaceView, ComposerGrowsFromThreeToEightLines) {
    ViewFixture t;
    auto& view = t.makeView();
    view.show();
    auto* field = view.composerField();
    const int line = field->fontMetrics().lineSpacing();
    // An empty field already has the height of three lines, so the checks measure growth from
    // there and need not know its margins.
    const int empty = field->height();
    field->setPlainText(QStringLiteral("1\n2\n3\n4\n5"));
    // Five lines are two more than the three the field starts with.
    EXPECT_EQ(field->height() - empty, 2 * line);
    field->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10"));
    // Ten lines stop at eight, five more than at the start. Beyond that the height stays the same.
    EXPECT_EQ(field->height() - empty, 5 * line);
}

TEST(AssistantWorkspaceView, HarnessTextsShowAsLiteralTextNeverAsHtml) {
    const std::string html = "<img src=\"file:///etc/x.png\"><b>bold</b>";
    ViewFixture t("claude", html);
    auto& view = t.makeView();
    t.start();
    t.phase(AssistantPhase::question);
    // Puts the markup in the title, the detail, the question and an option, so each place on the
    // card that shows harness text is covered.
    t.approval({"ap", html, html, {{"q", html, {html, "R&D"}, false, false}}});
    t.reread();
    EXPECT_EQ(view.personaName()->text().toStdString(), html);
    EXPECT_EQ(view.personaName()->textFormat(), Qt::PlainText);
    ASSERT_TRUE(view.approvalCard());
    for (auto* label : view.approvalCard()->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        // A QLabel left on automatic format would take such text for rich text, so a label added
        // to the card must be set to plain text too.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_EQ(named<QLabel>(view.approvalCard(), "approval-title")->text().toStdString(), html);
    // An option's "&" is shown, not taken for a mnemonic.
    const auto options = view.approvalCard()->findChildren<QPushButton*>();
    // Qt reads a single "&" in a button's text as a shortcut mark and draws "&&" as one "&".
    EXPECT_TRUE(std::any_of(options.begin(), options.end(), [](QPushButton* b) { return b->text() == "R&&D"; }));
    // A tooltip built from such text is escaped.
    EXPECT_EQ(Velmarix::plainTip(QString::fromStdString(html)),
              "<p style='white-space:pre-wrap'>&lt;img src=&quot;file:///etc/x.png&quot;&gt;&lt;b&gt;bold&lt;/b&gt;</p>");
}

// A persona's name as long as the program takes it ends with "…" where the
// header cuts it, and the whole of it is in the tooltip and what assistive
// tools read; the harness chip beside it and the header's controls stay
// whole within the view's width.
TEST(AssistantWorkspaceView, ALongPersonaNameEndsWithAnEllipsisWithinTheHeader) {
    // Forty wide letters need more room than the header has at the width set below.
    const QString name(40, QLatin1Char('W'));
    ViewFixture t("claude", name.toStdString());
    auto& view = t.makeView();
    view.resize(900, 700);
    view.show();
    // The name's label is measured as drawn, so the window has to be on screen and laid out first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    t.start();
    t.phase(AssistantPhase::working);
    t.reread();
    ASSERT_TRUE(t.model->live());
    QApplication::processEvents();

    QLabel* label = view.personaName();
    // The label keeps the full name as its text; the cut is made in drawing, which is why
    // drawnText is compared separately.
    ASSERT_EQ(label->text(), name);
    ASSERT_TRUE(label->isVisible());
    const QString drawn = drawnText(label);
    EXPECT_TRUE(drawn.endsWith(QChar(0x2026))) << drawn.toStdString();
    // At least three letters and the ellipsis must be left, so the name cannot shrink to almost
    // nothing in favour of the controls.
    EXPECT_GE(drawn.size(), 4) << "the name keeps its room";
    // Without its last character, the ellipsis, the drawn text has to be the beginning of the
    // name.
    EXPECT_TRUE(name.startsWith(drawn.chopped(1))) << drawn.toStdString();
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(drawn), label->contentsRect().width());
    EXPECT_EQ(tipAsRead(label->toolTip()), name);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), name);

    EXPECT_EQ(drawnText(view.harnessChip()), "Claude");
    auto* header = named<QWidget>(&view, "assistant-header");
    ASSERT_TRUE(header);
    EXPECT_LE(header->width(), view.width());
    // The accessors return different widget types, and a braced list needs a single one, hence the
    // casts.
    for (QWidget* control : {static_cast<QWidget*>(view.harnessChip()), static_cast<QWidget*>(view.phaseLabel()),
                             static_cast<QWidget*>(view.interruptButton())}) {
        ASSERT_TRUE(control->isVisible()) << control->objectName().toStdString();
        // Narrower than its size hint would mean that the control was squeezed to make room for
        // the name.
        EXPECT_GE(control->width(), control->sizeHint().width()) << control->objectName().toStdString();
        // The control's position is converted to the header's coordinates, as it may sit in a
        // nested widget.
        const QRect at(control->mapTo(header, QPoint(0, 0)), control->size());
        EXPECT_TRUE(header->rect().contains(at)) << control->objectName().toStdString();
    }
}

TEST(AssistantWorkspaceView, RefreshLoopRunsWhileShownWithAPersona) {
    ViewFixture t;
    auto& view = t.makeView();
    view.show();
    EXPECT_FALSE(view.refreshLoop().running());  // no persona
    t.start();
    // The loop needs a visible view and a persona. The view was already shown, so here the opened
    // persona starts it.
    EXPECT_TRUE(view.refreshLoop().running());
    view.hide();
    EXPECT_FALSE(view.refreshLoop().running());
    view.show();
    EXPECT_TRUE(view.refreshLoop().running());
    t.model->close();
    // Closing the model takes the persona away, and the loop stops though the view is still shown.
    EXPECT_FALSE(view.refreshLoop().running());
}

TEST(AssistantWorkspaceView, SplitKeepsItsPaneLimits) {
    ViewFixture t;
    auto& view = t.makeView();
    ASSERT_EQ(view.splitter()->count(), 2);
    EXPECT_EQ(view.splitter()->widget(0)->minimumWidth(), 440);
    EXPECT_EQ(view.splitter()->widget(1)->minimumWidth(), 280);
    // The second pane stays between 280 and 420 wide, so room beyond that goes to the first.
    // Together the panes need at least 720.
    EXPECT_EQ(view.splitter()->widget(1)->maximumWidth(), 420);
}

TEST(AssistantWorkspaceView, EverySymbolItDrawsIsInTheTable) {
    // The list is kept by hand: a symbol newly used in the view is checked here only once its name
    // is added.
    for (const char* name :
         {"person.crop.circle.fill", "sparkle", "info.circle", "wrench.and.screwdriver", "exclamationmark.circle",
          "pause.fill", "eye", "eye.slash", "mic", "mic.fill", "mic.slash.fill", "stop.circle", "textformat.size.smaller",
          "textformat.size.larger", "paperclip", "arrow.up", "xmark.circle", "questionmark.bubble",
          "checkmark.circle.fill", "circle", "cpu", "list.bullet", "terminal", "doc.text",
          "bubble.left.and.text.bubble.right", "chevron.right", "chevron.down"})
        EXPECT_TRUE(Velmarix::hasSymbolIcon(QString::fromLatin1(name))) << name;
    // Both languages of every text pair are written.
    for (const auto& [key, pair] : Velmarix::assistantTexts()) {
        // The texts are C strings, so STRNE is needed to compare their contents instead of their
        // addresses.
        EXPECT_STRNE(pair.first, "") << key;
        EXPECT_STRNE(pair.second, "") << key;
    }
}

}  // namespace
