// The settings window's content on the real onboarding and workspace
// models, offscreen, with keys sent through Qt's shortcut map.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "VelmarOnboarding/TextTables.h"
#include "VelmarTerminal/TerminalSessionController.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Hotkeys/views/HotkeySettingsView.h"
#include "Velmarix/Hotkeys/views/ShortcutRecorderField.h"
#include "Velmarix/Kit/views/DesktopSettingsOpener.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Settings/views/MicrophoneSettingsView.h"
#include "Velmarix/Settings/views/SettingsView.h"
#include "Velmarix/Settings/views/SystemNotificationSettingsView.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "VelmarNotifications/testing/RecordingDesktopNotificationTransport.h"
#include <QProgressBar>
#include <fstream>
#include "Velmarix/TextHooks/views/TextHookSettingsView.h"
#include "ScreenReaderBridge.h"
#include "WorkspaceFixture.h"

using namespace Velmarix;
using P = SettingsPage;

namespace {

// A process can have one application object, so an existing one is reused. Qt keeps references to
// argc and argv for the object's whole life, hence the statics; the object is not deleted and
// lives until the process ends.
QApplication& application() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static int argc = 1;
    static char name[] = "VelmarixSettingsViewsTests";
    static char* argv[] = {name, nullptr};
    return *new QApplication(argc, argv);
}

// Several passes, as work done in one can queue more for the next. This runs Qt's events only;
// tasks on the manual executor need main.runPending() or the models' own pump.
void pump(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) QApplication::processEvents();
}

// Runs a real settings view in a shown, active window. The window owns the view, and the view
// holds references to the setup and workspace models, so the window has to go before them.
class SettingsViewTest : public ::testing::Test {
protected:
    // The application comes first because widgets cannot exist without it, and open() last because
    // it uses both models.
    void SetUp() override {
        application();
        // Preferences are stored under the fixture's own home. The language list holds English
        // alone, which the English texts expected below rely on, and the tables are read from the
        // source tree.
        setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
            VelmarPlatform::UserDefaults(f.home.configHome() / "Velmarix/setup.json"),
            VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, main, std::vector<std::string>{"en"},
            std::make_shared<VelmarOnboarding::TextTables>(std::filesystem::path(VELMAR_SOURCE_ROOT) /
                                                           "src/VelmarOnboarding/resources"));
        models = std::make_unique<VelmarixTesting::Models>(f, main);
        open();
    }
    // The window and its view, shown for the first time.
    void open() {
        // The old view dies with its window, so the pointer is cleared first. Pumping before the
        // new window is made lets events left by the old one drain.
        view = nullptr;
        window.reset();
        pump();
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        // No microphone object and no page factories are passed: the view falls back to its
        // default for the first and to empty areas for the pages of the second.
        view = new SettingsView(*setup, *models->workspace, nullptr, {}, window.get());
        column->addWidget(view);
        window->resize(1020, 720);
        window->show();
        QApplication::setActiveWindow(window.get());
        // Key and focus tests depend on an active window. The assertion ends open() only, so a
        // test that calls it goes on after a failure.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        // Destroyed here, while the models still live, with a pump for whatever the closing leaves
        // queued.
        window.reset();
        pump();
    }
    // Rows carry the object name "page." and the page's name. The result is null when there is no
    // such row, and most callers here use it unchecked.
    QWidget* sidebarRow(P page) { return view->findChild<QWidget*>(QString::fromStdString("page." + std::string(toString(page)))); }
    QString pageTitle() { return view->findChild<QLabel*>(QStringLiteral("pageTitle"))->text(); }
    // Choosing a page only schedules a rebuild, so this carries it out before the test looks.
    // Widgets found earlier may have been replaced by then and have to be looked up again.
    void settle() {
        pump();
        view->rebuildNow();
    }
    // A key as the focused widget of the window gets it.
    void key(Qt::Key k, Qt::KeyboardModifiers m) {
        // Without a focused widget the view itself gets the key, so page keys can be tested before
        // anything has taken the focus.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : view;
        QTest::keyClick(target, k, m);
        settle();
    }

    VelmarRuntimeTesting::LauncherFixture f;
    VelmarPlatform::ManualExecutor main;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup;
    std::unique_ptr<VelmarixTesting::Models> models;
    std::unique_ptr<QWidget> window;
    SettingsView* view = nullptr;
};

}  // namespace

