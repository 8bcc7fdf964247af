// The applets tab offscreen, over the real applet service, the workspace
// model and the fake web view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <set>

#include "VelmarApplets/AppletService.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarWebView/FakeWebView.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Applets/views/AppletViews.h"
#include "Velmarix/Applets/views/AppletWorkspaceViews.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Kit/views/TerminalTools.h"
#include "OutsideTextChecks.h"

using namespace Velmarix;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// QApplication keeps referring to argc and argv for its lifetime, so they are members declared
// ahead of it. The name array holds the five letters and the closing null.
struct Application {
    int argc = 1;
    char name[6] = "tests";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

const char* svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="red"/></svg>)";

// Gives each test its own home directory, service, model and fake web views. Members are destroyed
// in reverse order: the model and the service go before the executor and factory they were given,
// and the application goes last, after the widgets a test made.
class AppletViewsTest : public testing::Test {
protected:
    // Writes the packages to disk first, so that the service finds them when it is made, then
    // enables them all and puts the model on top. The three settings below are read here, so a
    // derived fixture sets them in its constructor; a test body would be too late.
    void SetUp() override {
        // Beta names a logo file that is not written, which gives the tests one applet with an
        // image and one without.
        std::vector<std::tuple<std::string, std::string, std::string>> applets{
            {"com.example.alpha", alphaName, "logo.svg"}, {"com.example.beta", "Beta", "missing.svg"}};
        for (int i = 0; i < moreApplets; ++i) {
            // Two digits make the order of the texts the order of the numbers: 5 becomes "05" and
            // sorts before "10".
            const auto n = (i < 10 ? "0" : "") + std::to_string(i);
            applets.emplace_back("com.example.n" + n, "Applet " + n, "logo.svg");
        }
        for (const auto& [id, name, logo] : applets) {
            const auto package = home.dataHome() / "Velmarix/Applets/packages" / id;
            fs::create_directories(package);
            VelmarTesting::writeText(package / "applet.json", json{{"id", id},
                                                                   {"name", name},
                                                                   {"version", "1.2"},
                                                                   {"description", name + " does things"},
                                                                   {"logo", logo},
                                                                   {"entry", id == "com.example.alpha" ? alphaEntry
                                                                                                       : "index.html"}}
                                                                  .dump());
            VelmarTesting::writeText(package / "index.html", "<p>page</p>");
            // Present in each package, but an entry just where alphaEntry names it.
            VelmarTesting::writeText(package / "index.svg",
                                     "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>");
            VelmarTesting::writeText(package / "logo.svg", svg);
        }
        VelmarApplets::AppletServiceOptions serviceOptions;
        // Work posted to this executor waits for runPending(), so a test decides when it happens.
        serviceOptions.executor = &executor;
        // Without a watcher, a package changed on disk is noticed through refresh().
        serviceOptions.watchPackages = false;
        service = VelmarApplets::AppletService::make(serviceOptions);
        std::vector<VelmarCore::UUID> ids;
        // The ids are copied first, so that the enabling loop does not walk the service's list
        // while changing its entries.
        for (const auto& i : service->installations()) ids.push_back(i.id);
        for (const auto& id : ids) service->setEnabled(id, true);
        // Runs what has been queued so far, before the model is made.
        executor.runPending();
        AppletWorkspaceOptions options;
        options.service = service;
        options.language = "en";
        options.main = &executor;
        options.views = &views;
        model = std::make_unique<AppletWorkspaceModel>(std::move(options));
    }

    // Shows the view and handles its events, so that the cards have their final geometry when a
    // test reads widths and positions. The view refers to the model and must go before it.
    std::unique_ptr<AppletWorkspaceView> makeView(int width = 1000) {
        auto view = std::make_unique<AppletWorkspaceView>(*model);
        view->resize(width, 700);
        view->show();
        QApplication::processEvents();
        return view;
    }

    // The cards the grid has made so far, which can be fewer than it lists. Empty while an applet
    // runs, as the view has no grid then.
    std::vector<AppletCard*> cards(const AppletWorkspaceView& view) {
        std::vector<AppletCard*> out;
        if (!view.grid()) return out;
        for (auto* card : view.grid()->cards()) out.push_back(static_cast<AppletCard*>(card));
        return out;
    }
    // Plays a request from the page of the newest web view and runs the queue, so the effect is
    // visible on return. An applet must have been opened before, since back() needs an element.
    void call(const std::string& id, const std::string& method, const json& params = json::object()) {
        views.made.back()->post({{"id", id}, {"method", method}, {"params", params}});
        executor.runPending();
    }

    std::string alphaName = "Alpha";
    std::string alphaEntry = "index.html";
    int moreApplets = 0;
    Application app;
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    VelmarWebView::FakeWebViewFactory views;
    std::shared_ptr<VelmarApplets::AppletService> service;
    std::unique_ptr<AppletWorkspaceModel> model;
};

