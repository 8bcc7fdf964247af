// The pane chrome, its actions and the solo toolbar, on pane controllers of
// the headless host: what each shows for the inputs it is given.
#include <gtest/gtest.h>

#include <QImage>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>

#include "WorkspaceFixture.h"
#include "VelmarTerminal/TerminalPaneView.h"
#include "Velmarix/AgentPanes/views/AgentTerminalPaneView.h"
#include "Velmarix/AgentPanes/views/FocusTerminalToolbar.h"
#include "Velmarix/AgentPanes/views/TerminalPaneActions.h"
#include "Velmarix/Kit/views/AgentStatusIndicator.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/TerminalTools.h"

namespace {

using namespace VelmarixTesting;
using Velmarix::AgentTerminalPaneView;
using Velmarix::FocusTerminalToolbar;
using Layout = FocusTerminalToolbar::Layout;

// Checks the solo toolbar, the terminal pane with its menu and drops, and the buttons they use,
// without a real terminal surface. Chrome supplies the project, setup and controllers on a
// headless host; tests pass in sets of actions and look at which headers, tools and menu items
// result. Controller changes such as feedback or zoom are read back from the widgets or the
// controller. Layout is tested twice, as a plain calculation on widths and again on resized
// toolbars.
TEST(FocusToolbar, TheLayoutFollowsTheWidth) {
    struct Case {
        int available, identity, withTitles, withoutTitles;
        Layout expected;
    };
    // An identity narrower than 240 counts as 240, and 12 is added between it and the tools. With
    // 200 the limits are 240 + 12 + 400 = 652 for wide and 240 + 12 + 300 = 552 for medium. With
    // 400 the limit is 400 + 12 + 300 = 712 for both, which leaves no widths for medium; with 420
    // it is 732, so 711 is too little.
    const std::vector<Case> cases{
        {900, 200, 400, 300, Layout::wide},      // 240 + 12 + 400 fits
        {652, 200, 400, 300, Layout::wide},      // exactly
        {651, 200, 400, 300, Layout::medium},    // the return title goes first
        {552, 200, 400, 300, Layout::medium},
        {551, 200, 400, 300, Layout::narrow},    // then the tools stack
        {712, 400, 300, 300, Layout::wide},      // no return button: both the same
        {711, 400, 300, 300, Layout::narrow},    // so wide goes straight to narrow
        {711, 420, 300, 300, Layout::narrow},    // a long name narrows at once
    };
    for (const auto& c : cases)
        EXPECT_EQ(FocusTerminalToolbar::chooseLayout(c.available, c.identity, c.withTitles, c.withoutTitles), c.expected)
            << c.available << " " << c.identity;
}

TEST(FocusToolbar, TheSizeTextHasAtMostOneFractionDigitInTheLocale) {
    const QLocale english(QLocale::English), german(QLocale::German);
    // A whole size has no decimal part at all, not "14.0".
    EXPECT_EQ(FocusTerminalToolbar::fontSizeText(14, english), QStringLiteral("14"));
    EXPECT_EQ(FocusTerminalToolbar::fontSizeText(13.5, english), QStringLiteral("13.5"));
    EXPECT_EQ(FocusTerminalToolbar::fontSizeText(13.5, german), QStringLiteral("13,5"));
    // Half a step is rounded up: 13.25 gives 13.3, where rounding to the even digit would give
    // 13.2.
    EXPECT_EQ(FocusTerminalToolbar::fontSizeText(13.25, english), QStringLiteral("13.3"));
}

// The home comes first because the setup and the runtime's folders lie in it, and the executor
// stands before the host that is built on it. Tests declare this object first, so it outlives
// their panes and toolbars.
struct Chrome {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = makeSetup(home);
    std::shared_ptr<VelmarTerminalTesting::HeadlessPaneHost> host = std::make_shared<VelmarTerminalTesting::HeadlessPaneHost>(main);
    VelmarProject project{VelmarCore::UUID::random(), "Shop", "SHO", "FF0000", "/tmp", "claude", 3, {}, {}};
    // Each call makes a new controller, but all of them share this object's host and executor.
    std::shared_ptr<VelmarTerminal::TerminalSessionController> controller() {
        VelmarTerminal::TerminalSessionController::Dependencies p;
        // Sockets, control files and adapters get their own folders in the temporary home, away
        // from any sessions the user has running.
        p.runtime = std::make_shared<VelmarTerminal::TmuxSessionRuntime>(std::make_shared<VelmarRuntime::TmuxProjectSessions>(
            home.root() / "sockets", home.root() / "control", home.root() / "adapters"));
        p.host = host;
        p.main = &main;
        // Background work runs at once on the calling thread, so a test needs no waiting for it.
        p.background = [](std::function<void()> work) { work(); };
        return VelmarTerminal::TerminalSessionController::make(std::move(p));
    }
    // Without arguments this is an opencode session with neither a kind nor a local model; tests
    // set only the one they are about.
    static AgentSession session(std::optional<VelmarCore::ProjectSessionKind> kind = std::nullopt,
                                std::optional<VelmarCore::LocalModelBinding> local = std::nullopt) {
        return AgentSession(2, "", "", "", VelmarCore::UUID::random(), std::nullopt, std::string("opencode"), std::nullopt, local,
                            kind, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
    // Uses object names instead of the shown text, so expectations do not depend on the language;
    // a separator becomes "-".
    static std::vector<std::string> items(QMenu& menu) {
        std::vector<std::string> out;
        for (auto* a : menu.actions()) out.push_back(a->isSeparator() ? "-" : a->objectName().toStdString());
        return out;
    }
};

TEST(PaneChrome, ProjectAndSoloPanesTheirBordersHeadersAndCards) {
    Chrome c;
    AgentTerminalPaneView::Actions inProject;
    inProject.openSolo = [] {};
    inProject.endSession = [] {};
    auto terminal = c.controller();
    const auto session = Chrome::session(std::nullopt, VelmarCore::LocalModelBinding("ollama", "qwen3"));
    QWidget window;
    // The window is the parent and deletes the pane, so the pane is held by reference and never
    // deleted here. The window is declared after the controller and the fixture and is therefore
    // gone before them.
    auto& pane = *new AgentTerminalPaneView(c.project, {session, terminal}, VelmarCore::AgentStatus::working, false, inProject,
                                            *c.setup, nullptr, &window);
    window.resize(900, 500);
    // The window has no layout, so the pane's size has to be set by hand, here and again for the
    // narrow case.
    pane.setGeometry(0, 0, 900, 500);
    window.show();
    ASSERT_NE(pane.header(), nullptr);
    EXPECT_TRUE(pane.wideHeader());
    auto* harness = pane.findChild<QLabel*>("harness-line");
    ASSERT_NE(harness, nullptr);
    // The line names the harness and the model, while the tooltip names the engine and the model.
    EXPECT_EQ(harness->text(), QStringLiteral("opencode · qwen3"));
    EXPECT_EQ(harness->toolTip(), QStringLiteral("ollama · qwen3"));
    EXPECT_FALSE(pane.detachedCard()->isHidden()) << "neither attached nor connecting";
    EXPECT_TRUE(pane.feedbackStrip()->isHidden());
    // Set on the controller, not on the pane: the strip has to follow the controller's change, and
    // does so without any pumping.
    terminal->setInputFeedbackKey("terminal.input.no_image");
    EXPECT_FALSE(pane.feedbackStrip()->isHidden());
    const auto badges = Velmarix::descendants<Velmarix::AgentStatusIndicator>(&pane);
    ASSERT_EQ(badges.size(), 1u);
    auto* badge = badges.front();
    pane.setStatus(VelmarCore::AgentStatus::question);
    // Compares pointers with the list taken before the change, so a pane that replaced its badge
    // with a new one would fail even if the new one looked right.
    EXPECT_EQ(Velmarix::descendants<Velmarix::AgentStatusIndicator>(&pane), badges) << "the status changes in place";
    EXPECT_EQ(badge->status(), VelmarCore::AgentStatus::question);
    EXPECT_TRUE(badge->text().endsWith(QString::fromStdString(c.setup->text("agent.status.question"))));
    pane.setGeometry(0, 0, 220, 500);
    EXPECT_FALSE(pane.wideHeader()) << "the actions move under the identity";

    // Borders: project colour 2 wide when active, white 13 % or the sidebar otherwise.
    const QColor red(255, 0, 0);
    // The colour's alpha is stored in whole steps, so 0.85 is compared with a small tolerance.
    EXPECT_NEAR(AgentTerminalPaneView::borderColor(true, true, red).alphaF(), 0.85, 0.001);
    EXPECT_EQ(AgentTerminalPaneView::borderWidth(true), 2);
    // When the pane is inactive the project colour no longer counts: the same red is passed to
    // both calls and the second flag alone decides between white and the sidebar colour.
    EXPECT_EQ(AgentTerminalPaneView::borderColor(false, true, red), Velmarix::Palette::white(0.13));
    EXPECT_EQ(AgentTerminalPaneView::borderColor(false, false, red), Velmarix::Palette::sidebar());

    // Unlike the set used in the project, this one has no openSolo, and the pane is expected to
    // have no header.
    AgentTerminalPaneView::Actions solo;
    solo.endSession = [] {};
    AgentTerminalPaneView alone(c.project, {Chrome::session(VelmarCore::ProjectSessionKind::terminal), c.controller()},
                                VelmarCore::AgentStatus::unknown, false, solo, *c.setup, nullptr);
    EXPECT_EQ(alone.header(), nullptr) << "no header in the solo tab";
}

TEST(PaneChrome, TheMenuHoldsTheActionsGiven) {
    Chrome c;
    auto terminal = c.controller();
    struct Case {
        const char* name;
        bool earlier, later, restart, pane;
        std::vector<std::string> expected;
    };
    // This middle part is the same in each case; it starts with the input items and ends with a
    // separator before the closing group.
    const std::vector<std::string> tail{"terminal.input.choose_files", "terminal.input.paste_image", "-",
                                        "terminal.search.title", "terminal.font.increase", "terminal.font.decrease",
                                        "terminal.font.reset", "-"};
    // Joins head, fixed middle and end. For "only later" that is 2 + 8 + 2 = 12 entries,
    // separators included.
    auto with = [&](std::vector<std::string> head, std::vector<std::string> end) {
        head.insert(head.end(), tail.begin(), tail.end());
        head.insert(head.end(), end.begin(), end.end());
        return head;
    };
    const std::vector<Case> cases{
        {"only later", false, true, true, true, with({"organization.move_later", "-"}, {"agent.restart.action", "resource.end"})},
        {"no moves", false, false, true, true, with({}, {"agent.restart.action", "resource.end"})},
        {"no restart", true, true, false, true,
         with({"organization.move_earlier", "organization.move_later", "-"}, {"resource.end"})},
    };
    for (const auto& k : cases) {
        // The optional actions start out empty and are set below as the case asks. An empty
        // function means that its item is left out, not that it is shown disabled.
        Velmarix::TerminalPaneActions actions{terminal, c.setup.get(), nullptr, [] {}, {}, {}, {}};
        if (k.earlier) actions.moveEarlier = [] {};
        if (k.later) actions.moveLater = [] {};
        if (k.restart) actions.restart = [] {};
        QMenu menu;
        actions.fill(menu);
        // With no moves the menu must begin straight with the file item, so the separator after
        // the moves depends on there being at least one.
        EXPECT_EQ(Chrome::items(menu), k.expected) << k.name;
    }
    // Without a pane the pane's own six items are off; moves and end work.
    int ended = 0;
    Velmarix::TerminalPaneActions none{nullptr, c.setup.get(), nullptr, [&] { ++ended; }, {}, [] {}, {}};
    QMenu menu;
    none.fill(menu);
    for (auto* a : menu.actions()) {
        const auto id = a->objectName().toStdString();
        // The pane's own items can be told apart by the "terminal." prefix of their ids; the
        // organization and resource items do not need a pane.
        if (id.starts_with("terminal.")) {
            EXPECT_FALSE(a->isEnabled()) << id;
        } else if (!a->isSeparator()) {
            EXPECT_TRUE(a->isEnabled()) << id;
        }
    }
    // The end item is the last in the menu, so triggering it must run the counting action once.
    menu.actions().back()->trigger();
    EXPECT_EQ(ended, 1);

    // Zoom through the menu keeps to 36 points.
    for (int i = 0; i < 40; ++i) terminal->zoom(1);
    // The size stays at the limit however many further steps follow.
    EXPECT_EQ(terminal->fontSize(), 36);
}

TEST(PaneChrome, DropsTakeOnePaneAndTheFirstString) {
    Chrome c;
    auto terminal = c.controller();
    std::vector<VelmarTerminal::ProjectPaneDrag> dropped;
    // The handler accepts whatever it gets and records it, so a refusal below can only come from
    // the pane itself.
    terminal->setOnProjectPaneDrop([&](const auto& d) {
        dropped.push_back(d);
        return true;
    });
    std::vector<std::string> texts;
    AgentTerminalPaneView::Actions actions;
    actions.openSolo = [] {};
    actions.endSession = [] {};
    actions.dropResource = [&](const std::string& t) {
        texts.push_back(t);
        return true;
    };
    AgentTerminalPaneView pane(c.project, {Chrome::session(), terminal}, VelmarCore::AgentStatus::idle, true, actions, *c.setup,
                               nullptr);
    const VelmarTerminal::ProjectPaneDrag one(VelmarCore::UUID::random(), VelmarCore::UUID::random());
    const VelmarTerminal::ProjectPaneDrag two(VelmarCore::UUID::random(), VelmarCore::UUID::random());
    // Two valid entries on two lines: the whole drop is refused, and the handler is not even
    // called for the first one.
    EXPECT_FALSE(pane.dropPanes(QByteArray::fromStdString(one.encoded() + "\n" + two.encoded())));
    EXPECT_TRUE(dropped.empty()) << "two panes at once are refused";
    EXPECT_TRUE(pane.dropPanes(QByteArray::fromStdString(one.encoded())));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped.front(), one);
    // An empty list has no first string, so the drop is not taken and the action is not called.
    EXPECT_FALSE(pane.dropText({}));
    EXPECT_TRUE(pane.dropText({"first", "second"}));
    // The drop of two strings is accepted, but the second one is ignored.
    EXPECT_EQ(texts, std::vector<std::string>{"first"});
}

TEST(FocusToolbar, WithoutAPaneTheToolsAreOffAndTheSizeIsTheDefault) {
    Chrome c;
    int detached = 0;
    FocusTerminalToolbar::Actions actions;
    actions.endSession = [] {};
    actions.detach = [&] { ++detached; };
    FocusTerminalToolbar bar(c.project, Chrome::session(VelmarCore::ProjectSessionKind::terminal), nullptr, *c.setup, nullptr,
                             VelmarCore::AgentStatus::unknown, actions);
    bar.resize(1200, 80);
    bar.show();
    // The tools that act on a pane stay in the bar but are disabled, as there is no controller for
    // them to work on.
    for (const char* id : {"search", "attach", "paste-image", "zoom-out", "font-size", "zoom-in"})
        EXPECT_FALSE(bar.tool(id)->isEnabled()) << id;
    EXPECT_EQ(bar.sizeLabel()->text(), QStringLiteral("14 pt"));
    // No returnToProject action was given, and the lookup answers null for a tool that was not
    // built.
    EXPECT_EQ(bar.tool("returnToProject"), nullptr);
    bar.tool("detach")->click();
    EXPECT_EQ(detached, 1);
    QMenu menu;
    bar.fillActions(menu);
    const auto items = Chrome::items(menu);
    EXPECT_EQ(std::count(items.begin(), items.end(), "organization.move_earlier"), 0);
    // No restart action was passed either, so the menu has nothing to offer for it.
    EXPECT_EQ(std::count(items.begin(), items.end(), "agent.restart.action"), 0) << "no restart for a terminal";

    // The same actions plus a return, so the second bar has the button that the first one lacked.
    FocusTerminalToolbar::Actions back = actions;
    back.returnToProject = [] {};
    auto terminal = c.controller();
    FocusTerminalToolbar withPane(c.project, Chrome::session(), terminal, *c.setup, nullptr, VelmarCore::AgentStatus::working,
                                  back);
    withPane.resize(1400, 80);
    withPane.show();
    EXPECT_EQ(withPane.layoutShown(), Layout::wide);
    EXPECT_TRUE(withPane.tool("search")->isEnabled());
    withPane.tool("zoom-in")->click();
    // The expected text is taken from the controller after the click, so this checks that the
    // label follows the controller whatever the size of a step.
    EXPECT_EQ(withPane.sizeLabel()->text(), FocusTerminalToolbar::fontSizeText(terminal->fontSize()) + " pt");
    // Resizing the shown bar must choose the layout again at once; no events are processed in
    // between.
    withPane.resize(420, 120);
    EXPECT_EQ(withPane.layoutShown(), Layout::narrow);
}

// The surface's white behind the label, read where no symbol is drawn.
double surfaceAlpha(QWidget& w) {
    // The image starts fully transparent, so the alpha read at the end is only what the widget
    // itself painted.
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Passing DrawChildren alone leaves out the window background, which would otherwise cover the
    // image and hide the faint surface.
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Halfway across and two pixels down, which is (16, 2) for a button 32 wide: inside the
    // surface but above the symbol.
    return image.pixelColor(w.width() / 2, 2).alphaF();
}

TEST(TerminalTools, LabelSizesAndTheSurfaceOfButtonsAndMenus) {
    using Velmarix::TerminalToolLabel;
    EXPECT_EQ(TerminalToolLabel{"xmark"}.sizeHint(), QSize(32, 32));
    // The third value selects the small form, 26 square instead of 32.
    EXPECT_EQ((TerminalToolLabel{"xmark", std::nullopt, true}.sizeHint()), QSize(26, 26));
    const QSize titled = TerminalToolLabel{"folder", std::string("Files")}.sizeHint();
    EXPECT_GT(titled.width(), 32 + 18) << "a title brings 9 points at each side and 6 before it";
    EXPECT_EQ(titled.height(), 32);

    Velmarix::TerminalToolButton button({"xmark"}, {});
    button.resize(32, 32);
    Velmarix::TerminalToolMenuButton menu({"slider.horizontal.3"}, "Actions <b>", {});
    EXPECT_EQ(menu.size(), QSize(32, 32)) << "fixed at its ideal size";
    EXPECT_EQ(menu.accessibleName(), QStringLiteral("Actions <b>"));
    EXPECT_FALSE(menu.toolTip().contains("<b>")) << "the title is escaped, not shown as markup";
    struct Case {
        bool hovered, pressed;
        double button, menu;
    };
    // A button has three levels: 0.035 at rest, 0.09 hovered and 0.13 pressed. A menu button has
    // only the first two and stays at 0.09 when pressed.
    for (const Case& c : {Case{false, false, 0.035, 0.035}, Case{true, false, 0.09, 0.09}, Case{true, true, 0.13, 0.09}}) {
        for (QAbstractButton* b : {static_cast<QAbstractButton*>(&button), static_cast<QAbstractButton*>(&menu)}) {
            // Hovering is imitated by sending the enter and leave events directly, as no real
            // pointer moves over these widgets.
            QEvent leave(QEvent::Leave);
            QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            if (c.hovered) QCoreApplication::sendEvent(b, &enter);
            else QCoreApplication::sendEvent(b, &leave);
            // Sets the pressed look without emitting a click, so no action runs.
            b->setDown(c.pressed);
        }
        // The image has 8 bits per channel, so 0.035 comes back as about 9 / 255; the tolerance
        // allows for that and still tells the levels apart.
        EXPECT_NEAR(surfaceAlpha(button), c.button, 0.01) << c.hovered << c.pressed;
        EXPECT_NEAR(surfaceAlpha(menu), c.menu, 0.01) << "a menu only hovers";
    }
}

TEST(FocusToolbar, ReturnButtonGivesUpItsTitleFirst) {
    Chrome c;
    FocusTerminalToolbar::Actions actions;
    actions.endSession = [] {};
    actions.detach = [] {};
    actions.returnToProject = [] {};
    FocusTerminalToolbar bar(c.project, Chrome::session(), nullptr, *c.setup, nullptr, VelmarCore::AgentStatus::idle, actions);
    bar.resize(1400, 80);
    bar.show();
    // The bar hands out its tools by a general type, and the label can only be read from the
    // concrete button.
    auto* back = dynamic_cast<Velmarix::TerminalToolButton*>(bar.tool("returnToProject"));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(bar.layoutShown(), Layout::wide);
    // The label holds the text key here, not the translated title.
    EXPECT_EQ(back->label().title, std::optional<std::string>("terminal.return_to_project"));
    // Narrowing gives up the return button's title before stacking.
    int width = 1400;
    while (bar.layoutShown() == Layout::wide && width > 300) bar.resize(width -= 2, 80);
    // The loop narrows the bar by 2 pixels at a time and stops at the first layout that is not
    // wide. That one must be medium; going straight to narrow would mean the tools stacked before
    // the title was dropped. The 300 pixel limit ends the loop if the layout never changes.
    EXPECT_EQ(bar.layoutShown(), Layout::medium);
    // The same button object as before has lost its title, so it was changed in place and the
    // pointer is still good.
    EXPECT_EQ(back->label().title, std::nullopt);
    // In the medium layout the other tools are still there, with the actions as a menu button and
    // detach as a plain one.
    EXPECT_NE(dynamic_cast<Velmarix::TerminalToolMenuButton*>(bar.tool("actions")), nullptr);
    EXPECT_NE(dynamic_cast<Velmarix::TerminalToolButton*>(bar.tool("detach")), nullptr);
}

}  // namespace
