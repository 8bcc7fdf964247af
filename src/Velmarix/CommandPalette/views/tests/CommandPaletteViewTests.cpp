// The palette's overlay offscreen: its rows, list, header and lines, and
// the keyboard handoff through the main window's real key routing.
#include <functional>

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include "PaletteWorld.h"
#include "HeldKeys.h"
#include "ScreenReaderBridge.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/CommandPalette/DiagnosticRecording.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "Velmarix/CommandPalette/views/CommandPaletteViews.h"
#include "Velmarix/Kit/views/InputRules.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "ClickRun.h"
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
    // The program's rules for clicks and held keys, as the program has them.
    Velmarix::installInputRules();
    return *static_cast<QApplication*>(QApplication::instance());
}

// The palette view in a shown, active window of its own.
struct ViewWorld : World {
    std::unique_ptr<QWidget> window;
    CommandPaletteView* view = nullptr;

    explicit ViewWorld(const std::vector<VelmarProject>& projects = {},
                       std::shared_ptr<Velmarix::HotkeyStore> hotkeys = nullptr,
                       std::shared_ptr<Velmarix::DiagnosticRecording> recording = nullptr)
        : World(projects, false, std::move(hotkeys), std::move(recording)) {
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
    // The main window's key routing, with the palette's key and its keys.
    std::unique_ptr<Velmarix::WorkspaceShortcutWindow> keyRouting() {
        auto routing = std::make_unique<Velmarix::WorkspaceShortcutWindow>(window.get(), 1);
        routing->router.togglePalette = [this] { palette->toggle(view->bridge(), setup.get()); };
        routing->router.handlePaletteKey = [this](const WorkspaceKeyEvent& e) {
            return palette->handle(e, view->bridge(), setup.get());
        };
        return routing;
    }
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

// The application sets its update check once, on the workspace: the view's
// list shows the row that the window's own bridge counts and executes.
TEST(PaletteView, TheUpdateRowIsShownWhereTheWindowsKeysCountIt) {
    ViewWorld w({projectNamed("Alpha", "ALP", "/a")});
    int checks = 0;
    w.m->workspace->updateCheck = [&] { ++checks; };
    w.openPalette();
    EXPECT_EQ(w.view->countText(), "2");
    QTest::keyClicks(w.view->searchField(), "update");
    w.settle();
    ASSERT_EQ(w.view->rowButtons().size(), 1u);
    ASSERT_NE(w.view->rowButtons()[0], nullptr);
    EXPECT_EQ(w.view->rowButtons()[0]->objectName().toStdString(), "palette-row-check-updates");
    EXPECT_EQ(w.palette->entries(*w.bridge, w.setup.get()).size(), 1u);
    EXPECT_TRUE(w.palette->handle(WorkspaceKeyEvent::keyDown(36), *w.bridge, w.setup.get()));
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(w.palette->presented());
}

// Counts the paints it receives.
class PaintedBeneath : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// A key that changes the rows repaints the panel only: the window's content
// beneath the palette is not painted again (with thousands of cards there,
// that was most of a key's time).
TEST(PaletteView, AKeyRepaintsThePanelAndNothingBeneathIt) {
    std::vector<VelmarProject> projects;
    for (int i = 0; i < 20; ++i) projects.push_back(projectNamed("P" + std::to_string(i), "P", "/p"));
    ViewWorld w(projects);
    auto* beneath = new PaintedBeneath(w.window.get());
    beneath->setGeometry(w.window->rect());
    beneath->show();
    beneath->lower();
    w.openPalette();
    ASSERT_EQ(w.view->countText(), "20");
    const int before = beneath->paints;
    // 11 rows stay (P1, P10 to P19), so the list keeps its height.
    QTest::keyClicks(w.view->searchField(), "1");
    w.settle();
    ASSERT_EQ(w.view->countText(), "11");
    EXPECT_EQ(w.view->rowButtons()[1]->objectName().toStdString(), "palette-row-" + projects[10].id().uuidString());
    EXPECT_EQ(beneath->paints, before);
    // Closing shows what is beneath again.
    w.palette->dismiss(w.view->bridge());
    w.settle();
    EXPECT_GT(beneath->paints, before);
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

TEST(PaletteView, TheContextLineShowsOutsideNamesMarked) {
    auto a = projectNamed("<b>x</b> \u202eA&B", "ALP", "/a", {sessionNumbered(1)});
    ViewWorld w({a});
    w.run({a});
    w.openPalette();
    w.palette->execute({Kind::resource, a.id(), a.sessions[0].id()}, w.view->bridge(), w.setup.get());
    w.settle();
    EXPECT_EQ(w.view->contextText(), QStringLiteral("<b>x</b> \u27E8U+202E\u27E9A&B  \u203a  ALP1"));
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
    const auto routing = w.keyRouting();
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

// While a screen reader listens, its bridge's copy of every key is offered
// to the window's routing once more: the palette's key still opens it, and
// Down and Up still move one row.
TEST(PaletteView, ItsKeysActOnceThroughAScreenReadersCopies) {
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1), sessionNumbered(2)});
    auto b = projectNamed("Beta", "BET", "/b", {sessionNumbered(3)});
    ViewWorld w({a, b});
    w.run({a, b});
    const auto routing = w.keyRouting();
    VelmarixTesting::ScreenReaderBridge reader;
    QWindow* keys = w.window->windowHandle();
    QTest::keyClick(keys, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    w.settle();
    ASSERT_TRUE(w.palette->presented());
    EXPECT_TRUE(w.view->isVisible());
    ASSERT_GE(w.rows().size(), 3u);
    const int first = w.palette->selected();
    std::vector<int> moves;
    for (auto key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}) {
        QTest::keyClick(keys, key);
        w.settle();
        moves.push_back(w.palette->selected() - first);
    }
    EXPECT_EQ(moves, (std::vector<int>{1, 2, 1}));
    QTest::keyClick(keys, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    w.settle();
    EXPECT_FALSE(w.palette->presented());
}

// A row acts on its release and leaves its press to the palette around it.
// The first click of a double-click opens the next page, which puts another
// row under the pointer: the second press acts on none, so a session is
// never ended unconfirmed, nor an agent started, by a double-click. Also at
// a point between whole points, as on a scaled screen.
TEST(PaletteView, ADoubleClickOnARowActsOnlyOnThatRow) {
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1), sessionNumbered(2)});
    const auto rowCentre = [](ViewWorld& w, Kind kind) {
        const auto entries = w.palette->entries(w.view->bridge(), w.setup.get());
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].action.kind == kind) {
                QWidget* row = w.row(i);
                return row ? QPointF(row->mapTo(w.window.get(), row->rect().center())) : QPointF(-1, -1);
            }
        return QPointF(-1, -1);
    };
    // Clicks in a quick run at the centre of the row of `kind` on the page
    // `open` leaves: the palette stays on `page`, busy with nothing.
    const auto run = [&](const std::function<void(ViewWorld&)>& open, Kind kind, Page page, int clicks,
                         qreal fraction) {
        ViewWorld w({a});
        w.run({a});
        w.openPalette();
        open(w);
        w.settle();
        const QPointF at = rowCentre(w, kind) + QPointF(fraction, fraction);
        ASSERT_GE(at.x(), 0);
        VelmarixTesting::clickRun(w.window.get(), at, clicks, 120, [&](int) { w.settle(); });
        w.settle();
        EXPECT_TRUE(w.palette->presented());
        EXPECT_EQ(w.palette->page(), page);
        EXPECT_FALSE(w.palette->busy()) << "nothing is ended or started";
        EXPECT_EQ(w.palette->errorKey(), std::nullopt);
        ASSERT_EQ(w.m->overview->projects().size(), 1u);
        EXPECT_EQ(w.m->overview->projects().front().sessions.size(), 2u);
    };
    for (const qreal fraction : {0.0, 0.5}) {
        for (const int clicks : {1, 2, 3}) {
            SCOPED_TRACE(fraction);
            SCOPED_TRACE(clicks);
            {
                SCOPED_TRACE("a session's row of End Session: the confirm page shows");
                run(
                    [&](ViewWorld& w) {
                        w.palette->execute({Kind::project, a.id(), {}}, w.view->bridge(), w.setup.get());
                        w.palette->execute({Kind::terminate, a.id(), {}}, w.view->bridge(), w.setup.get());
                    },
                    Kind::confirm, Page::confirm, clicks, fraction);
            }
            {
                SCOPED_TRACE("a project's row of the search: the project's page shows");
                run([](ViewWorld&) {}, Kind::project, Page::project, clicks, fraction);
            }
        }
    }
}