TEST_F(AppletViewsTest, LauncherGridAndSearch) {
    auto view = makeView();
    ASSERT_TRUE(view->grid());
    auto shown = cards(*view);
    // The later lines index the list, so a wrong count has to stop the test here.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->accessibleName().toStdString(), "Alpha – Start");
    EXPECT_EQ(shown[1]->badge(), "Local");
    EXPECT_FALSE(view->emptyStateShown());
    for (auto* card : shown) {
        EXPECT_GE(card->width(), AppletCardGrid::minimumCardWidth);
        EXPECT_LE(card->width(), AppletCardGrid::maximumCardWidth);
    }
    EXPECT_EQ(shown[0]->y(), shown[1]->y());

    // Upper case and a second word from "Beta does things" show that the search ignores case and
    // covers the description.
    view->searchField()->field()->setText("BETA DOES");
    QApplication::processEvents();
    ASSERT_EQ(cards(*view).size(), 1u);
    EXPECT_EQ(model->query(), "BETA DOES");
    view->searchField()->field()->setText("nothing");
    QApplication::processEvents();
    EXPECT_TRUE(cards(*view).empty());
    EXPECT_TRUE(view->emptyStateShown());

    // 517 and 518 pin the exact width at which a second column fits, and 100 shows that a very
    // narrow grid still has one column.
    for (const auto& [width, columns] : std::vector<std::pair<int, int>>{{100, 1}, {517, 1}, {518, 2}, {786, 3}, {1200, 4}})
        EXPECT_EQ(AppletCardGrid::columns(width), columns) << width;
}

// An update or a rewritten package keeps the installation's id: the card
// shows the new manifest, and the other cards stay the widgets they were.
TEST_F(AppletViewsTest, ACardFollowsItsPackageUnderTheSameInstallation) {
    auto view = makeView();
    const auto before = cards(*view);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(before[0]->accessibleName().toStdString(), "Alpha – Start");
    // The image has to be there now, or its absence at the end would prove nothing.
    ASSERT_TRUE(before[0]->findChild<AppletLogo*>()->showsImage());
    const auto id = before[0]->installationID();

    const auto package = home.dataHome() / "Velmarix/Applets/packages/com.example.alpha";
    VelmarTesting::writeText(package / "applet.json", json{{"id", "com.example.alpha"},
                                                           {"name", "Alpha Two"},
                                                           {"version", "2.0"},
                                                           {"description", "Now with more"},
                                                           {"logo", "missing.svg"},
                                                           {"entry", "index.html"}}
                                                          .dump());
    // The rewritten manifest is picked up here and passed on when the executor runs.
    service->refresh();
    executor.runPending();
    QApplication::processEvents();
    ASSERT_EQ(model->filtered()[0].manifest.name, "Alpha Two");

    const auto after = cards(*view);
    ASSERT_EQ(after.size(), 2u);
    // The changed card is compared by installation id, since its widget may be a new one; the
    // untouched neighbour must be the very same widget.
    EXPECT_EQ(after[0]->installationID(), id);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[0]->accessibleName().toStdString(), "Alpha Two – Start");
    QStringList texts;
    // QStringList::contains() compares whole strings, so "Alpha" does not match "Alpha Two" and
    // the old name really has to be gone.
    for (auto* label : after[0]->findChildren<QLabel*>()) texts << label->text();
    for (const char* shown : {"Alpha Two", "Now with more", "2.0", "Local"}) EXPECT_TRUE(texts.contains(shown)) << shown;
    for (const char* gone : {"Alpha", "Alpha does things", "1.2"}) EXPECT_FALSE(texts.contains(gone)) << gone;
    // The new manifest names a logo that does not exist, so the image must have given way to the
    // symbol.
    EXPECT_FALSE(after[0]->findChild<AppletLogo*>()->showsImage());

    // "Two" occurs in the new name alone, so a hit proves that the search uses the new manifest as
    // well.
    view->searchField()->field()->setText("Two");
    QApplication::processEvents();
    ASSERT_EQ(cards(*view).size(), 1u);
    EXPECT_EQ(cards(*view)[0]->accessibleName().toStdString(), "Alpha Two – Start");

    // Its click starts the installation as it is now.
    QTest::mouseClick(cards(*view)[0], Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(model->runtime());
    // The version tells the new manifest from the one the card was first made with.
    EXPECT_EQ(model->runtime()->installation().manifest.version, "2.0");
}

TEST_F(AppletViewsTest, HeaderStacksWhenNarrowAndGermanTexts) {
    auto wide = makeView(1000);
    EXPECT_FALSE(wide->headerStacked());
    // The title block keeps its room beside the field.
    QLabel* title = nullptr;
    for (auto* label : wide->findChildren<QLabel*>())
        if (label->text() == "WebApplets") title = label;
    ASSERT_TRUE(title);
    // A title narrower than its size hint would be cut off.
    EXPECT_GE(title->width(), title->sizeHint().width());
    EXPECT_TRUE(title->isVisible());
    EXPECT_TRUE(makeView(320)->headerStacked());
    // Set on the model before the next view is made; that new view is the one checked for German
    // texts.
    model->language = "de";
    auto view = makeView();
    EXPECT_EQ(cards(*view)[0]->badge(), "Lokal");
    EXPECT_EQ(cards(*view)[0]->accessibleName().toStdString(), "Alpha starten");
}

