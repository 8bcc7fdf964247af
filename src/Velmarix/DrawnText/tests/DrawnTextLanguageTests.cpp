// A live language switch: each main view, switched to German and back,
// draws exactly the texts of the same view made fresh in that language.
// The recording device reads what is painted, so a text looked up once at
// construction and never again shows up as a text of the old language.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QPointer>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

#include "../../../VelmarNotifications/tests/ToastTestSupport.h"
#include "../../Editor/tests/EditorModelFixture.h"
#include "DrawnTextEditor.h"
#include "DrawnTextWorld.h"
#include "VelmarEditor/EditorRecovery.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/GitCommand.h"
#include "Velmarix/AgentPanes/views/AgentToastStack.h"
#include "Velmarix/AgentPanes/views/FocusTerminalToolbar.h"
#include "Velmarix/CommandPalette/views/CommandPaletteViews.h"
#include "Velmarix/CommandPalette/views/WorkspacePaletteBridge.h"
#include "Velmarix/Editor/ProjectEditorModel.h"
#include "Velmarix/Editor/views/EditorWebSurface.h"
#include "Velmarix/Editor/views/ProjectEditorView.h"
#include "Velmarix/Git/GitHistoryModel.h"
#include "Velmarix/Git/views/GitHistoryView.h"
#include "Velmarix/Notes/ProjectNotesModel.h"
#include "Velmarix/Notes/views/ProjectNotesView.h"
#include "Velmarix/Notifications/NotificationKeyboardNavigation.h"
#include "Velmarix/Notifications/views/NotificationSidebar.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/MCPSettings/views/MCPSettingsPage.h"
#include "Velmarix/Overview/views/OverviewPage.h"
#include "Velmarix/Settings/views/SettingsView.h"
#include "Velmarix/Settings/views/SystemNotificationSettingsView.h"
#include "Velmarix/AppletSettings/views/AppletSettingsViews.h"
#include "Velmarix/Applets/views/AppletWorkspaceViews.h"
#include "Velmarix/TextHooks/views/TextHookErrorBanner.h"
#include "Velmarix/Diagnostics/views/WorkspaceDiagnosticWindow.h"
#include "Velmarix/Updates/views/UpdateSettingsView.h"

#include <QTest>

using namespace DrawnTextTesting;
using VelmarOnboarding::AppLanguage;

namespace {

// The hostile world on the shipped text tables, so that the languages differ.
struct LanguageWorld {
    HostileWorld world;
    PagesWorld& w = world.w;
    LanguageWorld() {
        static VelmarPlatform::ManualExecutor setupExecutor;
        auto selection = w.setup->localSelection.get();
        w.setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
            VelmarPlatform::UserDefaults(w.f.home.configHome() / "Velmarix/defaults.json"),
            VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, setupExecutor,
            std::vector<std::string>{"en"},
            std::make_shared<VelmarOnboarding::TextTables>(std::filesystem::path(VELMAR_SOURCE_ROOT) /
                                                           "src/VelmarOnboarding/resources"));
        w.setup->localSelection.set(selection);
        w.context.reset(new MainWindowPageContext{w.workspace(), *w.setup, {}, {}, {}, {}});
    }
};

