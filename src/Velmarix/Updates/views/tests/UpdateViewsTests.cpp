// The Updates page, the updater's windows and the release-notes window
// offscreen: the page over the adapter and a framework fake at its
// interface, the window with the port's fake against the loopback server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <csignal>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/TextTables.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"
#include "VelmarWebView/FakeWebView.h"
#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Updates/views/ReleaseNotesView.h"
#include "Velmarix/Updates/views/UpdateSettingsView.h"
#include "Velmarix/Updates/views/UpdaterWindows.h"

namespace {

using namespace Velmarix;
using Status = VelmarUpdates::AppUpdates::Status;
using State = ReleaseNotesContent::State;
using VelmarHTTPTesting::Reply;
using VelmarHTTPTesting::TestHTTPServer;

// Qt keeps references to argc and argv for the life of the application, hence the statics. The
// object is created on first use, is not deleted here and serves all tests in the process, as Qt
// allows only one at a time.
QApplication& application() {
    static int argc = 1;
    static char name[] = "update-views-tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    return *static_cast<QApplication*>(QApplication::instance());
}

// Stands in for the framework below the adapter: it counts and records the calls that come down,
// and a test sends news up through the properties or the stored delegate.
class FakeFramework final : public VelmarUpdates::UpdateFramework {
public:
    void setDelegate(VelmarUpdates::UpdaterDelegate* d) override { delegate = d; }
    std::expected<void, VelmarUpdates::UpdateError> startUpdater() override {
        // Counted before the failure test, so a start that is made to fail still shows up in
        // starts.
        ++starts;
        if (failure) return std::unexpected(*failure);
        return {};
    }
    void checkForUpdates() override { ++checks; }
    void setAutomaticChecks(bool on) override {
        // The request is recorded even when follows is off; this is how a test tells a click that
        // was passed on from one that took effect.
        asked.push_back(on);
        if (follows) automatic.set(on);
    }
    VelmarPlatform::Property<bool>& canCheck() override { return can; }
    VelmarPlatform::Property<bool>& automaticChecks() override { return automatic; }
    VelmarPlatform::Property<std::optional<double>>& lastCheck() override { return last; }

    VelmarUpdates::UpdaterDelegate* delegate = nullptr;
    std::optional<VelmarUpdates::UpdateError> failure;
    int starts = 0, checks = 0;
    bool follows = true;
    std::vector<bool> asked;
    VelmarPlatform::Property<bool> can, automatic;
    VelmarPlatform::Property<std::optional<double>> last;
};

// The members are destroyed in reverse order, so the model goes before the executor and the
// temporary home it was built with.
struct SetupModel {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> model;
    explicit SetupModel(const char* language = "en") {
        application();
        VelmarPlatform::UserDefaults defaults(home.configHome() / "Velmarix/defaults.json");
        (void)defaults.set("app.language", language);
        model = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr, defaults, VelmarLocalAI::LocalHardware::current(),
            std::nullopt, nullptr, executor, std::vector<std::string>{"en"}, VelmarOnboarding::TextTables::shipped());
    }
    std::string text(const char* key) const { return model->text(key); }
};

QString q(const std::string& text) { return QString::fromStdString(text); }

// The display version is what the texts show, and the default address is the one the page test
// expects to reach the presenter.
VelmarUpdates::UpdateItem item(std::string url = "https://notes.example/1.4.0.html") {
    return VelmarUpdates::UpdateItem{.displayVersion = "1.4.0", .version = "212", .fullReleaseNotesURL = url};
}

}  // namespace

