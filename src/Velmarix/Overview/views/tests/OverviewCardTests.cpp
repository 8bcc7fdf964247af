// The overview's pieces offscreen on the real models: the menu button, the
// card's header, tiles, menus and drops, the page's states, the drag
// payloads and the avatars.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QEnterEvent>
#include <QPainter>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "AreaOrder.h"
#include "PagesFixture.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/GitCommand.h"
#include "Velmarix/Organization/OrganizationDragPayload.h"
#include "Velmarix/Overview/views/DragHandle.h"
#include "Velmarix/Overview/views/OverviewPage.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/ProjectAvatars.h"
#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Overview/views/ProjectOverviewCard.h"
#include "Velmarix/Overview/views/WorkspaceOrganizationViews.h"
#include "Velmarix/Overview/views/OverviewLayout.h"

using namespace VelmarixTesting;
using namespace Velmarix;
using VelmarCore::Persona;
using VelmarCore::PersonaTheme;
using VelmarRuntimeTesting::SessionFields;

namespace {

AgentSession session(std::int64_t number, std::optional<UUID> persona = std::nullopt,
                     std::optional<VelmarCore::ProjectSessionKind> kind = std::nullopt) {
    SessionFields f;
    f.number = number;
    f.personaID = persona;
    f.kind = kind;
    f.harnessID = "claude";
    return f.build();
}

VelmarProject project(const std::string& name, std::vector<AgentSession> sessions = {}, std::vector<Persona> personas = {},
                      const std::string& harness = "claude") {
    return VelmarProject(UUID::random(), name, name.substr(0, 3), "3366FF", "/tmp/" + name, harness, 10,
                         std::move(sessions), std::move(personas));
}

// Projects named "P" and their numbers, from `first` on.
std::vector<VelmarProject> numbered(int count, int first) {
    std::vector<VelmarProject> out;
    for (int i = 0; i < count; ++i) out.push_back(project("P" + std::to_string(first + i)));
    return out;
}

// What a label draws: a plain label its whole text, cut or not.
QString shownText(const QLabel* label) {
    if (const auto* eliding = dynamic_cast<const ElidingLabel*>(label)) return eliding->shownText();
    return label->text();
}

std::vector<std::string> titles(const std::vector<OverviewMenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.kind == OverviewMenuEntry::Kind::separator ? "-" : e.kind == OverviewMenuEntry::Kind::submenu
                                                                               ? "[" + e.title + "]"
                                                                               : e.title);
    return out;
}

}  // namespace

TEST(OrganizationDragPayloads, RoundTripAndRefuseOtherText) {
    const UUID a = UUID::random(), b = UUID::random();
    for (const auto& p : {OrganizationDragPayload::workspace(a), OrganizationDragPayload::project(a),
                          OrganizationDragPayload::resource(a, b)})
        EXPECT_EQ(OrganizationDragPayload::decode(p.encoded()), p);
    EXPECT_EQ(OrganizationDragPayload::project(a).encoded(), "velmarix:organization:project:" + a.uuidString());
    for (std::string text : std::vector<std::string>{"", "velmarix:organization:project:", "velmarix:organization:resource:" + a.uuidString(),
                             "velmarix:organization:other:" + a.uuidString(), "hello"})
        EXPECT_EQ(OrganizationDragPayload::decode(text), std::nullopt) << text;
}

TEST(OverviewMenuButtons, OpenOncePerActivationAndNumberTheirActions) {
    application();
    MenuRecorder recorder;
    int opened = 0, selected = 0;
    std::vector<bool> tracked;
    std::vector<int> ran;
    auto config = [&](std::optional<UUID> activation, bool enabled = true) {
        OverviewMenuButton::Configuration c;
        c.symbol = "plus";
        c.title = "Add";
        c.enabled = enabled;
        c.activationID = activation;
        c.select = [&] { ++selected; };
        c.tracking = [&](bool open) {
            tracked.push_back(open);
            if (open) ++opened;
        };
        c.entries = {OverviewMenuEntry::makeAction("one", "cpu", true, [&] { ran.push_back(0); }),
                     OverviewMenuEntry::makeSubmenu("more", {OverviewMenuEntry::makeAction("two", "", true, [&] { ran.push_back(1); }),
                                                             OverviewMenuEntry::makeAction("three", "", true, [&] { ran.push_back(2); })}),
                     OverviewMenuEntry::separator(),
                     OverviewMenuEntry::makeAction("four", "", false, [&] { ran.push_back(3); })};
        return c;
    };
    QWidget window;
    const UUID pending = UUID::random();
    auto* button = new OverviewMenuButton(config(pending), &window);
    window.show();
    processEvents();
    EXPECT_EQ(opened, 0) << "a request pending at creation never opens";
    const UUID next = UUID::random();
    button->update(config(next));
    processEvents();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(tracked, (std::vector<bool>{true, false}));
    button->update(config(next));
    processEvents();
    EXPECT_EQ(opened, 1);
    // A disabled button uses the identifier up and opens nothing, clicked or not.
    button->update(config(UUID::random(), false));
    processEvents();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(selected, 1);
    button->update(config(button->lastActivationID()));
    processEvents();
    EXPECT_EQ(opened, 1);

    // Tags follow the action entries depth first; tag 2 is the submenu's second.
    recorder.choose = [&](QMenu&) { button->performAction(2); };
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(ran, (std::vector<int>{2}));
    EXPECT_EQ(recorder.titles.size(), 4u);  // action, submenu, separator, action
    button->performAction(9);
    EXPECT_EQ(button->actionCount(), 0u);
    EXPECT_EQ(button->toolTip(), "Add");
    EXPECT_TRUE(button->text().isEmpty());
}

// What a button's selection sets off may give the button new fields or take
// it away, inside its own click: the hook runs to its end, and a button that
// went opens no menu.
TEST(OverviewMenuButtons, ASelectionThatReplacesOrRemovesTheButtonEndsItsClick) {
    application();
    MenuRecorder recorder;
    int opened = 0;
    recorder.choose = [&](QMenu&) { ++opened; };
    QWidget window;
    auto* button = new OverviewMenuButton({}, &window);
    window.show();
    processEvents();
    std::string seen;
    auto plain = [] {
        OverviewMenuButton::Configuration c;
        c.symbol = "plus";
        c.entries = {OverviewMenuEntry::makeAction("one", "", true, [] {})};
        return c;
    };
    auto replacing = plain();
    replacing.select = [button, plain, &seen, word = std::string("replaced")] {
        button->update(plain());
        seen = word;  // the hook's own closure, after the button changed
    };
    button->update(std::move(replacing));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(seen, "replaced");
    EXPECT_EQ(opened, 1);

    auto removing = plain();
    QPointer<OverviewMenuButton> alive(button);
    removing.select = [button] { delete button; };
    button->update(std::move(removing));
    button->openMenu();
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(opened, 1) << "no menu for a button that went";
}