// Each world lives in a home of its own, whose random name has a width of
// its own, so a path in it is shortened at another place: a text that holds
// a path under the home is read as one name. A clock time is read as one too:
// a fresh view may be made a minute after the one it is compared with.
std::vector<QString> sortedTexts(LanguageWorld& lw, QWidget* top) {
    const QString home = QString::fromStdString(lw.w.f.home.root().string());
    const QString homes = home.left(home.size() - 6);  // without mkdtemp's random letters
    static const QRegularExpression clock(QStringLiteral("^\\d{1,2}:\\d{2}(\\W?[AP]M)?$"));
    std::vector<QString> texts;
    for (auto& d : drawnTexts(top)) {
        if (d.text.trimmed().isEmpty()) continue;
        if (d.text.contains(homes)) texts.push_back(QStringLiteral("~home path"));
        else if (clock.match(d.text).hasMatch()) texts.push_back(QStringLiteral("~clock time"));
        else texts.push_back(d.text);
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::string difference(const std::vector<QString>& a, const std::vector<QString>& b) {
    std::vector<QString> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    std::string s;
    for (const auto& t : out) s += "\n  [" + t.toStdString() + "]";
    return s;
}

// What a view's maker shows: the widget to read, and what keeps it alive
// (its window, its model).
struct Shown {
    std::shared_ptr<void> owner;
    QWidget* drawn = nullptr;
};
using Make = std::function<Shown(LanguageWorld&)>;

template <typename T>
Shown owned(std::unique_ptr<T> widget) {
    T* raw = widget.get();
    return {std::shared_ptr<T>(std::move(widget)), raw};
}

// A view made by `make` in English and switched to German and back draws
// what the same view made fresh, in a world of its own, draws in each
// language.
void expectFollowsTheLanguage(const std::string& view, const Make& make,
                              const std::function<void(LanguageWorld&)>& prepare = {}) {
    LanguageWorld kept;
    if (prepare) prepare(kept);
    auto shown = make(kept);
    ASSERT_TRUE(shown.drawn) << view;
    settle(kept.w);
    const auto english = sortedTexts(kept, shown.drawn);
    ASSERT_FALSE(english.empty()) << view << ": nothing drawn";
    for (const auto language : {AppLanguage::german, AppLanguage::english}) {
        const std::string name = view + (language == AppLanguage::german ? ", in German" : ", back in English");
        kept.w.setup->setLanguage(language);
        settle(kept.w);
        const auto switched = sortedTexts(kept, shown.drawn);
        std::vector<QString> fresh;
        {
            LanguageWorld other;
            other.w.setup->setLanguage(language);
            if (prepare) prepare(other);
            auto made = make(other);
            ASSERT_TRUE(made.drawn) << name;
            settle(other.w);
            fresh = sortedTexts(other, made.drawn);
        }
        EXPECT_TRUE(switched == fresh) << name << "\n drawn only after the switch:" << difference(switched, fresh)
                                   << "\n drawn only by a fresh view:" << difference(fresh, switched);
        if (language == AppLanguage::german) {
            EXPECT_FALSE(switched == english) << name << ": nothing changed";
        }
    }
}

}  // namespace

TEST(DrawnTextLanguage, TheOverviewInBothModes) {
    for (auto mode : {VelmarCore::WorkspaceOverviewMode::projects, VelmarCore::WorkspaceOverviewMode::workspaces}) {
        expectFollowsTheLanguage(mode == VelmarCore::WorkspaceOverviewMode::projects ? "overview" : "workspaces",
                                 [mode](LanguageWorld& lw) {
                                     lw.w.workspace().organization().setOverviewMode(mode);
                                     auto page = std::make_unique<OverviewPage>(*lw.w.context);
                                     page->resize(1400, 1000);
                                     page->show();
                                     return owned(std::move(page));
                                 });
    }
}

namespace {

// The sidebar beside an empty stretch, as the window places it.
struct SidebarWindow {
    NotificationKeyboardNavigation keyboard;
    QWidget window;
    explicit SidebarWindow(LanguageWorld& lw) {
        keyboard.main = &lw.w.main;
        window.resize(1200, 800);
        auto* row = new QHBoxLayout(&window);
        row->addStretch(1);
        row->addWidget(new NotificationSidebar(*lw.w.models->toasts, *lw.w.setup, {}, {}, keyboard, &window));
        window.show();
    }
};

// A completed agent and one that asks nothing yet: one card each.
void finishedAgents(LanguageWorld& lw) {
    const auto project = lw.world.stored(lw.world.project);
    VelmarNotifications::AgentStatuses working, done;
    working[lw.world.agent.tmuxName()] = VelmarCore::AgentStatus::working;
    done[lw.world.agent.tmuxName()] = VelmarCore::AgentStatus::completed;
    lw.w.models->toasts->observe(project, working);
    lw.w.models->toasts->observe(project, done);
    EXPECT_FALSE(lw.w.models->toasts->unresolved().empty());
}

// An agent that asks two questions: its card has options, a range and send.
void askingAgent(LanguageWorld& lw) {
    const auto project = lw.world.stored(lw.world.project);
    auto request = VelmarNotificationsTesting::questionFor(lw.world.agent);
    request.questions.clear();
    for (const char* text : {"Which?", "Also?"})
        request.questions.push_back(VelmarQuestions::AgentQuestion(
            text, std::nullopt, {{"One", std::nullopt}, {"Two", std::nullopt}}, true, std::nullopt, std::nullopt));
    VelmarNotifications::AgentStatuses asking;
    asking[lw.world.agent.tmuxName()] = VelmarCore::AgentStatus::question;
    lw.w.models->toasts->observe(project, asking);
    lw.w.models->toasts->synchronize({request}, {project});
    EXPECT_FALSE(lw.w.models->toasts->unresolved().empty());
}

}  // namespace

// The sidebar empty, with a completed agent's card and with a question's
// card; the toasts of both.
TEST(DrawnTextLanguage, TheNotificationSidebarAndTheToasts) {
    const auto sidebar = [](LanguageWorld& lw) {
        auto shown = std::make_shared<SidebarWindow>(lw);
        return Shown{shown, &shown->window};
    };
    expectFollowsTheLanguage("empty sidebar", sidebar);
    expectFollowsTheLanguage("sidebar", sidebar, finishedAgents);
    expectFollowsTheLanguage("sidebar, a question", sidebar, askingAgent);
    const auto toasts = [](LanguageWorld& lw) {
        auto window = std::make_unique<QWidget>();
        window->resize(1200, 800);
        new AgentToastStack(*lw.w.models->toasts, *lw.w.setup, lw.w.main, {}, {}, window.get());
        window->show();
        return owned(std::move(window));
    };
    expectFollowsTheLanguage("toasts", toasts, finishedAgents);
    expectFollowsTheLanguage("toasts, a question", toasts, askingAgent);
}

TEST(DrawnTextLanguage, TheFocusToolbar) {
    expectFollowsTheLanguage("focus toolbar", [](LanguageWorld& lw) {
        auto bar = std::make_unique<FocusTerminalToolbar>(lw.world.stored(lw.world.project), lw.world.agent, nullptr,
                                                          *lw.w.setup, nullptr, VelmarCore::AgentStatus::working,
                                                          FocusTerminalToolbar::Actions{});
        bar->resize(1100, 80);
        bar->show();
        return owned(std::move(bar));
    });
}

namespace {

struct NotesPage {
    ProjectNotesModel model;
    std::unique_ptr<ProjectNotesView> view;
    NotesPage(LanguageWorld& lw, bool selected) : model(environment(lw)) {
        auto folder = lw.w.f.home.root() / "notes-project";
        fs::create_directories(folder / ".velmarix/notes");
        VelmarTesting::writeText(folder / ".velmarix/notes/plan.md", "# Plan\n\nbody\n", 0644);
        // Written three and a half days ago: the kept view and a fresh one,
        // made seconds apart, read the same age.
        fs::last_write_time(folder / ".velmarix/notes/plan.md",
                            fs::file_time_type::clock::now() - std::chrono::hours(84));
        const auto stored = lw.world.stored(lw.world.project);
        model.open(VelmarProject(stored.id(), "Notes", "NOT", stored.colorHex(), fs::canonical(folder).string(),
                                 stored.harnessID(), 12, {}, {}),
                   false);
        EXPECT_EQ(model.filteredNotes.get().size(), 1u);
        if (selected && !model.filteredNotes.get().empty()) model.select(model.filteredNotes.get().front(), false);
        view = std::make_unique<ProjectNotesView>(
            model, *lw.w.setup, [] {}, [](const std::string&) {}, [](VelmarWebView::WebViewConfiguration configuration) {
                auto web = std::make_unique<VelmarWebView::FakeWebView>(std::move(configuration));
                return std::pair<std::unique_ptr<VelmarWebView::WebView>, QWidget*>(std::move(web), new QWidget());
            });
        view->resize(1000, 700);
        view->show();
    }
    static ProjectNotesModel::Environment environment(LanguageWorld& lw) {
        ProjectNotesModel::Environment env;
        env.hookRecoveryDirectory = lw.w.f.home.root() / "hook-drafts";
        return env;
    }
};

}  // namespace

// The list with no note selected, then with a note open.
TEST(DrawnTextLanguage, TheNotesPage) {
    for (const bool selected : {false, true}) {
        expectFollowsTheLanguage(selected ? "notes, a note open" : "notes, nothing selected",
                                 [selected](LanguageWorld& lw) {
                                     auto page = std::make_shared<NotesPage>(lw, selected);
                                     return Shown{page, page->view.get()};
                                 });
    }
}

namespace {

struct GitPage {
    GitHistoryModel model;
    std::unique_ptr<GitHistoryView> view;
    explicit GitPage(LanguageWorld& lw) : model{{&lw.w.main, [](std::function<void()> work) { work(); }, nullptr}} {
        auto git = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"-C", lw.world.folder.string()});
            auto env = VelmarRuntime::gitEnvironment();
            env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Test";
            env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "t@example.invalid";
            env["GIT_AUTHOR_DATE"] = env["GIT_COMMITTER_DATE"] = "2026-01-02T03:04:05Z";
            auto r = VelmarRuntime::CommandRunner().run("/usr/bin/git", args, env, std::chrono::seconds(60), 1 << 20);
            EXPECT_TRUE(r) << r.error().message;
        };
        git({"init", "-q", "-b", "main"});
        git({"commit", "-q", "--allow-empty", "-m", "First"});
        view = std::make_unique<GitHistoryView>(model, *lw.w.setup, [] {});
        view->resize(1200, 700);
        view->show();
        model.open(lw.world.stored(lw.world.project));
        while (lw.w.main.runPending()) {
        }
    }
};

}  // namespace

