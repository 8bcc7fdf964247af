// The terminal page, its toolbar and the overflow rail over the real models
// with headless panes (nothing attaches): the page's states, the pane
// actions, the drop handler's placements, the toolbar's menus and titles,
// and the rail's cards and actions.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QDrag>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "VelmarTerminal/widgets/ProjectPaneMime.h"

#include "PagesFixture.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Organization/OrganizationDragPayload.h"
#include "Velmarix/Overview/views/ProjectOverflowRail.h"
#include "Velmarix/Overview/views/ProjectTerminalToolbar.h"
#include "Velmarix/Workspace/views/QtPaneHosts.h"
#include "VelmarApplets/AppletService.h"
#include "VelmarWebView/FakeWebView.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Shell/TerminalPage.h"

using namespace VelmarixTesting;
using namespace Velmarix;
using VelmarRuntimeTesting::SessionFields;

namespace {

AgentSession agent(std::int64_t number, std::optional<VelmarCore::ProjectSessionKind> kind = std::nullopt) {
    SessionFields f;
    f.number = number;
    f.kind = kind;
    f.harnessID = "claude";
    return f.build();
}

std::vector<std::string> titles(const std::vector<OverviewMenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.kind == OverviewMenuEntry::Kind::separator ? "-" : e.title);
    return out;
}

struct Tab {
    PagesWorld w;
    std::vector<AgentSession> sessions;
    VelmarProject project;

    static std::vector<AgentSession> make(int count) {
        std::vector<AgentSession> out;
        for (int i = 0; i < count; ++i)
            out.push_back(agent(i + 1, i == count - 1 && count > 2 ? std::optional(VelmarCore::ProjectSessionKind::terminal)
                                                                     : std::nullopt));
        return out;
    }
    explicit Tab(int count, std::string harness = "claude", std::function<void(PagesWorld&)> prepare = {})
        : sessions(make(count)),
          project(UUID::random(), "Shop", "SHP", "3366FF", "/tmp/shop", harness, 20, sessions, {}) {
        if (prepare) prepare(w);
        w.load({project});
        w.live(project, sessions);
        project = *w.models->overview->project(project.id());
    }
    void open() {
        std::set<std::string> names;
        for (const auto& s : sessions) names.insert(s.tmuxName());
        w.workspace().terminals().open(project, names);
        w.models->pump([&] { return !w.workspace().terminals().switching(); });
    }
    std::string order() {
        std::string out;
        for (const auto& id : w.workspace().organization().value().orderedResourceIDs(project))
            for (std::size_t i = 0; i < sessions.size(); ++i)
                if (sessions[i].id() == id) out += static_cast<char>('A' + i);
        return out;
    }
};

}  // namespace

TEST(TerminalPages, ShowNothingWithoutAProjectAndPanesWithTheirActions) {
    Tab t(4);
    {
        TerminalPage page(*t.w.context);
        EXPECT_TRUE(page.paneFrames().empty());
        EXPECT_EQ(page.findChild<QWidget*>("empty"), nullptr);
    }
    t.open();
    TerminalPage page(*t.w.context);
    const auto frames = page.paneFrames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(page.rail(), nullptr);
    // The first pane cannot move earlier, the last not later; a terminal has no restart.
    EXPECT_FALSE(frames[0]->actions().moveEarlier);
    EXPECT_TRUE(frames[0]->actions().moveLater);
    EXPECT_FALSE(frames[3]->actions().moveLater);
    EXPECT_TRUE(frames[3]->pane().session.isTerminal());
    EXPECT_FALSE(frames[3]->actions().restart);
    EXPECT_TRUE(frames[0]->actions().restart);
    EXPECT_TRUE(frames[0]->actions().openSolo);
    // A divider moved or the layout reset: the same pane widgets stay, so a
    // pane's terminal keeps its place and its focus.
    VelmarCore::ProjectPaneLayout layout;
    layout.setWeights({2, 1}, t.sessions[0].id());
    t.w.workspace().organization().setLayout(layout, t.project.id());
    processEvents();
    EXPECT_EQ(page.paneFrames(), frames);
    EXPECT_EQ(frames[1]->actions().resourceDragPayload,
              OrganizationDragPayload::resource(t.project.id(), t.sessions[1].id()).encoded());
    frames[2]->actions().endSession();
    ASSERT_TRUE(t.w.context->endingResource.get());
    EXPECT_EQ(t.w.context->endingResource.get()->session.id(), t.sessions[2].id());
    // Open solo: the solo tab, without the project's other actions.
    frames[1]->actions().openSolo();
    t.w.models->pump([&] { return !t.w.workspace().terminals().switching(); });
    page.rebuildNow();
    ASSERT_EQ(page.paneFrames().size(), 1u);
    EXPECT_FALSE(page.paneFrames()[0]->actions().openSolo);
    EXPECT_FALSE(page.paneFrames()[0]->actions().resourceDragPayload);
    EXPECT_NE(page.findChild<QWidget*>("soloToolbar"), nullptr);
    EXPECT_FALSE(page.dropResource(OrganizationDragPayload::resource(t.project.id(), t.sessions[0].id()).encoded(),
                                   t.sessions[1].id()))
        << "only the project tab takes drops";
}