// Every digit is tried with both modifiers, and both the model's selection and the title on screen
// are compared, so a model that changes without its header would be noticed.
TEST_F(SettingsViewTest, SuperOrAltWithADigitNavigatesAndThreeToFiveOpenTheLocalAITabs) {
    struct Case {
        Qt::Key key;
        P page;
        std::string tab;
    };
    // The language page is shown first, so 1 is not the opening key. In this order each press
    // changes the page or, from 3 to 5, the tab, and the second round starts again from the status
    // tab; a key that did nothing would fail.
    const std::vector<Case> cases{{Qt::Key_2, P::harnesses, ""}, {Qt::Key_6, P::shell, ""}, {Qt::Key_7, P::appearance, ""},
                                  {Qt::Key_8, P::notifications, ""}, {Qt::Key_9, P::updates, ""}, {Qt::Key_1, P::language, ""},
                                  {Qt::Key_3, P::localAI, "engine"}, {Qt::Key_4, P::localAI, "models"},
                                  {Qt::Key_5, P::localAI, "status"}};
    // MetaModifier is the Super key on Linux.
    for (auto mods : {Qt::KeyboardModifiers(Qt::MetaModifier), Qt::KeyboardModifiers(Qt::AltModifier)})
        for (const auto& c : cases) {
            key(c.key, mods);
            EXPECT_EQ(view->windowModel().selected(), c.page) << c.key << " " << mods;
            if (!c.tab.empty()) {
                EXPECT_EQ(view->windowModel().aiSection(), c.tab);
            }
            EXPECT_EQ(pageTitle(), QString::fromStdString(view->windowModel().title(c.page)));
        }
    // The models tab without a usable engine: the empty state and its way back.
    key(Qt::Key_4, Qt::AltModifier);
    // Looked up only now because the button belongs to the models tab just opened. Its click must
    // lead back to the engine tab of the same page.
    auto* back = view->findChild<QAbstractButton*>(QStringLiteral("toEngines"));
    ASSERT_NE(back, nullptr);
    back->click();
    settle();
    EXPECT_EQ(view->windowModel().aiSection(), "engine");
    // Rows without a key show no hint; those with one show Alt and the digit.
    for (auto page : {P::hotkeys, P::audio, P::localAI, P::mcp, P::applets, P::text_hooks})
        EXPECT_FALSE(SettingsWindowModel::number(page));
    ASSERT_NE(sidebarRow(P::harnesses), nullptr);
}

// While a screen reader listens, its bridge takes every key first and hands
// on a copy, which Qt offers once more. A page key the reader keeps still
// switches the page at its first offer and leaves nothing behind that
// would take the plain digit from a field.
TEST_F(SettingsViewTest, PageKeysThroughAScreenReadersCopies) {
    // The field sits beside the view, not in a page, so it survives the page rebuilds that the
    // keys cause.
    auto* field = new QLineEdit(window.get());
    window->layout()->addWidget(field);
    settle();
    VelmarixTesting::ScreenReaderBridge reader;
    // Keys go to the native window and not to a widget, so they pass through Qt's whole delivery,
    // including the reader's bridge, before a widget sees them.
    QWindow* keys = window->windowHandle();
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(keys, key, modifiers);
        settle();
    };
    press(Qt::Key_6, Qt::MetaModifier);
    EXPECT_EQ(view->windowModel().selected(), P::shell);
    press(Qt::Key_4, Qt::AltModifier);
    EXPECT_EQ(view->windowModel().aiSection(), "models");
    // From here the reader holds back the 2 and passes on no copy, so the first offer is the only
    // one the view gets.
    reader.keep(Qt::Key_2);
    press(Qt::Key_2, Qt::MetaModifier);
    EXPECT_EQ(view->windowModel().selected(), P::harnesses);
    // The plain 2 must arrive in the field. A record of the held Super+2 still waiting for its
    // copy would swallow it here and leave the text empty.
    field->setFocus();
    press(Qt::Key_2, Qt::NoModifier);
    EXPECT_EQ(field->text(), QStringLiteral("2"));
    press(Qt::Key_7, Qt::MetaModifier);
    EXPECT_EQ(view->windowModel().selected(), P::appearance);
    // Still one character: the 7 that switched the page was not typed into the field as well.
    EXPECT_EQ(field->text(), QStringLiteral("2"));
}