TEST(ProjectCards, HeaderCountsTilesAndMenusFollowTheModels) {
    PagesWorld w;
    const Persona coder("Ada", PersonaTheme::coder, "codex", std::nullopt);
    const Persona idle("Bea", PersonaTheme::tester, "gemini", std::nullopt);
    const auto personaSession = session(1, coder.id());
    const auto agent = session(2);
    const auto terminal = session(3, std::nullopt, VelmarCore::ProjectSessionKind::terminal);
    const auto stopped = session(4);
    auto web = project("Web", {personaSession, agent, terminal, stopped}, {coder, idle});
    w.load({web});
    w.live(web, {personaSession, agent, terminal});
    ProjectOverviewCard card(web, w.workspace(), *w.setup, {});
    card.resize(520, 460);
    card.show();
    processEvents();

    auto label = [&](const char* name) { return card.findChild<QLabel*>(name)->text(); };
    EXPECT_TRUE(label("person.crop.square").endsWith(" 1"));
    EXPECT_TRUE(label("cpu").endsWith(" 1"));
    EXPECT_TRUE(label("terminal").endsWith(" 1"));
    // The persona runs as its session; the other stays dormant; the stopped session is not shown.
    EXPECT_NE(card.findChild<QWidget*>(QString::fromStdString("session:" + personaSession.tmuxName())), nullptr);
    EXPECT_EQ(card.findChild<QWidget*>(QString::fromStdString("persona:" + coder.id().uuidString())), nullptr);
    EXPECT_NE(card.findChild<QWidget*>(QString::fromStdString("persona:" + idle.id().uuidString())), nullptr);
    EXPECT_EQ(card.findChild<QWidget*>(QString::fromStdString("session:" + stopped.tmuxName())), nullptr);
    EXPECT_TRUE(card.findChild<QAbstractButton*>("projectName")->isEnabled());
    // The drag handle is named by its hint, not by its glyph.
    auto* handle = card.findChild<DragHandle*>();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->accessibleName(), "organization.project_reorder_hint");
    EXPECT_EQ(handle->toolTip(), "organization.project_reorder_hint");

    // A tile's hover highlight fades in and out on the main executor's ticks.
    auto* tile = dynamic_cast<PlainButton*>(card.findChild<QWidget*>(QString::fromStdString("session:" + agent.tmuxName())));
    ASSERT_NE(tile, nullptr);
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QApplication::sendEvent(tile, &enter);
    EXPECT_EQ(tile->hoverAmount(), 0) << "not at once";
    w.main.advance(0.05);
    EXPECT_GT(tile->hoverAmount(), 0);
    EXPECT_LT(tile->hoverAmount(), 1);
    w.main.advance(0.2);
    EXPECT_EQ(tile->hoverAmount(), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tile, &leave);
    w.main.advance(0.2);
    EXPECT_EQ(tile->hoverAmount(), 0);

    // Menus: presentation entries for codex, a restart only for agents, order moves disabled at the ends.
    EXPECT_EQ(titles(card.sessionMenu(personaSession)),
              (std::vector<std::string>{"resource.focus", "resource.project", "Open as assistant", "Open in terminal view", "-",
                                        "organization.move_earlier", "organization.move_later", "-", "agent.restart.action",
                                        "resource.end", "-", "persona.delete"}));
    EXPECT_EQ(titles(card.sessionMenu(terminal)),
              (std::vector<std::string>{"resource.focus", "resource.project", "-", "organization.move_earlier",
                                        "organization.move_later", "-", "resource.end"}));
    EXPECT_EQ(titles(card.personaMenu(idle)),
              (std::vector<std::string>{"persona.activate_named", "-", "organization.move_earlier",
                                        "organization.move_later", "-", "persona.delete"}));
    const auto order = w.workspace().organization().value().orderedResourceIDs(web);
    EXPECT_FALSE(card.resourceOrderActions(order.front())[0].enabled);
    EXPECT_TRUE(card.resourceOrderActions(order.front())[1].enabled);
    EXPECT_FALSE(card.resourceOrderActions(order.back())[1].enabled);
    EXPECT_EQ(titles(card.appletActions()), (std::vector<std::string>{"-", "overview.applet_actions"}));
    const auto manage = card.manageActions();
    EXPECT_EQ(titles(manage), (std::vector<std::string>{"projects.edit", "[organization.move_to_workspace]",
                                                        "organization.move_earlier", "organization.move_later", "-",
                                                        "projects.delete"}));
    EXPECT_EQ(manage[1].entries.at(0).symbolName, "checkmark");

    // An end request names the project and the session.
    std::optional<ResourceTerminationRequest> ending;
    ProjectOverviewCard::Callbacks ends;
    ends.onEndResource = [&](auto r) { ending = r; };
    ProjectOverviewCard callbacks(web, w.workspace(), *w.setup, ends);
    for (auto& e : callbacks.sessionMenu(agent))
        if (e.title == "resource.end") e.action();
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->session.id(), agent.id());

    // A session tile's target selected: the border is the card's, not the name button's.
    w.workspace().setOverviewSelection(OverviewSelection::session(web.id(), agent.id()));
    processEvents();
    int selectedMarkers = 0;
    for (auto* marker : descendants<OverviewTargetMarker>(&card)) selectedMarkers += marker->selected();
    EXPECT_EQ(selectedMarkers, 1);
    EXPECT_EQ(w.workspace().selectedOverviewProjectID(), web.id());
}

TEST(ProjectCards, AKeyboardActivationOpensItsToolMenuOnce) {
    PagesWorld w;
    MenuRecorder recorder;
    int opened = 0;
    recorder.choose = [&](QMenu&) { ++opened; };
    auto web = project("Web");
    w.load({web});
    QWidget window;
    ProjectOverviewCard card(web, w.workspace(), *w.setup, {});
    card.setParent(&window);
    window.show();
    processEvents();
    const OverviewToolActivation activation{OverviewSelection::tool(web.id(), OverviewProjectTool::manage), UUID::random()};
    w.workspace().setOverviewToolActivation(activation);
    processEvents();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(recorder.titles.size(), 6u);
    EXPECT_EQ(w.workspace().overviewSelection(), activation.target);
    // A rebuild for another reason does not open it again.
    card.rebuildNow();
    processEvents();
    EXPECT_EQ(opened, 1);
    card.setParent(nullptr);
}

TEST(ProjectCards, StatesBannerAndHarnessName) {
    PagesWorld w;
    auto empty = project("Empty");
    auto local = project("Local", {}, {}, "opencode");
    w.load({empty, local});
    ProjectOverviewCard first(empty, w.workspace(), *w.setup, {});
    EXPECT_NE(first.findChild<QWidget*>("resourcesEmpty"), nullptr);
    EXPECT_FALSE(first.findChild<QAbstractButton*>("projectName")->isEnabled());
    EXPECT_NE(first.findChild<QWidget*>("gitUnavailable"), nullptr);
    EXPECT_EQ(first.harnessName(), "claude");
    ProjectOverviewCard second(local, w.workspace(), *w.setup, {});
    bool banner = false;
    for (auto* l : second.findChildren<QLabel*>()) banner |= l->text().contains("projects.local_ai_incomplete");
    EXPECT_TRUE(banner);
    EXPECT_FALSE(second.addActions()[0].enabled);
    EXPECT_TRUE(second.addActions()[1].enabled);
    w.setup->localSelection.set(VelmarLocalAI::LocalAISelection{"ollama", "qwen3:8b"});
    EXPECT_EQ(second.harnessName(), "OpenCode \u00B7 ollama \u00B7 qwen3:8b");
}

// A name longer than its card stays on one line and ends with "…", the
// drag handle beside it in the card; the name button's help and accessible
// name still hold the whole name. A short name is shown whole.
TEST(ProjectCards, ALongNameEndsWithAnEllipsisAndKeepsItsHelp) {
    PagesWorld w;
    const std::string longName = "Kitchen renovation with the long garden project and its shed";
    auto web = project(longName, {session(1)}), shortOne = project("Web");
    w.load({web, shortOne});
    w.live(web, {web.sessions.front()});
    for (const auto* p : {&web, &shortOne}) {
        SCOPED_TRACE(p->name());
        ProjectOverviewCard card(*p, w.workspace(), *w.setup, {});
        card.resize(420, 520);
        card.show();
        processEvents();
        auto* button = card.findChild<QAbstractButton*>("projectName");
        ASSERT_NE(button, nullptr);
        auto* name = button->findChild<QLabel*>();
        ASSERT_NE(name, nullptr);
        const QString whole = QString::fromStdString(p->name());
        EXPECT_EQ(name->text(), whole);
        const QString help = QString::fromStdString(w.setup->text("terminal.open_project", p->name()));
        EXPECT_EQ(button->accessibleName(), help);
        EXPECT_EQ(button->toolTip(), plainTip(help));
        const bool cut = p == &web;
        EXPECT_EQ(shownText(name).endsWith(QChar(0x2026)), cut) << shownText(name).toStdString();
        if (!cut) {
            EXPECT_EQ(shownText(name), whole);
        }
        EXPECT_EQ(name->height(), name->sizeHint().height()) << "one line";
        // The name ends before the handle, which stays inside the card.
        auto* handle = card.findChild<DragHandle*>();
        ASSERT_NE(handle, nullptr);
        const QRect nameAt(name->mapTo(&card, QPoint()), name->size());
        const QRect handleAt(handle->mapTo(&card, QPoint()), handle->size());
        EXPECT_LT(nameAt.right(), handleAt.left());
        EXPECT_LE(handleAt.right(), card.width());
    }
}

// A card made while tools are scanned follows the scan's end in place: its
// persona tiles and its add menu are enabled again, with no new content.
TEST(ProjectCards, ACardMadeDuringAScanIsEnabledWhenItEnds) {
    PagesWorld w;
    const Persona ada("Ada", PersonaTheme::coder, "claude", std::nullopt);
    auto web = project("Web", {}, {ada});
    w.load({web});
    w.setup->isScanning.set(true);
    ProjectOverviewCard card(web, w.workspace(), *w.setup, {});
    auto* add = card.findChild<QAbstractButton*>("tool:add");
    auto* tile = card.findChild<QWidget*>(QString::fromStdString("persona:" + ada.id().uuidString()));
    ASSERT_NE(add, nullptr);
    ASSERT_NE(tile, nullptr);
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(tile->isEnabled());
    EXPECT_FALSE(card.addActions().empty());
    const int made = card.rebuildCount();
    for (bool scanning : {false, true, false}) {
        w.setup->isScanning.set(scanning);
        processEvents();
        EXPECT_EQ(add->isEnabled(), !scanning);
        EXPECT_EQ(tile->isEnabled(), !scanning);
    }
    EXPECT_EQ(card.rebuildCount(), made);
    EXPECT_EQ(card.findChild<QAbstractButton*>("tool:add"), add);
}