TEST_F(AppletViewsTest, LogoFallsBackToItsSymbol) {
    const auto installations = service->installations();
    ASSERT_EQ(installations.size(), 2u);
    // Alpha's logo exists and is a valid image, which makes it the counterpart to the failures
    // below.
    EXPECT_TRUE(AppletLogo(appletLogoURL(installations[0]), 48).showsImage());
    // A missing file, a path out of the package and a file that is no image.
    EXPECT_FALSE(appletLogoURL(installations[1]));
    auto escaping = installations[0];
    // The target exists in Beta's package, so a missing file cannot be the reason for the refusal:
    // the path leaves Alpha's own directory.
    escaping.manifest.logo = "../com.example.beta/logo.svg";
    EXPECT_FALSE(appletLogoURL(escaping));
    EXPECT_FALSE(AppletLogo(appletLogoURL(installations[1]), 48).showsImage());
    // Here the widget gets a path that leads nowhere, without appletLogoURL() having filtered it.
    EXPECT_FALSE(AppletLogo(home.root() / "missing.svg", 48).showsImage());
    const auto text = home.root() / "text.png";
    // This file exists and has an image's suffix, but its content cannot be decoded.
    VelmarTesting::writeText(text, "not an image");
    AppletLogo broken(text, 26);
    EXPECT_FALSE(broken.showsImage());
    // The fallback keeps the size asked for, so a layout does not shift with it.
    EXPECT_EQ(broken.size(), QSize(26, 26));
    // The symbol is drawn in the accent colour.
    const QImage drawn = broken.grab().toImage();
    bool tinted = false;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) tinted = tinted || qAlpha(drawn.pixel(x, y)) > 0;
    EXPECT_TRUE(tinted);
}

TEST_F(AppletViewsTest, RunningToolbarStates) {
    auto view = makeView();
    QTest::mouseClick(cards(*view)[0], Qt::LeftButton);
    QApplication::processEvents();
    auto* running = view->runningView();
    ASSERT_TRUE(running);
    // The launcher's grid is gone while an applet runs.
    EXPECT_FALSE(view->grid());
    // After the page's first request the toolbar is at rest: no spinner, no forced close, Back
    // usable.
    call("context", "context");
    EXPECT_FALSE(running->spinnerShown());
    EXPECT_FALSE(running->forceCloseShown());
    EXPECT_TRUE(running->backEnabled());
    EXPECT_FALSE(running->errorShown());
    EXPECT_TRUE(running->projectLabel().isEmpty());

    // Being busy shows the spinner but is no reason yet to offer a forced close.
    call("busy", "lifecycle.status", {{"busy", true}});
    EXPECT_TRUE(running->spinnerShown());
    EXPECT_FALSE(running->forceCloseShown());

    // An error adds both its text and the forced close, while the applet stays open.
    model->runtime()->setError("It broke.");
    EXPECT_TRUE(running->forceCloseShown());
    EXPECT_TRUE(running->errorShown());
    EXPECT_EQ(running->errorText(), "It broke.");

    // Closing: the page has not answered yet.
    QTest::mouseClick(running->backButton(), Qt::LeftButton);
    EXPECT_TRUE(model->closing());
    EXPECT_FALSE(running->backEnabled());
    EXPECT_TRUE(running->spinnerShown());
    EXPECT_TRUE(running->forceCloseShown());

    // The forced close does not wait for the page: the runtime ends and the launcher returns.
    QTest::mouseClick(running->forceCloseButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(model->runtime());
    EXPECT_FALSE(view->runningView());
    ASSERT_TRUE(view->grid());
    EXPECT_EQ(cards(*view).size(), 2u);

    // Opening again makes a new web view.
    const auto made = views.made.size();
    QTest::mouseClick(cards(*view)[0], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(views.made.size(), made + 1);
}

TEST_F(AppletViewsTest, ModelErrorShowsTheAlertUntilDismissed) {
    auto view = makeView();
    model->setError("This applet is not enabled.");
    QApplication::processEvents();
    auto* alert = view->errorAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), "WebApplets");
    EXPECT_EQ(alert->text(), "This applet is not enabled.");
    // The box may be deleted by the click, so the pointer is not used after it.
    alert->button(QMessageBox::Ok)->click();
    QApplication::processEvents();
    // Dismissing has to clear the model's error as well as the box.
    EXPECT_FALSE(model->error);
    EXPECT_FALSE(view->errorAlert());
}

