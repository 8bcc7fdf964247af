// An applet opened in a run that shows no web pages (root without the
// engine's sandbox): the real Qt web-view port makes no engine object, and
// the running view shows why in the page's place.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <nlohmann/json.hpp>

#include "VelmarApplets/AppletService.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarWebView/QtWebView.h"
#include "VelmarWebView/testing/WithoutWebPages.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Applets/views/AppletWorkspaceViews.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Kit/views/TerminalTools.h"

using namespace Velmarix;
namespace fs = std::filesystem;

TEST(AppletsWithoutWebPages, TheRunningAppletShowsWhyInThePagesPlace) {
    int argc = 1;
    // QApplication keeps referring to argc and argv, so these locals stand before it and outlive
    // it.
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    const std::string sentence = "Web pages need a user other than root.";
    VelmarWebViewTesting::WithoutWebPages without([&] { return sentence; });

    // The package is on disk before the service is made, since package watching is switched off
    // below.
    const auto package = home.dataHome() / "Velmarix/Applets/packages/com.example.alpha";
    fs::create_directories(package);
    VelmarTesting::writeText(package / "applet.json",
                             nlohmann::json{{"id", "com.example.alpha"}, {"name", "Alpha"}, {"version", "1"}}.dump());
    VelmarTesting::writeText(package / "index.html", "<p>page</p>");
    VelmarApplets::AppletServiceOptions serviceOptions;
    serviceOptions.executor = &executor;
    serviceOptions.watchPackages = false;
    auto service = VelmarApplets::AppletService::make(serviceOptions);
    // A copy: each change reloads the list.
    for (const auto& installation : std::vector(service->installations())) service->setEnabled(installation.id, true);
    // Runs what enabling the applets left on the executor, before the model is built on the same
    // service.
    executor.runPending();
    VelmarWebView::QtWebViewFactory views;
    AppletWorkspaceOptions options;
    options.service = service;
    options.language = "en";
    options.main = &executor;
    options.views = &views;
    // The options hold plain pointers to the executor and the view factory. Both are declared
    // earlier, so they are destroyed after the model.
    AppletWorkspaceModel model(std::move(options));

    AppletWorkspaceView view(model);
    view.resize(1000, 700);
    view.show();
    QApplication::processEvents();
    ASSERT_TRUE(view.grid());
    // An assertion, not an expectation, because front() on an empty list is undefined.
    ASSERT_FALSE(view.grid()->cards().empty());
    QTest::mouseClick(view.grid()->cards().front(), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(view.runningView());
    ASSERT_TRUE(model.runtime());
    // The cast tells two cases apart: the port itself must exist and be the Qt one, while its
    // page, checked next, must be null.
    auto* web = dynamic_cast<VelmarWebView::QtWebView*>(model.runtime()->web());
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->page(), nullptr);
    QWidget* standIn = VelmarWebViewTesting::shownStandIn(*view.runningView());
    ASSERT_NE(standIn, nullptr);
    EXPECT_EQ(standIn->accessibleName().toStdString(), sentence);
    EXPECT_GT(standIn->height(), 100);
    // Back to the launcher: the rest of the page keeps working.
    QTest::mouseClick(view.runningView()->backButton(), Qt::LeftButton);
    QApplication::processEvents();
    executor.runPending();
    // Either state passes: the applet may still be closing, or its runtime may already be gone.
    EXPECT_TRUE(model.closing() || !model.runtime());
}