// Keys held as X11 repeats them (release and press pairs of one time stamp,
// mostly unflagged): the palette's key opens the palette, which stays open;
// Return held on the first row, a project, runs it once, and the page that
// came stays; Return pressed again 150 ms later runs the row selected
// there.
TEST(PaletteView, AHeldKeyActsOnceOnThePalette) {
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1)});
    ViewWorld w({a});
    w.run({a});
    const auto routing = w.keyRouting();
    VelmarixTesting::X11Keyboard keys(w.window->windowHandle());
    using VelmarixTesting::x11Key;
    keys.hold(x11Key(Qt::Key_P), 34, Qt::ControlModifier | Qt::ShiftModifier, [&](int) { w.settle(); });
    w.settle();
    ASSERT_TRUE(w.palette->presented()) << "opened once, not closed by the repeats";
    for (const Qt::Key letter : {Qt::Key_A, Qt::Key_L, Qt::Key_P}) keys.tap(x11Key(letter));
    w.settle();
    ASSERT_EQ(w.palette->query(), "alp");
    ASSERT_EQ(w.palette->page(), Page::search);
    ASSERT_EQ(w.palette->selected(), 0);
    keys.hold(x11Key(Qt::Key_Return), 60, {}, [&](int) { w.settle(); });
    w.settle();
    ASSERT_TRUE(w.palette->presented()) << "the project page's first row never ran";
    EXPECT_EQ(w.palette->page(), Page::project);
    EXPECT_EQ(w.palette->selected(), 0);
    keys.wait(150);
    keys.tap(x11Key(Qt::Key_Return));
    w.settle();
    EXPECT_FALSE(w.palette->presented()) << "a new press runs the project page's first row, which closes the palette";
}