TEST(DrawnTextLanguage, TheGitHistory) {
    expectFollowsTheLanguage("git history", [](LanguageWorld& lw) {
        auto page = std::make_shared<GitPage>(lw);
        return Shown{page, page->view.get()};
    });
}

// The open palette: its rows, its hint and its footer.
TEST(DrawnTextLanguage, TheCommandPalette) {
    expectFollowsTheLanguage("palette", [](LanguageWorld& lw) {
        auto window = std::make_shared<QWidget>();
        window->resize(1000, 800);
        auto* view = new CommandPaletteView(lw.w.workspace(), *lw.w.setup, window.get());
        window->show();
        window->activateWindow();
        settle(lw.w, 5);
        lw.w.workspace().palette().toggle(view->bridge(), lw.w.setup.get());
        return Shown{window, view};
    });
}

namespace {

// The editor over a small project with a file open.
std::shared_ptr<EditorPage> editorPage(LanguageWorld& lw) {
    auto& w = lw.w;
    const auto folder = w.f.home.root() / "editor-project";
    fs::create_directories(folder / "src");
    VelmarTesting::writeText(folder / "src/main.c", "int main(void) { return 0; }\n", 0644);
    const auto stored = lw.world.stored(lw.world.project);
    const VelmarProject project(stored.id(), "Editor", "EDT", stored.colorHex(), folder.string(), stored.harnessID(), 12,
                                {}, {});
    auto page = std::make_shared<EditorPage>(w, project, "src/main.c");
    EXPECT_TRUE(page->model->current() && page->model->current()->document());
    return page;
}

}  // namespace

