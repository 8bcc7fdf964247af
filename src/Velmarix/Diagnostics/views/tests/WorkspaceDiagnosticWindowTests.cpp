// The support-diagnostics window offscreen over the real workspace model,
// with the tmux inventory and the save dialog faked at their interfaces.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../../../../VelmarRuntime/tests/TmuxTestSupport.h"
#include "../../../CommandPalette/views/tests/PaletteWorld.h"
#include "Velmarix/CommandPalette/views/DiagnosticRecordingControls.h"
#include "Velmarix/Diagnostics/DiagnosticResultSummary.h"
#include "Velmarix/Diagnostics/views/WorkspaceDiagnosticWindow.h"

namespace {

using namespace PaletteTesting;
using Velmarix::WorkspaceDiagnosticExporter;
using Velmarix::WorkspaceDiagnosticWindowController;
using Phase = WorkspaceDiagnosticExporter::Phase;

// Drives the diagnostics window through WindowRig, which joins a test world, an exporter and a
// window controller with a fake save panel. A key press starts a run or an export, but queued work
// and posted results wait until settle steps them on the test's own thread, so a test can inspect
// the window in mid-run. The checks compare the window's texts and buttons, the captured report
// and its encoded bytes with the models behind them. The size test and the save-dialog test do
// without the rig.
QApplication& application() {
    static int argc = 1;
    static char name[] = "diagnostic-window-tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    return *static_cast<QApplication*>(QApplication::instance());
}

// Answers inside present itself, so the chosen path is handed back before present returns. An
// empty answer acts as a cancelled dialog.
struct FakePanel final : Velmarix::DiagnosticSavePanel {
    std::optional<std::filesystem::path> answer;
    std::string title, proposed;
    void present(const std::string& t, const std::string& name,
                 std::function<void(std::optional<std::filesystem::path>)> completion) override {
        title = t;
        proposed = name;
        completion(answer);
    }
};

// The lambdas given to the exporter and the controller capture this, so a rig must stay where it
// was built. Members are destroyed in reverse order, which takes the controller down before the
// world whose setup and executor it holds by plain pointer.
struct WindowRig {
    World world;
    // Stands in for a worker thread: work is only stored here and runs when settle takes it out.
    std::deque<std::function<void()>> background;
    std::shared_ptr<WorkspaceDiagnosticExporter> exporter;
    // Borrowed from the unique_ptr handed to the controller. It is null until the first export and
    // valid only while the controller keeps that panel.
    FakePanel* panel = nullptr;
    // Copied into a panel when that panel is made, so set it before the key press that exports.
    // Changing it later affects only the next panel.
    std::optional<std::filesystem::path> saveTo;
    std::unique_ptr<WorkspaceDiagnosticWindowController> controller;
    // None: an empty inventory.
    WorkspaceDiagnosticExporter::Collector collector;

