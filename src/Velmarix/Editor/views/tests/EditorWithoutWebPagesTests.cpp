// The editor pane in a run that shows no web pages (root without the
// engine's sandbox), over the real bridge and Qt web-view port: no engine
// object is made, an open file shows why in the page's place, and the tree
// and tabs keep working.
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QListView>
#include <QTest>

#include "../../tests/EditorModelFixture.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarWebView/QtWebView.h"
#include "VelmarWebView/testing/WithoutWebPages.h"
#include "Velmarix/Editor/views/EditorBridge.h"
#include "Velmarix/Editor/views/ProjectEditorView.h"

using namespace EditorTesting;
using namespace Velmarix;

namespace {

class EditorWithoutWebPages : public EditorModelTest {
protected:
    int argc = 1;
    char name[6] = "tests";
    char* argv[2] = {name, nullptr};
    QApplication application{argc, argv};
    VelmarOnboarding::OnboardingModel setup{
        {}, nullptr, VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"), VelmarLocalAI::LocalHardware{},
        std::nullopt, nullptr, main, {"de"},
        std::make_shared<VelmarOnboarding::TextTables>(fs::path(VELMAR_SOURCE_ROOT) / "src/VelmarOnboarding/resources")};
};

}  // namespace

TEST_F(EditorWithoutWebPages, AnOpenFileShowsWhyInThePagesPlace) {
    VelmarWebViewTesting::WithoutWebPages without([&] { return setup.text("web.needs_other_user"); });
    EditorBridge::Dependencies dependencies;
    dependencies.main = &main;
    EditorBridge page(std::move(dependencies));
    put("a.txt", "alpha");
    put("b.txt", "beta");
    openProject(project());
    auto pane = std::make_unique<ProjectEditorView>(*model, setup, &page);
    pane->resize(1100, 700);
    pane->show();
    openFile("a.txt");
    QApplication::processEvents();

    auto* web = dynamic_cast<VelmarWebView::QtWebView*>(page.webView());
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->page(), nullptr);
    QWidget* standIn = VelmarWebViewTesting::shownStandIn(*pane);
    ASSERT_NE(standIn, nullptr);
    EXPECT_TRUE(pane->webHost()->isAncestorOf(standIn));
    EXPECT_EQ(standIn->accessibleName(),
              QString::fromUtf8("Webseiten brauchen einen anderen Benutzer als root. Starte Velmarix als dein eigener "
                                "Benutzer, um diese Seite zu sehen."));
    openFile("b.txt");
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->path, "b.txt");
    EXPECT_EQ(pane->tree()->model()->rowCount(), 2);
    pane.reset();
}