TEST(TerminalPages, DroppedPanesLandAfterOrBeforeTheirTarget) {
    Tab t(4);
    t.open();
    TerminalPage page(*t.w.context);
    auto drop = [&](int dragged, int on) {
        return page.dropResource(OrganizationDragPayload::resource(t.project.id(), t.sessions[dragged].id()).encoded(),
                                 t.sessions[on].id());
    };
    EXPECT_EQ(t.order(), "ABCD");
    EXPECT_TRUE(drop(1, 3));  // the second onto the fourth: after it
    EXPECT_EQ(t.order(), "ACDB");
    EXPECT_TRUE(drop(1, 2));  // back onto C: before it
    EXPECT_EQ(t.order(), "ABCD");
    EXPECT_TRUE(drop(0, 3));  // onto the last from before it: the end
    EXPECT_EQ(t.order(), "BCDA");
    const auto revision = t.w.workspace().workspaceNavigationRevision();
    EXPECT_FALSE(drop(2, 2));
    EXPECT_FALSE(page.dropResource(OrganizationDragPayload::resource(UUID::random(), t.sessions[0].id()).encoded(),
                                   t.sessions[1].id()));
    EXPECT_FALSE(page.dropResource(OrganizationDragPayload::resource(t.project.id(), UUID::random()).encoded(),
                                   t.sessions[1].id()));
    EXPECT_FALSE(page.dropResource(OrganizationDragPayload::project(t.project.id()).encoded(), t.sessions[1].id()));
    EXPECT_EQ(t.w.workspace().workspaceNavigationRevision(), revision);
    EXPECT_EQ(t.order(), "BCDA");
}