// The add menu sits on a rounded panel of the project's colour, with a
// border of it drawn inside; each rail tool on a faint cell.
TEST(ProjectCards, TheAddMenuAndTheRailToolsSitOnTheirPanels) {
    PagesWorld w;
    auto web = project("Web");
    ASSERT_EQ(web.colorHex(), "3366FF");
    w.load({web});
    ProjectOverviewCard card(web, w.workspace(), *w.setup, {});
    card.resize(480, card.heightForWidth(480));
    card.show();
    processEvents();
    QWidget* add = nullptr;
    for (auto* marker : card.markers())
        if (marker->target() == OverviewSelection::tool(web.id(), OverviewProjectTool::add)) add = marker;
    ASSERT_NE(add, nullptr);
    const QImage picture = card.grab().toImage();
    const QRect r(add->mapTo(&card, QPoint()), add->size());
    const QColor outside = picture.pixelColor(r.center().x(), r.top() - 3);
    const QColor border = picture.pixelColor(r.center().x(), r.top());
    EXPECT_GT(border.blue(), outside.blue() + 40) << "the border, in the project's blue at 35 %";
    // The rail's tools each on a faint white cell, the rail between them darker.
    int cells = 0;
    for (auto* marker : card.markers()) {
        if (marker->target() == OverviewSelection::tool(web.id(), OverviewProjectTool::add) ||
            marker->target().kind() != OverviewSelection::Case::tool)
            continue;
        ++cells;
        const QRect cell(marker->mapTo(&card, QPoint()), marker->size());
        const QColor on = picture.pixelColor(cell.left() + 2, cell.center().y());
        const QColor between = picture.pixelColor(cell.left() + 2, cell.bottom() + 5);
        EXPECT_GE(on.green(), between.green() + 5) << "a cell's surface";
    }
    EXPECT_GT(cells, 2);
}

TEST(ProjectCards, ProjectDropsMoveInTheWorkspaceOrder) {
    PagesWorld w;
    auto a = project("Alpha"), b = project("Bravo"), c = project("Charlie"), d = project("Delta");
    w.load({a, b, c, d});
    auto& workspace = w.workspace();
    auto order = [&] {
        std::string names;
        for (const auto& p : workspace.organization().value().orderedProjects(workspace.overview().projects(),
                                                                             VelmarCore::NamedWorkspace::globalID))
            names += p.name().substr(0, 1);
        return names;
    };
    auto drop = [&](const VelmarProject& dragged, const VelmarProject& on) {
        ProjectOverviewCard card(*workspace.overview().project(on.id()), workspace, *w.setup, {});
        return card.dropProject({OrganizationDragPayload::project(dragged.id()).encoded()});
    };
    struct Case {
        const VelmarProject *dragged, *on;
        bool taken;
        std::string after;
    };
    for (const auto& step : std::vector<Case>{{&d, &b, true, "ADBC"}, {&a, &c, true, "DBCA"}, {&d, &a, true, "BCAD"},
                                              {&b, &b, false, "BCAD"}}) {
        const auto revision = workspace.workspaceNavigationRevision();
        EXPECT_EQ(drop(*step.dragged, *step.on), step.taken);
        EXPECT_EQ(order(), step.after);
        // A taken drop counts as a navigation (the committed change counts once more).
        EXPECT_EQ(workspace.workspaceNavigationRevision() > revision, step.taken);
    }
    ProjectOverviewCard card(a, workspace, *w.setup, {});
    for (std::string text : std::vector<std::string>{OrganizationDragPayload::resource(a.id(), b.id()).encoded(),
                             OrganizationDragPayload::workspace(VelmarCore::NamedWorkspace::globalID).encoded(),
                             std::string("arbitrary"), OrganizationDragPayload::project(UUID::random()).encoded()})
        EXPECT_FALSE(card.dropProject({text})) << text;
    EXPECT_FALSE(card.dropProject({}));

    // From another workspace: into the card's workspace, just before it.
    auto other = workspace.organization().createWorkspace("Other");
    ASSERT_TRUE(other);
    workspace.organization().assign(c.id(), *other);
    EXPECT_TRUE(drop(c, d));
    EXPECT_EQ(workspace.organization().value().workspaceID(c.id()), VelmarCore::NamedWorkspace::globalID);
    EXPECT_EQ(order(), "BACD");
}

// Before the organization has loaded, a project drop is taken and counts as
// a navigation but moves nothing; what is refused otherwise stays refused.
TEST(ProjectCards, DropsWhileTheOrganizationIsNotLoaded) {
    PagesWorld w;
    auto a = project("Alpha"), b = project("Bravo");
    w.models = std::make_unique<Models>(w.f, w.main);
    VelmarCore::JSON list = VelmarCore::JSON::array({a.toJSON(), b.toJSON()});
    fs::create_directories(w.models->store->file().parent_path());
    ASSERT_TRUE(VelmarPlatform::writeFileAtomically(w.models->store->file(), list.dump()));
    bool done = false;
    w.models->overview->refresh([&] { done = true; });
    w.models->pump([&] { return done; });
    ASSERT_FALSE(w.workspace().organization().loaded());
    ProjectOverviewCard card(a, w.workspace(), *w.setup, {});
    const auto before = w.workspace().organization().value();
    struct Case {
        std::string text;
        bool taken;
    };
    for (const auto& step : std::vector<Case>{{OrganizationDragPayload::project(b.id()).encoded(), true},
                                              {OrganizationDragPayload::project(a.id()).encoded(), false},
                                              {OrganizationDragPayload::project(UUID::random()).encoded(), false},
                                              {"arbitrary", false}}) {
        const auto revision = w.workspace().workspaceNavigationRevision();
        EXPECT_EQ(card.dropProject({step.text}), step.taken) << step.text;
        EXPECT_EQ(w.workspace().workspaceNavigationRevision(), revision + (step.taken ? 1 : 0)) << step.text;
        EXPECT_FALSE(w.workspace().organization().loaded());
        EXPECT_EQ(w.workspace().organization().value(), before) << "nothing moves";
    }
    const auto revision = w.workspace().workspaceNavigationRevision();
    EXPECT_FALSE(card.dropResource(OrganizationDragPayload::resource(a.id(), UUID::random()).encoded(), UUID::random()));
    EXPECT_EQ(w.workspace().workspaceNavigationRevision(), revision);
}

TEST(OverviewPages, ShowTheirStatesAndKeepTheSelectionWithTheSearch) {
    PagesWorld w;
    auto a = project("Alpha", {session(1)}), b = project("Bravo");
    w.load({});
    {
        OverviewPage page(*w.context);
        EXPECT_STREQ(page.state(), "empty");
        page.findChild<QAbstractButton*>("createProject")->click();
        EXPECT_TRUE(w.workspace().projectCreationPresented());
    }
    w.load({a, b});
    OverviewPage page(*w.context);
    page.resize(1100, 800);
    page.show();
    processEvents();
    EXPECT_STREQ(page.state(), "grid");
    EXPECT_EQ(page.cards().size(), 2u);
    EXPECT_EQ(page.findChild<QLabel*>("projectCount")->text(), "2 / 2");
    // Frames for keyboard navigation: each card's header and tools, and its resources area.
    page.reportFrames();
    EXPECT_TRUE(w.workspace().overviewFrames.contains(OverviewSelection::project(a.id())));
    EXPECT_TRUE(w.workspace().overviewFrames.contains(OverviewSelection::tool(b.id(), OverviewProjectTool::add)));
    EXPECT_EQ(w.workspace().overviewResourceViewports.size(), 2u);

    w.workspace().setOverviewSelection(OverviewSelection::session(a.id(), a.sessions[0].id()));
    EXPECT_FALSE(page.clearButton()->isVisibleTo(&page));
    w.workspace().setProjectQuery("alp");
    processEvents();
    EXPECT_TRUE(page.clearButton()->isVisibleTo(&page));
    EXPECT_TRUE(w.workspace().overviewSelection().has_value());
    EXPECT_EQ(page.findChild<QLabel*>("projectCount")->text(), "1 / 2");
    w.workspace().setProjectQuery("zzz");
    processEvents();
    EXPECT_FALSE(w.workspace().overviewSelection().has_value());
    EXPECT_STREQ(page.state(), "noResults");
    page.clearButton()->click();
    processEvents();
    EXPECT_EQ(w.workspace().projectQuery(), "");
    EXPECT_STREQ(page.state(), "grid");
}