// Walks one page through a whole life without rebuilding it, so each step starts from the state
// the step before has left. News enters at the fake framework, passes through the real adapter and
// is read off the widgets.
TEST(UpdateSettingsView, FollowsTheAdapterLiveAndChangesItOnlyThroughItsOperations) {
    SetupModel setup;
    auto framework = std::make_shared<FakeFramework>();
    VelmarUpdates::AppUpdates updates(framework, "1.3.0", "200");
    UpdateSettingsView page(*setup.model, updates, false);
    page.resize(700, 900);
    page.show();
    // Runs the zero-delay timer posted by the show event; before this call the updater has not
    // been asked to start.
    QApplication::processEvents();
    // In the settings window there is no header, and no restart is pending.
    EXPECT_EQ(page.title(), nullptr);
    // isHidden() reads the widget's own flag, so these checks do not depend on whether a parent is
    // on screen.
    EXPECT_TRUE(page.restartHint()->isHidden());
    EXPECT_EQ(framework->starts, 1);  // showing the page starts the updater
    EXPECT_EQ(page.status()->text(), q(setup.text("updates.ready")));
    EXPECT_FALSE(page.checkButton()->isEnabled());
    EXPECT_TRUE(page.spinner()->isHidden());
    EXPECT_EQ(page.lastCheck()->text(), q(setup.text("updates.never_checked")));
    EXPECT_TRUE(page.releaseNotesLink()->isHidden());
    EXPECT_TRUE(page.errorLine()->isHidden());
    // The 32 here has to match keyU in the page's source, which is private to that file.
    EXPECT_EQ(page.checkButton()->toolTip(),
              q(setup.text("updates.check") + " " + HotkeyBinding(32, HotkeyBinding::command).label()));
    EXPECT_EQ(page.checkButton()->shortcut(), QKeySequence(Qt::META | Qt::Key_U));

    // The button follows canCheck without reopening the page.
    page.checkButton()->click();
    // click() on a disabled button does nothing, so the count stays at zero until canCheck turns
    // true.
    EXPECT_EQ(framework->checks, 0);
    framework->can.set(true);
    EXPECT_TRUE(page.checkButton()->isEnabled());
    page.checkButton()->click();
    EXPECT_EQ(framework->checks, 1);

    // The spinner stands only before "checking".
    framework->delegate->mayPerformCheck(VelmarUpdates::CheckKind::user);
    EXPECT_FALSE(page.spinner()->isHidden());
    EXPECT_EQ(page.status()->text(), q(setup.text("updates.checking")));
    framework->delegate->didFindValidUpdate(item());
    EXPECT_TRUE(page.spinner()->isHidden());
    EXPECT_EQ(page.status()->text(), q(setup.model->text("updates.available", std::string("1.4.0"))));
    EXPECT_NE(page.status()->text().indexOf(QStringLiteral("1.4.0")), -1);

    // The link appears with notes on offer and hands them to the presenter.
    EXPECT_FALSE(page.releaseNotesLink()->isHidden());
    std::vector<VelmarUpdates::ReleaseNotesReference> shown;
    // Set only after the page was built, which shows that the presenter is looked up at the click
    // and not captured earlier.
    updates.presentReleaseNotes = [&](const auto& r) { shown.push_back(r); };
    page.releaseNotesLink()->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].url(), "https://notes.example/1.4.0.html");

    // The last check, in the system locale.
    framework->last.set(1'800'000'000.0);
    EXPECT_TRUE(page.lastCheck()->text().startsWith(q(setup.text("updates.last_check")) + " "));
    EXPECT_NE(page.lastCheck()->text(), q(setup.text("updates.never_checked")));

    // The switch shows what the adapter reports, not what was clicked.
    framework->follows = false;
    page.automaticSwitch()->click();
    // The box was off, so the click asks for true. The fake records that but keeps false, and the
    // page's refresh clears the tick again. The second click therefore asks for true once more,
    // and this time the tick stays.
    EXPECT_EQ(framework->asked, std::vector<bool>{true});
    EXPECT_FALSE(page.automaticSwitch()->isChecked());
    framework->follows = true;
    page.automaticSwitch()->click();
    EXPECT_TRUE(page.automaticSwitch()->isChecked());

    // A long error wraps and can be selected.
    const std::string longMessage(400, 'x');
    framework->delegate->didAbort(VelmarUpdates::UpdateError{.code = 9, .description = longMessage});
    EXPECT_EQ(page.status()->text(), q(setup.text("updates.failed")));
    // The error line appears only now; until this report the adapter had no message and the label
    // was hidden.
    EXPECT_FALSE(page.errorLine()->isHidden());
    EXPECT_EQ(page.errorLine()->text(), q(longMessage));
    EXPECT_TRUE(page.errorLine()->wordWrap());
    EXPECT_TRUE(page.errorLine()->textInteractionFlags() & Qt::TextSelectableByMouse);

    // A change of language redraws every text at once, the restart hint included.
    setup.model->setLanguage(VelmarOnboarding::AppLanguage::german);
    // The failed state is kept across the change: only its wording is looked up again, now in
    // German.
    EXPECT_EQ(page.status()->text(), QStringLiteral("Keine Prüfung auf Updates möglich"));
    EXPECT_FALSE(page.restartHint()->isHidden());
    // Going back to English also leaves the model in its starting language for the steps below.
    setup.model->setLanguage(VelmarOnboarding::AppLanguage::english);

    // Shown again: start is asked again and changes nothing once started.
    page.hide();
    page.show();
    QApplication::processEvents();
    // The second showing posted a second start, yet the framework still counts one: the adapter
    // did not pass the repeat on.
    EXPECT_EQ(framework->starts, 1);
}

