// The applet service's questions and panels after the applets tab's page
// went: the settings page and the applets page made as the program makes
// them, over one workspace, with the service's presenters set before either.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <fstream>

#include "VelmarApplets/AppletFiles.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"
#include "VelmarWebView/FakeWebView.h"
#include "Velmarix/AppletSettings/views/AppletSettingsViews.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Applets/views/AppletViews.h"
#include "Velmarix/Applets/views/AppletWorkspaceViews.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "WorkspaceFixture.h"
#include "TestApplication.h"

using namespace Velmarix;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using VelmarixTesting::application;

// Replies to each question with `answer` as it stands at that moment and stores title and message
// at the same index, so a test can change the reply between clicks and still compare the full
// history.
struct RecordingConsent final : VelmarApplets::AppletConsentPresenter {
    std::vector<std::string> titles;
    std::vector<std::string> messages;
    bool answer = true;
    bool confirm(const std::string& title, const std::string& message) override {
        titles.push_back(title);
        messages.push_back(message);
        return answer;
    }
};

struct RecordingOpener final : VelmarApplets::AppletURLOpener {
    std::vector<std::string> urls;
    bool open(const std::string& url) override {
        urls.push_back(url);
        return true;
    }
};

struct RecordingPanels final : VelmarApplets::AppletFilePanels {
    int opened = 0;
    // The count is what the test reads. Returning nullopt hands over no path, so `files.open` ends
    // without touching a file.
    std::optional<std::vector<fs::path>> open(const VelmarApplets::AppletOpenPanelOptions&) override {
        ++opened;
        return std::nullopt;
    }
    std::optional<fs::path> save(const VelmarApplets::AppletSavePanelOptions&) override { return std::nullopt; }
};

// `name` becomes the suffix of the test's name, so it must be unique and made of letters, digits
// or underscores. gtest finds `PrintTo` by argument lookup and prints the name in place of the
// struct's raw bytes.
struct PageOrder {
    const char* name;
    bool settingsFirst;
    friend void PrintTo(const PageOrder& order, std::ostream* out) { *out << order.name; }
};

// Service, workspace model and both pages share one set of objects: the test drives `service` and
// `applets` directly while the pages reach the same two through `models->workspace`. What one page
// does to the service while it is made or destroyed is therefore felt by the other.
class AppletQuestionsAcrossPages : public testing::TestWithParam<PageOrder> {
protected:
    void SetUp() override {
        application();
        // An empty catalog from a local server leaves the copied sample as the one applet in play
        // and keeps the test off the network.
        catalog.route("GET", "/applets/catalog.json", VelmarHTTPTesting::Reply::text("[]", 200, "application/json"));
        // The shipped sample, as a user copies it into the applets folder.
        fs::create_directories(root / "packages");
        fs::copy(VELMAR_SOURCE_ROOT "/examples/applets/sampler", root / "packages/app.velmarix.sampler",
                 fs::copy_options::recursive);
        VelmarApplets::AppletServiceOptions options;
        options.root = root;
        options.executor = &main;
        options.catalogURL = catalog.url("/applets/catalog.json");
        // With no watcher, no file event can start a rescan halfway through the test. The sample
        // is therefore copied before the service is made.
        options.watchPackages = false;
        service = VelmarApplets::AppletService::make(options);
        // Before any page; no `permissionDecision`, which would answer first.
        service->consentPresenter = &consent;
        service->urlOpener = &opener;
        service->filePanels = &panels;
        AppletWorkspaceOptions o;
        o.service = service;
        o.language = "en";
        o.main = &main;
        o.views = &views;
        // The model takes its time from the same manual executor that runs its jobs, so the two
        // can't drift apart.
        o.clock = [this] { return main.now(); };
        applets = std::make_shared<AppletWorkspaceModel>(std::move(o));
        // The callback puts the fixture's own applet model into the workspace's dependencies.
        // Without it the pages would not work on the `applets` that the test starts and inspects.
        models = std::make_unique<VelmarixTesting::Models>(
            f, main, ProjectOverviewModel::Dependencies{},
            [this](WorkspaceModel::Dependencies& d) { d.applets = applets; });
        setup = VelmarixTesting::makeSetup(f.home);
        // A Qt dialog of the program's own would wait for a click that
        // never comes: close it and count it.
        QObject::connect(&strayDialogs, &QTimer::timeout, [this] {
            // A modal dialog's `exec()` runs its own event loop, in which this timer still fires.
            // That is how a dialog opened inside a simulated click gets closed, although the test
            // itself is blocked in that click.
            if (auto* modal = QApplication::activeModalWidget()) {
                ++strays;
                modal->close();
            }
        });
        strayDialogs.start(20);
    }
    // Users go before what they use: the settings page, then the workspace that shares `applets`,
    // then the model, then the service. The presenters are plain members whose addresses the
    // service holds, so they must outlive it.
    void TearDown() override {
        strayDialogs.stop();
        settings.reset();
        models.reset();
        applets.reset();
        service.reset();
    }