// At scale every change must reach only the cards it concerns: each case
// names the cards that make their content again, and whether the page made
// its grid again.
TEST(OverviewPages, AChangeRebuildsOnlyTheCardsThatShowIt) {
    PagesWorld w;
    const auto repo = w.f.home.root() / "repo";
    fs::create_directories(repo);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"init", "-q", "-b", "main"},
                                                 std::vector<std::string>{"commit", "-q", "--allow-empty", "-m", "one"}}) {
        std::vector<std::string> full{"-C", repo.string()};
        full.insert(full.end(), args.begin(), args.end());
        auto env = VelmarRuntime::gitEnvironment();
        env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Test";
        env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "test@example.invalid";
        ASSERT_TRUE(VelmarRuntime::CommandRunner().run("/usr/bin/git", full, env, std::chrono::seconds(20), 65536));
    }
    const Persona ada("Ada", PersonaTheme::coder, "claude", std::nullopt);
    auto a = project("Alpha", {session(1)}, {ada}), b = project("Bravo", {session(1)}), c = project("Charlie");
    c = VelmarProject(c.id(), c.name(), c.abbreviation(), c.colorHex(), repo.string(), c.harnessID(), 1, {}, {});
    w.load({a, b, c});
    OverviewPage page(*w.context);
    page.resize(1100, 800);
    page.show();
    processEvents();
    ASSERT_EQ(page.cards().size(), 3u);
    auto& overview = *w.models->overview;
    const auto renamedB = VelmarProject(b.id(), "Bravo Two", b.abbreviation(), b.colorHex(), b.rootPath(), b.harnessID(),
                             b.nextAgentNumber, b.sessions, b.personas);
    struct Case {
        const char* name;
        std::function<void()> change;
        std::set<UUID> rebuilt;
    };
    const std::vector<Case> cases{
        {"one project's session turns live", [&] { w.live(a, a.sessions); }, {a.id()}},
        {"the same again", [&] { w.live(a, a.sessions); }, {}},
        {"one project's git summary changes",
         [&] {
             std::ofstream(repo / "new.txt") << "new\n";
             bool done = false;
             overview.refreshGit(c, [&] { done = true; });
             w.models->pump([&] { return done; });
         },
         {c.id()}},
        {"a setup value the overview does not show", [&] { w.setup->showLargeModels.set(!w.setup->showLargeModels.get()); }, {}},
        // A scan disables the persona tiles in place.
        {"a tool scan starts", [&] { w.setup->isScanning.set(true); }, {}},
        {"the scan ends", [&] { w.setup->isScanning.set(false); }, {}},
        {"one project's record changes", [&] { overview.replaceProjects({a, renamedB, c}); }, {b.id()}},
        {"one project's resources change their order",
         [&] { w.models->organization->moveResource(a.id(), ada.id(), -1); },
         {a.id()}},
        // The same grid takes the cards in their new order.
        {"a project moves in the order", [&] { w.models->organization->moveProject(c.id(), -1); }, {}},
        {"the selection moves to a project", [&] { w.workspace().setOverviewSelection(OverviewSelection::project(c.id())); }, {}},
        // Every card in the new language, in the same grid.
        {"the language changes",
         [&] { w.setup->setLanguage(VelmarOnboarding::AppLanguage::german); },
         {a.id(), b.id(), c.id()}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::map<UUID, int> before;
        for (auto* card : page.cards()) before[card->project().id()] = card->rebuildCount();
        auto* grid = page.content();
        k.change();
        processEvents();
        std::set<UUID> rebuilt;
        for (auto* card : page.cards())
            if (card->rebuildCount() != before[card->project().id()]) rebuilt.insert(card->project().id());
        EXPECT_EQ(rebuilt, k.rebuilt);
        EXPECT_EQ(page.content(), grid) << "the page keeps its grid";
        auto* tile = page.card(a.id())->findChild<QWidget*>(QString::fromStdString("persona:" + ada.id().uuidString()));
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->isEnabled(), !w.setup->isScanning.get());
    }
    EXPECT_EQ(page.card(b.id())->project().name(), "Bravo Two");
}

// The page keeps a card while its project changes: edit, delete and the
// applet settings hand over the project as it is when they run, not as it
// was when the card was made.
TEST(OverviewPages, AKeptCardsMenusHandOverItsProjectAsItIsNow) {
    PagesWorld w;
    const auto a = project("Alpha"), b = project("Bravo");
    w.load({a, b});
    OverviewPage page(*w.context);
    page.resize(1100, 800);
    page.show();
    processEvents();
    auto* card = page.card(a.id());
    ASSERT_NE(card, nullptr);
    auto& overview = *w.models->overview;
    auto& context = *w.context;
    using Handed = VelmarPlatform::Property<std::optional<VelmarProject>>;
    auto entry = [](const std::vector<OverviewMenuEntry>& entries, const std::string& title) {
        for (const auto& e : entries)
            if (e.kind == OverviewMenuEntry::Kind::action && e.title == title) return e.action;
        return std::function<void()>();
    };
    const struct {
        const char* name;
        std::function<std::function<void()>()> action;
        Handed& handed;
    } callbacks[] = {
        {"edit", [&] { return entry(card->manageActions(), "projects.edit"); }, context.editingProject},
        {"delete", [&] { return entry(card->manageActions(), "projects.delete"); }, context.deletingProject},
        {"applet settings", [&] { return entry(card->appletActions(), "overview.applet_actions"); }, context.appletProject},
    };
    const auto renamed = VelmarProject(a.id(), "Alpha Renamed", a.abbreviation(), a.colorHex(), a.rootPath(), a.harnessID(),
                                       a.nextAgentNumber, a.sessions, a.personas);
    const auto moved = VelmarProject(a.id(), renamed.name(), a.abbreviation(), a.colorHex(), "/tmp/Alpha moved",
                                     a.harnessID(), a.nextAgentNumber, a.sessions, a.personas);
    for (const auto& now : {renamed, moved}) {
        SCOPED_TRACE(now.name() + " in " + now.rootPath());
        overview.replaceProjects({now, b});
        processEvents();
        ASSERT_EQ(page.card(a.id()), card) << "the card is kept";
        for (const auto& c : callbacks) {
            SCOPED_TRACE(c.name);
            c.handed.set(std::nullopt);
            const auto action = c.action();
            ASSERT_TRUE(action);
            action();
            ASSERT_TRUE(c.handed.get());
            EXPECT_EQ(c.handed.get()->name(), now.name());
            EXPECT_EQ(c.handed.get()->rootPath(), now.rootPath());
            EXPECT_TRUE(*c.handed.get() == *overview.project(a.id())) << "and every other field as now";
        }
    }
}

// Thousands of cards are made a few per turn of the loop: the first at
// once, the rest in the projects' order, kept across a rebuild meanwhile.
TEST(OverviewPages, ManyCardsFillInOverTurnsInTheProjectsOrder) {
    PagesWorld w;
    const auto projects = numbered(20, 100);
    w.load(projects);
    OverviewPage page(*w.context);
    page.resize(1100, 800);
    page.show();
    ASSERT_TRUE(page.filling());
    EXPECT_EQ(page.cards().size(), OverviewPage::firstCards);
    auto* first = page.card(projects[0].id());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(page.card(projects[15].id()), nullptr);
    QApplication::processEvents();
    EXPECT_EQ(page.cards().size(), OverviewPage::firstCards + OverviewPage::cardsPerTurn) << "one turn, one more batch";

    // A project leaves before its card was made; the list changes under the fill.
    auto fewer = projects;
    fewer.erase(fewer.begin() + 15);
    w.models->overview->replaceProjects(fewer);
    for (int turn = 0; turn < 200 && page.filling(); ++turn) QApplication::processEvents();
    ASSERT_FALSE(page.filling());
    EXPECT_EQ(page.cards().size(), fewer.size());
    EXPECT_EQ(page.card(projects[15].id()), nullptr);
    EXPECT_EQ(page.card(projects[0].id()), first) << "a card made before the rebuild is kept";
    processEvents();
    for (std::size_t i = 1; i < fewer.size(); ++i) {
        auto* before = page.card(fewer[i - 1].id());
        auto* after = page.card(fewer[i].id());
        const QPoint a = before->mapTo(page.content(), QPoint()), b = after->mapTo(page.content(), QPoint());
        EXPECT_TRUE(a.y() < b.y() || (a.y() == b.y() && a.x() < b.x())) << "card " << i << " follows its predecessor";
        EXPECT_TRUE(page.card(fewer[i].id())->isVisibleTo(&page));
    }
    // The cards sit in bands of whole rows, which follow the column count.
    auto bandsOf = [&] {
        std::map<QWidget*, int> bands;
        for (auto* c : page.cards()) ++bands[c->parentWidget()];
        return bands;
    };
    constexpr std::size_t rows = BandedProjectOverviewQtLayout::rowsPerBand;
    auto bandsFor = [&](std::size_t columns) { return (fewer.size() + columns * rows - 1) / (columns * rows); };
    EXPECT_EQ(bandsOf().size(), bandsFor(2)) << "two columns";
    page.resize(700, 800);
    processEvents();
    EXPECT_EQ(bandsOf().size(), bandsFor(1)) << "one column";
    EXPECT_GT(bandsOf().size(), 1u);
    for (const auto& [band, cards] : bandsOf()) EXPECT_LE(cards, static_cast<int>(rows));
    for (std::size_t i = 1; i < fewer.size(); ++i) {
        const int a = page.card(fewer[i - 1].id())->mapTo(page.content(), QPoint()).y();
        EXPECT_LT(a, page.card(fewer[i].id())->mapTo(page.content(), QPoint()).y());
        EXPECT_TRUE(page.card(fewer[i].id())->isVisibleTo(&page));
    }
    // A card that grows (the banner of an incomplete local setup) makes every
    // row as tall as it is, across the bands.
    const int lastBefore = page.card(fewer.back().id())->mapTo(page.content(), QPoint()).y();
    auto taller = fewer;
    taller[0] = VelmarProject(taller[0].id(), taller[0].name(), taller[0].abbreviation(), taller[0].colorHex(),
                              taller[0].rootPath(), "opencode", 1, {}, {});
    w.models->overview->replaceProjects(taller);
    processEvents(6);
    EXPECT_GT(page.card(fewer.back().id())->mapTo(page.content(), QPoint()).y(), lastBefore);
    // Frames for keyboard navigation come for the cards made later too.
    page.reportFrames();
    EXPECT_TRUE(w.workspace().overviewFrames.contains(OverviewSelection::project(fewer.back().id())));

    // Asked for at once, every card is there at once.
    w.workspace().setProjectQuery("P1");
    page.rebuildNow();
    EXPECT_FALSE(page.filling());
    EXPECT_EQ(page.cards().size(), fewer.size());
}