// A view first shown while a screen reader listens filters keys before its
// bridge: it sees a tap's release before the bridge sends the copy of its
// press, and the copy still switches no page again.
TEST_F(SettingsViewTest, PageKeysTappedBeforeTheScreenReadersCopiesSwitchOnce) {
    // With late answers the copies stay with the reader until answer() is called. Opening the
    // window again after the bridge exists puts the view's filter in front, since Qt calls the
    // event filter installed last first.
    VelmarixTesting::ScreenReaderBridge reader(VelmarixTesting::ScreenReaderBridge::Answer::later);
    open();
    std::vector<P> pages;
    // The signal can also come without a change of page, so only a page different from the last
    // one noted is added.
    const auto watch = view->windowModel().changed.connect([&] {
        const P page = view->windowModel().selected();
        if (pages.empty() || pages.back() != page) pages.push_back(page);
    });
    QWindow* keys = window->windowHandle();
    // Both taps are sent with no settling in between, so the second press comes while the copy of
    // the first is still outstanding.
    QTest::keyClick(keys, Qt::Key_6, Qt::MetaModifier);
    QTest::keyClick(keys, Qt::Key_7, Qt::MetaModifier);
    settle();
    EXPECT_EQ(pages, (std::vector<P>{P::shell, P::appearance}));
    reader.answer();
    settle();
    // If the late copies acted again, the page would go from appearance back to shell and the list
    // would grow to three entries or more.
    EXPECT_EQ(pages, (std::vector<P>{P::shell, P::appearance}));
}

// Recording a shortcut is a flag shared through the workspace, so it must not stay set when the
// page that shows it is gone.
TEST_F(SettingsViewTest, APageSwitchAndHidingEndARecordingAndThePageSurvivesAReopen) {
    sidebarRow(P::hotkeys)->findChild<QAbstractButton*>();
    // The row is itself the button. The cast is static and unchecked, so the rows have to remain
    // QAbstractButtons.
    static_cast<QAbstractButton*>(sidebarRow(P::hotkeys))->click();
    settle();
    auto* page = dynamic_cast<HotkeySettingsView*>(view->pageContent());
    ASSERT_NE(page, nullptr);
    page->page().startRecording(HotkeyAction::solo);
    EXPECT_TRUE(models->workspace->hotkeys()->isRecording.get());
    static_cast<QAbstractButton*>(sidebarRow(P::audio))->click();
    settle();
    EXPECT_FALSE(models->workspace->hotkeys()->isRecording.get());

    // Set directly, with the audio page showing, so that clearing it falls to the hiding of the
    // window and not to the hotkey page.
    models->workspace->hotkeys()->isRecording.set(true);
    window->hide();
    pump();
    EXPECT_FALSE(models->workspace->hotkeys()->isRecording.get());
    window->show();
    settle();
    // The view object is the same after hiding and showing, and with it the selected page.
    EXPECT_EQ(view->windowModel().selected(), P::audio);
    // The Linux default: allowed, in green, with no button.
    const auto mics = descendants<MicrophoneSettingsView>(view);
    ASSERT_EQ(mics.size(), 1u);
    auto* mic = mics.front();
    EXPECT_TRUE(mic->stateLine()->text().endsWith(QStringLiteral("Microphone allowed")));
    EXPECT_EQ(mic->button(), nullptr);
}

// While recording, Super+1 belongs to the recorder. Without that precedence the key would open the
// language page, as in the navigation test.
TEST_F(SettingsViewTest, ADigitPressedWhileRecordingIsCapturedAndSwitchesNoPage) {
    static_cast<QAbstractButton*>(sidebarRow(P::hotkeys))->click();
    settle();
    auto* page = dynamic_cast<HotkeySettingsView*>(view->pageContent());
    ASSERT_NE(page, nullptr);
    // The hotkey page schedules rebuilds of its own, separate from the window's, so its rows are
    // brought up to date before one is looked up.
    page->rebuildNow();
    auto* row = page->findChild<QWidget*>(QStringLiteral("action.solo"));
    ASSERT_NE(row, nullptr);
    // This click opens the recorder field, which exists only while recording; it is therefore
    // fetched afterwards and checked for null.
    row->findChild<QPushButton*>(QStringLiteral("keyButton"))->click();
    pump();
    ASSERT_NE(page->recorderField(), nullptr);
    QTest::keyClick(page->recorderField(), Qt::Key_1, Qt::MetaModifier);
    settle();
    EXPECT_EQ(view->windowModel().selected(), P::hotkeys);
    // Super with the 1 key is stored as code 18 with the command flag. The finished capture also
    // ends the recording.
    EXPECT_EQ(models->workspace->hotkeys()->binding(HotkeyAction::solo), HotkeyBinding(18, HotkeyBinding::command));
    EXPECT_FALSE(models->workspace->hotkeys()->isRecording.get());
}