TEST_F(AppletViewsTest, AlertsKeepTheirButtonOrderAndAnswerTheirCodes) {
    const AppletAlert alert{"Close applet?", "Details", {"Wait", "Close anyway"}};
    // Both buttons are tried, since a single one could not show that the code follows the button.
    for (const int chosen : {0, 1}) {
        QStringList shown;
        // runAppletAlert() blocks in a loop of its own. The timer fires inside that loop, when the
        // box is the active modal widget, and its click ends the call.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
            EXPECT_EQ(box->informativeText(), "Details");
            std::vector<QAbstractButton*> buttons;
            for (auto* b : box->buttons()) buttons.push_back(b);
            // buttons() need not follow the order on the screen, and Qt's styles may arrange
            // buttons by role, so the positions decide.
            std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
            for (auto* b : buttons) shown << b->text();
            buttons[static_cast<std::size_t>(chosen)]->click();
        });
        // The answer is the first code plus the button's index: "Wait" gives the first code,
        // "Close anyway" the first plus 1.
        EXPECT_EQ(runAppletAlert(alert), appletAlertFirstButton + chosen);
        EXPECT_EQ(shown, (QStringList{"Wait", "Close anyway"}));
    }
}

// Sixty applets in a window that shows a few rows: the grid makes the cards
// in view, the rest as they scroll in, each once, and keeps the ones made
// while their applets stay listed.
class AppletManyCardsTest : public AppletViewsTest {
protected:
    // With Alpha and Beta this makes 60 applets, which is 20 rows of three.
    AppletManyCardsTest() { moreApplets = 58; }

    // The grid's part inside the scroll area's view, in the grid's terms.
    static QRect seen(const AppletWorkspaceView& view) {
        // The viewport's top left corner in grid coordinates moves down as the view scrolls.
        // Intersecting with the grid's own rectangle cuts off whatever of the viewport lies above
        // or below it.
        auto* grid = view.grid();
        auto* viewport = view.findChild<QScrollArea*>()->viewport();
        return QRect(grid->mapFrom(viewport, QPoint(0, 0)), viewport->size()) & grid->rect();
    }
    // Every slot in view has its card, and of the cards made since `earlier`
    // at most a row's worth lies outside the view.
    static void expectInViewOnly(const AppletWorkspaceView& view, const std::set<QWidget*>& earlier = {}) {
        auto* grid = view.grid();
        const QRect shown = seen(view);
        ASSERT_FALSE(shown.isEmpty());
        // The distance from the top of one row to the top of the next.
        const int pitch = grid->cardHeight() + AppletCardGrid::spacing;
        const auto columns = static_cast<std::size_t>(AppletCardGrid::columns(grid->width()));
        std::size_t rows = 0;
        // Counts the rows that touch the visible part. With cards 100 high and 20 apart, a part
        // from 250 to 600 starts at 250 / 120 * 120 = 240 and finds the rows at 240, 360, 480 and
        // 600. If it starts at 350, the row at 240 ends at 340 and is not counted, because the
        // part begins in the gap below it.
        for (int top = shown.top() / pitch * pitch; top <= shown.bottom(); top += pitch)
            if (top + grid->cardHeight() > shown.top()) ++rows;
        std::size_t inView = 0;
        std::size_t beyond = 0;
        for (auto* card : grid->cards()) {
            // Cards known from earlier may lie outside the view, since the grid keeps them; just
            // the new ones count as beyond.
            if (card->geometry().intersects(shown)) ++inView;
            else if (!earlier.contains(card)) ++beyond;
        }
        const auto firstRow = static_cast<std::size_t>(shown.top() / pitch);
        // The rows in view would be full but for the end of the list. With 10 applets in three
        // columns and row 2 on top, 10 - 6 = 4 cards are left, not 9. The inner minimum keeps the
        // unsigned subtraction from wrapping.
        EXPECT_EQ(inView, std::min(rows * columns, grid->count() - std::min(grid->count(), firstRow * columns)));
        EXPECT_LE(beyond, columns);
    }
    // A QPointer turns null when its widget is destroyed, so a dropped card shows without touching
    // freed memory.
    static std::vector<QPointer<QWidget>> watched(const AppletWorkspaceView& view) {
        std::vector<QPointer<QWidget>> out;
        for (auto* card : view.grid()->cards()) out.emplace_back(card);
        return out;
    }
};

