// The local AI views offscreen: cards by phase, the catalogue's more/less,
// row marks, the LM Studio button, the alerts, the settings segments, the
// setup view's engine rows, the health view against a stand-in Ollama, and
// names from outside shown with their hidden marks visible.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "VelmarCore/TextRules.h"
#include "VelmarLocalAI/tests/StandInOllama.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/ResourceLocations.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/LocalAI/views/LocalAIHealthView.h"
#include "Velmarix/LocalAI/views/LocalAISetupView.h"
#include "Velmarix/LocalAI/views/ModelFormatting.h"
#include "Velmarix/LocalAI/views/ModelSelectionView.h"

using namespace Velmarix;
using VelmarLocalAI::CatalogModel;
using VelmarLocalAI::ModelDownloadCard;
using Phase = VelmarLocalAI::ModelDownloadCard::Phase;
namespace fs = std::filesystem;

namespace {

// Qt widgets cannot be built without a QApplication, and a process may hold only one, so an
// instance that another test has already created is reused. The arguments are static because
// QApplication refers to them for as long as it lives.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "VelmarixTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// Builds a catalogue entry that is not installed, with 12 downloads and a repository of the form
// owner/id. Without a byte count the row shows the text for an unknown size instead of a figure,
// which RowMarksSizesAndTheBin relies on.
CatalogModel hubModel(const std::string& id, std::optional<std::int64_t> bytes = std::nullopt) {
    return {id, "owner/" + id, "GGUF \xC2\xB7 Q4_K_M", bytes, false, 12, "owner/" + id};
}
// The counterpart of hubModel: marked as installed, 4.7 GB large, and with neither a download
// count nor a repository. The rows and the removal question show this size as "4.7 GB".
CatalogModel installedModel(const std::string& id) { return {id, id, "GGUF", 4'700'000'000, true, std::nullopt, std::nullopt}; }

// Each test gets its own temporary home and a manual executor, and views are built as locals
// inside the test. Members are destroyed in reverse order, so the model goes before the executor
// and the home it was built with, and views are gone before either.
class ModelViewsTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> model;

    void SetUp() override {
        ensureApplication();
        model = makeModel("en");
    }
    // Builds a model with real text tables, no tools and "ollama" as the chosen engine. The
    // defaults file is named after the language, so two models in the same language within one
    // test share a file, which is why language and engine are set explicitly after construction.
    // The default hardware stands for a Linux machine: 64 GiB of memory, 16 CPU cores, no GPU core
    // count and a Radeon card with 24 GiB.
    std::unique_ptr<VelmarOnboarding::OnboardingModel> makeModel(const std::string& language,
                                                                  VelmarLocalAI::LocalHardware hardware = {64, false, 0, std::nullopt, 16, std::nullopt, 24, "Radeon"}) {
        auto m = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr, VelmarPlatform::UserDefaults(home.configHome() / ("defaults-" + language + ".json")),
            hardware, std::nullopt, nullptr, main, std::vector<std::string>{language},
            std::make_shared<VelmarOnboarding::TextTables>(VelmarOnboarding::resourcesDirectory()));
        // Only "de" selects German; every other value falls through to English.
        m->setLanguage(language == "de" ? VelmarOnboarding::AppLanguage::german : VelmarOnboarding::AppLanguage::english);
        m->setSelectedEngineID("ollama");
        return m;
    }
    // Fakes a finished scan. Each engine in the catalogue gets a detection, with a path under
    // /usr/bin when its id is listed and without one otherwise; nothing has to exist there. The
    // detections are set before didScan, so whoever reacts to the finished scan already finds the
    // full list.
    void markFound(VelmarOnboarding::OnboardingModel& m, std::vector<std::string> ids) {
        std::vector<VelmarCore::ToolDetection> found;
        for (const auto& engine : VelmarLocalAI::LocalAICatalog::engines()) {
            const bool present = std::find(ids.begin(), ids.end(), engine.id) != ids.end();
            found.emplace_back(engine.tool(), present ? std::optional<fs::path>("/usr/bin/" + engine.executable) : std::nullopt,
                               std::nullopt, std::nullopt);
        }
        m.detections.set(found);
        m.didScan.set(true);
    }
    // Replaces the outside world for a view: links are recorded in opened rather than sent to a
    // browser, and the locale is read from the member on each call. A test that wants another
    // number format therefore assigns locale before it builds its view. Both callbacks capture the
    // fixture, so a view must not outlive it.
    ModelSelectionView::Services services() {
        ModelSelectionView::Services s;
        s.openURL = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        s.locale = [this] { return locale; };
        return s;
    }
    std::vector<std::string> opened;
    QLocale locale{QLocale::English, QLocale::UnitedStates};
};

}  // namespace

