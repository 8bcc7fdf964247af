// The creation sheets' keyboard driver and the agent creation sheet,
// offscreen on real tmux with the fake harnesses, driven by keys only.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPushButton>

#include "KeyboardSupport.h"
#include "OutsideTextChecks.h"
#include "WorkspaceFixture.h"
#include "Velmarix/AgentPanes/views/AgentCreationView.h"

namespace {

using namespace VelmarixTesting;
using Velmarix::AgentCreationView;
using Velmarix::CreationFocusTarget;
using Velmarix::CreationKeyboardNavigation;
using Command = CreationKeyboardNavigation::Command;
using Flags = VelmarQtPlatform::KeyModifierFlags;

// Builds an event directly, without Qt, so the table below tests the decision alone. Characters
// left out stay empty, as in the "Super without characters" row.
VelmarQtPlatform::KeyEvent keyDown(uint16_t code, uint32_t flags, std::u32string chars = {}) {
    VelmarQtPlatform::KeyEvent e;
    e.keyCode = code;
    e.modifierFlags = flags;
    e.charactersIgnoringModifiers = chars;
    return e;
}

// Pins down which keys the creation sheets claim; `{}` means the event is left alone. Caps Lock
// doesn't disturb Super+D, but an added Shift does, and the keypad flag doesn't stop Enter.
// Super+D is recognised by its character: the same key code with no characters decides nothing.
TEST(CreationKeys, TheKeyTable) {
    using D = CreationKeyboardNavigation::Decision;
    struct Case {
        const char* name;
        VelmarQtPlatform::KeyEvent event;
        D expected;
    };
    const std::vector<Case> cases{
        {"Super+D", keyDown(2, Flags::command, U"d"), {Command::activate, CreationFocusTarget::projectDefault}},
        {"Super+D with Caps Lock", keyDown(2, Flags::command | Flags::capsLock, U"D"),
         {Command::activate, CreationFocusTarget::projectDefault}},
        {"Super+1", keyDown(18, Flags::command, U"1"), {Command::activate, CreationFocusTarget::harness}},
        {"Super+2", keyDown(19, Flags::command, U"2"), {Command::activate, CreationFocusTarget::engine}},
        {"Super+3", keyDown(20, Flags::command, U"3"), {Command::activate, CreationFocusTarget::model}},
        {"Super+R", keyDown(15, Flags::command, U"r"), {Command::reload, std::nullopt}},
        {"Super+Shift+D", keyDown(2, Flags::command | Flags::shift, U"D"), {}},
        {"Super without characters", keyDown(2, Flags::command), {}},
        {"Tab", keyDown(48, 0), {Command::next, std::nullopt}},
        {"Shift+Tab", keyDown(48, Flags::shift), {Command::previous, std::nullopt}},
        {"Ctrl+Tab", keyDown(48, Flags::control), {}},
        {"Super+Tab", keyDown(48, Flags::command), {}},
        {"Return", keyDown(36, 0), {Command::submit, std::nullopt}},
        {"keypad Enter", keyDown(76, Flags::numericPad), {Command::submit, std::nullopt}},
        {"Shift+Return", keyDown(36, Flags::shift), {}},
        {"Escape", keyDown(53, 0), {Command::cancel, std::nullopt}},
        {"Space", keyDown(49, 0), {Command::press, std::nullopt}},
        {"a plain letter", keyDown(0, 0, U"a"), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(CreationKeyboardNavigation::decide(c.event), c.expected) << c.name;
}

// One window with a text field and a checkbox under a bare navigation.
struct Sheet {
    // Member order matters: members are destroyed in reverse, so the window and the controls it
    // owns go while the navigation they refer to, and the executor under that, still exist.
    VelmarPlatform::ManualExecutor main;
    CreationKeyboardNavigation keyboard{CreationFocusTarget::name, main};
    QWidget window;
    Velmarix::CreationTextField* field;
    Velmarix::CreationCheckbox* box;
    std::vector<std::string> reports;
    int submits = 0;
    // The window is shown and made active before mounting, since a widget has keyboard focus just
    // in an active window. Work given to the manual executor waits for runPending(), so the
    // initial focus is settled when the constructor ends.
    Sheet() {
        field = new Velmarix::CreationTextField(keyboard, CreationFocusTarget::name, {}, &window);
        box = new Velmarix::CreationCheckbox(keyboard, CreationFocusTarget::projectDefault,
                                             [this](std::string v) { reports.push_back(v); }, &window);
        box->move(0, 40);
        keyboard.submit = [this] { ++submits; };
        window.show();
        QApplication::setActiveWindow(&window);
        keyboard.mount(&window);
        field->update("Name", "");
        box->update("Default", false);
        main.runPending();
    }
};

// Walks one sheet through focus, Space, composing and the case with no targets. Both values of
// `native` must give the same results, each on a fresh Sheet so that reports and submits start
// empty.
TEST(CreationKeys, TabWrapsSpaceTogglesOnceAndComposingKeepsItsKeys) {
    for (bool native : {false, true}) {
        Sheet s;
        ASSERT_TRUE(s.field->hasFocus()) << "the initial target";
        press(kTab, native);
        EXPECT_TRUE(s.box->hasFocus());
        press(kTab, native);
        EXPECT_TRUE(s.field->hasFocus()) << "Tab wraps";
        press(kBacktab, native);
        EXPECT_TRUE(s.box->hasFocus()) << "Shift+Tab wraps";

        // One real press followed by two repeats. If repeats counted, there would be three reports
        // rather than the single "true".
        press(kSpace, native);
        press(kSpace, native, true);
        press(kSpace, native, true);
        EXPECT_EQ(s.reports, std::vector<std::string>{"true"}) << "a held Space toggles once";

        s.field->setFocus();
        press(kSpace, native);
        EXPECT_EQ(s.field->text(), " ") << "Space types in a text field";
        // The event opens a composition with "k" as its uncommitted text. Return belongs to the
        // input method until the commit event below ends it, and the next Return then submits
        // once.
        QInputMethodEvent compose("k", {});
        QApplication::sendEvent(s.field, &compose);
        press(kReturn, native);
        EXPECT_EQ(s.submits, 0) << "the input method keeps Return";
        QInputMethodEvent commit;
        commit.setCommitString("k");
        QApplication::sendEvent(s.field, &commit);
        press(kReturn, native);
        EXPECT_EQ(s.submits, 1);

        // Nothing available: Tab goes to the window.
        s.field->setEnabled(false);
        // With the field disabled and the box hidden no target is left. `enabled` is set to true
        // so that the refusal can't come from a navigation that is switched off; handle() must
        // return false and leave Tab to the window.
        s.box->hide();
        s.keyboard.enabled = true;
        EXPECT_FALSE(s.keyboard.handle(*VelmarQtPlatform::KeyEventTranslator::translate(
            QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t"))));
    }
}

// Two controls claim the same target and the older one is destroyed last. Its removal must not
// clear the entry, which by then belongs to the newer control; otherwise the target would be lost
// whenever a control is rebuilt before its predecessor is deleted.
TEST(CreationKeys, ANewerControlKeepsItsRegistration) {
    Sheet s;
    auto* newer = new Velmarix::CreationCheckbox(s.keyboard, CreationFocusTarget::projectDefault, {}, &s.window);
    newer->update("Newer", false);
    delete s.box;
    EXPECT_EQ(s.keyboard.control(CreationFocusTarget::projectDefault), newer);
}

// ---- the agent creation sheet on real tmux --------------------------------------------------------------

struct CreationWorld {
    // The models are built from the fixture's parts, so `r` must stay declared first.
    RealProjects r;
    Models m{r.f, r.main};
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = makeSetup(r.f.home);
    CreationWorld() {
        r.fullSetup(*setup);
        // The refresh answers later and writes to a local flag by reference, so the pump has to
        // see it finish before the flag goes out of scope.
        bool refreshed = false;
        m.overview->refresh([&] { refreshed = true; });
        m.pump([&] { return refreshed; });
    }
    // Creates a project with `harness` as its default and returns the overview's copy. The refresh
    // in between is needed: the overview must have read the new project before it can be looked up
    // by its ID. The copy is a snapshot and doesn't show sessions added later.
    VelmarProject project(const std::string& harness) {
        const auto created = r.create(*m.store, "Web", harness);
        bool refreshed = false;
        m.overview->refresh([&] { refreshed = true; });
        m.pump([&] { return refreshed; });
        return *m.overview->project(created.id());
    }
    // The workspace is told which project is being worked on before the view exists. Making the
    // view active and running the pending work settles the initial focus, so a test can send keys
    // at once.
    std::unique_ptr<AgentCreationView> open(const VelmarProject& project) {
        m.workspace->setAgentCreationProject(project);
        auto view = std::make_unique<AgentCreationView>(project, *setup, *m.workspace);
        view->show();
        QApplication::setActiveWindow(view.get());
        m.main.runPending();
        return view;
    }
};

// Follows one start from the first focus to the new pane: leave the project default, choose codex
// in the popup, then press Return. The project's default is claude, so a codex session at the end
// proves that the choice was used and not the default.
TEST(AgentCreationSheet, StartsOneCodexAgentFromTheKeyboard) {
    for (bool native : {false, true}) {
        CreationWorld w;
        const auto project = w.project("claude");
        auto view = w.open(project);
        auto* form = view->form();
        EXPECT_TRUE(form->defaultCheckbox()->hasFocus()) << "the default checkbox takes the focus";
        EXPECT_TRUE(form->defaultCheckbox()->isChecked());
        EXPECT_TRUE(view->startButton()->isEnabled());

        // Giving up the default reveals the harness popup, which adds a second stop for Tab; the
        // two presses below go there and back to the checkbox.
        press(superLetter('d', 32), native);
        EXPECT_FALSE(view->selection().useProjectDefault()) << "Super+D unticks";
        EXPECT_TRUE(form->harnessPopup()->isVisibleTo(view.get()));
        press(kTab, native);
        EXPECT_TRUE(form->harnessPopup()->hasFocus());
        press(kTab, native);
        EXPECT_TRUE(form->defaultCheckbox()->hasFocus()) << "Tab wraps over the two shown controls";

        press(superLetter('1', 2), native);
        auto* popup = form->harnessPopup();
        EXPECT_TRUE(view->keyboard().menuTracking) << "Super+1 opens the harness popup";
        // Return would normally submit. While the popup's menu is open it must not, so the project
        // still has no session.
        press(kReturn, native);
        EXPECT_EQ(w.m.overview->project(project.id())->sessions.size(), 0u) << "no key while the menu is open";
        const int codex = popup->findData(QStringLiteral("codex"));
        ASSERT_GE(codex, 0);
        // The choice is made in the popup's own list: the codex row becomes current, and Return is
        // sent straight to the list instead of through press(). That closes the menu, ends the
        // tracking and stores the harness.
        popup->view()->setCurrentIndex(popup->model()->index(codex, 0));
        QKeyEvent choose(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(popup->view(), &choose);
        EXPECT_FALSE(view->keyboard().menuTracking);
        EXPECT_EQ(view->selection().harnessID(), "codex");

        QApplication::setActiveWindow(view.get());
        // All three keys arrive before the pump runs. The second Return must not start another
        // agent, and Escape must not cancel the start already under way.
        press(kReturn, native);
        press(kReturn, native);
        press(kEscape, native);
        // Either state is right here, as the start may still be running or already have accepted
        // the sheet.
        EXPECT_TRUE(view->starting() || view->result() == QDialog::Accepted);
        ASSERT_TRUE(w.m.pump([&] { return !view->isVisible(); }));
        EXPECT_EQ(view->result(), QDialog::Accepted) << "closed by the start, not by Escape";
        // Read again from the overview, because `project` was copied before the start and holds no
        // session.
        const auto sessions = w.m.overview->project(project.id())->sessions;
        ASSERT_EQ(sessions.size(), 1u) << "Return twice starts one agent";
        EXPECT_EQ(sessions.front().harnessID(), std::optional<std::string>("codex"));
        // The pane may appear later than the session, so the test waits until a pane with the
        // session's ID is listed before it asks which one is active.
        ASSERT_TRUE(w.m.advanceUntil([&] {
            const auto panes = w.m.terminals->panes();
            return std::any_of(panes.begin(), panes.end(), [&](const auto& p) { return p.id() == sessions.front().id(); });
        }));
        EXPECT_EQ(w.m.terminals->activePaneID(), std::optional(sessions.front().id())) << "the new pane is focused";
    }
}

// The project's default, gemini, is not available here while claude is. Start must stay off with
// the default ticked and also after unticking, since the selection then begins with the same
// missing harness; choosing claude turns it on.
TEST(AgentCreationSheet, AMissingDefaultHarnessKeepsStartDisabledUntilAChoice) {
    CreationWorld w;
    const auto project = w.project("gemini");
    auto view = w.open(project);
    auto* form = view->form();
    EXPECT_FALSE(view->startButton()->isEnabled());
    EXPECT_TRUE(form->unavailableLine()->isVisibleTo(view.get()));
    // Checked twice over: the sheet neither closes nor begins a start.
    press(kReturn, false);
    EXPECT_TRUE(view->isVisible()) << "Return does nothing without a configuration";
    EXPECT_FALSE(view->starting());
    view->selection().setUseProjectDefault(false);
    EXPECT_FALSE(view->startButton()->isEnabled()) << "gemini is seeded and still missing";
    EXPECT_EQ(form->harnessPopup()->currentText(), QStringLiteral("gemini")) << "the seeded value stays visible";
    view->selection().setHarnessID("claude");
    EXPECT_TRUE(view->startButton()->isEnabled());
    press(kEscape, false);
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(view->result(), QDialog::Rejected);
}

// The sheet takes its content's width: the project's name, as long as a
// projects file may hold it, is cut rather than followed.
TEST(AgentCreationSheet, AProjectNameOfAnyLengthKeepsTheSheetsWidth) {
    CreationWorld w;
    const auto stored = w.project("claude");
    // Holds the width measured with the first, short name; the names of 180 and 3000 characters
    // must give the same width.
    std::optional<int> ordinary;
    for (const auto& name : {stored.name(), std::string(180, 'W'), std::string(3000, 'W')}) {
        SCOPED_TRACE(name.size());
        // Just the name is replaced. The project is handed to the view directly and not saved, so
        // the stored one keeps its short name.
        const VelmarProject project(stored.id(), name, stored.abbreviation(), stored.colorHex(), stored.rootPath(),
                                    stored.harnessID(), stored.nextAgentNumber, stored.sessions, stored.personas);
        auto view = w.open(project);
        // Lets pending layout work finish before widths and positions are read.
        QCoreApplication::processEvents();
        const QString whole = QString::fromStdString(name);
        // The label is found by the whole name even when it is drawn cut; its tooltip must carry
        // the full text.
        const QLabel* shown = labelShowing(view.get(), whole);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->toolTip(), whole);
        if (!ordinary) ordinary = view->width();
        EXPECT_EQ(view->width(), *ordinary);
        // The label's corner is converted to the sheet's coordinates, so this catches a label that
        // runs past the edge although the sheet kept its width.
        EXPECT_TRUE(view->rect().contains(QRect(shown->mapTo(view.get(), QPoint()), shown->size())));
        view->reject();
    }
}

}  // namespace