    // One round is not enough, because a job may post Qt events whose handlers queue further jobs.
    // The null check matters in the order where the applets page is made first and `settings` is
    // still empty.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            main.runPending();
            QApplication::processEvents();
        }
        if (settings) settings->syncNow();
    }
    // An applets page made as the tab makes it, shown, then gone as when
    // another tab is chosen; `whileShown` runs in between.
    void showAndDiscardAppletsPage(const std::function<void()>& whileShown = [] {}) {
        // The page has no parent, so this pointer owns it and destroys it on return, after
        // `whileShown` has run.
        std::unique_ptr<QWidget> page(makeAppletWorkspaceView(*models->workspace, *setup, nullptr));
        ASSERT_TRUE(page);
        // The page puts the engine's web views on the model; the applet
        // here runs in a fake one.
        applets->setViews(&views);
        page->resize(1000, 700);
        page->show();
        settle();
        whileShown();
    }
    void makeSettingsPage() {
        // The cast is unchecked and relies on the page function returning an `AppletSettingsView`.
        // With a null parent, `settings` is the sole owner.
        settings.reset(static_cast<AppletSettingsView*>(makeAppletSettingsPage(*models->workspace, *setup, nullptr)));
        ASSERT_TRUE(settings);
        settings->resize(900, 700);
        settings->show();
        settle();
    }
    // Searches the current rows on each call instead of keeping a pointer, and gives nullptr when
    // the sample has no row.
    AppletInstalledRowView* samplerRow() const {
        for (auto* row : settings->installedRows())
            if (row->row().installation.manifest.id == "app.velmarix.sampler") return row;
        return nullptr;
    }
    VelmarApplets::AppletInstallation sampler() const {
        for (const auto& i : service->installations())
            if (i.manifest.id == "app.velmarix.sampler") return i;
        ADD_FAILURE() << "no sampler";
        return {};
    }
    // Reads the registry file itself, so the service's memory can't hide a missing save. Parsing
    // without exceptions turns an absent or broken file into a non-object, hence nullopt, which is
    // also the result when the sample has no record.
    std::optional<bool> storedEnabled() const {
        std::ifstream in(root / "registry.json");
        const auto registry = json::parse(in, nullptr, false);
        if (!registry.is_object()) return std::nullopt;
        for (const auto& record : registry.value("records", json::array()))
            if (record.value("manifestID", "") == "app.velmarix.sampler") return record.value("enabled", false);
        return std::nullopt;
    }
    // What the applet's page was answered for the call `id`.
    json answer(const std::string& id) const {
        // Needs at least one web view made, and looks in the newest. The whole argument list is
        // returned, such as `["link", true, null]`, and a null value when no reply with this id
        // was recorded.
        for (const auto& c : views.made.back()->calls)
            if (c.function == "receive" && c.arguments[0] == id) return c.arguments;
        return nullptr;
    }

    VelmarRuntimeTesting::LauncherFixture f;
    VelmarPlatform::ManualExecutor main;
    VelmarHTTPTesting::TestHTTPServer catalog;
    VelmarWebView::FakeWebViewFactory views;
    // Derived from `f`, so it has to stay declared after it: members are initialised in order of
    // declaration.
    fs::path root = f.home.dataHome() / "Velmarix/Applets";
    RecordingConsent consent;
    RecordingOpener opener;
    RecordingPanels panels;
    std::shared_ptr<VelmarApplets::AppletService> service;
    std::shared_ptr<AppletWorkspaceModel> applets;
    std::unique_ptr<VelmarixTesting::Models> models;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup;
    std::unique_ptr<AppletSettingsView> settings;
    QTimer strayDialogs;
    int strays = 0;
};

}  // namespace