// Uses the adapter's own factory in place of the fake, with a configuration that names no feed.
// The page is built with its header here, so the title exists, unlike in the test above.
TEST(UpdateSettingsView, ABuildWithoutAFeedSaysWhyAndItsSwitchStaysOff) {
    SetupModel setup("de");
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    VelmarUpdates::FeedUpdaterConfiguration none;  // no feed URL
    auto updates = AppUpdates::make(main, VelmarPlatform::UserDefaults(home.configHome() / "d.json"),
                                    [&](const std::string& key) { return setup.model->text(key); }, "1.3.0", "200",
                                    none);
    UpdateSettingsView page(*setup.model, *updates, true);
    page.show();
    QApplication::processEvents();
    EXPECT_FALSE(updates->hasFeed());
    ASSERT_NE(page.title(), nullptr);
    EXPECT_EQ(page.title()->text(), q(setup.text("settings.updates")));
    EXPECT_EQ(page.status()->text(), QStringLiteral("Keine Prüfung auf Updates möglich"));
    EXPECT_EQ(page.errorLine()->text(), q(setup.text("updates.error.no_feed")));
    EXPECT_TRUE(page.errorLine()->text().startsWith(QStringLiteral("Dieser Build von Velmarix hat keinen Update-Feed")));
    EXPECT_FALSE(page.checkButton()->isEnabled());
    // The click flips the box for a moment; the adapter's value stays false and the refresh brings
    // the box back to it.
    page.automaticSwitch()->click();
    EXPECT_FALSE(page.automaticSwitch()->isChecked());
    EXPECT_FALSE(updates->automaticChecks.get());
}

// Checks 14 keys in two languages against nine phrases, 252 searches in all. Each text is searched
// for the phrases of both languages, so a sentence left in the wrong one is caught as well.
TEST(UpdateSettingsView, TextsSayTheBuildOnlyTellsInBothLanguages) {
    for (const char* language : {"en", "de"}) {
        SetupModel setup(language);
        for (const char* key : {"updates.hint", "updates.channel", "updates.automatic", "updates.automatic_hint",
                                "updates.available", "updates.current", "updates.incompatible", "updates.failed",
                                "updates.sessions_hint", "updates.window.available", "updates.window.checking",
                                "updates.window.up_to_date", "updates.window.error", "updates.error.no_feed"}) {
            const std::string text = setup.text(key);
            // A lookup that fell back to the key's own name would fail here. Without this check
            // such a key would pass the phrase search below, as it contains none of the phrases.
            EXPECT_NE(text, key) << language << " " << key;
            // Nothing promises a download, an installation by the app, a restart or a package manager.
            for (const char* claim : {"will download", "wird herunter", "restart", "neu gestartet", "Neustart",
                                      "package manager", "Paketmanager", "installing now", "wird installiert"})
                EXPECT_EQ(text.find(claim), std::string::npos) << language << " " << key << ": " << text;
        }
    }
}

