// The launch-action editor over the real launch-options runtime: an
// applet's options page in a hidden Qt WebEngine view, offscreen.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QMessageBox>
#include <QTest>

#include "VelmarApplets/AppletService.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarWebView/QtWebView.h"
#include "Velmarix/AppletSettings/AppletLaunchActionEditor.h"
#include "Velmarix/AppletSettings/views/AppletSettingsViews.h"

using namespace Velmarix;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Each wait returns as soon as its condition holds, so this long limit costs time only when a test
// is about to fail.
constexpr int patience = 60000;  // ms; a page loads well within a second

// The SDK script must come first: options.js uses window.velmar as soon as it runs. The set-up
// writes no velmar-sdk.js, because the asset loader answers that name from its built-in text.
constexpr const char* optionsPage =
    "<!doctype html><script src=\"/velmar-sdk.js\"></script><script src=\"options.js\"></script>";

// Regions, and clusters of the chosen region; "silent" never answers.
constexpr const char* optionsScript = R"JS(
window.velmar.provideLaunchOptions(function (request) {
  if (request.values.region === 'silent') return new Promise(function () {});
  const clusters = request.values.region ? [1, 2].map(function (n) {
    return {value: request.values.region + '-' + n, label: request.values.region.toUpperCase() + ' ' + n};
  }) : [];
  return {region: {label: 'Region', options: [{value: 'eu', label: 'Europe', aliases: ['europe']},
                                              {value: 'us', label: 'America'}]},
          cluster: {options: clusters, dependsOn: ['region'], hint: 'For ' + request.project.name}};
});
)JS";

class AppletLaunchChoicesWeb : public testing::Test {
protected:
    // Builds a package on disk, then a service that finds it, then the model over both. The files
    // must exist before the service is made, because watching is off and the installation is read
    // straight afterwards; at(0) throws if nothing was found.
    void SetUp() override {
        const auto folder = home.dataHome() / "Velmarix/Applets/packages/com.example.choices";
        fs::create_directories(folder);
        VelmarTesting::writeText(folder / "applet.json",
                                 json{{"id", "com.example.choices"},
                                      {"name", "Choices"},
                                      {"version", "1"},
                                      {"launchOptions", "options.html"},
                                      {"parameters", json::array({{{"name", "region"}, {"label", "Region"}},
                                                                  {{"name", "cluster"}, {"label", "Cluster"}}})}}
                                     .dump());
        VelmarTesting::writeText(folder / "index.html", "<p>applet</p>");
        VelmarTesting::writeText(folder / "options.html", optionsPage);
        VelmarTesting::writeText(folder / "options.js", optionsScript);
        VelmarApplets::AppletServiceOptions serviceOptions;
        serviceOptions.executor = &executor;
        serviceOptions.watchPackages = false;
        service = VelmarApplets::AppletService::make(serviceOptions);
        // A launch-options load is refused while the applet is disabled, so every test starts from
        // an enabled one.
        service->setEnabled(service->installations().at(0).id, true);
        AppletWorkspaceOptions options;
        options.service = service;
        options.language = "en";
        options.main = &executor;
        options.views = &views;
        model = std::make_unique<AppletWorkspaceModel>(std::move(options));
        // Lets Qt deliver the events that are already pending, so they do not first run in the
        // middle of a test.
        QTest::qWait(0);
    }
    // The model goes first because it was built over the service, and both go while the executor
    // and the view factory they were given by address still exist.
    void TearDown() override {
        model.reset();
        service.reset();
    }
    VelmarApplets::AppletInstallation installation() const { return service->installations().at(0); }

    // Members are destroyed in reverse order, so the temporary home, the executor and the view
    // factory outlive the service and the model declared below them.
    VelmarTesting::TemporaryHome home;
    VelmarQtPlatform::QtExecutor executor;
    VelmarWebView::QtWebViewFactory views;
    std::shared_ptr<VelmarApplets::AppletService> service;
    std::unique_ptr<AppletWorkspaceModel> model;
    VelmarCore::VelmarProject project{"Site", "S", "#336699", "/tmp", "claude"};
};

}  // namespace

// Walks one query after another: no region gives no clusters, eu gives eu-1 and eu-2, and changing
// the region drops the chosen cluster.
TEST_F(AppletLaunchChoicesWeb, TheEditorOffersTheChoicesTheAppletComputesAndClearsDependents) {
    AppletLaunchActionsView view(*model, project);
    view.show();
    auto& editor = view.editor();
    editor.chooseApplet(installation().id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.options().has_value() && !editor.loadingOptions(); }, patience))
        << editor.optionsError().value_or("");
    view.syncNow();
    // The cast gives null if the parameter is shown by any other widget, so the assertion must
    // come before the first use.
    auto* region = dynamic_cast<QComboBox*>(view.parameterEditor("region"));
    ASSERT_TRUE(region);
    ASSERT_EQ(region->count(), 3);  // not set, Europe, America
    EXPECT_EQ(region->itemText(1), "Europe");
    EXPECT_EQ(region->accessibleName(), "Region");

    // Choosing a region asks again; the clusters follow it.
    region->setCurrentIndex(1);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // has to send the signal itself.
    Q_EMIT region->activated(1);
    // The first answer had an empty cluster list because no region was set. A non-empty list
    // therefore proves that the answer for the new region has arrived, and not just that the old
    // one is still held.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !editor.loadingOptions() && editor.options() && !editor.options()->fields.at("cluster").options.empty();
    }, patience));
    EXPECT_EQ(editor.options()->fields.at("cluster").options[0].value, "eu-1");
    editor.setValue("eu-2", "cluster");
    const auto cluster = editor.parameterEditor(installation().manifest.parameters[1], true);
    EXPECT_EQ(cluster.selection, "eu-2");
    // The script builds the hint from request.project.name. The fixture's project is called Site,
    // so this shows that the project reached the page.
    EXPECT_EQ(cluster.hint, "For Site");
    // The script declares that cluster depends on region, and eu-2 is no choice under us. The
    // check follows without a wait, so the dependent value must be gone by the time setValue
    // returns.
    editor.setValue("us", "region");
    EXPECT_FALSE(editor.values().contains("cluster"));

    // An alias selects its option.
    editor.setValue("europe", "region");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.loadingOptions() && editor.options(); }, patience));
    EXPECT_EQ(editor.parameterEditor(installation().manifest.parameters[0], true).selection, "eu");
}