    // The inner parentheses make this one comma expression: the QApplication exists before World
    // is built, and projects is the single argument.
    explicit WindowRig(std::vector<VelmarProject> projects = {}) : world((application(), projects)) {
        WorkspaceDiagnosticExporter::Dependencies d;
        d.main = &world.main;
        // Looks up the rig's collector when the run calls it, not now, so a test may assign one
        // after building the rig.
        d.collector = [this](const auto& projects, const auto& tmux) {
            return collector ? collector(projects, tmux) : VelmarRuntime::DiagnosticSessionInventory{};
        };
        d.background = [this](std::function<void()> work) { background.push_back(std::move(work)); };
        exporter = WorkspaceDiagnosticExporter::make(std::move(d));
        WorkspaceDiagnosticWindowController::Dependencies c;
        c.exporter = exporter;
        c.workspace = world.m->workspace;
        c.setup = world.setup.get();
        c.clock = &world.main;
        // The bundle identifier is left out on purpose; the report then carries "other" in its
        // place, as the phase test checks.
        c.application = {"1.4.2", "812", std::nullopt};
        c.savePanel = [this](QWidget*) {
            auto p = std::make_unique<FakePanel>();
            p->answer = saveTo;
            panel = p.get();
            return p;
        };
        controller = std::make_unique<WorkspaceDiagnosticWindowController>(std::move(c));
    }
    Velmarix::WorkspaceDiagnosticsView& view() { return *controller->view(); }
    // Runs the worker steps and the posted results until the exporter rests.
    void settle() {
        // Finished work may post to the main executor, and a posted result may queue more work, so
        // both are drained in turn until neither holds anything. The limit of 50 rounds ends a
        // cycle that keeps feeding itself instead of hanging the test.
        for (int i = 0; i < 50 && (!background.empty() || world.main.pendingCount() > 0); ++i) {
            while (!background.empty()) {
                // Moved out and popped before it runs, so the work is free to queue more.
                auto work = std::move(background.front());
                background.pop_front();
                work();
            }
            world.main.runPending();
        }
        QApplication::processEvents();
    }
    // Sends the key to the view itself rather than to a focused child, which brings it to the
    // view's own keyPressEvent.
    void press(int key) { QTest::keyClick(&view(), static_cast<Qt::Key>(key)); }
};

// The expected sizes fit a preferred size capped at the visible size less 48 each way. For 700 by
// 600 the caps are 652 and 552, so the content takes both, while the minimum keeps its width of
// 640 and gives up height from 560 to 552. At 1024 by 768 the caps are 976 and 720, so 680 by 660
// fits whole.
TEST(WorkspaceDiagnosticWindow, SizesFollowTheVisibleScreen) {
    EXPECT_EQ(WorkspaceDiagnosticWindowController::contentSize({1440, 900}), QSize(680, 660));
    EXPECT_EQ(WorkspaceDiagnosticWindowController::minimumContentSize({1440, 900}), QSize(640, 560));
    EXPECT_EQ(WorkspaceDiagnosticWindowController::contentSize({700, 600}), QSize(652, 552));
    EXPECT_EQ(WorkspaceDiagnosticWindowController::minimumContentSize({700, 600}), QSize(640, 552));
    EXPECT_EQ(WorkspaceDiagnosticWindowController::contentSize({1024, 768}), QSize(680, 660));
}

TEST(WorkspaceDiagnosticWindow, OneWindowThatHidesWhenClosedAndRetitlesOnOpening) {
    WindowRig rig;
    rig.controller->show(nullptr);
    // Kept across the close below and compared after reopening, which shows that closing hides the
    // window and the next show reuses it.
    QWidget* first = rig.controller->window();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectName(), "workspace-diagnostics");
    EXPECT_TRUE(first->isVisible());
    first->close();
    EXPECT_FALSE(first->isVisible());
    // Changed while the window is hidden, so the title must be in the new language by the time it
    // is shown again.
    rig.world.setup->setLanguage(VelmarOnboarding::AppLanguage::german);
    rig.controller->show(nullptr);
    EXPECT_EQ(rig.controller->window(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle().toStdString(), rig.world.setup->text("support_diagnostic.title"));
}

TEST(WorkspaceDiagnosticWindow, PhasesButtonsAndReturnRunThenExport) {
    WindowRig rig({projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1)})});
    // Inside the rig's home, which it made.
    const auto dir = VelmarPlatform::applicationSupportDirectory() / "saved";
    std::filesystem::create_directories(dir);
    rig.saveTo = dir / "report.json";
    rig.controller->show(nullptr);
    auto& view = rig.view();
    const auto& setup = *rig.world.setup;
    EXPECT_EQ(view.phaseText().toStdString(), setup.text("support_diagnostic.ready"));
    EXPECT_FALSE(view.exportButton()->isVisible());
    EXPECT_EQ(view.startButton()->text().toStdString(), setup.text("support_diagnostic.start"));

    rig.press(Qt::Key_Return);  // starts
    // The run stays in this phase because its work is still in the rig's queue; the checks up to
    // settle see the window while it is busy.
    ASSERT_EQ(rig.exporter->phase(), Phase::running);
    EXPECT_TRUE(view.busy());
    EXPECT_EQ(view.phaseText().toStdString(), setup.text("support_diagnostic.running"));
    for (auto* b : {view.closeButton(), view.startButton()}) EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(view.recordingControls()->controlsDisabled());
    rig.press(Qt::Key_Escape);  // not while busy
    EXPECT_TRUE(rig.controller->window()->isVisible());

    rig.settle();
    ASSERT_EQ(rig.exporter->phase(), Phase::finished);
    EXPECT_FALSE(view.busy());
    EXPECT_FALSE(view.recordingControls()->controlsDisabled());
    EXPECT_TRUE(view.exportButton()->isVisible());
    EXPECT_EQ(view.startButton()->text().toStdString(), setup.text("support_diagnostic.rerun"));
    // A reference into the exporter's report, usable to the end because this test starts no second
    // run.
    const auto& report = *rig.exporter->report();
    EXPECT_EQ(report.app.version, "1.4.2");
    EXPECT_EQ(report.app.bundleIdentifier, "other");
    EXPECT_FALSE(report.displays.empty());
    EXPECT_GE(report.system.processorCount, 1);

    // The same key that started the run now means export, although the re-run button stands beside
    // it.
    rig.press(Qt::Key_Return);  // exports now
    ASSERT_NE(rig.panel, nullptr);
    EXPECT_EQ(rig.panel->title, setup.text("support_diagnostic.export"));
    // The proposed name comes from the time the report was captured, not from the time of saving.
    EXPECT_EQ(rig.panel->proposed, WorkspaceDiagnosticExporter::proposedFileName(report.capturedAt));
    rig.settle();
    EXPECT_TRUE(rig.exporter->saved());
    EXPECT_EQ(view.saveStatusText().toStdString(), setup.text("support_diagnostic.saved"));
    struct stat info {};
    ASSERT_EQ(::stat(rig.saveTo->c_str(), &info), 0);
    // The mask drops the file-type bits of st_mode. What is left must be exactly 0600: the owner
    // reads and writes, group and others get nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A folder that cannot be written: the retry line, the export stays offered.
    const auto locked = VelmarPlatform::applicationSupportDirectory() / "locked";
    std::filesystem::create_directories(locked);
    // Read and search without write, that is 0500: the folder can be entered, but no file can be
    // created in it.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    rig.saveTo = locked / "report.json";
    rig.press(Qt::Key_Return);
    rig.settle();
    if (::geteuid() != 0) {  // root writes anywhere
        EXPECT_TRUE(rig.exporter->saveFailed());
        EXPECT_EQ(view.saveStatusText().toStdString(), setup.text("support_diagnostic.retry"));
        // A failed save keeps the finished report, so the user can try again in another place
        // without a new run.
        EXPECT_TRUE(view.exportButton()->isEnabled());
    }
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);

    // Closing by Escape once the run is over.
    rig.press(Qt::Key_Escape);
    EXPECT_FALSE(rig.controller->window()->isVisible());
}