TEST(UpdaterWindows, TellWithoutInstallingAndHandTheNotesOver) {
    SetupModel setup;
    UpdaterWindows windows(*setup.model);
    int cancelled = 0, notes = 0, later = 0;
    windows.showChecking([&] { ++cancelled; });
    ASSERT_TRUE(windows.checking());
    // Cancel only runs its callback; the dialog stays until closeChecking() is called, as the
    // updater does on its side.
    windows.checking()->findChild<QPushButton*>(QStringLiteral("updater-cancel"))->click();
    EXPECT_EQ(cancelled, 1);
    windows.closeChecking();

    // No download page is given, so the dialog must come without that button; the second round
    // below sets one.
    VelmarUpdates::UpdaterUserInterface::FoundUpdate found{item(), "1.3.0", std::nullopt};
    windows.showFound(found, [&] { ++notes; }, [&] { ++later; });
    auto* dialog = windows.current();
    ASSERT_TRUE(dialog);
    const auto text = dialog->findChild<QLabel*>(QStringLiteral("updater-text"))->text();
    EXPECT_NE(text.indexOf(QStringLiteral("1.4.0")), -1);
    // Both versions belong in the sentence: the one found and the one running.
    EXPECT_NE(text.indexOf(QStringLiteral("1.3.0")), -1);
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("updater-download-page")), nullptr);
    dialog->findChild<QPushButton*>(QStringLiteral("updater-release-notes"))->click();
    EXPECT_EQ(notes, 1);
    EXPECT_TRUE(dialog->isVisible());  // the notes open beside it
    dialog->findChild<QPushButton*>(QStringLiteral("updater-later"))->click();
    // Exactly one call, although the button and the finished signal are both involved: the button
    // merely closes the dialog, and finished runs the callback.
    EXPECT_EQ(later, 1);

    found.downloadPage = "https://" + VelmarUpdates::configuredMirrorHost() + "/download";
    // Empty callbacks are allowed, since both handlers test them before the call. The dialog
    // closed by the later button may still await its deferred deletion; showFound() deletes it
    // directly.
    windows.showFound(found, {}, {});
    EXPECT_NE(windows.current()->findChild<QPushButton*>(QStringLiteral("updater-download-page")), nullptr);
    // Replaces the found dialog, so current() now answers with the error. The windows object
    // deletes that one at the end of the test.
    windows.showError("The update feed could not be reached.");
    EXPECT_EQ(windows.current()->findChild<QLabel*>(QStringLiteral("updater-detail"))->text(),
              QStringLiteral("The update feed could not be reached."));
}

// ---- the release-notes window -----------------------------------------------------------------------

namespace {

// The order of the members matters: the certificate is written below the setup's home, the server
// needs that certificate, and the controller comes last so that it is destroyed first, while the
// model and the server still exist.
struct NotesRig {
    // The bool only gives the lambda a place to run before the other members are set up. When a
    // client drops its connection while the server is still writing, the default SIGPIPE action
    // would end the whole test process.
    bool ignoresSIGPIPE = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    SetupModel setup;
    std::optional<VelmarHTTPTesting::TLSIdentity> identity = VelmarHTTPTesting::makeSelfSignedIdentity(setup.home.root());
    TestHTTPServer server{1, identity};
    std::shared_ptr<VelmarWebView::FakeWebViewFactory> views = std::make_shared<VelmarWebView::FakeWebViewFactory>();
    std::vector<std::string> opened;
    std::unique_ptr<ReleaseNotesWindowController> controller;