// ---- what the view reports ---------------------------------------------------------------------------------

using Velmarix::DiagnosticRecording;
using Velmarix::PaletteDiagnosticPage;
using TraceKind = Velmarix::DiagnosticTraceEvent::Kind;
using TrailKind = Velmarix::PaletteDiagnosticEvent::Kind;

std::vector<VelmarProject> numberedProjects(int count) {
    std::vector<VelmarProject> out;
    for (int i = 0; i < count; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        out.push_back(projectNamed("Project " + n, "P" + n, "/p" + n));
    }
    return out;
}

// The view over a palette whose extended recording runs; its sampling loop
// never runs, so the recording holds only what is reported.
struct RecordedWorld {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor sampler;
    std::shared_ptr<DiagnosticRecording> recording;
    std::unique_ptr<ViewWorld> w;

    explicit RecordedWorld(const std::vector<VelmarProject>& projects) {
        DiagnosticRecording::Options options;
        options.directory = home.root() / "recording";
        options.uptime = [] { return 10.0; };
        recording = DiagnosticRecording::make(sampler, std::move(options));
        w = std::make_unique<ViewWorld>(projects, nullptr, recording);
        recording->start([] { return std::optional<Velmarix::PaletteTraceState>(); });
    }
    Velmarix::PaletteDiagnosticRecorder& recorder() { return w->palette->diagnosticRecorder(); }
    // The recording's view and row events since the last call.
    std::vector<std::pair<TraceKind, std::optional<int>>> traced() {
        std::vector<std::pair<TraceKind, std::optional<int>>> out;
        const auto events = recording->snapshot(0).events;
        for (std::size_t i = seen; i < events.size(); ++i) {
            const auto k = events[i].kind;
            if (k == TraceKind::rowAppeared || k == TraceKind::rowDisappeared || k == TraceKind::viewUpdated ||
                k == TraceKind::beforeViewDisappears || k == TraceKind::viewDisappeared)
                out.emplace_back(k, events[i].rowIndex);
        }
        seen = events.size();
        return out;
    }
    int made() const {
        int n = 0;
        for (auto* b : w->view->rowButtons()) n += b != nullptr;
        return n;
    }
    std::size_t seen = 0;
};