// A sheet opening or closing over the window, or its activation changing,
// reaches the cards in sight; a band out of sight keeps it from its cards,
// since Qt would hand it to every widget of thousands of cards at once.
TEST(OverviewPages, WindowStateChangesReachOnlyTheCardsInSight) {
    PagesWorld w;
    const auto projects = numbered(100, 100);
    w.load(projects);
    OverviewPage page(*w.context);
    page.resize(700, 800);
    page.show();
    page.rebuildNow();
    processEvents();
    struct Counter : QObject {
        std::map<QObject*, std::set<QEvent::Type>> got;
        bool eventFilter(QObject* o, QEvent* e) override {
            const auto t = e->type();
            if (t == QEvent::WindowBlocked || t == QEvent::WindowUnblocked || t == QEvent::WindowActivate ||
                t == QEvent::WindowDeactivate)
                got[o].insert(t);
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    auto* first = page.card(projects.front().id());
    auto* last = page.card(projects.back().id());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    ASSERT_NE(first->parentWidget(), last->parentWidget()) << "the two lie in different bands";
    QApplication::setActiveWindow(&page);
    {
        QDialog sheet(&page);
        sheet.setModal(true);
        sheet.show();
        QApplication::setActiveWindow(&sheet);
        processEvents();
        sheet.hide();
        QApplication::setActiveWindow(&page);
        processEvents();
    }
    const std::set<QEvent::Type> all{QEvent::WindowBlocked, QEvent::WindowUnblocked, QEvent::WindowActivate,
                                     QEvent::WindowDeactivate};
    EXPECT_EQ(counter.got[first], all);
    EXPECT_TRUE(counter.got[last].empty());
    qApp->removeEventFilter(&counter);

    // Scrolled to the end, the last card is in sight and hears the next one.
    auto* bar = page.scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    processEvents();
    counter.got.clear();
    qApp->installEventFilter(&counter);
    {
        QDialog sheet(&page);
        sheet.setModal(true);
        sheet.show();
        processEvents();
    }
    processEvents();
    EXPECT_TRUE(counter.got[last].contains(QEvent::WindowBlocked));
    EXPECT_FALSE(counter.got[first].contains(QEvent::WindowBlocked));
    qApp->removeEventFilter(&counter);
}

// A restoration's live sessions name their project, so that the other
// projects' cards do not look at the change.
TEST(OverviewPages, ARestorationNamesEachProjectItChanges) {
    PagesWorld w;
    auto a = project("Alpha", {session(1)}), b = project("Bravo", {session(1)}), c = project("Charlie", {session(1)});
    w.load({a, b, c});
    auto& overview = *w.models->overview;
    std::vector<std::optional<UUID>> named;
    auto connection = overview.changed.connect([&](std::string_view name) {
        if (name == "active") named.push_back(overview.changedProject());
    });
    overview.replaceActive({{a.id(), {a.sessions[0].tmuxName()}}, {b.id(), {b.sessions[0].tmuxName()}}});
    overview.replaceActive({{a.id(), {a.sessions[0].tmuxName()}}});
    std::vector<std::optional<UUID>> expected{a.id(), b.id()};
    if (b.id() < a.id()) std::swap(expected[0], expected[1]);
    EXPECT_EQ(named, expected) << "once per project that changed, the same again nothing";
    EXPECT_EQ(overview.active().at(a.id()), std::set<std::string>{a.sessions[0].tmuxName()});
}

TEST(Avatars, DrawTheirShapesInTheProjectColour) {
    application();
    EXPECT_EQ(projectColor("3366ff"), QColor(0x33, 0x66, 0xFF));
    EXPECT_EQ(projectColor(""), QColor(0x3D, 0xD6, 0xC9));
    EXPECT_EQ(projectColor("12345G"), QColor(0x3D, 0xD6, 0xC9));
    EXPECT_EQ(projectHex(QColor(0x3D, 0xD6, 0xC9)), "3DD6C9");
    auto picture = [](QColor color) {
        QImage image(200, 50, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        ProjectAvatar::draw(p, QRectF(0, 0, 200, 50), color);
        return image;
    };
    const auto red = picture(Qt::red), blue = picture(Qt::blue);
    // A square of 50 at the top left; the two differ only where the colour is used.
    bool outside = false, differs = false;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 200; ++x) {
            if (x >= 51 && qAlpha(red.pixel(x, y)) != 0) outside = true;
            if (red.pixel(x, y) != blue.pixel(x, y)) differs = true;
        }
    EXPECT_FALSE(outside);
    EXPECT_TRUE(differs);
    EXPECT_EQ(red.pixel(25, 1), blue.pixel(25, 1));  // above the sheets
    EXPECT_NE(ProjectAgentAvatar::lightColor(VelmarCore::AgentStatus::unknown),
              ProjectAgentAvatar::lightColor(VelmarCore::AgentStatus::idle));
    EXPECT_EQ(ProjectPersonaAvatar::discColor(VelmarCore::AgentStatus::working, true),
              ProjectPersonaAvatar::discColor(VelmarCore::AgentStatus::idle, false));
}

// A grid far taller than Qt's box layouts let an item be (2^19 px) still
// shows its cards wherever it is scrolled to, its last one included.
TEST(OverviewPages, AVeryTallGridShowsItsCardsAtEveryScrollPosition) {
    PagesWorld w;
    const auto projects = numbered(1600, 10000);
    w.load(projects);
    OverviewPage page(*w.context);
    page.resize(700, 800);  // one column
    page.show();
    page.rebuildNow();
    processEvents();
    auto* bar = page.scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 600000);
    auto* viewport = page.scrollArea()->viewport();
    // Painted: the card's part of the viewport is not one flat colour.
    auto painted = [&](const QImage& image, const QRect& r) {
        const QRect inside = r.intersected(image.rect());
        std::set<QRgb> colours;
        for (int y = inside.top(); y <= inside.bottom(); y += 3)
            for (int x = inside.left(); x <= inside.right(); x += 3) colours.insert(image.pixel(x, y));
        return colours.size() > 2;
    };
    struct Case {
        const char* name;
        double at;  // of the scroll bar's range
    };
    for (const auto& k : std::vector<Case>{{"top", 0}, {"middle", 0.5}, {"end", 1}}) {
        SCOPED_TRACE(k.name);
        bar->setValue(static_cast<int>(bar->maximum() * k.at));
        processEvents();
        const QImage image = viewport->grab().toImage();
        int shown = 0;
        for (auto* card : page.cards()) {
            const QRect r(card->mapTo(viewport, QPoint()), card->size());
            if (!card->isVisibleTo(&page) || !r.intersects(viewport->rect())) continue;
            ++shown;
            EXPECT_TRUE(painted(image, r)) << card->project().name();
        }
        EXPECT_GE(shown, 1);
        if (k.at == 1) {
            auto* last = page.card(projects.back().id());
            const QRect r(last->mapTo(viewport, QPoint()), last->size());
            EXPECT_TRUE(last->isVisibleTo(&page));
            EXPECT_TRUE(viewport->rect().contains(r.center())) << r.y();
            EXPECT_TRUE(painted(image, r));
        }
    }
}

// A change that every card reads reaches them a few a turn of the loop,
// those in view first, and none is seen in its former state: the page keeps
// its grid and its cards, and a change of the named workspaces rebuilds
// only the cards that name the workspace.
TEST(OverviewPages, AChangeEveryCardReadsReachesThemAFewATurnInViewFirst) {
    PagesWorld w;
    const auto projects = numbered(60, 100);
    w.load(projects);
    OverviewPage page(*w.context);
    page.resize(1100, 800);
    page.show();
    page.rebuildNow();
    processEvents();
    auto& setup = *w.setup;
    auto& organization = w.workspace().organization();
    auto* grid = page.content();
    const auto cards = page.cards();
    ASSERT_EQ(cards.size(), projects.size());
    auto* viewport = page.scrollArea()->viewport();
    auto inView = [&](ProjectOverviewCard* card) {
        return card->isVisibleTo(&page) && QRect(card->mapTo(viewport, QPoint()), card->size()).intersects(viewport->rect());
    };
    // What a card shows in the language now.
    auto speaks = [&](ProjectOverviewCard* card) {
        auto* files = card->findChild<QWidget*>("tool:files");
        return files && files->accessibleName().toStdString() == setup.text("overview.tool.files");
    };
    auto counts = [&] {
        std::map<UUID, int> out;
        for (auto* card : page.cards()) out[card->project().id()] = card->rebuildCount();
        return out;
    };

    auto before = counts();
    setup.setLanguage(VelmarOnboarding::AppLanguage::german);
    QApplication::processEvents();
    int rebuilt = 0;
    for (auto* card : page.cards())
        if (card->rebuildCount() != before[card->project().id()]) {
            ++rebuilt;
            EXPECT_TRUE(inView(card)) << card->project().name();
            EXPECT_TRUE(speaks(card));
        }
    EXPECT_EQ(rebuilt, static_cast<int>(ProjectOverviewCard::rebuildsPerTurn)) << "one turn, one batch, in view first";
    // Scrolled to the end meanwhile: what comes into view shows the new
    // language on the next turn, before any of it is painted.
    struct PaintWatch : QObject {
        std::function<void(QObject*)> painted;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint) painted(o);
            return false;
        }
    } watch;
    int paintedCards = 0, paintedWaiting = 0;
    watch.painted = [&](QObject* o) {
        auto* card = dynamic_cast<ProjectOverviewCard*>(o);
        if (!card) return;
        ++paintedCards;
        if (card->rebuildPending()) ++paintedWaiting;
    };
    qApp->installEventFilter(&watch);
    auto* bar = page.scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    qApp->removeEventFilter(&watch);
    EXPECT_GT(paintedCards, 0);
    EXPECT_EQ(paintedWaiting, 0) << "a card painted with its former content";
    int seen = 0;
    for (auto* card : page.cards())
        if (inView(card)) {
            ++seen;
            EXPECT_FALSE(card->rebuildPending()) << card->project().name();
            EXPECT_TRUE(speaks(card)) << card->project().name();
        }
    EXPECT_GT(seen, 0);
    for (int turn = 0; turn < 200; ++turn) QApplication::processEvents();
    for (auto* card : page.cards()) {
        EXPECT_FALSE(card->rebuildPending());
        EXPECT_TRUE(speaks(card)) << card->project().name();
    }
    EXPECT_EQ(page.content(), grid);
    EXPECT_EQ(page.cards(), cards) << "the same cards, none made anew";

    // A workspace made (the page staying in projects mode): no card rebuilds,
    // and every manage menu lists it when it opens.
    before = counts();
    auto copy = organization.value();
    const auto named = copy.createWorkspace("Backend");
    ASSERT_TRUE(named);
    organization.commit(std::move(copy));
    processEvents();
    EXPECT_EQ(counts(), before);
    auto* manage = dynamic_cast<OverviewMenuButton*>(
        page.card(projects[7].id())->findChild<QWidget*>("tool:manage"));
    ASSERT_NE(manage, nullptr);
    std::unique_ptr<QMenu> menu(manage->makeMenu());
    QStringList listed;
    for (auto* action : menu->actions())
        if (auto* sub = action->menu())
            for (auto* entry : sub->actions()) listed << entry->text();
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const QString& t) { return t.endsWith("Backend"); })) << listed.join("|").toStdString();

    // Two projects into it, then the workspace renamed: only its two cards show it.
    for (int i : {3, 40}) organization.assign(projects[static_cast<std::size_t>(i)].id(), *named);
    for (int turn = 0; turn < 20; ++turn) QApplication::processEvents();
    before = counts();
    ASSERT_TRUE(organization.renameWorkspace(*named, "Frontend"));
    for (int turn = 0; turn < 20; ++turn) QApplication::processEvents();
    std::set<UUID> changed;
    for (const auto& [id, count] : counts())
        if (count != before[id]) changed.insert(id);
    EXPECT_EQ(changed, (std::set<UUID>{projects[3].id(), projects[40].id()}));
    auto* label = page.card(projects[40].id())->findChild<QLabel*>("workspaceLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().endsWith("Frontend"));
    EXPECT_EQ(page.content(), grid);
}