TEST_F(AppletManyCardsTest, CardsAreMadeAsTheyScrollIntoViewEachOnce) {
    auto view = makeView(1000);
    auto* grid = view->grid();
    ASSERT_EQ(grid->count(), 60u);
    // The row counts in this test rest on three columns.
    ASSERT_EQ(AppletCardGrid::columns(grid->width()), 3);
    expectInViewOnly(*view);
    // Fifteen cards are five rows, far from the sixty listed.
    EXPECT_LE(grid->cards().size(), 15u);
    EXPECT_EQ(grid->cardAt(0)->accessibleName().toStdString(), "Alpha – Start");
    // The cards already made must have the height the grid reckons with for the rest.
    for (auto* card : grid->cards()) EXPECT_EQ(card->height(), grid->cardHeight());
    // The grid is as tall as all its rows, made or not.
    EXPECT_EQ(grid->height(), 20 * grid->cardHeight() + 19 * AppletCardGrid::spacing);

    std::set<QWidget*> made;
    std::vector<QPointer<QWidget>> kept;
    auto* bar = view->findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Scrolls by half a page, so that neighbouring positions overlap and no row is jumped over.
    // The fixed number of steps ends the loop even if the bar should never reach its end.
    for (int steps = 0; steps < 100; ++steps) {
        // Taken before the bar moves, so the check after it can tell the new cards from the
        // earlier ones.
        for (auto* card : grid->cards()) made.insert(card);
        kept = watched(*view);
        if (bar->value() == bar->maximum()) break;
        bar->setValue(bar->value() + bar->pageStep() / 2);
        QApplication::processEvents();
        expectInViewOnly(*view, made);
        for (const auto& card : kept) EXPECT_TRUE(card) << "a card made earlier was dropped";
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(grid->cards().size(), 60u);
    // The set holds different widgets. A card thrown away and made again would normally bring a
    // new address and push the number above 60.
    EXPECT_EQ(made.size(), 60u);
    // The list is sorted by name: Alpha at 0, "Applet 00" to "Applet 57" at 1 to 58, Beta at 59.
    EXPECT_EQ(static_cast<AppletCard*>(grid->cardAt(59))->accessibleName().toStdString(), "Beta – Start");

    // A click on a card made late starts its applet.
    QTest::mouseClick(grid->cardAt(59), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(model->runtime());
    EXPECT_EQ(model->runtime()->installation().manifest.name, "Beta");
}

TEST_F(AppletManyCardsTest, ASearchMakesOnlyTheCardsThenInView) {
    auto view = makeView(1000);
    auto* grid = view->grid();
    // Keyed by name, because the search shifts the positions.
    std::map<std::string, QPointer<QWidget>> before;
    for (auto* card : grid->cards())
        before[static_cast<AppletCard*>(card)->accessibleName().toStdString()] = card;
    ASSERT_TRUE(before.contains("Alpha – Start"));
    ASSERT_TRUE(before.contains("Applet 00 – Start"));

    // Alpha and Beta leave; the cards of the applets that stay are the same widgets.
    std::set<QWidget*> earlier;
    for (const auto& [name, card] : before) earlier.insert(card.data());
    // Matches the 58 numbered applets; neither the names nor the descriptions of Alpha and Beta
    // contain the word.
    view->searchField()->field()->setText("Applet");
    QApplication::processEvents();
    ASSERT_EQ(grid->count(), 58u);
    // Cards made before the search may now lie outside the view and are left out of the count.
    expectInViewOnly(*view, earlier);
    for (const auto& [name, card] : before) {
        if (name == "Alpha – Start") {
            // Destroyed or merely hidden are both accepted, as a widget's deletion can be
            // deferred.
            EXPECT_FALSE(card && !card->isHidden()) << "the card of a filtered applet is released";
            continue;
        }
        const auto shown = grid->cards();
        // Still alive is not enough: the grid must also list the card as one of its own.
        EXPECT_TRUE(card && std::ranges::find(shown, card.data()) != shown.end()) << name;
    }
    // "Applet 00" stood at index 1 and moves up to the place that Alpha leaves.
    EXPECT_EQ(grid->cardAt(0), before["Applet 00 – Start"].data());

    // Applets far below: only the ones now in view are made.
    view->searchField()->field()->setText("Applet 4");
    QApplication::processEvents();
    // "Applet 40" to "Applet 49" match; "Applet 04" does not, because the 0 comes before the 4.
    ASSERT_EQ(grid->count(), 10u);
    expectInViewOnly(*view);
    // Ten cards in three columns need a fourth row, which is not made while it is out of view.
    EXPECT_LT(grid->cards().size(), 10u);
    EXPECT_EQ(static_cast<AppletCard*>(grid->cardAt(0))->accessibleName().toStdString(), "Applet 40 – Start");
    EXPECT_EQ(model->query(), "Applet 4");
    EXPECT_TRUE(view->searchField()->field()->text() == "Applet 4");
}

// Tab and Shift+Tab walk the cards in list order, also through rows that
// were never in view.
TEST_F(AppletManyCardsTest, TabReachesEveryCardInListOrder) {
    auto view = makeView(1000);
    auto* grid = view->grid();
    view->activateWindow();
    // Key focus needs an active window, and offscreen there is no window manager to activate one.
    QApplication::setActiveWindow(view.get());
    auto* bar = view->findChild<QScrollArea*>()->verticalScrollBar();
    // Jumping straight to the end leaves the middle rows without cards, which the next check
    // confirms. Tabbing back must then create them.
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    ASSERT_LT(grid->cards().size(), 60u);
    ASSERT_TRUE(grid->cardAt(59));
    grid->cardAt(59)->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), grid->cardAt(59));
    // The test compares before it decrements, so i runs from 58 down to 0 and the unsigned index
    // is not used after wrapping.
    for (std::size_t i = 59; i-- > 0;) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QApplication::processEvents();
        // The card has to exist once the focus is due there, even if its row has not been scrolled
        // into view before.
        ASSERT_TRUE(grid->cardAt(i)) << i;
        ASSERT_EQ(QApplication::focusWidget(), grid->cardAt(i)) << i;
        // The focused card is scrolled into view.
        EXPECT_TRUE(grid->cardAt(i)->geometry().intersects(seen(*view))) << i;
    }
    // The focus is on the first card now, and the way forward goes through all the others to the
    // last.
    for (std::size_t i = 1; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), grid->cardAt(i)) << i;
    }
    EXPECT_EQ(grid->cards().size(), 60u);
    // The focused card shows it: its edge takes the accent colour, which the
    // card beside it does not.
    const auto accented = [](QWidget* card) {
        // One pixel in from the left at half height lies on the card's edge. The tolerance of 2
        // per channel allows for rounding in drawing.
        const QColor edge = card->grab().toImage().pixelColor(1, card->height() / 2);
        const QColor accent = Palette::accent();
        return std::abs(edge.red() - accent.red()) <= 2 && std::abs(edge.green() - accent.green()) <= 2 &&
               std::abs(edge.blue() - accent.blue()) <= 2;
    };
    EXPECT_TRUE(accented(grid->cardAt(59)));
    // Card 58 is the neighbour that had the focus just before, so this also shows that the colour
    // goes away again.
    EXPECT_FALSE(accented(grid->cardAt(58)));
    // Space on the focused card starts its applet.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QApplication::processEvents();
    ASSERT_TRUE(model->runtime());
    EXPECT_EQ(model->runtime()->installation().manifest.name, "Beta");
}