    NotesRig() {
        ReleaseNotesOptions options;
        options.webViews = views;
        // Records addresses instead of starting a browser, so tests can count exactly what was
        // handed out.
        options.openURL = [this](const std::string& url) { opened.push_back(url); };
        // The server's certificate is self-signed, so it is named as the authority as well;
        // otherwise the fetch would have no reason to accept it.
        options.fetch.certificateAuthority = identity->certificate.string();
        options.fetch.timeout = std::chrono::milliseconds(5'000);
        controller = std::make_unique<ReleaseNotesWindowController>(*setup.model, options);
        // The default page; a test may set another reply for the same path before it calls show.
        server.route("GET", "/notes.html", Reply::text("<h1>1.4.0</h1>", 200, "text/html; charset=utf-8"));
    }
    // The build is a parameter of its own because two references with the same address but
    // different builds count as different pages. The result of make is dereferenced unchecked, so
    // the path has to give a valid address.
    VelmarUpdates::ReleaseNotesReference reference(const std::string& path = "/notes.html", std::string build = "212") {
        return *VelmarUpdates::ReleaseNotesReference::make("1.4.0", std::move(build), server.url(path));
    }
    // The most recently made view. Call it only after show, since back() on an empty list is
    // undefined.
    VelmarWebView::FakeWebView& web() const { return *views->made.back(); }
    // The fetch runs on a worker; its answer comes through the event loop.
    bool settled() {
        // At most 1000 waits of 10 ms, about ten seconds, which is longer than the rig's
        // five-second fetch timeout: a fetch that hangs settles as failed before the loop gives
        // up. qWait runs the event loop, and without that the state would not leave loading.
        for (int i = 0; i < 1000 && controller->content()->state.get() == State::loading; ++i)
            QTest::qWait(10);
        return controller->content()->state.get() != State::loading;
    }
};

}  // namespace

TEST(ReleaseNotesWindow, ShowsThePageItFetchedAndServesNothingElse) {
    NotesRig rig;
    rig.controller->show(rig.reference());
    auto* window = rig.controller->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmarix — ") + q(rig.setup.text("updates.notes.title")));
    // Nothing has run the event loop since show, so loading is certain to be seen here.
    EXPECT_EQ(rig.controller->content()->state.get(), State::loading);
    EXPECT_FALSE(rig.controller->view()->overlay()->isHidden());
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.controller->content()->state.get(), State::ready);
    EXPECT_TRUE(rig.controller->view()->overlay()->isHidden());
    EXPECT_EQ(rig.server.requestCount("/notes.html"), 1u);
    auto& web = rig.web();
    ASSERT_EQ(web.loads.size(), 1u);
    // The view gets the private scheme with the host, port and path of the https address; the
    // bytes come from the page already fetched.
    EXPECT_EQ(web.loads[0], "velmar-release-notes://127.0.0.1:" + std::to_string(rig.server.port()) + "/notes.html");
    ASSERT_TRUE(web.lastResponse);
    // The policy is the first element of the served bytes.
    EXPECT_EQ(web.lastResponse->body, "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"" +
                                          std::string(releaseNotesContentPolicy) + "\"><h1>1.4.0</h1>");
    EXPECT_FALSE(web.configuration.pageScripts);
    EXPECT_TRUE(web.configuration.privateRequestsOnly);
    EXPECT_EQ(web.configuration.contentPolicy, releaseNotesContentPolicy);
    EXPECT_EQ(web.configuration.creationScript, "");
    EXPECT_NE(web.documentScript.find("#191c22"), std::string::npos);
    // The scheme serves only the page: no sub-resource of the same host.
    auto other = web.configuration.handler(
        {"velmar-release-notes://127.0.0.1:" + std::to_string(rig.server.port()) + "/style.css", "GET"});
    // Same host and scheme but another path is refused. The request count below stays at one, so
    // the refusal did not reach the server either.
    EXPECT_FALSE(other);
    EXPECT_EQ(rig.server.requests().size(), 1u);

    // The texts follow the interface language at once; the title at the next show.
    rig.setup.model->setLanguage(VelmarOnboarding::AppLanguage::german);
    EXPECT_EQ(rig.controller->view()->closeButton()->text(), QStringLiteral("Schließen"));
    rig.setup.model->setLanguage(VelmarOnboarding::AppLanguage::english);

    // An equal reference while visible: nothing new. After closing: a new load.
    rig.controller->show(rig.reference());
    EXPECT_EQ(rig.server.requestCount("/notes.html"), 1u);
    // The same reference in a visible window keeps the view that exists and starts no fetch.
    EXPECT_EQ(rig.views->made.size(), 1u);
    window->close();
    // The window is only hidden: the pointer is still used here, and the next show brings the
    // notes back with a second request.
    EXPECT_FALSE(window->isVisible());
    rig.controller->show(rig.reference());
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.server.requestCount("/notes.html"), 2u);
    // Another build: a new page.
    rig.controller->show(rig.reference("/notes.html", "213"));
    ASSERT_TRUE(rig.settled());
    // The address is unchanged and only the build differs, 213 after 212, yet the count goes from
    // two to three.
    EXPECT_EQ(rig.server.requestCount("/notes.html"), 3u);
}

