// What the editor, the applets tab and its questions, each settings page and
// the command palette draw over the world of hostile names.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <deque>

#include "../../Editor/tests/EditorModelFixture.h"
#include "DrawnTextEditor.h"
#include "DrawnTextWorld.h"
#include "VelmarEditor/EditorRecovery.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"
#include "Velmarix/AppletSettings/views/AppletSettingsViews.h"
#include "Velmarix/Applets/views/AppletWorkspaceViews.h"
#include "Velmarix/Applets/views/QtAppletConsent.h"
#include "Velmarix/CommandPalette/views/CommandPaletteViews.h"
#include "Velmarix/CommandPalette/views/WorkspacePaletteBridge.h"
#include "Velmarix/Editor/ProjectEditorModel.h"
#include "Velmarix/Editor/views/EditorWebSurface.h"
#include "Velmarix/Editor/views/ProjectEditorView.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/MCPSettings/views/MCPSettingsPage.h"
#include "Velmarix/Settings/views/SettingsView.h"
#include "Velmarix/Settings/views/SystemNotificationSettingsView.h"
#include "Velmarix/TextHooks/views/TextHookSettingsView.h"

using namespace DrawnTextTesting;

namespace {

// Renders the message box the program shows next, and answers it with the
// button of that text (or rejects it).
struct BoxAnswer {
    std::vector<Drawn> drawn;
    bool seen = false;
    QTimer timer;
    explicit BoxAnswer(QString button = {}) {
        QObject::connect(&timer, &QTimer::timeout, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || seen) return;
            seen = true;
            drawn = drawnTexts(box);
            for (auto* b : box->buttons())
                if (!button.isEmpty() && b->text() == button) return b->click();
            box->reject();
        });
        timer.start(5);
    }
};

}  // namespace

// The editor's toolbar, tree, tabs and status line over a project and
// files of hostile names; its file search; the question before closing a
// changed file; the bar of a file changed on disk.
TEST(DrawnText, TheEditor) {
    HostileWorld world;
    auto& w = world.w;
    // The editor refuses a project folder whose path holds control or
    // format characters; this one holds only markup, its files the rest.
    const auto folder = w.f.home.root() / "E <b>INNER7</b>&amp; A&B";
    const auto stored = world.stored(world.project);
    const VelmarProject project(stored.id(), stored.name(), stored.abbreviation(), stored.colorHex(), folder.string(),
                                stored.harnessID(), 12, stored.sessions, stored.personas);
    // Nor does it open a file whose path holds them: the one opened holds
    // only markup, the one beside it in the tree the rest.
    const std::string file = "f <b>INNER7<b>&amp;<img src=x> A&B.txt";
    fs::create_directories(folder / hostileFile("d"));
    VelmarTesting::writeText(folder / file, "mine\n", 0644);
    VelmarTesting::writeText(folder / hostileFile("g"), "other\n", 0644);
    VelmarTesting::writeText(folder / hostileFile("d") / "h.txt", "other\n", 0644);

    EditorPage page(w, project, file);
    auto& view = *page.view;
    auto& model = page.model;
    auto& bridge = page.bridge;
    const auto run = [&] { page.run(); };
    ASSERT_TRUE(model->current() && model->current()->document())
        << (model->errorKey.get() ? *model->errorKey.get() : "no error") << " " << view.statusPathText().toStdString();
    expectNothingActs(check(drawnTexts(&view)), "editor");

    model->showSearch();
    run();
    ASSERT_TRUE(view.fileSearch()->isVisibleTo(&view));
    expectNothingActs(check(drawnTexts(view.fileSearch())), "editor, file search");
    model->searchPresented.set(false);
    run();

    auto document = model->current()->document();
    bridge->send({{"kind", "changes"},
                  {"id", document->id},
                  {"generation", document->generation},
                  {"changes", json::array({{{"from", 0}, {"to", 0}, {"text", "edited "}}})}});
    run();
    model->requestClose(document);
    run();
    ASSERT_TRUE(view.unsavedSheet());
    expectNothingActs(check(drawnTexts(view.unsavedSheet())), "editor, unsaved changes");
    view.unsavedSheet()->reject();
    run();

    VelmarTesting::writeText(folder / file, "theirs on disk\n", 0644);
    model->setActive(true);
    model->refreshExternal({});
    run();
    ASSERT_TRUE(view.conflictBar()->isVisibleTo(&view));
    expectNothingActs(check(drawnTexts(&view)), "editor, changed on disk");
}