TEST(DrawnTextLanguage, TheEditor) {
    expectFollowsTheLanguage("editor", [](LanguageWorld& lw) {
        auto page = editorPage(lw);
        return Shown{page, page->view.get()};
    });
}

namespace {

// The settings window's view as the program builds it, on one page. The
// Updates page is over a build without a feed, so every start fails and the
// page draws the reason.
struct SettingsPageWindow {
    std::unique_ptr<AppUpdates> updates;
    QWidget window;
    SettingsView* view = nullptr;
    SettingsPageWindow(LanguageWorld& lw, SettingsPage page) {
        auto& w = lw.w;
        auto& workspace = w.workspace();
        auto* setup = w.setup.get();
        updates = AppUpdates::make(
            w.main, VelmarPlatform::UserDefaults(w.f.home.configHome() / "Velmarix/updates.json"),
            [setup](const std::string& key) { return setup->text(key); }, "1.4.2", "812",
            VelmarUpdates::FeedUpdaterConfiguration{});
        SettingsPageFactories pages;
        pages.updates = [this, setup](QWidget* parent) { return makeUpdateSettingsPage(*setup, *updates, parent); };
        pages.mcp = [&workspace, &w](QWidget* parent) { return makeMCPSettingsPage(workspace, *w.setup, parent); };
        pages.applets = [&workspace, &w](QWidget* parent) { return makeAppletSettingsPage(workspace, *w.setup, parent); };
        pages.notifications = [&w](QWidget* parent) -> QWidget* {
            auto* content = new SettingsContent(parent);
            content->contentLayout()->addWidget(new SystemNotificationSettingsView(*w.setup, w.models->notifications, false));
            return content;
        };
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        view = new SettingsView(*w.setup, workspace, nullptr, pages, &window);
        column->addWidget(view);
        window.resize(1020, 720);
        window.show();
        view->windowModel().select(page);
        view->rebuildNow();
        settle(w, 5);
        view->rebuildNow();
    }
};

}  // namespace

// Every page of the settings window, switched while it is shown.
TEST(DrawnTextLanguage, TheSettingsPages) {
    for (const auto page : allSettingsPages()) {
        expectFollowsTheLanguage("settings, " + std::string(toString(page)), [page](LanguageWorld& lw) {
            auto shown = std::make_shared<SettingsPageWindow>(lw, page);
            return Shown{shown, shown->view};
        });
    }
}