// A click on a menu button of a card that waits for its rebuild (every card
// does after a language switch) selects the button's tool, which scrolls a
// button cut by the view's lower edge into view. The rebuild that scroll
// brings comes on the next turn, not inside the click, which would delete
// the button under its own handler; the menu opens for the card's project.
TEST(OverviewPages, AClickOnAWaitingCardsMenuButtonOpensItsMenuForItsProject) {
    PagesWorld w;
    const auto projects = numbered(24, 100);
    w.load(projects);
    OverviewPage page(*w.context);
    page.resize(1100, 800);
    page.show();
    page.rebuildNow();
    processEvents();
    MenuRecorder recorder;
    auto* viewport = page.scrollArea()->viewport();
    auto* bar = page.scrollArea()->verticalScrollBar();
    auto& workspace = w.workspace();
    auto& context = *w.context;
    auto id = [](const std::optional<VelmarProject>& p) { return p ? std::optional<UUID>(p->id()) : std::nullopt; };
    struct Case {
        const char* name;
        std::size_t card;
        OverviewProjectTool tool;
        const char* button;
        const char* entry;  // the entry chosen in the menu
        std::function<std::optional<UUID>()> handedOver;
    };
    const std::vector<Case> cases{
        {"manage, edit", 5, OverviewProjectTool::manage, "tool:manage", "projects.edit",
         [&] { return id(context.editingProject.get()); }},
        {"applets, settings", 8, OverviewProjectTool::applets, "tool:applets", "overview.applet_actions",
         [&] { return id(context.appletProject.get()); }},
        {"add, configure", 11, OverviewProjectTool::add, "tool:add", "launch.configure",
         [&] { return id(workspace.agentCreationProject()); }},
    };
    auto language = VelmarOnboarding::AppLanguage::german;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto& project = projects[k.card];
        auto* card = page.card(project.id());
        ASSERT_NE(card, nullptr);
        auto button = [&] { return dynamic_cast<OverviewMenuButton*>(card->findChild<QWidget*>(k.button)); };
        ASSERT_NE(button(), nullptr);
        // The button across the lower edge of the view.
        bar->setValue(button()->mapTo(page.content(), QPoint()).y() + button()->height() / 2 - viewport->height());
        processEvents();
        auto* tool = button();
        const int top = tool->mapTo(viewport, QPoint()).y();
        ASSERT_LT(top, viewport->height());
        ASSERT_GT(top + tool->height(), viewport->height());
        const int rebuilds = card->rebuildCount();
        w.setup->setLanguage(language);
        ASSERT_TRUE(card->rebuildPending());
        // Before the loop turns.
        int opened = 0;
        std::vector<QString> listed;
        recorder.choose = [&](QMenu& menu) {
            ++opened;
            for (auto* action : menu.actions()) {
                listed.push_back(action->text());
                if (action->text().endsWith(k.entry)) action->trigger();
            }
        };
        QTest::mouseClick(tool, Qt::LeftButton, {}, QPoint(tool->width() / 2, 2));
        EXPECT_EQ(opened, 1);
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const QString& t) { return t.endsWith(k.entry); }));
        EXPECT_EQ(k.handedOver(), project.id());
        EXPECT_EQ(workspace.overviewSelection(), OverviewSelection::tool(project.id(), k.tool));
        processEvents();
        EXPECT_FALSE(card->rebuildPending()) << "in view, rebuilt on the next turns";
        EXPECT_GT(card->rebuildCount(), rebuilds);
        // The selection's scroll stops here, so the next case places its own,
        // and the cards out of view catch up.
        for (auto* animation : page.scrollArea()->findChildren<QAbstractAnimation*>()) animation->stop();
        for (int turn = 0; turn < 200; ++turn) QApplication::processEvents();
        language = language == VelmarOnboarding::AppLanguage::german ? VelmarOnboarding::AppLanguage::english
                                                                    : VelmarOnboarding::AppLanguage::german;
    }
}

// A card's ☰ keeps the keyboard focus from the click that opened its menu.
// Moved into or out of a workspace through the menu's entry, the card
// leaves its grid: the page stays where it was scrolled, the selection
// stays the card's manage tool and the focus stays on its ☰, wherever in
// its row the card was. (Handed on to the next control of the chain, the
// focus would have the scroll area bring that one into view.)
TEST(OverviewPages, AMoveThroughTheMenuKeepsTheScrollTheSelectionAndTheFocus) {
    PagesWorld w;
    const auto projects = numbered(40, 100);
    w.load(projects);
    auto& workspace = w.workspace();
    auto& organization = workspace.organization();
    const auto team = organization.createWorkspace("Team");
    ASSERT_TRUE(team);
    for (std::size_t i = 35; i < 40; ++i) organization.assign(projects[i].id(), *team);
    organization.setAllWorkspacesVisible(true);
    organization.setOverviewMode(VelmarCore::WorkspaceOverviewMode::workspaces);
    OverviewPage page(*w.context);
    page.resize(1280, 800);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    page.rebuildNow();
    processEvents();
    ASSERT_STREQ(page.state(), "workspaces");
    MenuRecorder recorder;
    auto* viewport = page.scrollArea()->viewport();
    auto* bar = page.scrollArea()->verticalScrollBar();
    const UUID global = VelmarCore::NamedWorkspace::globalID;
    struct Case {
        const char* name;
        std::size_t card;
        UUID to;
        const char* entry;
    };
    const std::vector<Case> cases{
        {"ends its row, into Team", 13, *team, "Team"},
        {"starts its row, into Team", 21, *team, "Team"},
        {"starts its row, out of Team", 35, global, "Global"},
        {"ends its row, out of Team", 21, global, "Global"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const UUID id = projects[k.card].id();
        auto* card = page.card(id);
        ASSERT_NE(card, nullptr);
        auto* manage = dynamic_cast<OverviewMenuButton*>(card->findChild<QWidget*>("tool:manage"));
        ASSERT_NE(manage, nullptr);
        // The card's row in the middle of the view.
        bar->setValue(card->mapTo(page.content(), QPoint()).y() + card->height() / 2 - viewport->height() / 2);
        for (int turn = 0; turn < 20; ++turn) QApplication::processEvents();
        const int scrolled = bar->value();
        ASSERT_GT(scrolled, 0);
        manage->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(manage->hasFocus());
        recorder.choose = [&](QMenu& menu) {
            for (auto* action : menu.actions())
                if (auto* sub = action->menu())
                    for (auto* named : sub->actions())
                        if (named->text().endsWith(k.entry)) named->trigger();
        };
        QTest::mouseClick(manage, Qt::LeftButton);
        ASSERT_EQ(organization.value().workspaceID(id), k.to);
        for (int turn = 0; turn < 50; ++turn) QApplication::processEvents();
        EXPECT_TRUE(page.area(k.to)->isAncestorOf(page.card(id)));
        EXPECT_EQ(bar->value(), scrolled);
        EXPECT_EQ(workspace.overviewSelection(), OverviewSelection::tool(id, OverviewProjectTool::manage));
        auto* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(page.card(id)->isAncestorOf(focused))
            << "the focus went to " << focused->objectName().toStdString();
        EXPECT_EQ(focused->objectName(), "tool:manage");
    }
}

// A wider window gives the grid another column count, and the cards go to
// the bands of their new rows: a card that moves keeps the focus of its ☰,
// and the page stays where it was scrolled.
TEST(OverviewPages, ACardMovedByAColumnChangeKeepsItsFocus) {
    PagesWorld w;
    const auto projects = numbered(60, 100);
    w.load(projects);
    OverviewPage page(*w.context);
    page.resize(1100, 800);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    page.rebuildNow();
    processEvents();
    auto* card = page.card(projects[40].id());
    ASSERT_NE(card, nullptr);
    QWidget* band = card->parentWidget();
    auto* manage = card->findChild<QWidget*>("tool:manage");
    ASSERT_NE(manage, nullptr);
    auto* bar = page.scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum() / 3);
    processEvents();
    const int scrolled = bar->value();
    manage->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(manage->hasFocus());
    page.resize(1400, 800);
    for (int turn = 0; turn < 20; ++turn) QApplication::processEvents();
    ASSERT_NE(card->parentWidget(), band) << "the card stayed in its band";
    ASSERT_GE(bar->maximum(), scrolled);
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_TRUE(manage->hasFocus()) << "the focus went to "
                                    << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
}