// The bar follows the tab and not just the page: present on the list, gone on the input tab, back
// again on return.
TEST_F(SettingsViewTest, TheSaveBarShowsOnTheShellListAndNotOnKeyboardInput) {
    key(Qt::Key_6, Qt::AltModifier);
    EXPECT_NE(view->saveBar(), nullptr);
    view->windowModel().setShellSection("input");
    settle();
    EXPECT_EQ(view->saveBar(), nullptr);
    auto* meta = view->findChild<SwitchToggle*>(QStringLiteral("optionAsMeta"));
    ASSERT_NE(meta, nullptr);
    // The option is read through a static function and not from this window, so the test compares
    // with the earlier value and assumes no default.
    const bool before = VelmarTerminal::TerminalSessionController::optionAsMetaKey();
    meta->click();
    EXPECT_EQ(VelmarTerminal::TerminalSessionController::optionAsMetaKey(), !before);
    view->windowModel().setShellSection("shell");
    settle();
    EXPECT_NE(view->saveBar(), nullptr);
}

TEST_F(SettingsViewTest, FontSizeStepsStopAtTheBoundsAndKeepFocusIsStoredFirst) {
    key(Qt::Key_7, Qt::AltModifier);
    auto* smaller = view->findChild<QPushButton*>(QStringLiteral("fontSmaller"));
    auto* larger = view->findChild<QPushButton*>(QStringLiteral("fontLarger"));
    auto* preview = view->findChild<QLabel*>(QStringLiteral("fontPreviewText"));
    ASSERT_TRUE(smaller && larger && preview);
    // Forty clicks are more than the 21 points between 9 and 30, so the loop ends at the bound
    // from any starting size. Clicks on the button once it is disabled do nothing.
    for (int i = 0; i < 40; ++i) larger->click();
    EXPECT_EQ(VelmarTerminal::TerminalSessionController::defaultFontSize(), 30);
    EXPECT_EQ(preview->font().pixelSize(), 30);
    EXPECT_FALSE(larger->isEnabled());
    for (int i = 0; i < 40; ++i) smaller->click();
    EXPECT_EQ(VelmarTerminal::TerminalSessionController::defaultFontSize(), 9);
    EXPECT_EQ(preview->font().pixelSize(), 9);
    EXPECT_NE(view->findChild<QLabel*>(QStringLiteral("fontSizeLabel"))->text().indexOf(QStringLiteral("9")), -1);

    auto* keep = view->findChild<SwitchToggle*>(QStringLiteral("keepFocus"));
    ASSERT_NE(keep, nullptr);
    // What a reader woken by the controller finds stored, in the workspace's
    // defaults and in the file another reader opens.
    const VelmarPlatform::UserDefaults file(models->workspace->preferences().file());
    // Each entry pairs the value in the workspace's own defaults with the value read through the
    // second reader of the same file.
    std::vector<std::pair<std::optional<bool>, std::optional<bool>>> seen;
    // Reads inside the signal, at the moment it is emitted. Checking after the click would not
    // show whether storing came before the announcement.
    auto observer = models->terminals->changed.connect([&](std::string_view name) {
        if (name != "keepFocusedResourceInProject") return;
        seen.emplace_back(models->workspace->preferences().boolValue("terminal.keepFocusedResourceInProject"),
                          file.boolValue("terminal.keepFocusedResourceInProject"));
    });
    const bool was = models->terminals->keepFocusedResourceInProject();
    keep->click();
    keep->click();
    // Two clicks give two entries. Starting from false, they are true and true, then false and
    // false; an announcement made before the write would record the old value in the first.
    const std::pair<std::optional<bool>, std::optional<bool>> on{!was, !was}, off{was, was};
    EXPECT_EQ(seen, (std::vector{on, off}));
    EXPECT_EQ(models->terminals->keepFocusedResourceInProject(), was);
    EXPECT_EQ(keep->isOn(), was);
}

