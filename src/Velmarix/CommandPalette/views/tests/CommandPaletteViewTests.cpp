// The palette's overlay offscreen: its rows, list, header and lines, and
// the keyboard handoff through the main window's real key routing.
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "PaletteWorld.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "Velmarix/CommandPalette/views/CommandPaletteViews.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Kit/views/ProjectAvatars.h"
#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"

namespace {

using namespace PaletteTesting;
using Velmarix::CommandPaletteView;

QApplication& application() {
    static int argc = 1;
    static char name[] = "palette-view-tests";
    static char* argv[] = {name, nullptr};
    // Left to the process's end, as Qt's own test main does.
    if (!QApplication::instance()) new QApplication(argc, argv);
    return *static_cast<QApplication*>(QApplication::instance());
}

// The palette view in a shown, active window of its own.
struct ViewWorld : World {
    std::unique_ptr<QWidget> window;
    CommandPaletteView* view = nullptr;

    explicit ViewWorld(const std::vector<VelmarProject>& projects = {},
                       std::shared_ptr<Velmarix::HotkeyStore> hotkeys = nullptr)
        : World(projects, false, std::move(hotkeys)) {
        application();
        window = std::make_unique<QWidget>();
        window->resize(1000, 800);
        view = new CommandPaletteView(*m->workspace, *setup, window.get());
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
    }
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            main.runPending();
        }
    }
    void openPalette() {
        palette->toggle(view->bridge(), setup.get());
        settle();
    }
    QWidget* row(std::size_t i) const { return view->rowButtons().at(i); }
    template <typename T>
    T* child(QWidget* w, const char* name) const {
        return w->findChild<T*>(QString::fromLatin1(name));
    }
};

TEST(PaletteView, ShownExactlyWhilePresented) {
    ViewWorld w;
    EXPECT_FALSE(w.view->isVisible());
    w.openPalette();
    EXPECT_TRUE(w.view->isVisible());
    EXPECT_EQ(w.view->panel()->width(), 700);
    // The empty state replaces the list, and the footer counts 0.
    EXPECT_FALSE(w.view->list()->isVisibleTo(w.view));
    EXPECT_TRUE(w.view->findChild<QLabel*>(QStringLiteral("empty-state"))->isVisibleTo(w.view));
    EXPECT_EQ(w.view->countText(), "0");
    // A click on the backdrop closes, except while busy.
    w.palette->setBusy(true);
    QTest::mouseClick(w.view, Qt::LeftButton, {}, QPoint(5, 5));
    w.settle();
    EXPECT_TRUE(w.view->isVisible());
    w.palette->setBusy(false);
    QTest::mouseClick(w.view, Qt::LeftButton, {}, QPoint(5, 5));
    w.settle();
    EXPECT_FALSE(w.palette->presented());
    EXPECT_FALSE(w.view->isVisible());
}

TEST(PaletteView, ListHeights) {
    for (const auto& [count, height] : std::vector<std::pair<int, int>>{{1, 86}, {5, 366}, {6, 436}, {7, 440}, {40, 440}})
        EXPECT_EQ(CommandPaletteView::listHeight(count), height) << count;
    std::vector<VelmarProject> projects;
    for (int i = 0; i < 6; ++i) projects.push_back(projectNamed("P" + std::to_string(i), "P", "/p"));
    ViewWorld w(projects);
    w.openPalette();
    EXPECT_EQ(w.view->list()->height(), 436);
    EXPECT_EQ(w.view->countText(), "6");
}