// The menu tools of a card that waits for its rebuild: a press on one, the
// rebuild's turn, then the release opens that tool's menu once; so does
// Return on the selected tool (the open it queues runs before the card
// takes its button away). The card rebuilds once the release or the open
// has come, and its new button opens nothing for the request it was made
// with. Return starts from a fresh page, nothing selected and no turn of
// the cards' rebuilds under way, so that the rebuild's turn comes before
// the queued open.
TEST(OverviewPages, APressOrReturnOnAWaitingCardsMenuToolOpensItsMenuOnce) {
    struct Tool {
        OverviewProjectTool tool;
        const char* name;
        const char* entry;  // a text the tool's menu lists
    };
    const std::vector<Tool> tools{{OverviewProjectTool::manage, "tool:manage", "projects.edit"},
                                  {OverviewProjectTool::applets, "tool:applets", "overview.applet_actions"},
                                  {OverviewProjectTool::add, "tool:add", "launch.configure"}};
    MenuRecorder recorder;
    int opened = 0;
    std::vector<QString> listed;
    recorder.choose = [&](QMenu& menu) {
        ++opened;
        listed.clear();
        for (auto* action : menu.actions()) listed.push_back(action->text());
    };
    // A page of 24 projects; the test works on the third card.
    struct World {
        PagesWorld w;
        std::vector<VelmarProject> projects = numbered(24, 100);
        std::unique_ptr<OverviewPage> page;
        ProjectOverviewCard* card = nullptr;
        int changes = 0;
        World() {
            w.load(projects);
            page = std::make_unique<OverviewPage>(*w.context);
            page->resize(1100, 800);
            page->show();
            page->rebuildNow();
            processEvents();
            card = page->card(projects[2].id());
        }
        // A change the card shows: a session name live for its project.
        void change() {
            w.models->overview->replaceActive({{card->project().id(), {"velmarix-test-" + std::to_string(++changes)}}});
            ASSERT_TRUE(card->rebuildPending());
        }
        void settle() {
            for (int turn = 0; turn < 50; ++turn) QApplication::processEvents();
            // The held card looks again a little later.
            for (int wait = 0; wait < 100 && card->rebuildPending(); ++wait) QTest::qWait(10);
            for (auto* animation : page->scrollArea()->findChildren<QAbstractAnimation*>()) animation->stop();
        }
        OverviewMenuButton* button(const char* name) const {
            return dynamic_cast<OverviewMenuButton*>(card->findChild<QWidget*>(name));
        }
        bool lists(const std::vector<QString>& texts, const char* key) const {
            const auto text = QString::fromStdString(w.setup->text(key));
            return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.endsWith(text); });
        }
    };

    {
        World world;
        auto& card = *world.card;
        const UUID id = card.project().id();
        for (const auto& t : tools) {
            SCOPED_TRACE(std::string("press, ") + t.name);
            auto* pressed = world.button(t.name);
            ASSERT_NE(pressed, nullptr);
            const QPoint middle(pressed->width() / 2, pressed->height() / 2);
            opened = 0;
            QTest::mousePress(pressed, Qt::LeftButton, {}, middle);
            const int rebuilds = card.rebuildCount();
            world.change();
            for (int turn = 0; turn < 50; ++turn) QApplication::processEvents();
            EXPECT_EQ(card.rebuildCount(), rebuilds) << "held while the button is down";
            QTest::mouseRelease(world.button(t.name), Qt::LeftButton, {}, middle);
            EXPECT_EQ(opened, 1);
            EXPECT_TRUE(world.lists(listed, t.entry));
            EXPECT_EQ(world.w.workspace().overviewSelection(), OverviewSelection::tool(id, t.tool));
            world.settle();
            EXPECT_FALSE(card.rebuildPending());
            EXPECT_GT(card.rebuildCount(), rebuilds);
            EXPECT_EQ(opened, 1);
        }
    }
    for (const auto& t : tools) {
        SCOPED_TRACE(std::string("Return, ") + t.name);
        World world;
        const auto target = OverviewSelection::tool(world.card->project().id(), t.tool);
        ASSERT_FALSE(world.w.workspace().overviewSelection());
        ASSERT_FALSE(world.card->rebuildPending());
        // Return on the tool, as the overview's keys activate it, at once
        // after the change.
        opened = 0;
        world.change();
        world.w.workspace().activateOverview(target, world.w.setup.get());
        for (int turn = 0; turn < 50; ++turn) QApplication::processEvents();
        QTest::qWait(300);
        EXPECT_EQ(opened, 1);
        EXPECT_TRUE(world.lists(listed, t.entry));
        EXPECT_EQ(world.w.workspace().overviewSelection(), target);
        EXPECT_FALSE(world.card->rebuildPending());
        // Made anew for another change, the button leaves the request alone.
        world.change();
        world.settle();
        EXPECT_EQ(opened, 1);
    }
}