// The applets tab's cards and the running applet's toolbar; the questions
// of enabling the applet and of a page asking for a server, as the
// program's own message boxes show them.
TEST(DrawnText, TheAppletsTabAndItsQuestions) {
    HostileWorld world;
    auto& w = world.w;
    QtAppletConsentPresenter presenter;
    world.service->consentPresenter = &presenter;
    const auto id = world.service->installations().at(0).id;
    world.service->setEnabled(id, false);
    w.main.runPending();
    {
        BoxAnswer allow(QStringLiteral("Allow"));
        world.service->setEnabled(id, true);
        w.main.runPending();
        ASSERT_TRUE(allow.seen);
        expectNothingActs(check(allow.drawn), "applet, enabling asks");
    }
    ASSERT_TRUE(world.service->installations().at(0).enabled);

    AppletWorkspaceView view(*world.applets);
    view.resize(1100, 700);
    view.show();
    settle(w);
    ASSERT_TRUE(view.grid());
    ASSERT_EQ(view.grid()->cards().size(), 1u);
    expectNothingActs(check(drawnTexts(&view)), "applet cards");

    QTest::mouseClick(view.grid()->cards()[0], Qt::LeftButton);
    settle(w);
    ASSERT_TRUE(view.runningView());
    ASSERT_FALSE(world.views.made.empty());
    world.views.made.back()->post({{"id", "c"}, {"method", "context"}, {"params", json::object()}});
    settle(w);
    expectNothingActs(check(drawnTexts(&view)), "running applet");

    BoxAnswer refuse;
    world.views.made.back()->post(
        {{"id", "r"}, {"method", "http.request"}, {"params", {{"url", "http://169.254.169.254:80/"}}}});
    for (int i = 0; i < 1000 && !refuse.seen; ++i) {
        w.main.waitAndRun(0.01);
        QApplication::processEvents();
    }
    ASSERT_TRUE(refuse.seen);
    expectNothingActs(check(refuse.drawn), "applet, server access asks");
    world.service->consentPresenter = nullptr;
}