// The source window as the report describes it: the responder is that
// window's own focus (the run is started from the diagnostics window, which
// holds the application's focus then), a window-modal dialog is a sheet,
// and the window the user last worked in stays "main".
TEST(WorkspaceDiagnosticWindow, TheSourceWindowsResponderSheetAndMainFlag) {
    using Responder = Velmarix::WorkspaceDiagnosticReport::Responder;
    WindowRig rig;
    // Declared after the rig and so destroyed before it; the controller holds its source windows
    // in QPointers, which turn null by themselves.
    QWidget source;
    auto* layout = new QVBoxLayout(&source);
    auto* line = new QLineEdit;
    auto* spin = new QSpinBox;
    auto* text = new QTextEdit;
    auto* plain = new QPlainTextEdit;
    auto* button = new QPushButton(QStringLiteral("b"));
    for (QWidget* w : std::initializer_list<QWidget*>{line, spin, text, plain, button}) layout->addWidget(w);
    // Lets the window itself take focus for the last case, where the responder is the window and
    // not a control in it.
    source.setFocusPolicy(Qt::StrongFocus);
    button->setFocusPolicy(Qt::StrongFocus);
    source.resize(400, 300);
    source.show();
    source.activateWindow();
    // activateWindow only asks the window system, while setActiveWindow sets Qt's own record, so
    // the test does not hang on how the platform answers.
    QApplication::setActiveWindow(&source);
    QApplication::processEvents();

    // Captures afresh at each call, so it reflects the focus of that moment. value() throws if the
    // report has no source window.
    const auto responder = [&] { return rig.controller->capture().window.value().responder; };
    // A window with no children and no focus, for the case where there is no responder to name.
    QWidget bare;
    bare.show();
    rig.controller->show(&bare);
    QApplication::processEvents();
    EXPECT_EQ(responder(), Responder::none);
    source.activateWindow();
    QApplication::setActiveWindow(&source);
    QApplication::processEvents();
    rig.controller->show(&source);  // takes activation, keeps the source's focus
    QApplication::processEvents();
    const std::pair<QWidget*, Responder> cases[] = {
        {line, Responder::textField}, {spin, Responder::textField}, {text, Responder::textView},
        {plain, Responder::textView}, {button, Responder::view},    {&source, Responder::window},
    };
    for (const auto& [widget, expected] : cases) {
        // The diagnostics window is the active one here, so this only records the widget as the
        // source window's own focus. A capture that asked for the application's focus widget would
        // miss it.
        widget->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        EXPECT_EQ(responder(), expected) << widget->metaObject()->className();
    }

    // A snapshot by value: the workspace and tool checks at the end still read this one, taken
    // before the sheet and the other window appeared.
    auto report = rig.controller->capture();
    ASSERT_TRUE(report.window);
    EXPECT_TRUE(report.window->main) << "the user last worked in the source window";
    EXPECT_FALSE(report.window->sheetAttached);
    EXPECT_EQ(report.window->contentSize, (Velmarix::WorkspaceDiagnosticReport::Size{400, 300}));
    // Being a child of the source and window-modal is what makes the dialog count as that window's
    // sheet.
    QDialog sheet(&source);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    QApplication::processEvents();
    EXPECT_TRUE(rig.controller->capture().window->sheetAttached);
    sheet.hide();

    // Another window worked in since: the source is no longer "main".
    QWidget other;
    other.show();
    other.activateWindow();
    QApplication::setActiveWindow(&other);
    QApplication::processEvents();
    EXPECT_FALSE(rig.controller->capture().window->main);

    // The rest of the workspace as the models hold it: the overview tab
    // shows no panes, and every tool has its entry.
    EXPECT_EQ(report.workspace.selectedTab, "overview");
    EXPECT_EQ(report.workspace.visiblePaneCount, 0);
    EXPECT_TRUE(report.workspace.panes.empty());
    EXPECT_EQ(report.tools.known.size(), 11u);
    // Nothing is launched in this test, so the report must leave the field empty rather than fill
    // in a default.
    EXPECT_EQ(report.lastLaunch, std::nullopt);
}