TEST(TerminalPages, SevenSessionsShowARailWithOneCard) {
    MenuRecorder recorder;
    Tab t(7);
    t.open();
    TerminalPage page(*t.w.context);
    // The rail makes the cards it shows.
    page.resize(1400, 900);
    page.show();
    processEvents();
    ASSERT_NE(page.rail(), nullptr);
    const auto cards = page.rail()->cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(page.rail()->findChild<QLabel*>("overflowCount")->text(), "1");
    auto* card = cards.front();
    // Nothing attached: detached, and the terminal symbol for its picture.
    EXPECT_EQ(card->findChild<QLabel*>("state")->text(), "terminal.detached");
    card->refreshThumbnail();
    EXPECT_TRUE(card->thumbnail()->showsPlaceholder());
    // Swap entries for exactly the visible panes, in order, then solo and end.
    const auto entries = card->actions();
    ASSERT_EQ(entries.size(), 6u + 4u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(entries[i].title, "terminal.overflow.swap_with");
    EXPECT_EQ(titles({entries.begin() + 6, entries.end()}),
              (std::vector<std::string>{"-", "terminal.open_solo", "-", "resource.end"}));
    const auto overflowID = card->pane().id();
    entries[2].action();
    EXPECT_EQ(t.w.workspace().terminals().panes()[2].id(), overflowID);
    page.rail()->cards();
    // Ending from the rail only asks the page's owner.
    t.w.models->pump([] { return true; });
    page.rebuildNow();
    processEvents();
    ASSERT_NE(page.rail(), nullptr);
    ASSERT_EQ(page.rail()->cards().size(), 1u);
    page.rail()->cards().front()->actions().back().action();
    ASSERT_TRUE(t.w.context->endingResource.get());
    // The keyboard anchor sits in the rail.
    EXPECT_EQ(railFocusView(t.w.workspace().terminals()).parentWidget(), page.rail());
}

// A rail card is kept while its project and its pane's session take new
// values: ending it hands over both as they are then.
TEST(TerminalPages, ARailCardEndsItsSessionAsItShowsItNow) {
    Tab t(7);
    t.open();
    TerminalPage page(*t.w.context);
    page.resize(1400, 900);
    page.show();
    processEvents();
    ASSERT_NE(page.rail(), nullptr);
    ASSERT_EQ(page.rail()->cards().size(), 1u);
    auto* card = page.rail()->cards().front();
    const auto pane = card->pane();
    const VelmarProject renamed(t.project.id(), "Shop Two", t.project.abbreviation(), t.project.colorHex(), "/tmp/shop-two",
                                t.project.harnessID(), t.project.nextAgentNumber, t.project.sessions, t.project.personas);
    auto fields = SessionFields::of(pane.session);
    fields.resumeConversationID = "conversation-two";
    const auto resumed = fields.build();
    page.rail()->update(renamed, {});
    card->update(renamed, VelmarTerminal::AgentTerminalPane{resumed, pane.terminal}, VelmarCore::AgentStatus::unknown);
    ASSERT_EQ(page.rail()->cards(), std::vector<ProjectOverflowCard*>{card}) << "the card is kept";
    card->actions().back().action();
    const auto& ending = t.w.context->endingResource.get();
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->project.name(), "Shop Two");
    EXPECT_EQ(ending->project.rootPath(), "/tmp/shop-two");
    EXPECT_EQ(ending->session.resumeConversationID(), "conversation-two");
    EXPECT_TRUE(*ending == (ResourceTerminationRequest{renamed, resumed})) << "and every other field as shown";
}