// Every page of the settings window as the program builds it, every tab of
// the pages that have them; on the applets page the installed applets, the
// catalog, the projects, the removal sheet and the launch-action editor.
TEST(DrawnText, TheSettingsPages) {
    VelmarHTTPTesting::TestHTTPServer catalog;
    json entry = HostileWorld::appletManifest("com.example.listed", "Cat");
    entry["download"] = catalog.url("/pkg/missing.zip");
    entry["sha256"] = std::string(64, 'a');
    const std::string body = json::array({entry}).dump();
    catalog.route("GET", "/applets/catalog.json",
                  [body](const auto&) { return VelmarHTTPTesting::Reply::text(body, 200, "application/json"); });
    HostileWorld world(catalog.url("/applets/catalog.json"));
    auto& w = world.w;
    auto& workspace = w.workspace();
    SettingsPageFactories pages;
    pages.mcp = [&](QWidget* parent) { return makeMCPSettingsPage(workspace, *w.setup, parent); };
    pages.applets = [&](QWidget* parent) { return makeAppletSettingsPage(workspace, *w.setup, parent); };
    pages.notifications = [&](QWidget* parent) -> QWidget* {
        auto* content = new SettingsContent(parent);
        content->contentLayout()->addWidget(new SystemNotificationSettingsView(*w.setup, w.models->notifications, false));
        return content;
    };
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* view = new SettingsView(*w.setup, workspace, nullptr, pages, &window);
    column->addWidget(view);
    window.resize(1020, 720);
    window.show();
    const auto show = [&] {
        view->rebuildNow();
        settle(w, 5);
        view->rebuildNow();
    };
    // The tabs that show names from outside must show them; every other
    // must draw nothing that acts, but need show no name.
    struct Tab {
        std::string title;
        std::function<void()> open;
        bool named = false;
    };
    const auto mcp = [&] { return childOf<MCPSettingsView>(view); };
    for (const auto page : allSettingsPages()) {
        view->windowModel().select(page);
        show();
        const std::string name(toString(page));
        std::vector<Tab> tabs{{name, [] {}, page == SettingsPage::applets}};
        if (page == SettingsPage::localAI)
            for (const char* tab : {"models", "status"})
                tabs.push_back({name + ", " + tab, [&, tab] { view->windowModel().setAISection(tab); }});
        if (page == SettingsPage::shell) tabs.push_back({name + ", input", [&] { view->windowModel().setShellSection("input"); }});
        if (page == SettingsPage::mcp) {
            for (const char* scope : {"personas", "approvals"})
                tabs.push_back({name + ", " + scope,
                                [&, scope] {
                                    mcp()->setSection(MCPSettingsView::Section::permissions);
                                    mcp()->setPermissionSection(scope);
                                },
                                std::string_view(scope) == "personas"});
            tabs.push_back({name + ", guides", [&] { mcp()->setSection(MCPSettingsView::Section::guides); }});
        }
        if (page == SettingsPage::text_hooks)
            tabs.push_back({name + ", custom", [&] { childOf<TextHookSettingsView>(view)->setSection("custom"); }, true});
        for (const auto& tab : tabs) {
            tab.open();
            show();
            const auto found = check(drawnTexts(view));
            if (tab.named) {
                expectNothingActs(found, "settings, " + tab.title);
            } else {
                EXPECT_TRUE(found.bidi.empty() && found.markup.empty() && found.mnemonics.empty() && found.separators.empty())
                    << tab.title << listed(found.bidi) << listed(found.markup) << listed(found.mnemonics)
                    << listed(found.separators);
            }
        }
    }

    view->windowModel().select(SettingsPage::applets);
    show();
    auto* applets = childOf<AppletSettingsView>(view);
    ASSERT_TRUE(applets);
    // New rows show from the event loop.
    const auto sync = [&] {
        applets->syncNow();
        settle(w, 5);
    };
    applets->page().setSection("catalog");
    for (int i = 0; i < 600 && applets->catalogRows().empty(); ++i) {
        w.main.waitAndRun(0.02);
        QApplication::processEvents();
        applets->syncNow();
    }
    ASSERT_EQ(applets->catalogRows().size(), 1u);
    sync();
    expectNothingActs(check(drawnTexts(applets)), "settings, applet catalog");

    applets->page().setSection("installed");
    sync();
    ASSERT_EQ(applets->installedRows().size(), 1u);
    applets->installedRows()[0]->manageButton()->menu()->actions().back()->trigger();
    sync();
    ASSERT_TRUE(applets->sheet());
    expectNothingActs(check(drawnTexts(applets->sheet())), "settings, applet removal");
    applets->sheet()->reject();
    sync();

    applets->page().setSection("projects");
    sync();
    expectNothingActs(check(drawnTexts(applets)), "settings, applet projects");
    ASSERT_FALSE(applets->configureButtons().empty());
    QTest::mouseClick(applets->configureButtons()[0], Qt::LeftButton);
    sync();
    auto* editor = dynamic_cast<AppletLaunchActionsView*>(applets->sheet());
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->appletPicker()->count(), 2);
    editor->appletPicker()->setCurrentIndex(1);
    Q_EMIT editor->appletPicker()->activated(1);
    editor->syncNow();
    settle(w, 5);
    expectNothingActs(check(drawnTexts(editor)), "settings, launch action editor");
    editor->reject();
    sync();
}

// The palette's rows: the projects, their agents and personas, a workspace.
TEST(DrawnText, TheCommandPalette) {
    HostileWorld world;
    auto& w = world.w;
    QWidget window;
    window.resize(1000, 800);
    auto* view = new CommandPaletteView(w.workspace(), *w.setup, &window);
    window.show();
    window.activateWindow();
    settle(w, 5);
    w.workspace().palette().toggle(view->bridge(), w.setup.get());
    settle(w, 5);
    ASSERT_TRUE(view->isVisible());
    expectNothingActs(check(drawnTexts(view)), "palette");
    // The query itself holds the tag, so the field's text is no finding.
    QTest::keyClicks(view->searchField(), "<b>INNER7");
    settle(w, 5);
    ASSERT_FALSE(view->rowButtons().empty());
    expectNothingActs(check(drawnTexts(view)), "palette, searched");
}