// Covers two ways a load ends without choices: the timer runs out, or the applet is disabled while
// the page is still being asked.
TEST_F(AppletLaunchChoicesWeb, APageThatNeverAnswersTimesOutAndADisabledAppletIsReported) {
    AppletLaunchActionEditor editor(*model, project);
    // A short limit lets the timeout happen well within the test's own patience.
    editor.setLoadTimeout(1);
    editor.start();
    editor.chooseApplet(installation().id);
    // For this value the script returns a promise that never settles, so no result message is sent
    // and only the timer can end the query.
    editor.setValue("silent", "region");
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.optionsError().has_value(); }, patience));
    // The second sentence is the runtime's timeout text; the first is the lead the editor is
    // expected to put before it.
    EXPECT_EQ(*editor.optionsError(),
              "Could not load the applet's choices. The applet did not provide its choices in time.");
    EXPECT_FALSE(editor.loadingOptions());

    // Disabled during a load: that load is dropped and the next one reports it.
    editor.retry();
    // The region is still silent, so the page cannot answer this load before the applet is
    // disabled on the next line.
    ASSERT_TRUE(editor.loadingOptions());
    service->setEnabled(installation().id, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.optionsError().has_value() && !editor.loadingOptions(); },
                                patience));
    // This is the text the runtime gives when a load starts on a disabled applet, which tells this
    // error apart from another timeout.
    EXPECT_EQ(*editor.optionsError(), "Could not load the applet's choices. Enable this applet to load its choices.");
    // With no choices to offer, the parameter must fall back to a placeholder.
    const auto placeholder = editor.parameterEditor(installation().manifest.parameters[0], true);
    EXPECT_EQ(placeholder.kind, AppletParameterEditor::Kind::placeholder);
}

// The shipped sample applet: its options page answers the fields its
// manifest declares, and its clusters follow the chosen region.
TEST(AppletLaunchChoicesOfTheSampler, TheShippedSamplerOffersItsRegionsAndClusters) {
    VelmarTesting::TemporaryHome home;
    VelmarQtPlatform::QtExecutor executor;
    VelmarWebView::QtWebViewFactory views;
    const auto folder = home.dataHome() / "Velmarix/Applets/packages/app.velmarix.sampler";
    // Only the parent folder is made, since the recursive copy creates the package folder itself.
    fs::create_directories(folder.parent_path());
    fs::copy(fs::path(VELMAR_SOURCE_ROOT) / "examples/applets/sampler", folder, fs::copy_options::recursive);
    VelmarApplets::AppletServiceOptions serviceOptions;
    serviceOptions.executor = &executor;
    serviceOptions.watchPackages = false;
    auto service = VelmarApplets::AppletService::make(serviceOptions);
    ASSERT_EQ(service->installations().size(), 1u);
    const auto id = service->installations().at(0).id;
    // Must be set before setEnabled, so that each permission the sample asks for is granted
    // without a person to answer. The assertion after it stops the test if the applet is still
    // off.
    service->permissionDecision = [](const std::string&, const std::string&) { return true; };  // the consent
    service->setEnabled(id, true);
    ASSERT_TRUE(service->installations().at(0).enabled);
    AppletWorkspaceOptions options;
    options.service = service;
    options.language = "en";
    options.main = &executor;
    options.views = &views;
    auto model = std::make_unique<AppletWorkspaceModel>(std::move(options));
    {
        // The inner scope destroys the editor before the model it refers to is reset.
        VelmarCore::VelmarProject project{"Site", "S", "#336699", "/tmp", "claude"};
        AppletLaunchActionEditor editor(*model, project);
        editor.start();
        editor.chooseApplet(id);
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor.options().has_value() && !editor.loadingOptions(); }, patience))
            << editor.optionsError().value_or("");
        const auto& fields = editor.options()->fields;
        ASSERT_TRUE(fields.contains("region"));
        ASSERT_EQ(fields.at("region").options.size(), 2u);
        EXPECT_EQ(fields.at("region").options[0].value, "eu");
        // No region has been chosen yet, so there is nothing to list clusters for.
        EXPECT_TRUE(fields.at("cluster").options.empty());
        editor.setValue("us", "region");
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return !editor.loadingOptions() && editor.options() && !editor.options()->fields.at("cluster").options.empty();
        }, patience)) << editor.optionsError().value_or("");
        // Index 1 is the second cluster of the region just set, hence us-2.
        EXPECT_EQ(editor.options()->fields.at("cluster").options[1].value, "us-2");
    }
    model.reset();
    service.reset();
}