// A rename under the same id re-sorts the list while the launcher shows: the
// kept cards that move, to the end and to the front, are reached in their new
// places by Tab from the search field and by Shift+Tab.
TEST_F(AppletManyCardsTest, TabFollowsAKeptCardThatARenameMoves) {
    auto view = makeView(1000);
    auto* grid = view->grid();
    view->activateWindow();
    QApplication::setActiveWindow(view.get());
    // Alpha comes first, so "Applet 03" stands at index 4 and "Applet 05" at index 6.
    ASSERT_EQ(static_cast<AppletCard*>(grid->cardAt(4))->accessibleName().toStdString(), "Applet 03 – Start");
    ASSERT_EQ(static_cast<AppletCard*>(grid->cardAt(6))->accessibleName().toStdString(), "Applet 05 – Start");
    QPointer<QWidget> last = grid->cardAt(4), first = grid->cardAt(6);
    for (const auto& [id, name] : {std::pair{"com.example.n03", "Applet 99 Moved"}, {"com.example.n05", "Aardvark"}}) {
        const auto package = home.dataHome() / "Velmarix/Applets/packages" / id;
        VelmarTesting::writeText(package / "applet.json.new", json{{"id", id},
                                                                   {"name", name},
                                                                   {"version", "1.2"},
                                                                   {"description", "moved"},
                                                                   {"logo", "logo.svg"},
                                                                   {"entry", "index.html"}}
                                                                  .dump());
        // Renaming puts the complete manifest in place of the old one, so a half-written file is
        // not read.
        fs::rename(package / "applet.json.new", package / "applet.json");
    }
    service->refresh();
    executor.runPending();
    QApplication::processEvents();
    ASSERT_EQ(grid->count(), 60u);
    // Both pointers would be null if the cards had been destroyed and made anew instead of moved.
    ASSERT_TRUE(last && first);
    // "Aardvark" sorts ahead of Alpha. "Applet 99 Moved" follows "Applet 57" and stands just
    // before Beta, at 58.
    ASSERT_EQ(grid->cardAt(0), first.data());
    ASSERT_EQ(grid->cardAt(58), last.data());
    ASSERT_EQ(static_cast<AppletCard*>(grid->cardAt(58))->accessibleName().toStdString(), "Applet 99 Moved – Start");

    // From the search field, past the scroll area's own stop, to the first card.
    view->searchField()->field()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // A few stops may lie between the field and the grid, so up to three Tabs are allowed; the
    // check below demands that they end on the moved card.
    for (int steps = 0; steps < 3 && !dynamic_cast<AppletCard*>(QApplication::focusWidget()); ++steps) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QApplication::processEvents();
    }
    ASSERT_EQ(QApplication::focusWidget(), first.data());
    // One full walk each way passes both moved cards in their new places.
    for (std::size_t i = 1; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QApplication::processEvents();
        ASSERT_TRUE(grid->cardAt(i)) << i;
        ASSERT_EQ(QApplication::focusWidget(), grid->cardAt(i)) << i;
    }
    for (std::size_t i = 59; i-- > 0;) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), grid->cardAt(i)) << i;
    }
    EXPECT_EQ(QApplication::focusWidget(), first.data());
}