// A press on a card's tool while the page rearranges other cards: the
// pressed card stays in its band, its button keeps the focus and the
// press, and the release opens the menu once for that card's project.
TEST(OverviewPages, APressOnACardOutlastsARearrangeOfThePage) {
    struct Case {
        const char* name;
        bool workspaces;
        const char* button;
        const char* entry;  // chosen in the menu; it hands over the project
        std::function<void(ProjectOrganizationModel&, const std::vector<VelmarProject>&)> change;
    };
    const std::vector<Case> cases{
        {"workspaces, a Team project moved by one place", true, "tool:add", "launch.configure",
         [](auto& organization, const auto& projects) { organization.moveProject(projects[25].id(), -1); }},
        {"workspaces, a Team project committed to Global", true, "tool:add", "launch.configure",
         [](auto& organization, const auto& projects) {
             auto copy = organization.value();
             copy.assign(projects[30].id(), VelmarCore::NamedWorkspace::globalID);
             organization.commit(std::move(copy));
         }},
        {"projects, another project moved by one place, + Add", false, "tool:add", "launch.configure",
         [](auto& organization, const auto& projects) { organization.moveProject(projects[10].id(), 1); }},
        {"projects, another project moved by one place, manage", false, "tool:manage", "projects.edit",
         [](auto& organization, const auto& projects) { organization.moveProject(projects[10].id(), 1); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        PagesWorld w;
        const auto projects = numbered(40, 100);
        w.load(projects);
        auto& workspace = w.workspace();
        auto& organization = workspace.organization();
        const auto team = organization.createWorkspace("Team");
        ASSERT_TRUE(team);
        for (std::size_t i = 20; i < 40; ++i) organization.assign(projects[i].id(), *team);
        organization.setAllWorkspacesVisible(true);
        organization.setOverviewMode(k.workspaces ? VelmarCore::WorkspaceOverviewMode::workspaces
                                                  : VelmarCore::WorkspaceOverviewMode::projects);
        OverviewPage page(*w.context);
        page.resize(1100, 800);
        page.show();
        page.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
        page.rebuildNow();
        processEvents();
        ASSERT_STREQ(page.state(), k.workspaces ? "workspaces" : "grid");
        MenuRecorder recorder;
        int opened = 0;
        const auto entry = QString::fromStdString(w.setup->text(k.entry));
        recorder.choose = [&](QMenu& menu) {
            ++opened;
            for (auto* action : menu.actions())
                if (action->text().endsWith(entry)) action->trigger();
        };
        const UUID id = projects[2].id();
        auto* card = page.card(id);
        ASSERT_NE(card, nullptr);
        QWidget* band = card->parentWidget();
        auto* content = page.content();
        auto* pressed = card->findChild<QAbstractButton*>(k.button);
        ASSERT_NE(pressed, nullptr);
        const QPoint middle(pressed->width() / 2, pressed->height() / 2);
        QTest::mousePress(pressed, Qt::LeftButton, {}, middle);
        ASSERT_TRUE(pressed->hasFocus()) << "the press gives the button the focus";
        k.change(organization, projects);
        for (int turn = 0; turn < 50; ++turn) QApplication::processEvents();
        ASSERT_EQ(page.content(), content) << "rearranged in place";
        ASSERT_EQ(page.card(id), card);
        ASSERT_EQ(card->parentWidget(), band) << "the pressed card stayed in its band";
        ASSERT_EQ(card->findChild<QAbstractButton*>(k.button), pressed);
        EXPECT_TRUE(pressed->hasFocus());
        EXPECT_TRUE(pressed->isDown());
        QTest::mouseRelease(pressed, Qt::LeftButton, {}, middle);
        EXPECT_EQ(opened, 1);
        const auto handed = std::string_view(k.button) == "tool:add" ? workspace.agentCreationProject()
                                                                      : w.context->editingProject.get();
        EXPECT_EQ(handed ? std::optional<UUID>(handed->id()) : std::nullopt, id);
    }
}

// A press on a waiting card's ☰ that slides off the button, while the card's
// change comes, and back: the card keeps its button for the press, and the
// release on it opens the menu once. Released off the button, the press
// opens nothing and the card catches up.
TEST(OverviewPages, APressThatSlidesOffAndBackAcrossACardsChangeOpensItsMenuOnce) {
    PagesWorld w;
    const auto projects = numbered(24, 100);
    w.load(projects);
    OverviewPage page(*w.context);
    page.resize(1100, 800);
    page.show();
    page.rebuildNow();
    processEvents();
    MenuRecorder recorder;
    int opened = 0;
    const auto edit = QString::fromStdString(w.setup->text("projects.edit"));
    recorder.choose = [&](QMenu& menu) {
        ++opened;
        for (auto* action : menu.actions())
            if (action->text().endsWith(edit)) action->trigger();
    };
    auto& card = *page.card(projects[2].id());
    const UUID id = card.project().id();
    auto manage = [&] { return card.findChild<QAbstractButton*>("tool:manage"); };
    ASSERT_NE(manage(), nullptr);
    const QPoint middle(manage()->width() / 2, manage()->height() / 2);
    const QPoint off(manage()->width() / 2, -40);
    int changes = 0;
    auto change = [&] {
        w.models->overview->replaceActive({{id, {"velmarix-test-" + std::to_string(++changes)}}});
        ASSERT_TRUE(card.rebuildPending());
    };
    auto settle = [&] {
        for (int turn = 0; turn < 50; ++turn) QApplication::processEvents();
        for (int wait = 0; wait < 100 && card.rebuildPending(); ++wait) QTest::qWait(10);
    };

    QTest::mousePress(manage(), Qt::LeftButton, {}, middle);
    QTest::mouseMove(manage(), off);
    ASSERT_FALSE(manage()->isDown()) << "off the button";
    const int rebuilds = card.rebuildCount();
    change();
    for (int turn = 0; turn < 50; ++turn) QApplication::processEvents();
    EXPECT_EQ(card.rebuildCount(), rebuilds) << "held while the press is";
    QTest::mouseMove(manage(), middle);
    EXPECT_TRUE(manage()->isDown());
    QTest::mouseRelease(manage(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(opened, 1);
    ASSERT_TRUE(w.context->editingProject.get());
    EXPECT_EQ(w.context->editingProject.get()->id(), id);
    settle();
    EXPECT_FALSE(card.rebuildPending());
    EXPECT_GT(card.rebuildCount(), rebuilds);

    opened = 0;
    QTest::mousePress(manage(), Qt::LeftButton, {}, middle);
    QTest::mouseMove(manage(), off);
    change();
    for (int turn = 0; turn < 50; ++turn) QApplication::processEvents();
    EXPECT_TRUE(card.rebuildPending());
    QTest::mouseRelease(manage(), Qt::LeftButton, {}, off);
    settle();
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(card.rebuildPending());
}

// A popup that comes up during a press on a card's + Add takes the mouse and
// the release: the card stops waiting for that press, and shows its change
// soon after the popup closed.
TEST(OverviewPages, APopupThatTakesAPressLetsTheCardShowItsChange) {
    PagesWorld w;
    auto projects = numbered(24, 100);
    const auto live = session(1);
    projects[2] = project("P102", {live});
    w.load(projects);
    OverviewPage page(*w.context);
    page.resize(1100, 800);
    page.show();
    page.rebuildNow();
    processEvents();
    auto& card = *page.card(projects[2].id());
    const auto tile = QString::fromStdString("session:" + live.tmuxName());
    ASSERT_EQ(card.findChild<QWidget*>(tile), nullptr);
    auto* add = card.findChild<QAbstractButton*>("tool:add");
    ASSERT_NE(add, nullptr);
    QTest::mousePress(add, Qt::LeftButton, {}, QPoint(add->width() / 2, add->height() / 2));
    w.live(projects[2], {live});
    ASSERT_TRUE(card.rebuildPending());
    for (int turn = 0; turn < 50; ++turn) QApplication::processEvents();
    EXPECT_TRUE(card.rebuildPending()) << "held while the press is";
    {
        QMenu menu;
        menu.addAction(QStringLiteral("Other"));
        menu.popup(add->mapToGlobal(QPoint(0, add->height())));
        processEvents();
        ASSERT_EQ(QApplication::activePopupWidget(), &menu);
        QTest::mouseRelease(&menu, Qt::LeftButton, {}, QPoint(menu.width() / 2, menu.height() / 2));
        menu.close();
        processEvents();
    }
    for (int wait = 0; wait < 30 && card.rebuildPending(); ++wait) QTest::qWait(10);
    EXPECT_FALSE(card.rebuildPending());
    EXPECT_NE(card.findChild<QWidget*>(tile), nullptr);
}

// In workspaces mode the areas and their cards stay through a workspace
// made, renamed or deleted and a project moved: each grid takes its cards
// in their new order, nothing is made anew, and the scroll position holds.
TEST(OverviewPages, WorkspaceChangesRearrangeTheAreasInPlace) {
    PagesWorld w;
    const auto projects = numbered(40, 100);
    w.load(projects);
    auto& organization = w.workspace().organization();
    const auto team = organization.createWorkspace("Team");
    ASSERT_TRUE(team);
    for (int i = 20; i < 40; ++i) organization.assign(projects[static_cast<std::size_t>(i)].id(), *team);
    organization.setAllWorkspacesVisible(true);
    organization.setOverviewMode(VelmarCore::WorkspaceOverviewMode::workspaces);
    OverviewPage page(*w.context);
    page.resize(1100, 800);
    page.show();
    page.rebuildNow();
    processEvents();
    ASSERT_STREQ(page.state(), "workspaces");
    auto* content = page.content();
    const auto cards = page.cards();
    ASSERT_EQ(cards.size(), projects.size());
    auto* bar = page.scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    auto placedInOrder = [&] { expectAreasInOrder(page, w.workspace()); };
    std::optional<UUID> made;
    struct Case {
        const char* name;
        std::function<void()> change;
        std::size_t areas;
    };
    const std::vector<Case> cases{
        {"a workspace made", [&] { made = organization.createWorkspace("Later"); }, 3},
        {"a workspace renamed", [&] { organization.renameWorkspace(*team, "Crew"); }, 3},
        {"a project moved into a workspace",
         [&] {
             auto copy = organization.value();
             copy.assign(projects[2].id(), *made);
             organization.commit(std::move(copy));
         },
         3},
        {"a project moved in the order", [&] { organization.moveProject(projects[25].id(), -1); }, 3},
        {"a workspace moved earlier", [&] { organization.moveWorkspace(*made, -1); }, 3},
        {"a workspace deleted into the global one",
         [&] {
             auto copy = organization.value();
             copy.deleteWorkspace(*team);
             organization.commit(std::move(copy));
         },
         2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        k.change();
        processEvents(1);
        EXPECT_FALSE(page.filling());
        EXPECT_EQ(page.content(), content);
        EXPECT_EQ(page.cards(), cards);
        EXPECT_EQ(page.areas().size(), k.areas);
        for (int turn = 0; turn < 50; ++turn) QApplication::processEvents();
        placedInOrder();
        EXPECT_EQ(bar->value(), scrolled);
    }
    std::vector<UUID> shownOrder;
    for (auto* area : page.areas()) shownOrder.push_back(area->item().id);
    std::vector<UUID> visible;
    for (const auto& named : organization.visibleWorkspaces()) visible.push_back(named.id);
    EXPECT_EQ(shownOrder, visible);
}