TEST(PaletteView, ReportsAppearancePagesCountsAndDisappearance) {
    auto projects = numberedProjects(3);
    RecordedWorld r(projects);
    auto& w = *r.w;
    r.traced();
    w.openPalette();
    using Trace = std::vector<std::pair<TraceKind, std::optional<int>>>;
    EXPECT_EQ(r.traced(), (Trace{{TraceKind::viewUpdated, std::nullopt},
                                 {TraceKind::rowAppeared, 0}, {TraceKind::rowAppeared, 1}, {TraceKind::rowAppeared, 2}}));
    EXPECT_EQ(r.recorder().viewPage, PaletteDiagnosticPage::search);
    EXPECT_EQ(r.recorder().viewEntryCount, 3);
    EXPECT_EQ(r.recorder().events().back().kind, TrailKind::viewUpdated);
    EXPECT_EQ(r.recorder().appearedRowCount(PaletteDiagnosticPage::search), 3);

    // Fewer entries: one report of the new count; the rows that went are reported gone.
    w.palette->setQuery("Project 01");
    w.settle();
    EXPECT_EQ(r.recorder().viewEntryCount, 1);
    const auto narrowed = r.traced();
    EXPECT_EQ(std::count(narrowed.begin(), narrowed.end(), std::pair{TraceKind::viewUpdated, std::optional<int>()}), 1);
    EXPECT_EQ(r.recorder().appearedRowCount(PaletteDiagnosticPage::search), 1);

    // A page change is reported with the page, and its rows are counted for it.
    w.palette->setQuery("");
    w.palette->execute({Kind::project, projects[0].id(), std::nullopt}, w.view->bridge(), w.setup.get());
    w.settle();
    EXPECT_EQ(r.recorder().viewPage, PaletteDiagnosticPage::project);
    const int rows = static_cast<int>(w.rows().size());
    EXPECT_EQ(r.recorder().viewEntryCount, rows);
    EXPECT_EQ(r.recorder().appearedRowCount(PaletteDiagnosticPage::project), rows);
    EXPECT_EQ(r.recorder().appearedRowCount(PaletteDiagnosticPage::search), 0);

    r.traced();
    w.palette->dismiss(w.view->bridge());
    w.settle();
    const auto gone = r.traced();
    ASSERT_GE(gone.size(), 2u);
    EXPECT_EQ(gone.front().first, TraceKind::beforeViewDisappears);
    EXPECT_EQ(gone.back().first, TraceKind::viewDisappeared);
    EXPECT_EQ(std::count_if(gone.begin(), gone.end(), [](const auto& e) { return e.first == TraceKind::rowDisappeared; }),
              rows);
    EXPECT_FALSE(r.recorder().viewPage);
    EXPECT_FALSE(r.recorder().viewEntryCount);
    EXPECT_TRUE(r.recorder().appearedRows.empty());
    EXPECT_EQ(r.recorder().events().back().kind, TrailKind::viewDisappeared);

    // Shown again, the view appears anew.
    w.openPalette();
    EXPECT_EQ(r.traced().front(), (std::pair{TraceKind::viewUpdated, std::optional<int>()}));
    EXPECT_EQ(r.recorder().viewEntryCount, 3);
    r.recording->clear();
}