TEST_P(AppletQuestionsAcrossPages, EnablingAsksAndARunningAppletStillAsksAfterTheAppletsPageWent) {
    // In one order the settings page lives through the other page's coming and going, in the other
    // it is made after that page has gone. All expectations below hold for both.
    if (GetParam().settingsFirst) {
        makeSettingsPage();
        showAndDiscardAppletsPage();
    } else {
        showAndDiscardAppletsPage();
        makeSettingsPage();
    }
    ASSERT_TRUE(samplerRow());
    ASSERT_FALSE(samplerRow()->enableSwitch()->isOn());

    // Cancel: asked once, still off, on disk too, and nothing to read.
    consent.answer = false;
    QTest::mouseClick(samplerRow()->enableSwitch(), Qt::LeftButton);
    settle();
    EXPECT_EQ(consent.titles, std::vector<std::string>{"Activate Sampler?"});
    EXPECT_FALSE(samplerRow()->enableSwitch()->isOn());
    EXPECT_FALSE(sampler().enabled);
    // "Not true" accepts both a record with `enabled` false and no record at all, since a refused
    // applet need not have been written.
    EXPECT_NE(storedEnabled(), std::optional<bool>(true));
    EXPECT_FALSE(service->error());
    EXPECT_TRUE(!settings->errorLabel() || !settings->errorLabel()->isVisible() || settings->errorLabel()->text().isEmpty());

    // Allow: asked once more, and enabled in the registry file.
    consent.answer = true;
    QTest::mouseClick(samplerRow()->enableSwitch(), Qt::LeftButton);
    settle();
    // The whole list is compared, so a question asked twice for one click would fail here.
    ASSERT_EQ(consent.titles, (std::vector<std::string>{"Activate Sampler?", "Activate Sampler?"}));
    EXPECT_EQ(consent.messages.back(),
              "Declared capabilities: network, files. Files, servers and secrets require separate grants.");
    EXPECT_TRUE(samplerRow()->enableSwitch()->isOn());
    EXPECT_EQ(storedEnabled(), std::optional<bool>(true));
    EXPECT_FALSE(service->error());

    // The applet opened in the tab keeps running after its page went, and
    // its questions and panels still reach the user.
    showAndDiscardAppletsPage([&] {
        bool started = false;
        // The model holds the runtime, not the page, so the applet outlives the page that is
        // destroyed when this callback returns.
        applets->start(sampler(), json::object(), std::nullopt, [&] { started = true; });
        settle();
        ASSERT_TRUE(started);
        ASSERT_TRUE(applets->runtime());
        ASSERT_TRUE(applets->runtime()->makeView());
    });
    ASSERT_TRUE(applets->runtime());
    ASSERT_FALSE(views.made.empty());
    auto* page = views.made.back();
    // Both calls are posted after the page went. The first needs the consent presenter and then
    // the URL opener, the second the file panels, so one `settle()` exercises all three.
    page->post({{"id", "link"}, {"method", "openExternal"}, {"params", {{"url", "https://example.com/docs"}}}});
    page->post({{"id", "pick"}, {"method", "files.open"}, {"params", json::object()}});
    settle();
    EXPECT_EQ(consent.titles.back(), "Open browser?");
    EXPECT_EQ(consent.messages.back(), "Sampler wants to open https://example.com/docs");
    EXPECT_EQ(opener.urls, std::vector<std::string>{"https://example.com/docs"});
    // The reply must reach the applet too; an opened link alone would not show that the call was
    // completed.
    EXPECT_EQ(answer("link"), json::array({"link", true, nullptr}));
    EXPECT_EQ(panels.opened, 1);
    EXPECT_EQ(strays, 0) << "a dialog of the program's own was shown";
}

INSTANTIATE_TEST_SUITE_P(BothOrders, AppletQuestionsAcrossPages,
                         testing::Values(PageOrder{"SettingsPageFirst", true}, PageOrder{"AppletsPageFirst", false}),
                         [](const testing::TestParamInfo<PageOrder>& info) { return std::string(info.param.name); });