TEST(ModelFormatting, SizesAndPercentagesInTheGivenLocale) {
    const QLocale en(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
    struct Case {
        std::int64_t bytes;
        const char* english;
        const char* german;
    };
    // The units are decimal, and the precision grows with them: none for kB, one decimal for MB,
    // two for GB. So 1,499 bytes give 1 kB, 4,250,000 give 4.3 MB and 12,345,000,000 give 12.35
    // GB. Trailing zeros are dropped, as in 4 MB. The 999,999 case guards the edge where rounding
    // would otherwise print 1000 kB instead of moving on to 1 MB.
    for (const auto& c : std::vector<Case>{{0, "0 bytes", "0 Byte"},
                                           {999, "999 bytes", "999 Byte"},
                                           {1'499, "1 kB", "1 kB"},
                                           {999'999, "1 MB", "1 MB"},
                                           {4'250'000, "4.3 MB", "4,3 MB"},
                                           {4'000'000, "4 MB", "4 MB"},
                                           {4'700'000'000, "4.7 GB", "4,7 GB"},
                                           {12'345'000'000, "12.35 GB", "12,35 GB"},
                                           {2'000'000'000'000, "2 TB", "2 TB"}}) {
        EXPECT_EQ(byteCountText(c.bytes, en).toStdString(), c.english) << c.bytes;
        EXPECT_EQ(byteCountText(c.bytes, de).toStdString(), c.german) << c.bytes;
    }
    // Percentages are rounded to whole numbers, with the half going up: 0.423 gives 42 and 0.425
    // gives 43. German puts a no-break space before the sign, so the expected string has to
    // contain U+00A0 and not a plain space.
    EXPECT_EQ(percentText(0.423, en).toStdString(), "42%");
    EXPECT_EQ(percentText(0.425, de).toStdString(), "43\u00A0%");
    EXPECT_EQ(percentText(1.0, en).toStdString(), "100%");
}

TEST_F(ModelViewsTest, DownloadCardsByPhase) {
    struct Case {
        Phase phase;
        std::optional<double> fraction;
        std::optional<std::string> errorKey;
        const char* icon;
        const char* status;
        const char* english;  // percentage, "" when none
        const char* german;
        bool bar, retry, secondEnabled;
        const char* second;
    };
    // A percentage appears only while downloading with a known fraction; verifying at 1.0 and
    // cancelling at 0.3 show none. A failed card without an error key falls back to the general
    // failure text. The second button is disabled only while cancelling, when the request has
    // already been made, and turns from cancel into dismiss once the download has failed.
    const std::vector<Case> cases{
        {Phase::downloading, std::nullopt, std::nullopt, "arrow.down.circle", "download.running", "", "", true, false, true, "download.cancel"},
        {Phase::downloading, 0.5, std::nullopt, "arrow.down.circle", "download.running", "50%", "50\u00A0%", true, false, true, "download.cancel"},
        {Phase::verifying, 1.0, std::nullopt, "arrow.down.circle", "download.verifying", "", "", true, false, true, "download.cancel"},
        {Phase::cancelling, 0.3, std::nullopt, "arrow.down.circle", "download.cancelling", "", "", true, false, false, "download.cancel"},
        {Phase::failed, 0.3, "download.error.auth", "exclamationmark.circle", "download.error.auth", "", "", false, true, true, "download.dismiss"},
        {Phase::failed, std::nullopt, std::nullopt, "exclamationmark.circle", "download.error.failed", "", "", false, true, true, "download.dismiss"},
        // The engine reported the download cancelled: no retry, but it can be dismissed.
        {Phase::failed, std::nullopt, "download.error.cancel", "exclamationmark.circle", "download.error.cancel", "", "", false, false, true, "download.dismiss"},
    };
    // Language and locale are separate inputs: the model supplies the words, the locale the number
    // format. They are switched together here, before the view is built.
    for (const char* language : {"en", "de"}) {
        auto m = makeModel(language);
        locale = std::string(language) == "de" ? QLocale(QLocale::German, QLocale::Germany) : QLocale(QLocale::English, QLocale::UnitedStates);
        ModelSelectionView view(*m, false, services());
        view.resize(600, 800);
        view.show();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto& c = cases[i];
            // Each case uses its own model id, hence its own card id, so setting the map replaces
            // the previous card with a new one instead of updating it. No state can carry over
            // from one phase to the next.
            ModelDownloadCard card("ollama", hubModel("m" + std::to_string(i)));
            card.phase = c.phase;
            card.fraction = c.fraction;
            card.errorKey = c.errorKey;
            m->modelDownloads.set({{card.id(), card}});
            auto* shown = view.card(card.id());
            ASSERT_NE(shown, nullptr);
            const std::string where = std::string(language) + " case " + std::to_string(i);
            EXPECT_EQ(shown->icon()->text(), symbolGlyph(QString::fromLatin1(c.icon))) << where;
            EXPECT_EQ(shown->status()->text().toStdString(), m->text(c.status)) << where;
            const std::string percentage = std::string(language) == "de" ? c.german : c.english;
            // isVisible is true only when the parents are shown as well, which is why the view is
            // shown before the loop. A hidden label counts as an empty string, so leftover text in
            // it does not matter.
            EXPECT_EQ(shown->percentage()->isVisible() ? shown->percentage()->text().toStdString() : "", percentage) << where;
            EXPECT_EQ(shown->bar()->isVisible(), c.bar) << where;
            // The fraction is compared even where the bar is hidden: the failed card at 0.3 keeps
            // that value. Ticking, the motion without a known amount, is expected only for a
            // visible bar that has no fraction.
            EXPECT_EQ(shown->bar()->fraction(), c.fraction) << where;
            EXPECT_EQ(shown->retry()->isVisible(), c.retry) << where;
            EXPECT_EQ(shown->cancel()->isEnabled(), c.secondEnabled) << where;
            EXPECT_EQ(shown->cancel()->text().toStdString(), m->text(c.second)) << where;
            EXPECT_EQ(shown->bar()->ticking(), c.bar && !c.fraction) << where;
        }
    }
}

TEST_F(ModelViewsTest, AProgressReportRedrawsOnlyItsCardAndTypingKeepsTheField) {
    for (int i = 0; i < 4; ++i) model->installedModels.set([&] {
            auto list = model->installedModels.get();
            list.push_back(installedModel("local" + std::to_string(i)));
            return list;
        }());
    model->popularModels.set({hubModel("a"), hubModel("b")});
    ModelDownloadCard first("ollama", hubModel("c")), second("ollama", hubModel("d"));
    model->modelDownloads.set({{first.id(), first}, {second.id(), second}});
    ModelSelectionView view(*model, false, services());
    view.show();
    // The counters are read after the first layout, so only the updates that follow are measured.
    // A neighbouring card, an installed row and a catalogue row stand for everything a progress
    // report must leave alone.
    auto* other = view.card(second.id());
    const int otherBefore = other->applications();
    const int rowBefore = view.installedRow("local0")->applications();
    const int catalogueBefore = view.catalogueRow("a")->applications();
    // Every step writes the whole map back with a single fraction changed, as a progress report
    // does. The view therefore has to find the changed card by comparison; redrawing all cards on
    // each report would raise the counter of the second one.
    for (double f : {0.1, 0.2, 0.3}) {
        auto cards = model->modelDownloads.get();
        cards.at(first.id()).fraction = f;
        model->modelDownloads.set(cards);
    }
    EXPECT_EQ(view.card(first.id())->percentage()->text().toStdString(), "30%");
    EXPECT_EQ(other->applications(), otherBefore);
    EXPECT_EQ(view.installedRow("local0")->applications(), rowBefore);
    EXPECT_EQ(view.catalogueRow("a")->applications(), catalogueBefore);
    EXPECT_EQ(view.installedRowIDs(), (std::vector<std::string>{"local0", "local1", "local2", "local3"}));

    // The field stays the same widget while the lists change under it.
    QLineEdit* field = view.searchField()->field();
    field->setFocus();
    QTest::keyClicks(field, "qw");
    EXPECT_EQ(model->modelSearchQuery(), "qw");
    // New results arrive between two key presses. If the field were rebuilt with the lists, the
    // pointer would change and the text or the cursor would be lost; instead "qw" plus "e" must
    // give "qwe" with the cursor at 3.
    model->popularModels.set({hubModel("qwen")});
    QTest::keyClicks(field, "e");
    EXPECT_EQ(view.searchField()->field(), field);
    EXPECT_EQ(field->text(), QStringLiteral("qwe"));
    EXPECT_EQ(field->cursorPosition(), 3);
    EXPECT_EQ(model->modelSearchQuery(), "qwe");
    EXPECT_EQ(view.catalogueHeading()->text().toStdString(), model->text("catalog.search_results"));
    // A query of nothing but white space counts as no search, so the heading returns to the
    // popular models.
    model->setModelSearchQuery(" \n");
    EXPECT_EQ(view.catalogueHeading()->text().toStdString(), model->text("catalog.popular"));
    // Moves the manual executor on by a second while view and model still exist, so work that
    // falls due in that time does not wait until after they are gone.
    main.advance(1.0);
}

TEST_F(ModelViewsTest, MoreAndLessWithFiveSixAndAHundredFiftyModels) {
    ModelSelectionView view(*model, false, services());
    view.show();
    // The three counts sit around the two limits. Five models fit the short list, so there is no
    // button; six are the first to need it and expand to 6 rows; 150 expand to 100 rows, the upper
    // limit of the open list.
    for (int count : {5, 6, 150}) {
        std::vector<CatalogModel> list;
        for (int i = 0; i < count; ++i) list.push_back(hubModel("m" + std::to_string(1000 + i)));
        model->popularModels.set(list);
        EXPECT_EQ(view.catalogueRowIDs().size(), 5u) << count;
        EXPECT_EQ(view.moreButton()->isVisible(), count > 5) << count;
        if (count == 5) continue;
        EXPECT_EQ(view.moreButton()->text().toStdString(), model->text("catalog.more"));
        view.moreButton()->click();
        EXPECT_EQ(view.catalogueRowIDs().size(), static_cast<std::size_t>(std::min(count, 100))) << count;
        EXPECT_EQ(view.moreButton()->text().toStdString(), model->text("catalog.less"));
        // A new search text collapses the list again.
        model->setModelSearchQuery("m" + std::to_string(count));
        // The list is set again after the query changes, so that five rows prove a collapsed list
        // and not merely a short one. The collapse also gives the next count a closed list to
        // start from.
        model->popularModels.set(list);
        EXPECT_FALSE(view.showAll());
        EXPECT_EQ(view.catalogueRowIDs().size(), 5u);
    }
    main.advance(1.0);
}

TEST_F(ModelViewsTest, RowMarksSizesAndTheBin) {
    // At 900 GB this model is far beyond the 24 GiB card of the fixture's hardware, so its row
    // must carry the mark for a model that is too large. Large models are switched on before the
    // list containing it is set.
    auto big = hubModel("big", 900'000'000'000);
    model->installedModels.set({installedModel("a"), installedModel("b")});
    model->popularModels.set({hubModel("c")});
    model->showLargeModels.set(true);
    model->popularModels.set({hubModel("c"), big});
    model->selectedModelID.set("b");
    ModelSelectionView view(*model, false, services());
    view.show();
    // These pointers are kept and read again after the selection and the removal state have
    // changed. That works only as long as the view updates existing rows in place; rebuilding them
    // would leave the pointers dangling.
    auto* a = view.installedRow("a");
    auto* b = view.installedRow("b");
    EXPECT_EQ(a->mark()->text(), symbolGlyph(QStringLiteral("circle")));
    EXPECT_EQ(b->mark()->text(), symbolGlyph(QStringLiteral("largecircle.fill.circle")));
    EXPECT_TRUE(b->facts().selected);
    EXPECT_EQ(a->format()->text().toStdString(), "GGUF \xC2\xB7 4.7 GB");
    EXPECT_TRUE(a->trash()->isVisible());
    EXPECT_FALSE(a->downloadButton()->isVisible());
    auto* c = view.catalogueRow("c");
    EXPECT_FALSE(c->mark()->isVisible()) << "catalogue rows have no mark";
    EXPECT_TRUE(c->downloadButton()->isVisible());
    EXPECT_EQ(c->format()->text().toStdString(), "GGUF \xC2\xB7 Q4_K_M \xC2\xB7 " + model->text("local.hardware.unknown"));
    EXPECT_EQ(c->downloads()->text().toStdString(), model->text("catalog.downloads", 12));
    EXPECT_EQ(view.catalogueRow("big")->fit()->text().toStdString(), model->text("catalog.fit.large"));
    // The address is made from the repository and not from the bare id, so model "c" opens
    // owner/c. The opener in services() records it and no browser starts.
    c->link()->click();
    EXPECT_EQ(opened, std::vector<std::string>{"https://huggingface.co/owner/c"});

    a->mark()->click();
    EXPECT_EQ(model->selectedModelID.get(), "a");
    EXPECT_EQ(a->mark()->text(), symbolGlyph(QStringLiteral("largecircle.fill.circle")));
    // Removals are keyed by engine id and model id joined with a bar, here the engine chosen in
    // makeModel and row "a". While one runs, an indicator takes the place of the bin and the mark
    // is disabled, so the model can be neither removed twice nor selected.
    model->removingModels.set({"ollama|a"});
    EXPECT_TRUE(a->removingIndicator()->isVisible());
    EXPECT_FALSE(a->trash()->isVisible());
    EXPECT_FALSE(a->mark()->isEnabled());
}

TEST_F(ModelViewsTest, LMStudioButtonWithAndWithoutADesktopEntry) {
    const fs::path apps = home.root() / "apps";
    const fs::path gio = home.root() / "gio";
    const fs::path argv = home.root() / "gio-argv";
    // Written aside and moved in, so the file is whole once it exists.
    std::ofstream(gio) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << argv.string() << ".part' && mv '" << argv.string()
                       << ".part' '" << argv.string() << "'\n";
    ::chmod(gio.c_str(), 0755);
    auto s = services();
    // The launcher is given the program to run and the directories to search. The script in place
    // of gio writes each argument on its own line, and the apps directory does not exist yet, so
    // the first click has to fail.
    s.lmStudio = std::make_shared<LMStudioLauncher>(gio, std::vector<fs::path>{apps});
    model->setSelectedEngineID("lmstudio");
    model->installedModels.set({installedModel("qwen.gguf")});
    ModelSelectionView view(*model, false, s);
    view.show();
    auto* row = view.installedRow("qwen.gguf");
    EXPECT_FALSE(row->trash()->isVisible());
    ASSERT_TRUE(row->lmStudioButton()->isVisible());

    // A failed launch is reported through removalError, the same property a failed removal uses,
    // and so it appears in the same alert. Closing the alert has to clear the property.
    row->lmStudioButton()->click();
    EXPECT_EQ(model->removalError.get(), model->text("remove.lmstudio_missing"));
    ASSERT_NE(view.alert(), nullptr);
    EXPECT_EQ(view.alert()->objectName(), QStringLiteral("removalError"));
    view.alert()->buttons().front()->click();
    EXPECT_FALSE(model->removalError.get());

    fs::create_directories(apps / "vendor");
    // A decoy whose name merely starts with "LM Studio"; matching by prefix would launch it. The
    // right entry lies in a subdirectory, so the search has to descend.
    std::ofstream(apps / "other.desktop") << "[Desktop Entry]\nName=LM Studio Helper\n";
    std::ofstream(apps / "vendor/lm-studio.desktop") << "[Desktop Entry]\nType=Application\nName=LM Studio\nExec=lm-studio\n";
    row->lmStudioButton()->click();
    // The script runs in a process of its own, so its output is awaited for up to 60 seconds (6000
    // times 10 ms). The loop ends as soon as the file is there, and a timeout shows up as an empty
    // argument list below.
    for (int i = 0; i < 6000 && !fs::exists(argv); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(argv);
    std::vector<std::string> arguments;
    for (std::string line; std::getline(in, line);) arguments.push_back(line);
    EXPECT_EQ(arguments, (std::vector<std::string>{"launch", (apps / "vendor/lm-studio.desktop").string()}));
    EXPECT_FALSE(model->removalError.get());
}

// With the real gio: the application it starts gets the null device as its
// standard streams, never a file of ours, and lives in a session of its own.
TEST_F(ModelViewsTest, LMStudioStartsDetachedWithItsStreamsOnTheNullDevice) {
    if (!fs::exists("/usr/bin/gio")) GTEST_SKIP() << "gio is not installed";
    const fs::path apps = home.root() / "real-apps";
    const fs::path marker = home.root() / "streams";
    const fs::path program = home.root() / "lm-studio";
    // The program started here is a script that reports on itself: where its output and error
    // streams point, its session id, and the session id of this test process. It writes to a
    // temporary name and renames it, so the marker is complete once it can be seen.
    fs::create_directories(apps);
    // $$ in a command substitution is still the script itself.
    std::ofstream(program) << "#!/bin/sh\n"
                           << "out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
                           << "sid=$(ps -o sid= -p $$ | tr -d ' '); ours=$(ps -o sid= -p " << ::getpid() << " | tr -d ' ')\n"
                           << "echo \"$out $err $sid $ours\" > '" << marker.string() << ".tmp'\n"
                           << "mv '" << marker.string() << ".tmp' '" << marker.string() << "'\n";
    ::chmod(program.c_str(), 0755);
    std::ofstream(apps / "lm-studio.desktop") << "[Desktop Entry]\nType=Application\nName=LM Studio\nExec="
                                             << program.string() << "\n";
    ASSERT_TRUE(LMStudioLauncher("/usr/bin/gio", std::vector<fs::path>{apps}).open());
    for (int i = 0; i < 1000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(marker);
    // The marker holds four words on one line. The script strips the padding that ps puts around
    // the ids, so reading by white space splits them correctly. If the marker never appears all
    // four stay empty, and every expectation below fails.
    std::string out, err, session, ours;
    in >> out >> err >> session >> ours;
    EXPECT_EQ(out, "/dev/null");
    EXPECT_EQ(err, "/dev/null");
    EXPECT_NE(session, ours) << "not in our session";
}

TEST_F(ModelViewsTest, RemovalConfirmationAndErrorAlertShowTextsAsText) {
    auto bold = installedModel("bold");
    bold.name = "<b>Bold</b>";
    model->installedModels.set({bold});
    ModelSelectionView view(*model, false, services());
    view.show();
    // The bin only asks: it records the pending removal and raises the alert. Cancelling must
    // clear the pending entry without the model ever appearing in removingModels.
    view.installedRow("bold")->trash()->click();
    ASSERT_TRUE(view.pendingRemoval());
    EXPECT_EQ(view.removalEngine(), "ollama");
    QMessageBox* box = view.alert();
    ASSERT_NE(box, nullptr);
    // A model name may contain markup. Qt guesses the format of message box texts by default, so
    // plain text has to be set for the tags to be shown as characters instead of turning the name
    // bold.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->informativeText().toStdString(), model->text("remove.confirm", "<b>Bold</b>", "4.7 GB"));
    box->findChild<QAbstractButton*>(QStringLiteral("cancelRemoval"))->click();
    EXPECT_FALSE(view.pendingRemoval());
    EXPECT_TRUE(model->removingModels.get().empty());

    // Setting the property on the model is enough to raise the alert. The box is fetched again
    // because the confirmation has been closed and this is another alert, told apart by its object
    // name.
    model->removalError.set(model->text("remove.error", "<b>Bold</b>"));
    box = view.alert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), QStringLiteral("removalError"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_NE(box->informativeText().indexOf(QStringLiteral("<b>Bold</b>")), -1);
    box->buttons().front()->click();
    EXPECT_FALSE(model->removalError.get());
}

TEST_F(ModelViewsTest, SettingsLayoutSegments) {
    for (const char* language : {"en", "de"}) {
        auto m = makeModel(language);
        m->popularModels.set({hubModel("c")});
        // The second argument selects the settings layout, where installed models and catalogue
        // are two segments and only one shows at a time. It opens on the installed segment, and
        // the search field belongs to the catalogue alone.
        ModelSelectionView view(*m, true, services());
        view.resize(700, 700);
        view.show();
        const bool german = std::string(language) == "de";
        EXPECT_EQ(view.installedSegment()->text().toStdString(), m->text("catalog.installed"));
        EXPECT_EQ(view.catalogueSegment()->text(), german ? QStringLiteral("Modelle entdecken") : QStringLiteral("Discover models"));
        EXPECT_EQ(view.segments()->accessibleName(), german ? QStringLiteral("Modellansicht") : QStringLiteral("Model view"));
        EXPECT_TRUE(view.installedSegment()->isChecked());
        EXPECT_FALSE(view.searchField()->isVisible()) << "search only in the catalogue segment";
        // The header label still exists in this layout but is hidden, since the segment already
        // carries the same title. The lookup therefore has to find it, and only its visibility is
        // checked.
        EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("installedHeader"))->isVisible(), false);
        view.catalogueSegment()->click();
        EXPECT_TRUE(view.catalog());
        EXPECT_FALSE(view.installedSegment()->isChecked());
        EXPECT_TRUE(view.searchField()->isVisible());
        ASSERT_NE(view.catalogueRow("c"), nullptr);
        // A download from the catalogue goes back to the installed list.
        view.catalogueRow("c")->downloadButton()->click();
        EXPECT_FALSE(view.catalog());
        EXPECT_TRUE(view.installedSegment()->isChecked());
    }
}

TEST_F(ModelViewsTest, AHostileCatalogueNameIsShownWithVisibleMarks) {
    auto hostile = hubModel("evil");
    // The name mixes an escape sequence, a right-to-left override that would make the text after
    // it read backwards, a right-to-left mark, markup and a bell character.
    hostile.name = "Evil\x1b[31m\u202Etxt.exe\u200F<b>x</b>\x07";
    model->popularModels.set({hostile});
    ModelDownloadCard card("ollama", hostile);
    ModelSelectionView view(*model, false, services());
    view.show();
    // The expected text comes from the same rule the application uses, so the three checks after
    // it pin that rule down first: the escape and the override appear as bracketed names, and the
    // raw override is gone. Without them the comparison would also pass if the rule changed
    // nothing.
    const QString expected = QString::fromStdString(VelmarCore::withVisibleMarks(hostile.name));
    EXPECT_NE(expected.indexOf(QStringLiteral("\u27E8ESC\u27E9")), -1);
    EXPECT_NE(expected.indexOf(QStringLiteral("\u27E8U+202E\u27E9")), -1);
    EXPECT_EQ(expected.indexOf(QChar(0x202E)), -1);
    auto* name = view.catalogueRow("evil")->name();
    EXPECT_EQ(name->text(), expected);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    // The download card is a second place that shows the name, built from the same entry, and has
    // to treat it the same way as the row.
    model->modelDownloads.set({{card.id(), card}});
    EXPECT_EQ(view.card(card.id())->name()->text(), expected);
    EXPECT_EQ(view.card(card.id())->name()->textFormat(), Qt::PlainText);
}

TEST_F(ModelViewsTest, EngineRowsFollowTheGatesAndTheHardware) {
    struct Case {
        const char* why;
        VelmarLocalAI::LocalHardware hardware;
        std::vector<std::string> requirementsShown;  // engines whose requirements line shows
    };
    for (const auto& c : std::vector<Case>{
             {"Linux: only oMLX does not ship", {64, false, 0, std::nullopt, 16, std::nullopt, 24, "Radeon"}, {"omlx"}},
             {"an Intel Mac", {32, false, 15, "Intel Core i9", 8, std::nullopt, std::nullopt}, {"omlx", "lmstudio"}},
             {"macOS 14 on Apple silicon", {32, true, 14, "Apple M3 Pro", 12, 18, 16}, {"omlx"}},
         }) {
        auto m = makeModel("en", c.hardware);
        // All three engines are marked as found in each case, so a difference between the rows can
        // come only from the hardware.
        markFound(*m, {"ollama", "lmstudio", "omlx"});
        LocalAISetupView view(*m, VelmarOnboarding::LocalSetupStep::engine, false, services());
        view.show();
        for (const auto& engine : VelmarLocalAI::LocalAICatalog::engines()) {
            auto* row = view.findChild<QWidget*>(QStringLiteral("engine-") + QString::fromStdString(engine.id));
            ASSERT_NE(row, nullptr) << c.why;
            // The requirements label is created only when it is needed, so its presence is tested
            // and not its visibility. The select button is compared with the model's own answer,
            // which keeps view and model from disagreeing.
            const bool shown = row->findChild<QLabel*>(QStringLiteral("requirements")) != nullptr;
            const bool expected = std::find(c.requirementsShown.begin(), c.requirementsShown.end(), engine.id) != c.requirementsShown.end();
            EXPECT_EQ(shown, expected) << c.why << " " << engine.id;
            EXPECT_EQ(row->findChild<QAbstractButton*>(QStringLiteral("select"))->isEnabled(), m->canSelectEngine(engine))
                << c.why << " " << engine.id;
        }
        EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("engineHint"))->text().toStdString(), m->text("settings.engine_hint"));
        EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("localTitle")), nullptr);
    }
    // The Linux card names the graphics card and its memory.
    auto m = makeModel("en");
    // Without a fixed step and with the third argument true the view takes its wizard form, which
    // has a hint of its own and the hardware card. The engine step above used the settings hint
    // and had no title.
    LocalAISetupView wizard(*m, std::nullopt, true, services());
    wizard.show();
    EXPECT_EQ(wizard.findChild<QLabel*>(QStringLiteral("gpu"))->text().toStdString(), m->text("local.hardware.gpu", "Radeon"));
    EXPECT_EQ(wizard.findChild<QLabel*>(QStringLiteral("budget"))->text().toStdString(), m->text("local.hardware.budget", "24 GiB"));
    // Linux counts no GPU cores: the line gives the CPU cores alone.
    EXPECT_EQ(wizard.findChild<QLabel*>(QStringLiteral("cores"))->text().toStdString(), "16 CPU cores");
    {
        // A machine without a graphics card: the budget line is missing altogether, and no label
        // may fall back to the German word for unknown. The Mac after it has both counts, so its
        // line joins them as 12 CPU cores and 18 GPU cores.
        auto g = makeModel("de", {23, false, 0, "AMD EPYC", 15, std::nullopt, std::nullopt});
        LocalAISetupView plain(*g, std::nullopt, true, services());
        plain.show();
        EXPECT_EQ(plain.findChild<QLabel*>(QStringLiteral("cores"))->text().toStdString(), "15 CPU-Kerne");
        EXPECT_EQ(plain.findChild<QLabel*>(QStringLiteral("budget")), nullptr);  // no card: no figure to give
        for (auto* label : plain.findChildren<QLabel*>()) EXPECT_FALSE(label->text().contains("Unbekannt")) << label->text().toStdString();
        auto mac = makeModel("en", {32, true, 15, "Apple M3 Pro", 12, 18, 16});
        LocalAISetupView full(*mac, std::nullopt, true, services());
        full.show();
        EXPECT_EQ(full.findChild<QLabel*>(QStringLiteral("cores"))->text().toStdString(), "12 CPU cores \u00B7 18 GPU cores");
    }
    EXPECT_EQ(wizard.findChild<QLabel*>(QStringLiteral("engineHint"))->text().toStdString(), m->text("local.engine.selection_hint"));
    EXPECT_TRUE(wizard.findChild<QLabel*>(QStringLiteral("needsOpenCode"))->isVisible());
    // Each engine row has a button named "website", so the search starts from the ollama row and
    // not from the whole view.
    wizard.findChild<QWidget*>(QStringLiteral("engine-ollama"))->findChild<QAbstractButton*>(QStringLiteral("website"))->click();
    EXPECT_EQ(opened.back(), "https://docs.ollama.com/integrations/opencode");
}

namespace {

struct HealthFixture {
    LocalAITesting::StandInOllama ollama;
    std::string show = R"({"capabilities":["completion","tools"],"model_info":{"general.architecture":"qwen3","qwen3.context_length":32768}})";
    std::promise<void> release;
    std::shared_future<void> firstHeld;
    std::atomic<int> lists{0};

    explicit HealthFixture(fs::path store) : ollama(std::move(store)) {
        ollama.models = {"qwen3:8b"};
        ollama.server.route("POST", "/api/show", [this](const auto&) {
            std::lock_guard guard(ollama.lock);
            return VelmarHTTPTesting::Reply::text(show, 200, "application/json");
        });
        ollama.server.route("GET", "/api/ps", VelmarHTTPTesting::Reply::text(R"({"models":[{"name":"qwen3:8b","context_length":8192}]})"));
    }
};

}  // namespace

TEST_F(ModelViewsTest, HealthViewAgainstTheStandInOllama) {
    HealthFixture fixture(home.home() / ".ollama/models");
    markFound(*model, {"ollama"});
    model->verifiedLocalBinding.set(VelmarCore::LocalModelBinding("ollama", "qwen3:8b"));
    auto health = std::make_shared<LocalAIHealthModel>(
        main, VelmarRuntime::LocalAIHealthService{},
        [&] { return VelmarRuntime::Environment{{"OLLAMA_HOST", fixture.ollama.host()}}; });
    // Results come back through the manual executor, so it has to be run until no check is left,
    // for at most 400 rounds of 0.05 seconds. The assertion returns only from this lambda: a
    // timeout fails the test but does not stop it.
    auto settle = [&] {
        for (int i = 0; i < 400 && health->running() > 0; ++i) main.waitAndRun(0.05);
        ASSERT_EQ(health->running(), 0u);
    };
    LocalAIHealthView view(*model, health, false);
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("incomplete")), nullptr);
    view.show();  // the card checks on its own
    // Nothing has run on the executor since the view was shown, so the check cannot have delivered
    // its result yet and the busy state can be read without a race.
    EXPECT_TRUE(health->checking.get());
    EXPECT_FALSE(view.checkButton()->isEnabled());
    settle();
    ASSERT_TRUE(health->report.get());
    EXPECT_EQ(health->report.get()->state, VelmarRuntime::LocalAIHealthReport::State::ready);
    auto rows = view.rows();
    // Finds a row by its translated title and reads the rows afresh on each call, so it follows
    // every new report. A missing row gives "(none)", which matches no expected text.
    auto value = [&](const std::string& key) {
        for (const auto& [title, shown] : view.rows())
            if (title.toStdString() == model->text(key)) return shown.toStdString();
        return std::string("(none)");
    };
    EXPECT_EQ(value("health.tools"), model->text("health.supported"));
    EXPECT_EQ(value("health.vision"), model->text("health.unsupported"));
    EXPECT_EQ(value("health.max_context"), "32768");
    EXPECT_EQ(value("health.loaded_context"), "8192");
    EXPECT_EQ(value("health.memory"), "64 GiB");
    EXPECT_EQ(value("health.gpu"), "Radeon");
    EXPECT_EQ(value("health.budget"), "24 GiB");
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("noTools")), nullptr);

    struct ToolsCase {
        const char* show;
        const char* tools;
        bool warning;
    };
    // A capability list without tools means unsupported and brings the warning; no list at all
    // means unknown and brings none. None of the three answers contains model_info, so the maximum
    // context has to turn unknown instead of keeping the earlier 32768.
    for (const auto& c : std::vector<ToolsCase>{
             {R"({"capabilities":["completion"]})", "health.unsupported", true},
             {R"({"details":{}})", "health.unknown", false},
             {R"({"capabilities":["completion","tools"]})", "health.supported", false},
         }) {
        {
            std::lock_guard guard(fixture.ollama.lock);
            fixture.show = c.show;
        }
        view.checkButton()->click();
        settle();
        EXPECT_EQ(value("health.tools"), model->text(c.tools)) << c.show;
        EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("noTools")) != nullptr, c.warning) << c.show;
        EXPECT_EQ(value("health.max_context"), model->text("health.unknown")) << c.show;
    }

    // Two checks overlap and the older one answers last: the newer one stands.
    std::promise<void> release;
    // The order matters here. The first check must have reached the server, seen by the rising
    // counter, before the hold is lifted; otherwise it would pass as well and the two would not
    // overlap. The second check then finds an empty model list.
    fixture.ollama.holdTagsUntil(release.get_future().share());
    const int asked = fixture.ollama.tagsAsked;
    health->check(VelmarCore::LocalModelBinding("ollama", "qwen3:8b"));
    for (int i = 0; i < 400 && fixture.ollama.tagsAsked == asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fixture.ollama.holdTagsUntil({});
    fixture.ollama.setModels({});
    health->check(VelmarCore::LocalModelBinding("ollama", "qwen3:8b"));
    // Waits until one check is left, the held one. The newer report must stand already and
    // checking must be false although the older check is still running: the busy state follows the
    // newest check alone.
    for (int i = 0; i < 400 && health->running() > 1; ++i) main.waitAndRun(0.05);
    ASSERT_TRUE(health->report.get());
    EXPECT_EQ(health->report.get()->state, VelmarRuntime::LocalAIHealthReport::State::modelMissing);
    EXPECT_FALSE(health->checking.get());
    // Lets the older check finish. Its late answer must be dropped, so the state stays at
    // modelMissing.
    release.set_value();
    settle();
    EXPECT_EQ(health->report.get()->state, VelmarRuntime::LocalAIHealthReport::State::modelMissing);
    EXPECT_NE(view.findChild<QLabel*>(QStringLiteral("help")), nullptr);
    EXPECT_EQ(view.findChild<QFrame*>(QStringLiteral("divider")), nullptr);

    // Without a ready choice: the note, and no check.
    model->verifiedLocalBinding.set(std::nullopt);
    EXPECT_NE(view.findChild<QLabel*>(QStringLiteral("incomplete")), nullptr);
    EXPECT_EQ(health->running(), 0u);
}