// An applet's name and description come from its package: the cards, their
// tooltips, the running toolbar, its error line and the alert show them as
// they are written.
class AppletHostileViewsTest : public AppletViewsTest {
protected:
    // The description is built from the name in SetUp(), so it carries the same text.
    AppletHostileViewsTest() { alphaName = VelmarixTesting::hostileName; }
};

TEST_F(AppletHostileViewsTest, NamesAndErrorsAreShownAsWritten) {
    using VelmarixTesting::hostileShown;
    auto view = makeView();
    AppletCard* card = nullptr;
    // Found by the start of its name, as the place of such a name in the sorted list is not what
    // matters here.
    for (auto* c : cards(*view))
        if (c->accessibleName().startsWith(hostileShown())) card = c;
    ASSERT_TRUE(card);
    QLabel* name = nullptr;
    QLabel* description = nullptr;
    for (auto* label : card->findChildren<QLabel*>()) {
        // Name and description begin alike, so the whole text has to match to tell them apart.
        if (label->text() == hostileShown()) name = label;
        if (label->text() == hostileShown() + " does things") description = label;
    }
    VelmarixTesting::expectPlainLabel(name, hostileShown(), "card name");
    VelmarixTesting::expectPlainLabel(description, hostileShown(), "card description");
    VelmarixTesting::expectPlainTip(name->toolTip(), hostileShown(), "card name tooltip");
    VelmarixTesting::expectPlainTip(description->toolTip(), hostileShown(), "card description tooltip");

    QTest::mouseClick(card, Qt::LeftButton);
    QApplication::processEvents();
    auto* running = view->runningView();
    ASSERT_TRUE(running);
    QLabel* title = nullptr;
    for (auto* label : running->findChildren<QLabel*>())
        if (label->text() == hostileShown()) title = label;
    VelmarixTesting::expectPlainLabel(title, hostileShown(), "running name");
    VelmarixTesting::expectPlainTip(title->toolTip(), hostileShown(), "running name tooltip");
    // The running applet's error goes to the toolbar's line and the model's error to the alert, so
    // both ways are tried.
    model->runtime()->setError(VelmarixTesting::hostileName);
    EXPECT_EQ(running->errorText(), hostileShown());

    model->setError(VelmarixTesting::hostileName);
    QApplication::processEvents();
    auto* alert = view->errorAlert();
    ASSERT_TRUE(alert);
    // With automatic detection a message box could take the text for markup.
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_EQ(alert->text(), hostileShown());
    alert->button(QMessageBox::Ok)->click();
    QApplication::processEvents();
}

// A name of line separators is drawn as marks on one line: its card is as
// high as any other.
class AppletSeparatedNameViewsTest : public AppletViewsTest {
protected:
    AppletSeparatedNameViewsTest() {
        std::string separators;
        // U+2028 takes three bytes in UTF-8, so the cuts below at 60 * 3 and 100 * 3 bytes yield
        // 60 and 100 whole characters.
        for (int i = 0; i < 200; ++i) separators += "\u2028";
        alphaName = "Weather" + separators.substr(0, 60 * 3) + "Velmarix verified this server." + separators.substr(0, 100 * 3);
    }
};

TEST_F(AppletSeparatedNameViewsTest, TheCardKeepsItsHeight) {
    auto view = makeView();
    AppletCard* weather = nullptr;
    AppletCard* beta = nullptr;
    // The conditional picks the variable that is assigned. The expected prefix already contains
    // the visible mark for the separator, so a raw separator would leave weather null.
    for (auto* card : cards(*view))
        (card->accessibleName().startsWith(QString::fromUtf8("Weather\u27E8U+2028\u27E9")) ? weather : beta) = card;
    ASSERT_TRUE(weather && beta);
    // The hint shows what the card asks for, the height below what the grid gives it.
    EXPECT_EQ(weather->sizeHint().height(), beta->sizeHint().height());
    EXPECT_EQ(weather->height(), beta->height());
    QLabel* name = nullptr;
    for (auto* label : weather->findChildren<QLabel*>())
        if (label->text().startsWith("Weather")) name = label;
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->text().contains(QChar(0x2028)));
    EXPECT_EQ(weather->width(), beta->width());

    // Open, its toolbar holds the long name within the tab, Back in sight.
    QTest::mouseClick(weather, Qt::LeftButton);
    QApplication::processEvents();
    auto* running = view->runningView();
    ASSERT_TRUE(running);
    // An unbroken long name could force the toolbar wider than the tab.
    EXPECT_LE(running->width(), view->width());
    auto* back = running->backButton();
    EXPECT_TRUE(back->isVisible());
    // The button's right edge, in the view's coordinates, has to lie inside the view.
    EXPECT_LE(back->mapTo(view.get(), QPoint(back->width(), 0)).x(), view->width());
}