TEST(ReleaseNotesWindow, RefusesWhatIsNotTheHTMLOrTextOfItsOwnPage) {
    struct Case {
        const char* name;
        Reply reply;
        State state;
    } cases[] = {
        {"404", Reply::text("gone", 404, "text/html"), State::failed},
        {"redirect", Reply::redirect("https://127.0.0.1/elsewhere.html"), State::failed},
        {"pdf", Reply::text("%PDF-1.4", 200, "application/pdf"), State::failed},
        {"image", Reply::text("GIF89a", 200, "image/gif"), State::failed},
        {"html with parameters", Reply::text("<p>x</p>", 200, "text/HTML"), State::failed},
        {"plain text", Reply::text("Fixes", 200, "text/plain"), State::ready},
    };
    // Each case gets a rig of its own, so request counts, views and states do not carry over from
    // one to the next.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotesRig rig;
        // Takes the place of the reply that the rig's constructor set for this path.
        rig.server.route("GET", "/notes.html", c.reply);
        rig.controller->show(rig.reference());
        ASSERT_TRUE(rig.settled());
        EXPECT_EQ(rig.controller->content()->state.get(), c.state);
        // Retry is offered in the failed state and in no other.
        EXPECT_EQ(rig.controller->view()->retryButton()->isHidden(), c.state != State::failed);
        // A refused reply must not get as far as the view: zero loads when it failed, one when it
        // is ready.
        EXPECT_EQ(rig.web().loads.size(), c.state == State::ready ? 1u : 0u);
    }
}

// navigate() returns whether the view may follow the request, while the opened list shows what
// went to the browser. Both are needed, because a refused link may or may not have been handed on.
TEST(ReleaseNotesWindow, LinksOpenInTheBrowserAndOnlyAnchorsStay) {
    NotesRig rig;
    rig.controller->show(rig.reference());
    ASSERT_TRUE(rig.settled());
    auto& web = rig.web();
    using Kind = VelmarWebView::NavigationKind;
    const std::string own = "velmar-release-notes://127.0.0.1:" + std::to_string(rig.server.port()) + "/notes.html";
    // The page's own address with a fragment is the one request here that the view may follow.
    EXPECT_TRUE(web.navigate(own + "#fixes", Kind::linkClicked));
    EXPECT_FALSE(web.navigate("https://example.com/more", Kind::linkClicked));
    EXPECT_EQ(rig.opened, std::vector<std::string>{"https://example.com/more"});
    // Neither plain http nor mailto is handed to the browser; the count of two further down would
    // be higher otherwise.
    EXPECT_FALSE(web.navigate("http://example.com/", Kind::linkClicked));
    EXPECT_FALSE(web.navigate("mailto:team@example.com", Kind::linkClicked));
    // An https address alone is not enough: a redirect or a submitted form is not a link the user
    // activated.
    EXPECT_FALSE(web.navigate("https://example.com/redirected", Kind::redirect));
    EXPECT_FALSE(web.navigate("https://example.com/form", Kind::formSubmitted));
    EXPECT_FALSE(web.navigate(own + "#x", Kind::linkClicked, false));  // a frame
    EXPECT_EQ(rig.opened.size(), 2u);  // the frame's https link was activated too
    web.requestNewWindow("https://example.com/new");
    web.requestNewWindow("http://example.com/new");
    EXPECT_EQ(rig.opened.back(), "https://example.com/new");
    // Two before, three now: of the two requests for a new window only the https one was opened,
    // and it is the last entry.
    EXPECT_EQ(rig.opened.size(), 3u);
    EXPECT_EQ(rig.controller->content()->state.get(), State::ready);
}

TEST(ReleaseNotesWindow, RetriesAfterATimeOutAndFailsWhenTheContentProcessEnds) {
    NotesRig rig;
    // The route below captures this by reference, so one handler can first stall and later answer
    // at once.
    bool slow = true;
    rig.server.route("GET", "/notes.html", [&](const VelmarHTTPTesting::ReceivedRequest&) {
        Reply reply = Reply::text("<p>late</p>", 200, "text/html");
        if (slow) {
            // The body has 11 bytes, so chunks of 4 make three pieces, 4, 4 and 3. With two
            // seconds of delay per chunk the reply cannot be complete within the 300 ms allowed
            // below.
            reply.chunked = true;
            reply.chunkSize = 4;
            reply.chunkDelay = std::chrono::milliseconds(2'000);
        }
        return reply;
    });
    ReleaseNotesOptions options;
    options.webViews = rig.views;
    options.openURL = [](const std::string&) {};
    options.fetch.certificateAuthority = rig.identity->certificate.string();
    options.fetch.timeout = std::chrono::milliseconds(300);
    // The new controller is built before the old one is destroyed; the old one has not shown
    // anything yet.
    rig.controller = std::make_unique<ReleaseNotesWindowController>(*rig.setup.model, options);
    rig.controller->show(rig.reference());
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.controller->content()->state.get(), State::failed);
    slow = false;
    rig.controller->view()->retryButton()->click();
    // The click changes the state at once, before any event is processed, so the wait below cannot
    // mistake the old failure for the new result.
    EXPECT_EQ(rig.controller->content()->state.get(), State::loading);
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.controller->content()->state.get(), State::ready);

    rig.web().endContentProcess();
    // A page that was ready goes to failed without a new fetch, which brings the overlay's retry
    // into play again.
    EXPECT_EQ(rig.controller->content()->state.get(), State::failed);
}