// 40 overflow sessions, about six of them in the rail's view: the rail makes
// the cards near its view, only the cards in view take pictures (at once,
// then every 3 s), and the selection makes and shows a card far down.
TEST(TerminalPages, TheRailMakesAndPicturesOnlyTheCardsInView) {
    VelmarPlatform::ManualExecutor clock;  // outlives the cards that wait on it
    ProjectOverflowCard::executor() = &clock;
    struct Restore {
        ~Restore() { ProjectOverflowCard::executor() = nullptr; }
    } restore;
    Tab t(46);
    t.open();
    TerminalPage page(*t.w.context);
    page.resize(1400, 900);
    page.show();
    processEvents();
    auto* rail = page.rail();
    ASSERT_NE(rail, nullptr);
    const auto overflow = t.w.workspace().terminals().overflowPanes();
    ASSERT_EQ(overflow.size(), 40u);
    auto* viewport = rail->findChild<QScrollArea*>()->viewport();
    auto* bar = rail->findChild<QScrollArea*>()->verticalScrollBar();
    const auto inView = [&](ProjectOverflowCard* card) {
        return QRect(card->mapTo(viewport, QPoint(0, 0)), card->size()).intersects(viewport->rect());
    };
    const auto shown = [&] {
        std::vector<ProjectOverflowCard*> out;
        for (auto* card : rail->cards())
            if (inView(card)) out.push_back(card);
        return out;
    };
    const auto captures = [&] {
        std::map<ProjectOverflowCard*, std::size_t> out;
        for (auto* card : rail->cards()) out[card] = card->captures();
        return out;
    };

    const auto first = shown();
    ASSERT_GE(first.size(), 5u);
    const std::size_t perScreen = std::size_t(viewport->height() / (first.front()->height() + 10) + 1);
    EXPECT_LE(rail->cards().size(), first.size() + perScreen) << "the cards in view and at most a screenful more";
    EXPECT_EQ(rail->cards().front()->pane().id(), overflow.front().id());
    clock.advance(3.5);
    for (auto* card : rail->cards()) {
        EXPECT_EQ(card->captures(), inView(card) ? 2u : 0u) << card->y();
        EXPECT_EQ(card->refreshing(), inView(card));
    }

    // Scrolled half way (3.5 s in): the cards now in view take their first
    // picture at once, those that left take none.
    bar->setValue(bar->maximum() / 2);
    processEvents();
    const auto middle = shown();
    ASSERT_GE(middle.size(), 5u);
    for (auto* card : middle) EXPECT_EQ(card->captures(), 1u) << card->y();
    clock.advance(1);
    for (auto* card : first) EXPECT_EQ(card->captures(), 2u);
    for (auto* card : middle) EXPECT_EQ(card->captures(), 1u);

    // Back at the top 1.5 s after the first cards' last picture: they wait
    // out the rest of their 3 s, then go on; the middle ones rest.
    bar->setValue(0);
    processEvents();
    for (auto* card : first) EXPECT_EQ(card->captures(), 2u);
    clock.advance(1.6);
    for (auto* card : first) EXPECT_EQ(card->captures(), 3u);
    for (auto* card : middle) EXPECT_EQ(card->captures(), 1u);

    // Hidden, no card takes a picture; shown again, those in view go on.
    const auto hidden = captures();
    page.hide();
    clock.advance(7);
    EXPECT_EQ(captures(), hidden);
    page.show();
    processEvents();
    for (auto* card : first) EXPECT_EQ(card->captures(), hidden.at(card) + 1);

    // The selection far down makes the last card and scrolls it into view.
    EXPECT_NE(rail->cards().back()->pane().id(), overflow.back().id()) << "not made yet";
    t.w.workspace().terminals().selectOverflowPane(overflow.back().id());
    ASSERT_EQ(rail->cards().back()->pane().id(), overflow.back().id());
    auto* last = rail->cards().back();
    for (auto* glide : rail->findChildren<QPropertyAnimation*>()) glide->setCurrentTime(glide->duration());
    processEvents();
    EXPECT_TRUE(inView(last));
    EXPECT_TRUE(last->selected());
    EXPECT_EQ(last->captures(), 1u);
}

TEST(PaneThumbnails, AThumbnailDragsItsPaneOnceAtATime) {
    application();
    PaneThumbnailView view;
    view.resize(116, 70);
    std::vector<std::string> payloads;
    int nested = 0;
    auto& run = PaneThumbnailView::runner();
    const auto original = run;
    run = [&](QDrag& drag) {
        payloads.push_back(drag.mimeData()->data(VelmarTerminal::paneMimeType()).toStdString());
        // A second press while this drag runs starts nothing.
        QTest::mousePress(&view, Qt::LeftButton);
        ++nested;
    };
    QTest::mousePress(&view, Qt::LeftButton);
    EXPECT_TRUE(payloads.empty()) << "no payload yet, no drag";
    const VelmarTerminal::ProjectPaneDrag drag(UUID::random(), UUID::random());
    view.setThumbnail(std::nullopt, drag);
    EXPECT_TRUE(view.showsPlaceholder());
    QTest::mousePress(&view, Qt::LeftButton);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(VelmarTerminal::ProjectPaneDrag::decoded(payloads[0]), drag);
    EXPECT_FALSE(view.dragging());
    QTest::mousePress(&view, Qt::LeftButton);
    EXPECT_EQ(payloads.size(), 2u) << "after the drag ended a press starts a new one";
    run = original;
}