TEST(PaletteView, RowLooks) {
    const VelmarCore::Persona dormant("Bob", VelmarCore::PersonaTheme::tester, "claude", std::nullopt);
    auto a = projectNamed("Alpha", "ALP", "/a",
                          {sessionNumbered(1), sessionNumbered(2, std::nullopt, VelmarCore::ProjectSessionKind::terminal)},
                          {dormant});
    ViewWorld w({a});
    w.run({a});
    w.openPalette();
    ASSERT_EQ(w.view->rowButtons().size(), 4u);
    // The project row: no bar, the project's avatar, no badge, the return hint while selected.
    auto* project = w.row(0);
    EXPECT_EQ(w.child<QWidget>(project, "nesting-bar"), nullptr);
    EXPECT_NE(dynamic_cast<Velmarix::ProjectAvatar*>(w.child<QWidget>(project, "figure")), nullptr);
    EXPECT_EQ(w.child<QLabel>(project, "badge"), nullptr);
    EXPECT_EQ(w.child<QLabel>(project, "title")->font().weight(), QFont::DemiBold);
    auto hintColor = [&](QWidget* row) {
        return w.child<QLabel>(row, "return-hint")->palette().color(QPalette::WindowText).alpha();
    };
    EXPECT_GT(hintColor(project), 0);
    EXPECT_EQ(hintColor(w.row(1)), 0);
    // The agent, the terminal and the dormant persona: bar, figure and badge.
    auto badge = [&](std::size_t i) { return w.child<QLabel>(w.row(i), "badge"); };
    EXPECT_NE(w.child<QWidget>(w.row(1), "nesting-bar"), nullptr);
    EXPECT_NE(dynamic_cast<Velmarix::ProjectAgentAvatar*>(w.child<QWidget>(w.row(1), "figure")), nullptr);
    EXPECT_EQ(badge(1)->text(), "agent.status.unknown");
    auto* terminal = dynamic_cast<Velmarix::SymbolView*>(w.child<QWidget>(w.row(2), "figure"));
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->symbol(), "terminal.fill");
    EXPECT_EQ(badge(2)->text(), "terminal.running");
    auto* persona = dynamic_cast<Velmarix::ProjectPersonaAvatar*>(w.child<QWidget>(w.row(3), "figure"));
    ASSERT_NE(persona, nullptr);
    EXPECT_TRUE(persona->dormant());
    EXPECT_EQ(badge(3)->text(), "persona.dormant");
    EXPECT_EQ(badge(3)->palette().color(QPalette::WindowText), QColor(142, 142, 147));
    // Moving the selection moves the hint.
    w.palette->setSelected(2);
    w.settle();
    EXPECT_EQ(hintColor(w.row(0)), 0);
    EXPECT_GT(hintColor(w.row(2)), 0);
    // On the actions page "end" is red and the others in the accent colour.
    w.palette->execute({Kind::resource, a.id(), a.sessions[0].id()}, w.view->bridge(), w.setup.get());
    w.settle();
    const auto ids = w.ids();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto* symbol = dynamic_cast<Velmarix::SymbolView*>(w.child<QWidget>(w.row(i), "figure"));
        ASSERT_NE(symbol, nullptr) << ids[i];
        EXPECT_EQ(symbol->color() == QColor(255, 69, 58), ids[i] == "end") << ids[i];
    }
}

TEST(PaletteView, HeaderContextErrorAndBusy) {
    const VelmarCore::Persona persona("Ada", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1)}, {persona});
    ViewWorld w({a});
    w.run({a});
    w.openPalette();
    EXPECT_FALSE(w.view->backShown());
    EXPECT_EQ(w.view->contextText(), "");
    // No store: the default binding's label.
    EXPECT_EQ(w.view->hintText(), "Ctrl+Shift+P");
    struct Case {
        Kind kind;
        std::optional<UUID> target;
        QString context;
    };
    const QString sep = QStringLiteral("  \u203a  ");
    const std::vector<Case> cases = {
        {Kind::project, std::nullopt, "Alpha"},
        {Kind::agents, std::nullopt, "Alpha"},
        {Kind::resource, a.sessions[0].id(), "Alpha" + sep + "ALP1"},
        {Kind::resource, persona.id(), "Alpha" + sep + "Ada"},
        {Kind::confirm, a.sessions[0].id(), "Alpha" + sep + "ALP1"},
    };
    for (const auto& c : cases) {
        w.palette->execute({c.kind, a.id(), c.target}, w.view->bridge(), w.setup.get());
        w.settle();
        EXPECT_TRUE(w.view->backShown());
        EXPECT_EQ(w.view->contextText(), c.context) << static_cast<int>(c.kind);
    }
    // The confirm page has no search field.
    EXPECT_EQ(w.view->searchField(), nullptr);
    // Busy shows the spinner and disables the rows.
    w.palette->setBusy(true);
    w.settle();
    EXPECT_TRUE(w.view->spinnerShown());
    EXPECT_FALSE(w.row(0)->isEnabled());
    w.palette->setBusy(false);
    w.settle();
    EXPECT_FALSE(w.view->spinnerShown());
    EXPECT_TRUE(w.row(0)->isEnabled());
    // A failed end shows the error line.
    w.palette->execute({Kind::kill, a.id(), UUID::random()}, w.view->bridge(), w.setup.get());
    w.m->pump([&] { return !w.palette->busy(); });
    w.settle();
    EXPECT_EQ(w.view->errorText(), "palette.end_error");
}