TEST(PaletteView, RowsAreMadeAsTheyScrollIntoView) {
    RecordedWorld r(numberedProjects(40));
    auto& w = *r.w;
    w.openPalette();
    ASSERT_EQ(w.view->rowButtons().size(), 40u);
    // The visible part and a little around it.
    const int first = r.made();
    EXPECT_GE(first, 440 / 70);
    EXPECT_LE(first, 12);
    EXPECT_NE(w.row(0), nullptr);
    EXPECT_EQ(w.row(39), nullptr);
    EXPECT_EQ(r.recorder().appearedRowCount(PaletteDiagnosticPage::search), first);

    r.traced();
    auto* bar = w.view->list()->verticalScrollBar();
    EXPECT_EQ(bar->maximum(), CommandPaletteView::contentHeight(40) - 440);
    bar->setValue(bar->maximum());
    w.settle();
    EXPECT_EQ(w.row(0), nullptr);
    EXPECT_NE(w.row(39), nullptr);
    EXPECT_EQ(r.recorder().appearedRowCount(PaletteDiagnosticPage::search), r.made());
    const auto moved = r.traced();
    EXPECT_NE(std::find(moved.begin(), moved.end(), std::pair{TraceKind::rowDisappeared, std::optional<int>(0)}),
              moved.end());
    EXPECT_NE(std::find(moved.begin(), moved.end(), std::pair{TraceKind::rowAppeared, std::optional<int>(39)}),
              moved.end());

    // Moving the selection centres its row, which is then made.
    w.palette->setSelected(20);
    w.settle();
    EXPECT_EQ(bar->value(), 8 + 20 * 70 + 33 - 220);
    ASSERT_NE(w.row(20), nullptr);
    const QRect rowInViewport(w.row(20)->mapTo(w.view->list()->viewport(), QPoint(0, 0)), w.row(20)->size());
    EXPECT_TRUE(w.view->list()->viewport()->rect().contains(rowInViewport));
    r.recording->clear();
}

TEST(PaletteView, ScrollProbeFindsTheListsScrollArea) {
    RecordedWorld r(numberedProjects(40));
    auto& w = *r.w;
    EXPECT_TRUE(r.recorder().scrollSnapshot());  // made with the view
    w.openPalette();
    auto* list = w.view->list();
    list->verticalScrollBar()->setValue(200);
    w.settle();
    const auto scroll = r.recorder().scrollSnapshot();
    ASSERT_TRUE(scroll);
    EXPECT_TRUE(scroll->probeAttachedToWindow);
    EXPECT_TRUE(scroll->scrollViewFound);
    EXPECT_FALSE(scroll->hidden);
    const double width = list->viewport()->width();
    const double content = CommandPaletteView::contentHeight(40);
    using Rect = Velmarix::PaletteDiagnosticRect;
    EXPECT_EQ(scroll->scrollFrame, (Rect{double(list->x()), double(list->y()), double(list->width()), 440}));
    EXPECT_EQ(scroll->viewportBounds, (Rect{0, 200, width, 440}));
    EXPECT_EQ(scroll->documentFrame, (Rect{0, -200, width, content}));
    EXPECT_EQ(scroll->documentBounds, (Rect{0, 0, width, content}));
    EXPECT_EQ(scroll->documentVisibleRect, (Rect{0, 200, width, 440}));
    w.palette->dismiss(w.view->bridge());
    w.settle();
    EXPECT_TRUE(r.recorder().scrollSnapshot()->hidden);
    r.recording->clear();
}

TEST(PaletteView, ScrollProbeOutsideAListOrWithoutContent) {
    World w;
    application();
    const std::weak_ptr<CommandPaletteModel> palette = w.palette;
    QWidget plain;
    auto* loose = new Velmarix::PaletteDiagnosticScrollProbe(palette, &plain);
    (void)loose;
    auto scroll = w.palette->diagnosticRecorder().scrollSnapshot();
    ASSERT_TRUE(scroll);
    EXPECT_TRUE(scroll->probeAttachedToWindow);
    EXPECT_FALSE(scroll->scrollViewFound);
    EXPECT_FALSE(scroll->scrollFrame || scroll->viewportBounds || scroll->documentFrame || scroll->documentBounds ||
                 scroll->documentVisibleRect);

    QScrollArea area;
    area.resize(300, 200);
    auto* bare = new Velmarix::PaletteDiagnosticScrollProbe(palette, area.viewport());
    scroll = w.palette->diagnosticRecorder().scrollSnapshot();
    ASSERT_TRUE(scroll);
    EXPECT_TRUE(scroll->scrollViewFound);
    EXPECT_TRUE(scroll->scrollFrame && scroll->viewportBounds && scroll->documentVisibleRect);
    EXPECT_FALSE(scroll->documentFrame || scroll->documentBounds);
    // A released probe leaves no scroll record.
    delete bare;
    EXPECT_FALSE(w.palette->diagnosticRecorder().scrollSnapshot());
}

}  // namespace