// A mirror that answers only when the test lets it: a reload and a closed
// controller return while the fetch is still held there, and the replaced
// fetch's late page is never shown.
TEST(ReleaseNotesWindow, AReloadOrAGoneWindowNeverWaitsForAHeldFetch) {
    NotesRig rig;
    VelmarHTTPTesting::HeldAnswers held;
    rig.server.route("GET", "/held.html", held.handler(Reply::text("<p>notes</p>", 200, "text/html")));
    rig.controller->show(rig.reference("/held.html"));
    // Waits for the request to reach the server, so the reload below is certain to meet a fetch
    // that is already under way.
    ASSERT_TRUE(held.waitForArrivals(1));
    rig.controller->content()->reload();
    // The second request arrives while the first is still unanswered, which proves that the reload
    // did not wait for it.
    ASSERT_TRUE(held.waitForArrivals(2));
    EXPECT_EQ(held.held(), 2u);
    // Lets both answers go; which of them comes back first is left open.
    held.release();
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.controller->content()->state.get(), State::ready);
    // The replaced fetch may end after the current one has settled. Its thread has to finish and
    // its queued result has to be processed before the count below means anything; without these
    // two lines the test could pass too early.
    ASSERT_TRUE(VelmarPlatform::DetachedWork::waitForThreads(20));
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.web().loads.size(), 1u);

    VelmarHTTPTesting::HeldAnswers again;
    rig.server.route("GET", "/again.html", again.handler(Reply::text("<p>notes</p>", 200, "text/html")));
    rig.controller->show(rig.reference("/again.html"));
    ASSERT_TRUE(again.waitForArrivals(1));
    rig.controller.reset();
    // The request is still held after the controller is gone, so its destructor returned without
    // waiting for the answer.
    EXPECT_EQ(again.held(), 1u);
    again.release();
    ASSERT_TRUE(VelmarPlatform::DetachedWork::waitForThreads(20));
    // Delivers whatever the late fetch has queued, now that the window, its view and the content
    // are gone. The step has no expectation; it passes if nothing reaches for them.
    QCoreApplication::processEvents();
}

TEST(ReleaseNotesWindow, KeysByKeyCodeReloadAndClose) {
    NotesRig rig;
    rig.controller->show(rig.reference());
    ASSERT_TRUE(rig.settled());
    auto* window = rig.controller->window();
    // The state is loading right after the key, so the reload begins inside the key event itself.
    QTest::keyClick(window, Qt::Key_R, Qt::MetaModifier);
    EXPECT_EQ(rig.controller->content()->state.get(), State::loading);
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.server.requestCount("/notes.html"), 2u);
    // With Shift added the combination no longer matches: the state stays ready and no third
    // request is made.
    QTest::keyClick(window, Qt::Key_R, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_EQ(rig.controller->content()->state.get(), State::ready);
    EXPECT_EQ(rig.server.requestCount("/notes.html"), 2u);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // The window was closed, so even an equal reference loads again and has to settle before the
    // next key.
    rig.controller->show(rig.reference());
    ASSERT_TRUE(rig.settled());
    QTest::keyClick(window, Qt::Key_W, Qt::MetaModifier);
    EXPECT_FALSE(window->isVisible());
    rig.controller->show(rig.reference());
    ASSERT_TRUE(rig.settled());
    QTest::keyClick(window, Qt::Key_Escape, Qt::AltModifier);
    // Escape closes only without a modifier; with Alt held the window stays, which leaves it open
    // for the button below.
    EXPECT_TRUE(window->isVisible());
    rig.controller->view()->closeButton()->click();
    EXPECT_FALSE(window->isVisible());
}