TEST(PaletteView, HintFollowsTheOverride) {
    VelmarTesting::TemporaryHome home;
    auto hotkeys = std::make_shared<Velmarix::HotkeyStore>(
        VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"));
    ViewWorld w({}, hotkeys);
    w.openPalette();
    EXPECT_EQ(w.view->hintText(), "Ctrl+Shift+P");
    w.palette->dismiss(w.view->bridge());
    Velmarix::HotkeyBinding space;
    space.keyCode = 49;
    space.modifierRawValue = Velmarix::HotkeyBinding::option;
    ASSERT_TRUE(hotkeys->setBinding(space, Velmarix::HotkeyAction::palette));
    w.openPalette();
    EXPECT_EQ(w.view->hintText(), "Alt+hotkeys.space_key");
    w.palette->dismiss(w.view->bridge());
    ASSERT_TRUE(hotkeys->setBinding(std::nullopt, Velmarix::HotkeyAction::palette));
    w.openPalette();
    EXPECT_EQ(w.view->hintText(), "");
}

// The shortcut, typing at once, Return with a composition, and Alt alone,
// all through the main window's routing.
TEST(PaletteView, KeysThroughTheWindowRouting) {
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1)});
    ViewWorld w({a});
    w.run({a});
    Velmarix::WorkspaceShortcutWindow routing(w.window.get(), 1);
    auto& bridge = w.view->bridge();
    routing.router.togglePalette = [&] { w.palette->toggle(bridge, w.setup.get()); };
    routing.router.handlePaletteKey = [&](const WorkspaceKeyEvent& e) {
        return w.palette->handle(e, bridge, w.setup.get());
    };
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.window.get();
    // Ctrl+Shift+P and "abc" queued before anything runs.
    QTest::keyClick(target, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(w.palette->presented());
    for (char c : std::string("alp")) QTest::keyClick(QApplication::focusWidget(), c);
    EXPECT_EQ(w.palette->query(), "alp");
    w.settle();
    ASSERT_NE(w.view->searchField(), nullptr);
    EXPECT_EQ(w.view->searchField()->text(), "alp");
    EXPECT_TRUE(w.view->searchField()->hasFocus());
    EXPECT_EQ(w.view->searchField()->cursorPosition(), 3);
    // Typed into the field now, the query follows.
    QTest::keyClick(w.view->searchField(), Qt::Key_H);
    EXPECT_EQ(w.palette->query(), "alph");
    // A pre-edit: Return goes to the input method, nothing is executed.
    QInputMethodEvent preedit(QStringLiteral("ä"), {});
    QApplication::sendEvent(w.view->searchField(), &preedit);
    QTest::keyClick(w.view->searchField(), Qt::Key_Return);
    EXPECT_EQ(w.palette->page(), Page::search);
    QInputMethodEvent commit;
    commit.setCommitString(QString());
    QApplication::sendEvent(w.view->searchField(), &commit);
    // Alt pressed and released alone opens the selected row's actions.
    w.palette->setSelected(1);
    QTest::keyPress(w.view->searchField(), Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(w.view->searchField(), Qt::Key_Alt, Qt::AltModifier);
    EXPECT_EQ(w.palette->page(), Page::resource);
    w.settle();
    // Return on the first action ("focus") opens the session and closes the palette.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(w.palette->presented());
}

}  // namespace