TEST(ProjectToolbars, MenusFollowTheProjectAndTitlesFollowTheWidth) {
    Tab t(2, "opencode");
    t.open();
    ProjectTerminalToolbar::Callbacks callbacks;
    int edited = 0;
    callbacks.edit = [&] { ++edited; };
    ProjectTerminalToolbar bar(t.project, t.w.workspace(), *t.w.setup, callbacks);
    const auto add = bar.addEntries();
    EXPECT_EQ(titles(add), (std::vector<std::string>{"persona.add_agent", "launch.configure", "persona.add_persona", "terminal.add"}));
    EXPECT_FALSE(add[0].enabled);
    EXPECT_TRUE(add[1].enabled && add[2].enabled && add[3].enabled);
    EXPECT_TRUE(bar.addEnabled());
    t.w.setup->isScanning.set(true);
    EXPECT_FALSE(bar.addEnabled());
    EXPECT_EQ(titles(bar.appletEntries()), (std::vector<std::string>{"-", "overview.applet_actions"}));
    const auto manage = bar.manageEntries();
    ASSERT_EQ(manage.size(), 6u);
    manage[0].action();
    EXPECT_EQ(edited, 1);
    EXPECT_EQ(manage[1].entries.front().symbolName, "checkmark");
    add[1].action();
    EXPECT_EQ(t.w.workspace().agentCreationProject(), t.project);

    bar.resize(2400, 60);
    bar.show();
    processEvents();
    EXPECT_TRUE(bar.showsTitles());
    auto* git = bar.findChild<QAbstractButton*>("tool:git");
    ASSERT_NE(git, nullptr);
    EXPECT_EQ(git->toolTip(), "overview.tool.git \u00B7 Shop");
    // The three menus wear the toolbar's menu look: fixed at their size, the
    // surface only hovers, the add menu in the project colour.
    for (const char* id : {"applets", "add", "manage"}) {
        auto* menu = bar.findChild<OverviewMenuButton*>(id);
        ASSERT_NE(menu, nullptr) << id;
        EXPECT_TRUE(menu->toolbarStyle()) << id;
        EXPECT_EQ(menu->minimumSize(), menu->sizeHint()) << id;
        EXPECT_EQ(menu->maximumSize(), menu->sizeHint()) << id;
        EXPECT_EQ(menu->accessibleName(), menu->toolTip()) << id;
    }
    auto* manageMenu = bar.findChild<OverviewMenuButton*>("manage");
    EXPECT_EQ(manageMenu->sizeHint(), QSize(32, 32)) << "no title on the manage menu";
    // Drawn over black, as the toolbar's dark bar shows it.
    const auto onBlack = [](QWidget* w) {
        QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const auto surface = [&] { return onBlack(manageMenu).pixelColor(3, manageMenu->height() / 2); };
    const QColor rest = surface();
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QApplication::sendEvent(manageMenu, &enter);
    const QColor hover = surface();
    EXPECT_GT(hover.lightness(), rest.lightness()) << "hover brightens the surface";
    manageMenu->setDown(true);
    EXPECT_EQ(surface(), hover) << "a menu shows no pressed surface";
    manageMenu->setDown(false);
    auto* addMenu = bar.findChild<OverviewMenuButton*>("add");
    const QImage addImage = onBlack(addMenu);
    const QColor tint = projectColor(t.project.colorHex());
    bool tinted = false;
    for (int y = 0; y < addImage.height() && !tinted; ++y)
        for (int x = 0; x < addImage.width() && !tinted; ++x) {
            const QColor c = addImage.pixelColor(x, y);
            tinted = std::abs(c.hue() - tint.hue()) <= 12 && c.saturation() > 90;
        }
    EXPECT_TRUE(tinted) << "the add menu's symbol and title in the project colour";
    bar.resize(400, 60);
    processEvents();
    EXPECT_FALSE(bar.showsTitles());
    // The hint and the detach key's label.
    const auto hotkeys = t.w.workspace().hotkeys();
    EXPECT_EQ(bar.findChild<QAbstractButton*>("detach")->toolTip().toStdString(),
              hotkeys ? hotkeys->help("terminal.detach_hint", HotkeyAction::detach) : "terminal.detach_hint");
    if (hotkeys) {
        EXPECT_TRUE(bar.findChild<QAbstractButton*>("detach")->toolTip().startsWith("terminal.detach_hint \u00B7 "));
    }
    bar.findChild<QAbstractButton*>("detach")->click();
    EXPECT_NE(t.w.workspace().terminals().selectedTab(), VelmarTerminal::TerminalWorkspaceTab::project);
}

// The applet menu: the project's launch actions first, in their stored order,
// read each time it opens (the bar stays while they change); an action whose
// applet is switched off is listed disabled; choosing one opens its applet
// for the project and brings the applets tab forward.
TEST(ProjectToolbars, TheAppletMenuStartsTheProjectsLaunchActions) {
    VelmarWebView::FakeWebViewFactory views;  // outlives the applets model, which the world owns
    Tab t(2, "claude", [&views](PagesWorld& w) {
        const fs::path root = w.f.home.dataHome() / "Velmarix/Applets";
        for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{{"com.example.pad", "Pad"},
                                                                                     {"com.example.board", "Board"}}) {
            const auto package = root / "packages" / id;
            fs::create_directories(package);
            const nlohmann::json manifest{{"id", id}, {"name", name}, {"version", "1.0"}, {"entry", "index.html"}};
            ASSERT_TRUE(VelmarPlatform::writeFileAtomically(package / "applet.json", manifest.dump()));
            ASSERT_TRUE(VelmarPlatform::writeFileAtomically(package / "index.html", "<p>page</p>"));
        }
        VelmarApplets::AppletServiceOptions serviceOptions;
        serviceOptions.root = root;
        serviceOptions.executor = &w.main;
        serviceOptions.watchPackages = false;
        auto service = VelmarApplets::AppletService::make(serviceOptions);
        service->permissionDecision = [](const std::string&, const std::string&) { return true; };
        service->refresh();
        // Only the pad is switched on.
        for (const auto& i : std::vector(service->installations()))
            if (i.manifest.name == "Pad") service->setEnabled(i.id, true);
        w.main.runPending();
        AppletWorkspaceOptions options;
        options.service = service;
        options.main = &w.main;
        options.views = &views;
        options.language = "en";
        options.clock = [&w] { return w.main.now(); };
        w.customize = [applets = std::make_shared<AppletWorkspaceModel>(options)](WorkspaceModel::Dependencies& d) {
            d.applets = applets;
        };
    });
    t.open();
    auto& applets = t.w.workspace().applets();
    auto installed = [&](const std::string& name) {
        for (const auto& i : applets.installations())
            if (i.manifest.name == name) return i.id;
        ADD_FAILURE() << name;
        return UUID::random();
    };
    ProjectTerminalToolbar::Callbacks callbacks;
    int settings = 0;
    callbacks.appletSettings = [&] { ++settings; };
    ProjectTerminalToolbar bar(t.project, t.w.workspace(), *t.w.setup, callbacks);
    bar.resize(2400, 60);
    bar.show();
    processEvents();

    // Saved while the bar shows; another project's action is not its.
    const AppletLaunchAction pad{UUID::random(), t.project.id(), installed("Pad"), "Open pad", {}, std::nullopt};
    ASSERT_TRUE(applets.saveAction(pad));
    ASSERT_TRUE(applets.saveAction({UUID::random(), UUID::random(), installed("Pad"), "Elsewhere", {}, std::nullopt}));
    ASSERT_TRUE(applets.saveAction({UUID::random(), t.project.id(), installed("Board"), "Board", {}, std::nullopt}));
    const auto entries = bar.appletEntries();
    EXPECT_EQ(titles(entries), (std::vector<std::string>{"Open pad", "Board", "-", "overview.applet_actions"}));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries[0].enabled);
    EXPECT_FALSE(entries[1].enabled) << "its applet is switched off";
    EXPECT_TRUE(entries[3].enabled);

    // What the menu shows when it opens, and choosing the first entry.
    std::vector<std::pair<QString, bool>> shown;
    MenuRecorder menus;
    bool choose = true;
    menus.choose = [&](QMenu& menu) {
        shown.clear();
        for (auto* a : menu.actions())
            // The text after the symbol's glyph.
            shown.emplace_back(a->isSeparator() ? QStringLiteral("-") : a->text().section(QStringLiteral("  "), 1),
                               a->isSeparator() || a->isEnabled());
        if (choose) menu.actions().front()->trigger();
    };
    auto* button = bar.findChild<OverviewMenuButton*>("applets");
    ASSERT_NE(button, nullptr);
    const std::vector<std::pair<QString, bool>> expected{
        {"Open pad", true}, {"Board", false}, {"-", true}, {"overview.applet_actions", true}};
    ASSERT_NE(t.w.workspace().terminals().selectedTab(), VelmarTerminal::TerminalWorkspaceTab::applets);
    button->click();
    EXPECT_EQ(shown, expected);
    ASSERT_TRUE(t.w.models->pump([&] {
        return t.w.workspace().terminals().selectedTab() == VelmarTerminal::TerminalWorkspaceTab::applets;
    })) << "the applets tab comes forward";
    ASSERT_TRUE(applets.runtime());
    EXPECT_EQ(applets.runtime()->installation().id, pad.installationID);
    ASSERT_TRUE(applets.runtime()->projectContext());
    EXPECT_EQ(applets.runtime()->projectContext()->at("id"), t.project.id().uuidString());
    EXPECT_EQ(applets.runtime()->projectContext()->at("name"), "Shop");
    // Used once, the action stays in the menu; the last entry edits the actions.
    choose = false;
    shown.clear();
    button->click();
    EXPECT_EQ(shown, expected);
    entries[3].action();
    EXPECT_EQ(settings, 1);
    applets.forceClose();
    t.w.main.runPending();
}