// The finished run's summary on screen: the tiles and rows the report's
// summary gives, with their texts looked up.
TEST(WorkspaceDiagnosticWindow, ResultsShowTheReportsSummary) {
    WindowRig rig({projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1), sessionNumbered(2)}),
                   projectNamed("Beta", "BET", "/b", {sessionNumbered(3)})});
    rig.controller->show(nullptr);
    QTest::keyClick(&rig.view(), Qt::Key_Return);
    rig.settle();
    ASSERT_EQ(rig.exporter->phase(), Phase::finished);
    // Computed here from the same report the window shows, so the loops check the display against
    // the summary. The project count below is checked against the rig's own two projects.
    const auto results = Velmarix::DiagnosticResults::of(*rig.exporter->report());
    ASSERT_EQ(results.tiles.size(), 4u);
    EXPECT_EQ(results.tiles[0].value, "2") << "two projects";

    auto* tiles = rig.view().findChild<QWidget*>(QStringLiteral("diagnostic-project-counts"));
    ASSERT_NE(tiles, nullptr);
    QStringList shown;
    // Only labels inside the tiles' container are gathered, so a number that appears elsewhere in
    // the window cannot pass for a tile's value. The rows further down are looked up in the whole
    // view.
    for (auto* l : tiles->findChildren<QLabel*>()) shown << l->text();
    for (const auto& tile : results.tiles) {
        EXPECT_TRUE(shown.contains(QString::fromStdString(tile.value))) << tile.key;
        EXPECT_TRUE(shown.contains(QString::fromStdString(rig.world.setup->text(tile.key)))) << tile.key;
    }
    ASSERT_FALSE(results.rows.empty());
    QStringList everywhere;
    for (auto* l : rig.view().findChildren<QLabel*>()) everywhere << l->text();
    for (const auto& row : results.rows)
        EXPECT_TRUE(everywhere.contains(QString::fromStdString(rig.world.setup->text(row.key)))) << row.key;
}