namespace {

// The applets tab as the window makes it; `running` opens the one applet.
Make appletsTab(bool running) {
    return [running](LanguageWorld& lw) {
        auto view = std::make_unique<AppletWorkspaceView>(*lw.world.applets, *lw.w.setup);
        view->resize(1100, 700);
        view->show();
        settle(lw.w);
        EXPECT_TRUE(view->grid());
        if (running && view->grid() && !view->grid()->cards().empty()) {
            QTest::mouseClick(view->grid()->cards()[0], Qt::LeftButton);
            settle(lw.w);
            EXPECT_TRUE(view->runningView());
        }
        return owned(std::move(view));
    };
}

}  // namespace

// The cards, the search that finds nothing (its query kept), and the
// running applet's toolbar.
TEST(DrawnTextLanguage, TheAppletsTab) {
    expectFollowsTheLanguage("applets", appletsTab(false));
    expectFollowsTheLanguage("applets, nothing matches", appletsTab(false),
                             [](LanguageWorld& lw) { lw.world.applets->setQuery("no such applet"); });
    expectFollowsTheLanguage("applets, one running", appletsTab(true));
}

// The banner draws only the error as the model wrote it; what the switch
// must reach is the dismiss button's name and tip, which no drawing shows.
TEST(DrawnTextLanguage, TheTextHookErrorBannersButton) {
    LanguageWorld lw;
    QWidget host;
    host.resize(1200, 800);
    TextHookErrorBanner banner(lw.w.workspace().textHooks(), *lw.w.setup, &host);
    lw.w.workspace().textHooks().setError("Broken rule");
    host.show();
    settle(lw.w);
    ASSERT_TRUE(banner.isVisible());
    const auto* dismiss = banner.dismissButton();
    EXPECT_EQ(dismiss->accessibleName(), "Dismiss");
    for (const auto language : {AppLanguage::german, AppLanguage::english}) {
        const QString expected = language == AppLanguage::german ? QStringLiteral("Schließen") : QStringLiteral("Dismiss");
        lw.w.setup->setLanguage(language);
        settle(lw.w);
        EXPECT_EQ(dismiss->accessibleName(), expected);
        EXPECT_TRUE(dismiss->toolTip().contains(expected)) << dismiss->toolTip().toStdString();
        EXPECT_TRUE(banner.isVisible());
        EXPECT_EQ(banner.message()->text(), "Broken rule");
    }
    // Hidden, it still follows, so that the next error shows the new name.
    banner.dismissButton()->click();
    lw.w.setup->setLanguage(AppLanguage::german);
    EXPECT_FALSE(banner.isVisible());
    EXPECT_EQ(dismiss->accessibleName(), "Schließen");
}

namespace {

// The diagnostics window as the program keeps it, its run done on the spot
// over an empty session inventory.
struct DiagnosticsWindow {
    std::shared_ptr<WorkspaceDiagnosticExporter> exporter;
    std::unique_ptr<WorkspaceDiagnosticWindowController> controller;
    DiagnosticsWindow(LanguageWorld& lw, bool run) {
        WorkspaceDiagnosticExporter::Dependencies d;
        d.main = &lw.w.main;
        d.collector = [](const auto&, const auto&) { return VelmarRuntime::DiagnosticSessionInventory{}; };
        d.background = [](std::function<void()> work) { work(); };
        exporter = WorkspaceDiagnosticExporter::make(std::move(d));
        WorkspaceDiagnosticWindowController::Dependencies c;
        c.exporter = exporter;
        c.workspace = lw.w.models->workspace;
        c.setup = lw.w.setup.get();
        c.clock = &lw.w.main;
        c.application = {"1.4.2", "812", std::nullopt};
        controller = std::make_unique<WorkspaceDiagnosticWindowController>(std::move(c));
        controller->show(nullptr);
        settle(lw.w);
        if (run) {
            controller->view()->startButton()->click();
            settle(lw.w);
            EXPECT_EQ(exporter->phase(), WorkspaceDiagnosticExporter::Phase::finished);
        }
    }
};

}  // namespace

// Before a run and with its results; the window is made once and kept.
TEST(DrawnTextLanguage, TheDiagnosticsWindow) {
    for (const bool run : {false, true}) {
        expectFollowsTheLanguage(run ? "diagnostics, results" : "diagnostics", [run](LanguageWorld& lw) {
            auto shown = std::make_shared<DiagnosticsWindow>(lw, run);
            return Shown{shown, shown->controller->window()};
        });
    }
}