namespace {

// The words a page shows: its labels', buttons' and fields' texts.
std::vector<std::string> shownTexts(QWidget* page) {
    std::vector<std::string> out;
    for (auto* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page)) continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
        else if (auto* field = qobject_cast<QLineEdit*>(w)) text = field->placeholderText();
        if (!text.trimmed().isEmpty()) out.push_back(text.toStdString());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Switched to German and back, the page shows what a page made fresh in that
// language shows: the project toolbar and its panes, and the solo toolbar.
TEST(TerminalPages, FollowALiveLanguageSwitch) {
    for (const bool solo : {false, true}) {
        Tab t(3);
        static VelmarPlatform::ManualExecutor setupExecutor;
        t.w.setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
            VelmarPlatform::UserDefaults(t.w.f.home.configHome() / "Velmarix/defaults.json"),
            VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, setupExecutor,
            std::vector<std::string>{"en"},
            std::make_shared<VelmarOnboarding::TextTables>(std::filesystem::path(VELMAR_SOURCE_ROOT) /
                                                           "src/VelmarOnboarding/resources"));
        t.w.context.reset(new MainWindowPageContext{t.w.workspace(), *t.w.setup, {}, {}, {}, {}});
        auto& terminals = t.w.workspace().terminals();
        if (solo) terminals.open(t.project, t.sessions[0], false);
        else t.open();
        t.w.models->pump([&] { return !terminals.switching(); });
        auto page = std::make_unique<TerminalPage>(*t.w.context);
        page->resize(1300, 800);
        page->show();
        processEvents();
        const auto english = shownTexts(page.get());
        ASSERT_FALSE(english.empty());
        for (const auto language : {VelmarOnboarding::AppLanguage::german, VelmarOnboarding::AppLanguage::english}) {
            t.w.setup->setLanguage(language);
            t.w.models->pump([] { return true; });
            processEvents(10);
            const auto switched = shownTexts(page.get());
            // One page at a time holds the panes' terminals.
            page->retire();
            page = std::make_unique<TerminalPage>(*t.w.context);
            page->resize(1300, 800);
            page->show();
            processEvents();
            EXPECT_EQ(switched, shownTexts(page.get())) << (solo ? "solo" : "project");
            if (language == VelmarOnboarding::AppLanguage::german) {
                EXPECT_NE(switched, english) << (solo ? "solo" : "project");
            }
        }
    }
}