// Canaries planted where a careless capture would pick them up; none may
// reach the encoded report, raw or JSON-escaped.
TEST(WorkspaceDiagnosticWindow, TheReportCarriesNothingIdentifying) {
    const std::vector<std::pair<const char*, const char*>> environment{
        {"VELMARIX_CONTROL_TOKEN", "canary-control-token-8812"},
        {"VELMARIX_LOCAL_API_KEY", "canary-local-key-5521"},
        {"OPENAI_API_KEY", "sk-canary-openai-7731"}};
    // Set before the rig is built, so that code reading the environment at construction would meet
    // them as well.
    for (const auto& [name, value] : environment) ::setenv(name, value, 1);
    WindowRig rig({projectNamed("Canary Project", "CAN", "/srv/canary-root/proj", {sessionNumbered(7)})});
    // Credential files where the harnesses keep them, in the test's home.
    const std::string home = rig.world.f.home.home().string();
    // Stops the test unless HOME is the rig's own folder; otherwise the lines below would write
    // over credential files in a real home.
    ASSERT_EQ(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), home);
    for (const char* file : {".codex/auth.json", ".claude/.credentials.json", ".config/velmarix/token"}) {
        const auto path = std::filesystem::path(home) / file;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "{\"token\": \"canary-credential-file-4410\"}";
    }
    // The project's session really runs, in a tmux server on a socket folder
    // of the test's own, and the real collector inventories it.
    const auto& canaryProject = rig.world.m->overview->projects().at(0);
    const auto sockets = rig.world.f.home.root() / "sockets";
    std::filesystem::create_directories(sockets);
    // With replace, the folder ends at exactly 0700 whatever the umask gave it at creation.
    std::filesystem::permissions(sockets, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    // The socket is named after the project's id and the session after the model's tmuxName, which
    // ties the running server to the project. The check for the running state below depends on
    // both names.
    VelmarRuntimeTesting::TmuxServer server(sockets / canaryProject.id().lowercaseString(),
                                            canaryProject.sessions.at(0).tmuxName());
    ASSERT_TRUE(server.started()) << server.startError();
    // A session that the project does not list. The report must count it among the extra ones
    // without giving its name.
    ASSERT_TRUE(server.run({"new-session", "-d", "-s", "canary-extra-session", "/bin/sleep", "60"}));
    // Takes sockets by copy, since the collector is called later, from settle. The tmux path
    // passed in is ignored in favour of a fixed one.
    rig.collector = [sockets](const std::vector<VelmarProject>& projects, const auto&) {
        return VelmarRuntime::DiagnosticSessionInventoryCollector(sockets).collect(projects, "/usr/bin/tmux");
    };
    rig.world.open();
    // Text the user typed is held by the palette's model while the report is captured, and must
    // not find its way in.
    rig.world.palette->setQuery("canary typed query");
    rig.controller->show(nullptr);
    QTest::keyClick(&rig.view(), Qt::Key_Return);
    rig.settle();
    ASSERT_TRUE(rig.exporter->encodedReport());
    const std::string& bytes = *rig.exporter->encodedReport();
    const auto& resources = rig.exporter->report()->runtimeResources;
    // These checks show that the inventory did reach the report. Without them an empty inventory
    // would pass the search for canaries and prove nothing.
    ASSERT_TRUE(resources);
    ASSERT_EQ(resources->projects.size(), 1u);
    ASSERT_EQ(resources->projects[0].sessions.size(), 1u);
    EXPECT_EQ(resources->projects[0].sessions[0].state, Velmarix::WorkspaceResourceDiagnostic::SessionState::running);
    EXPECT_EQ(resources->extraSessions.size(), 1u);

    std::vector<std::string> canaries{"canary-control-token-8812", "canary-local-key-5521", "sk-canary-openai-7731",
                                      "Canary Project", "canary-root", "canary typed query",
                                      "canary-credential-file-4410", "canary-extra-session", sockets.string()};
    // Zeroed, and gethostname is given one byte less than its size, so the name ends in a null
    // even if it was cut short.
    char host[256] = {};
    // Names of one or two characters are left out, since they could turn up in the JSON by chance;
    // the user name below needs at least four for the same reason.
    if (::gethostname(host, sizeof host - 1) == 0 && std::strlen(host) > 2) canaries.emplace_back(host);
    canaries.push_back(home);
    if (const char* user = std::getenv("USER"); user && std::strlen(user) > 3) canaries.emplace_back(user);
    for (const auto& p : rig.world.m->overview->projects()) {
        // The search is case-sensitive, so both spellings of the id are needed.
        canaries.push_back(p.id().uuidString());
        canaries.push_back(p.id().lowercaseString());
        for (const auto& session : p.sessions) {
            canaries.push_back(session.tmuxName());
            canaries.push_back(session.id().uuidString());
        }
    }
    for (const auto& canary : canaries) {
        EXPECT_EQ(bytes.find(canary), std::string::npos) << canary;
        // dump returns the text escaped and in quotes, and the substr below strips the quotes. For
        // example a"b becomes six characters, of which the middle four, a\"b, are searched for.
        const std::string escaped = nlohmann::json(canary).dump();
        EXPECT_EQ(bytes.find(escaped.substr(1, escaped.size() - 2)), std::string::npos) << canary;
    }
    // The environment belongs to the whole process, so the planted values are removed before
    // another test runs.
    for (const auto& [name, value] : environment) ::unsetenv(name);
}

}  // namespace