// Starts in English and checks that the sidebar, the header, the current page, a page opened later
// and the applets all take the new language.
TEST_F(SettingsViewTest, GermanEverywhereAfterALanguageSwitchAndTheAppletsFollow) {
    EXPECT_EQ(models->workspace->applets().language, "en");
    auto* picker = view->findChild<QComboBox*>(QStringLiteral("languagePicker"));
    ASSERT_NE(picker, nullptr);
    // Emits the signal of a user's choice directly. QComboBox does not send activated when code
    // merely sets the index.
    picker->activated(1);
    settle();
    EXPECT_EQ(models->workspace->applets().language, "de");
    EXPECT_EQ(pageTitle(), QStringLiteral("Sprache"));
    EXPECT_NE(view->findChild<QWidget*>(QStringLiteral("languageCard")), nullptr);
    // The group heading is searched for by its text among all labels, as the test has no object
    // name for it.
    bool groupGerman = false;
    for (auto* label : view->findChildren<QLabel*>()) groupGerman = groupGerman || label->text() == QStringLiteral("ERWEITERUNGEN");
    EXPECT_TRUE(groupGerman);
    // Fetched again, because the switch rebuilt the page and the earlier pointer may belong to the
    // old one. Each language is listed under its own name in either language.
    auto* combo = view->findChild<QComboBox*>(QStringLiteral("languagePicker"));
    EXPECT_EQ(combo->itemText(0), QStringLiteral("English"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Deutsch"));
    EXPECT_NE(view->findChild<QLabel*>(QStringLiteral("restartHint")), nullptr);
    key(Qt::Key_7, Qt::AltModifier);
    // The first label inside the card is its heading. This page was built after the switch, so its
    // text comes from the new language from the start.
    EXPECT_EQ(view->findChild<SettingsCard*>(QStringLiteral("terminalTextCard"))->findChild<QLabel*>()->text(),
              QStringLiteral("Terminal-Schrift"));
}

TEST_F(SettingsViewTest, OnePathAlertForAnUnusableProgram) {
    // Setting the message is what raises the alert; the program's path is its value.
    setup->errorMessage.set("/tmp/not-a-program");
    pump();
    auto alerts = view->findChildren<QMessageBox*>(QStringLiteral("pathAlert"));
    ASSERT_EQ(alerts.size(), 1);
    setup->errorMessage.set("/tmp/other");  // still the one alert
    pump();
    EXPECT_EQ(view->findChildren<QMessageBox*>(QStringLiteral("pathAlert")).size(), 1);
    // The pointer found before is still good because the second message opened no other box.
    // Confirming must clear the message in the model, or the alert would have a reason to return.
    alerts.front()->button(QMessageBox::Ok)->click();
    pump();
    EXPECT_FALSE(setup->errorMessage.get());
}

TEST_F(SettingsViewTest, TheTextHookPageIsPlacedAndOtherFeaturesPagesStandIn) {
    static_cast<QAbstractButton*>(sidebarRow(P::text_hooks))->click();
    settle();
    EXPECT_NE(dynamic_cast<TextHookSettingsView*>(view->pageContent()), nullptr);
    // The fixture passes no factories, so these four have nothing to build their content. They can
    // still be selected and titled, and the content widget has no child at all.
    for (auto page : {P::mcp, P::applets, P::notifications, P::updates}) {
        view->windowModel().select(page);
        settle();
        EXPECT_EQ(view->pageContent()->findChild<QWidget*>(), nullptr) << toString(page);  // an empty area
        EXPECT_EQ(pageTitle(), QString::fromStdString(view->windowModel().title(page)));
    }
}

namespace {

// Answers with whatever the test sets. A request is not completed but kept in pending, so the test
// can look at the page while it waits and finish it by calling pending().
class FakeMicrophone : public MicrophonePermission {
public:
    MicrophoneStatus answer = MicrophoneStatus::notDetermined;
    MicrophoneStatus next = MicrophoneStatus::authorized;
    std::function<void()> pending;
    MicrophoneStatus status() const override { return answer; }
    void request(std::function<void()> done) override { pending = std::move(done); }
};

}  // namespace

TEST_F(SettingsViewTest, MicrophonePageFollowsTheAuthorization) {
    // The search path holds no programs, so the opener finds no sound settings to start; a denied
    // microphone therefore offers no button in the cases below.
    auto opener = std::make_shared<DesktopSettingsOpener>(QStringLiteral("GNOME"), QStringLiteral("/nonexistent"),
                                                          [](const DesktopSettingsOpener::Command&) { return true; });
    struct Case {
        MicrophoneStatus status;
        bool german;
        QString label;
        QString button;
    };
    const std::vector<Case> cases{
        {MicrophoneStatus::notDetermined, false, "Permission not requested yet", "requestMicrophone"},
        {MicrophoneStatus::denied, false, "Microphone access denied", ""},  // no sound settings program here
        {MicrophoneStatus::restricted, true, "Mikrofonzugriff durch das System eingeschränkt", ""},
        {MicrophoneStatus::authorized, true, "Mikrofon freigegeben", ""},
    };
    VelmarPlatform::Signal<> activated;
    // The page is built directly, without the settings window, so the language is handed to it as
    // a flag.
    for (const auto& c : cases) {
        auto mic = std::make_shared<FakeMicrophone>();
        mic->answer = c.status;
        MicrophoneSettingsView page(c.german, mic, activated, opener);
        EXPECT_TRUE(page.stateLine()->text().endsWith(c.label)) << page.stateLine()->text().toStdString();
        EXPECT_EQ(page.button() ? page.button()->objectName() : QString(), c.button);
        // The remaining steps need the request button, which only the undetermined state has.
        if (c.status != MicrophoneStatus::notDetermined) continue;
        page.button()->click();
        EXPECT_TRUE(page.requesting());
        EXPECT_FALSE(page.button()->isEnabled());
        // The status changes before the callback runs, as the page reads it again when told that
        // the request is done.
        mic->answer = MicrophoneStatus::authorized;
        mic->pending();
        EXPECT_FALSE(page.requesting());
        EXPECT_EQ(page.button(), nullptr);
    }
    // Changed in the desktop's settings: shown when the application is active again.
    auto mic = std::make_shared<FakeMicrophone>();
    mic->answer = MicrophoneStatus::denied;
    MicrophoneSettingsView page(false, mic, activated, opener);
    mic->answer = MicrophoneStatus::authorized;
    // Nothing but this signal tells the page of the change; it stands for the application becoming
    // active again.
    activated.emit();
    EXPECT_TRUE(page.stateLine()->text().endsWith(QStringLiteral("Microphone allowed")));
}

// Three programs exist as files in a temporary folder, and the launcher is replaced by a recorder,
// so no desktop program is started.
TEST(DesktopSettingsOpener, PicksTheDesktopsProgramFoundOnPath) {
    VelmarTesting::TemporaryDirectory bin;
    const auto make = [&](const char* name) {
        const auto file = bin.path() / name;
        std::ofstream(file) << "#!/bin/sh\n";
        // The files must be executable to count as programs when the path is searched.
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    };
    make("gnome-control-center");
    make("systemsettings");
    make("pavucontrol");
    // The path also has a relative entry before the real folder. It must contribute nothing: the
    // expected programs all carry the absolute path of the folder.
    const QString path = QString::fromStdString("relative:" + bin.path().string());
    using S = DesktopSettingsOpener::Section;
    struct Case {
        QString desktop;
        S section;
        std::optional<QStringList> command;  // program name, then arguments
    };
    // The desktop can be a colon-separated list, as XDG_CURRENT_DESKTOP is, so "ubuntu:GNOME"
    // counts as GNOME. An empty desktop yields nothing, although all three programs are there to
    // be found.
    const std::vector<Case> cases{
        {"ubuntu:GNOME", S::notifications, QStringList{"gnome-control-center", "notifications"}},
        {"GNOME", S::sound, QStringList{"gnome-control-center", "sound"}},
        {"KDE", S::notifications, QStringList{"systemsettings", "kcm_notifications"}},
        {"KDE", S::sound, QStringList{"systemsettings", "kcm_pulseaudio"}},
        {"XFCE", S::notifications, std::nullopt},  // xfce4-notifyd-config is not installed
        {"XFCE", S::sound, QStringList{"pavucontrol"}},
        {"", S::notifications, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<DesktopSettingsOpener::Command> started;
        DesktopSettingsOpener opener(c.desktop, path, [&](const DesktopSettingsOpener::Command& command) {
            started.push_back(command);
            return true;
        });
        // The return value tells whether a command was found and started. Cases without one stop
        // here, since there is nothing recorded to compare.
        EXPECT_EQ(opener.open(c.section), c.command.has_value()) << c.desktop.toStdString();
        if (!c.command) continue;
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].program, QString::fromStdString((bin.path() / c.command->front().toStdString()).string()));
        // mid(1) drops the program name and leaves the arguments.
        EXPECT_EQ(started[0].arguments, c.command->mid(1));
    }
}

namespace {

using VelmarNotifications::DesktopAgentNotifications;
using VelmarNotifications::NotificationPermission;
using VelmarNotificationsTesting::MemoryDesktopNotificationPreferences;
using VelmarNotificationsTesting::RecordingDesktopNotificationTransport;

// The notifications page over the real service and a recording transport.
class NotificationPageTest : public SettingsViewTest {
protected:
    // The permission is set before the service starts, so its first read already finds it. Calling
    // this again replaces the service and the page but keeps the transport and the preferences,
    // which lets a test loop over permissions.
    void make(bool start = true, NotificationPermission permission = NotificationPermission::authorized) {
        transport->permission = permission;
        service = std::make_shared<DesktopAgentNotifications>(main, transport, preferences, [] { return false; });
        if (start) {
            service->start();
            // The manual executor runs nothing by itself; without this the service's answers would
            // stay queued and the page would go on showing the check.
            main.runPending();
        }
        // Programs are searched for in the fixture's home folder. A test that needs the settings
        // button enabled has to put one there before calling make().
        page = std::make_unique<SystemNotificationSettingsView>(
            *setup, service, true,
            std::make_shared<DesktopSettingsOpener>("GNOME", QString::fromStdString(f.home.root().string()),
                                                    [this](const DesktopSettingsOpener::Command& c) {
                                                        opened.push_back(c);
                                                        return true;
                                                    }));
        page->show();
        main.runPending();
        pump();
    }
    QString text(const char* key) { return QString::fromStdString(setup->text(key)); }

    std::shared_ptr<RecordingDesktopNotificationTransport> transport = std::make_shared<RecordingDesktopNotificationTransport>();
    std::shared_ptr<MemoryDesktopNotificationPreferences> preferences = std::make_shared<MemoryDesktopNotificationPreferences>();
    std::shared_ptr<DesktopAgentNotifications> service;
    // Members of this class are destroyed before those of the base fixture, so the page is gone
    // before the setup model it refers to.
    std::unique_ptr<SystemNotificationSettingsView> page;
    std::vector<DesktopSettingsOpener::Command> opened;
};

// The first case differs from the fifth only in that the service was not started: the transport
// would answer authorized, yet the page must still say that it is checking.
TEST_F(NotificationPageTest, TheStateLineFollowsThePermission) {
    struct Case {
        bool started;
        NotificationPermission permission;
        const char* key;
        const char* symbol;
        bool allow;
    } cases[] = {
        {false, NotificationPermission::authorized, "system_notifications.checking", "bell", false},
        {true, NotificationPermission::unknown, "system_notifications.checking", "bell", false},
        {true, NotificationPermission::notDetermined, "system_notifications.not_determined", "bell", true},
        {true, NotificationPermission::denied, "system_notifications.denied", "bell.slash", false},
        {true, NotificationPermission::authorized, "system_notifications.authorized", "checkmark.circle", false},
        {true, NotificationPermission::provisional, "system_notifications.authorized", "checkmark.circle", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        make(c.started, c.permission);
        EXPECT_EQ(page->stateLine()->text(), text(c.key));
        EXPECT_EQ(page->stateSymbolView()->symbol(), c.symbol);
        // A name without an icon would match the expected string and still draw nothing, so the
        // icon's existence is checked too.
        EXPECT_TRUE(hasSymbolIcon(page->stateSymbolView()->symbol()));
        // isVisibleTo() asks whether the widget would show if the page did, so the result does not
        // depend on the state of the window.
        EXPECT_EQ(page->allowButton()->isVisibleTo(page.get()), c.allow);
        EXPECT_TRUE(page->openSettingsButton()->isVisibleTo(page.get()));
        EXPECT_FALSE(page->errorLine()->isVisibleTo(page.get()));
    }
    // No answering server reads as this desktop showing none, not as a refusal.
    EXPECT_TRUE(text("system_notifications.denied").contains("no notification"));
}

TEST_F(NotificationPageTest, SwitchesWriteTheServiceAndSoundWaitsForEnabled) {
    make();
    EXPECT_TRUE(page->enabledSwitch()->isOn());
    EXPECT_TRUE(page->soundSwitch()->isEnabled());
    page->soundSwitch()->click();
    EXPECT_FALSE(service->soundEnabled());
    // The stored preference is checked beside the service's own answer, so a value kept in memory
    // alone would fail.
    EXPECT_EQ(preferences->values.at(DesktopAgentNotifications::soundKey), false);
    // Sound is switched on again before notifications go off, so that the later check can tell a
    // kept value from one that was reset.
    page->soundSwitch()->click();
    page->enabledSwitch()->click();
    // The page hears of the change through work on the executor, which has to run before the
    // switches are looked at.
    main.runPending();
    EXPECT_FALSE(service->enabled());
    EXPECT_EQ(preferences->values.at(DesktopAgentNotifications::enabledKey), false);
    EXPECT_FALSE(page->soundSwitch()->isEnabled());
    EXPECT_TRUE(page->soundSwitch()->isOn()) << "the sound switch keeps its value while disabled";
    // A change made elsewhere shows too.
    service->setEnabled(true);
    main.runPending();
    EXPECT_TRUE(page->enabledSwitch()->isOn());
    EXPECT_TRUE(page->soundSwitch()->isEnabled());
}

TEST_F(NotificationPageTest, TheAllowButtonWaitsForTheRequestAndGoesOnceDetermined) {
    make(true, NotificationPermission::notDetermined);
    // While holding, the transport collects its callbacks and does not answer, which keeps the
    // request open long enough to see the busy state.
    transport->holding = true;
    page->allowButton()->click();
    main.runPending();
    ASSERT_TRUE(service->requestingPermission());
    EXPECT_FALSE(page->allowButton()->isEnabled());
    EXPECT_TRUE(page->progress()->isVisibleTo(page.get()));
    // Set before the callbacks are released, so that the answers they bring already say
    // authorized.
    transport->permission = NotificationPermission::authorized;
    // One released answer can lead to a further held call, so both lists are emptied in turns. The
    // limit of ten rounds makes a request that does not end fail at the next check and not hang
    // the test.
    for (int i = 0; i < 10 && service->requestingPermission(); ++i) {
        RecordingDesktopNotificationTransport::release(transport->heldAuthorizations);
        RecordingDesktopNotificationTransport::release(transport->heldRequests);
        main.runPending();
    }
    EXPECT_FALSE(service->requestingPermission());
    EXPECT_EQ(page->stateLine()->text(), text("system_notifications.authorized"));
    EXPECT_FALSE(page->allowButton()->isVisibleTo(page.get()));
    EXPECT_FALSE(page->progress()->isVisibleTo(page.get()));
}

TEST_F(NotificationPageTest, AllowDoesNothingWhileDisabledAndAFailureShowsTheOneErrorText) {
    make(true, NotificationPermission::notDetermined);
    service->setEnabled(false);
    main.runPending();
    const int requests = transport->authorizationRequests;
    // The button stays enabled with notifications off, as the page looks only at the permission
    // and at a running request. The service itself has to turn the click down, which the unchanged
    // request count shows.
    page->allowButton()->click();
    main.runPending();
    EXPECT_EQ(transport->authorizationRequests, requests);
    EXPECT_FALSE(service->requestingPermission());

    service->setEnabled(true);
    // The transport's error name must not appear on the page; any failure shows the same
    // translated text.
    transport->requestFailure = "org.freedesktop.DBus.Error.NoReply";
    page->allowButton()->click();
    main.runPending();
    ASSERT_TRUE(service->errorKey().has_value());
    EXPECT_TRUE(page->errorLine()->isVisibleTo(page.get()));
    EXPECT_EQ(page->errorLine()->text(), text("system_notifications.error"));
}

TEST_F(NotificationPageTest, ShowingThePageRereadsAndOpenSettingsStartsTheDesktopsProgram) {
    // The program is created before make(), because the page decides in its constructor whether
    // the settings button can be used.
    std::filesystem::create_directories(f.home.root());
    const auto program = f.home.root() / "gnome-control-center";
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    make(false);
    // Taken after make(), which has already shown the page once, so the comparisons below count
    // later reads only.
    const int reads = transport->authorizationReads;
    page->hide();
    page->show();
    main.runPending();
    EXPECT_EQ(transport->authorizationReads, reads) << "no read before the service starts";
    service->start();
    main.runPending();
    page->hide();
    page->show();
    main.runPending();
    // More than one new read is required: one for the start of the service and at least one for
    // showing the page again. A start alone would not pass.
    EXPECT_GT(transport->authorizationReads, reads + 1);
    ASSERT_TRUE(page->openSettingsButton()->isEnabled());
    page->openSettingsButton()->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().arguments, QStringList{"notifications"});
}

TEST_F(NotificationPageTest, TheSettingsWindowPlacesThePageThroughItsFactory) {
    make();
    // Closing the fixture's window leaves view dangling until it is assigned again below, so
    // nothing in between may use it.
    window.reset();
    pump();
    window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    SettingsPageFactories factories;
    factories.notifications = [this](QWidget* parent) -> QWidget* {
        // The page is made without its own header and with the window's parent, which takes
        // ownership. It shares the service with the page that make() built.
        return new SystemNotificationSettingsView(*setup, service, false, std::make_shared<DesktopSettingsOpener>(),
                                                  parent);
    };
    view = new SettingsView(*setup, *models->workspace, nullptr, factories, window.get());
    column->addWidget(view);
    window->show();
    view->windowModel().select(P::notifications);
    settle();
    auto* placed = dynamic_cast<SystemNotificationSettingsView*>(view->pageContent());
    // The type check shows that the factory's widget itself is the page content and is not wrapped
    // in another widget.
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->title(), nullptr) << "the window shows its own header";
    EXPECT_EQ(placed->stateLine()->text(), text("system_notifications.authorized"));
}

}  // namespace
