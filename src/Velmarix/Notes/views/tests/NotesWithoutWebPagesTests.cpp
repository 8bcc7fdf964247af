// The notes pane in a run that shows no web pages (root without the
// engine's sandbox), over the real Qt web-view port: no engine object is
// made, and the preview shows why in the page's place.
#include <gtest/gtest.h>

#include <QListView>
#include <QTest>

#include "TestApplication.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarWebView/QtWebView.h"
#include "VelmarWebView/testing/WithoutWebPages.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Notes/ProjectNotesModel.h"
#include "Velmarix/Notes/views/ProjectNotesView.h"

using namespace Velmarix;
namespace fs = std::filesystem;

TEST(NotesWithoutWebPages, ThePreviewShowsWhyInThePagesPlace) {
    NotesViewsTesting::Application application;
    VelmarTesting::TemporaryHome home;
    VelmarTesting::TemporaryDirectory dir;
    const fs::path root = fs::canonical(dir.path());
    VelmarPlatform::ManualExecutor main;
    VelmarOnboarding::OnboardingModel setup{
        {}, nullptr, VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
        VelmarLocalAI::LocalHardware{}, std::nullopt, nullptr, main, {"en"},
        std::make_shared<VelmarOnboarding::TextTables>(fs::path(VELMAR_SOURCE_ROOT) / "src/VelmarOnboarding/resources")};
    VelmarWebViewTesting::WithoutWebPages without([&] { return setup.text("web.needs_other_user"); });
    VelmarPlatform::UserDefaults defaults{root / "defaults.json"};
    HotkeyStore hotkeys{defaults};
    fs::create_directories(root / ".velmarix/notes");
    VelmarTesting::writeText(root / ".velmarix/notes/alpha.md", "# Alpha\n\nfirst\n", 0644);
    VelmarTesting::writeText(root / ".velmarix/notes/beta.md", "# Beta\n\nsecond\n", 0644);
    ProjectNotesModel::Environment environment;
    environment.hookRecoveryDirectory = root / "hook-drafts";
    ProjectNotesModel model(environment);
    model.hotkeys = &hotkeys;
    model.open(VelmarCore::VelmarProject{"Web", "WEB", "112233", root.string(), "claude"}, false);
    {
        ProjectNotesView view(model, setup, [] {}, [](const std::string&) {}, MarkdownNoteView::qtViews());
        view.resize(1000, 700);
        view.show();
        for (const auto& note : model.filteredNotes.get())
            if (note.fileName == "alpha.md") model.select(note, false);
        // Gives the event loop 50 ms for work that the selection left for it, before the widgets
        // are looked at.
        QTest::qWait(50);

        // The cast yields null for a view of another class, so the assertion below also shows that
        // qtViews() supplied the real port.
        auto* web = dynamic_cast<VelmarWebView::QtWebView*>(&view.preview()->document().view());
        ASSERT_NE(web, nullptr);
        EXPECT_EQ(web->page(), nullptr);
        QWidget* standIn = VelmarWebViewTesting::shownStandIn(view);
        ASSERT_NE(standIn, nullptr);
        EXPECT_TRUE(view.preview()->isAncestorOf(standIn));
        EXPECT_EQ(standIn->accessibleName().toStdString(), setup.text("web.needs_other_user"));
        // rfind with position 0 is a test for the beginning of the string. The comparison above
        // takes both sides from the same text source, so this literal catches a missing or wrong
        // text.
        EXPECT_EQ(standIn->accessibleName().toStdString().rfind("Web pages need a user other than root.", 0), 0u);
        // The list keeps working.
        EXPECT_EQ(view.list()->model()->rowCount(), 2);
        for (const auto& note : model.filteredNotes.get())
            if (note.fileName == "beta.md") model.select(note, false);
        QTest::qWait(50);
        EXPECT_NE(VelmarWebViewTesting::shownStandIn(view), nullptr);
    }
    QTest::qWait(100);
    // deleteLater() objects die when their DeferredDelete event is delivered. The test body does
    // not run inside an outer event loop, so the events are sent here, while the application still
    // exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