namespace {

// The real save dialog opens in the home folder, wherever the program was started.
TEST(WorkspaceDiagnosticWindow, TheSaveDialogOpensInTheHomeFolder) {
    World world((application(), std::vector<VelmarProject>{}));
    const std::filesystem::path home = world.f.home.home();
    const auto elsewhere = world.f.home.root() / "started-here";
    std::filesystem::create_directories(elsewhere);
    const auto previous = std::filesystem::current_path();
    // The working directory is moved away from the home folder, so a dialog that merely opened
    // where the program stands would fail the check.
    std::filesystem::current_path(elsewhere);
    QWidget parent;
    Velmarix::QtDiagnosticSavePanel panel(&parent);
    // Two levels: the outer one tells whether the completion ran at all, the inner one holds the
    // path or is empty after a cancel.
    std::optional<std::optional<std::filesystem::path>> answer;
    panel.present("Export", "Velmarix-diagnostic-2026-12-17-140509Z.json", [&](auto path) { answer = path; });
    // The directory is process-wide, so it is put back before the first assertion that could leave
    // the test early.
    std::filesystem::current_path(previous);
    // present returns with the dialog still open, and the dialog is found here as a child of the
    // parent widget.
    auto* dialog = parent.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(std::filesystem::path(dialog->directory().absolutePath().toStdString()), home);
    // Guards the front() below, which needs a non-empty list.
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_EQ(std::filesystem::path(dialog->selectedFiles().front().toStdString()),
              home / "Velmarix-diagnostic-2026-12-17-140509Z.json");
    // Rejecting must run the completion before this call returns, as no events are processed
    // before the check.
    dialog->reject();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
}

}  // namespace