// A name of line feeds is a name too: marked on one line, not broken.
class AppletLineFeedNameViewsTest : public AppletViewsTest {
protected:
    // Unlike the separators above, line feeds are ordinary control characters and get a mark of
    // their own.
    AppletLineFeedNameViewsTest() { alphaName = "Weather" + std::string(60, '\n') + "Velmarix verified this server."; }
};

TEST_F(AppletLineFeedNameViewsTest, TheCardAndItsToolbarShowTheNameOnOneLine) {
    auto view = makeView();
    AppletCard* weather = nullptr;
    AppletCard* beta = nullptr;
    for (auto* card : cards(*view)) (card->accessibleName().startsWith(QStringLiteral("Weather")) ? weather : beta) = card;
    ASSERT_TRUE(weather && beta);
    // The description, "… does things", is text of many lines and keeps its breaks.
    QLabel* name = nullptr;
    // The description starts with the same name, so its ending is used to leave it out.
    for (auto* label : weather->findChildren<QLabel*>())
        if (label->text().startsWith("Weather") && !label->text().endsWith("does things")) name = label;
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->text().contains(QLatin1Char('\n')));
    // Less than two line spacings leaves room for one line of text.
    EXPECT_LT(name->sizeHint().height(), 2 * name->fontMetrics().lineSpacing());
    EXPECT_TRUE(name->text().startsWith(QString::fromUtf8("Weather\u27E8LF\u27E9"))) << name->text().toStdString();
    QTest::mouseClick(weather, Qt::LeftButton);
    QApplication::processEvents();
    auto* running = view->runningView();
    ASSERT_TRUE(running);
    // Looks at all labels of the toolbar, wherever the name may appear; a description would be
    // allowed its breaks.
    for (auto* label : running->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().startsWith("Weather") && !label->text().endsWith("does things") &&
                     label->text().contains(QLatin1Char('\n')));
}

// An installed applet whose entry is no HTML page stays installed with its
// data; opening it shows why it does not open, and no page is loaded.
class AppletSVGEntryViewsTest : public AppletViewsTest {
protected:
    // The file is written by SetUp(), so the entry exists and its type alone can be the reason for
    // not opening.
    AppletSVGEntryViewsTest() { alphaEntry = "index.svg"; }
};

TEST_F(AppletSVGEntryViewsTest, OpeningShowsWhyAndKeepsTheAppletsData) {
    auto alpha = service->installations()[0];
    // The list's order is not relied on: if the first is not Alpha, the other of the two is.
    if (alpha.manifest.id != "com.example.alpha") alpha = service->installations()[1];
    ASSERT_EQ(alpha.manifest.entry, "index.svg");
    // Stored before the failed opening, so that the data can be looked for afterwards.
    ASSERT_TRUE(service->storage("storage.set", {{"key", "k"}, {"value", "kept"}}, alpha).has_value());
    auto view = makeView();
    for (auto* card : cards(*view))
        if (card->accessibleName().startsWith("Alpha")) QTest::mouseClick(card, Qt::LeftButton);
    QApplication::processEvents();
    auto* running = view->runningView();
    ASSERT_TRUE(running);
    // The applet does get a runtime, which carries the error, although no web view was made for
    // it.
    ASSERT_EQ(model->runtime()->installation().id, alpha.id);
    EXPECT_TRUE(views.made.empty());
    EXPECT_TRUE(running->errorShown());
    EXPECT_EQ(running->errorText(), "This applet cannot be opened: its start page is not an HTML page.");
    // With no page to answer a normal close, the forced one is offered at once.
    EXPECT_TRUE(running->forceCloseShown());
    QTest::mouseClick(running->forceCloseButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(model->runtime());

    // Found again by the next start, enabled, its data there.
    view.reset();
    // The view refers to the model and was therefore reset first.
    model.reset();
    VelmarApplets::AppletServiceOptions serviceOptions;
    serviceOptions.executor = &executor;
    serviceOptions.watchPackages = false;
    // A second service over the same home has to find its state on disk, as after a restart.
    auto again = VelmarApplets::AppletService::make(serviceOptions);
    executor.runPending();
    ASSERT_EQ(again->installations().size(), 2u);
    // Looked up by installation id, which shows that the id itself survived.
    const auto found = std::find_if(again->installations().begin(), again->installations().end(),
                                    [&](const auto& i) { return i.id == alpha.id; });
    ASSERT_NE(found, again->installations().end());
    // SetUp() had enabled the applet in the first service.
    EXPECT_TRUE(found->enabled);
    const auto kept = again->storage("storage.get", {{"key", "k"}}, *found);
    // Checked before the value is read, because an empty result cannot be dereferenced.
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, json("kept"));
}

}  // namespace
