/*
 * Drives the onboarding window, the terms and licence views, the harness page and a few shared
 * controls as live Qt widgets over one real model whose outside world is a temporary home with
 * stub programs. A test builds a view on the fixture's model, acts on it by click, key or model
 * call, and then calls settle(), which runs the posted model work and the Qt events. Widgets are
 * found by object name, and a null result usually stands for "not shown". Expected texts mostly
 * come from the model in its current language. A page can be rebuilt while the model changes, so
 * tests look widgets up again after settling instead of keeping old pointers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <qpa/qwindowsysteminterface.h>
#include <fstream>
#include <memory>
#include <set>

#include "VelmarDiscovery/DefaultToolCatalog.h"
#include "VelmarDiscovery/LocalToolDiscovery.h"
#include "VelmarInstallation/HarnessInstaller.h"
#include "VelmarOnboarding/ResourceLocations.h"
#include "ClickRun.h"
#include "HeldKeys.h"
#include "Velmarix/Kit/views/BrandImage.h"
#include "Velmarix/Kit/views/InputRules.h"
#include "Velmarix/Onboarding/views/LicenseAgreementView.h"
#include "Velmarix/Onboarding/views/LicenseInformationView.h"
#include "Velmarix/Onboarding/views/OnboardingView.h"
#include "Velmarix/Onboarding/views/QtTranslations.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Onboarding/views/SetupPages.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace Velmarix;
using VelmarOnboarding::AppLanguage;
using VelmarOnboarding::LicenseConsent;
using VelmarOnboarding::OnboardingModel;
namespace fs = std::filesystem;

namespace {

// Qt allows one QApplication per process, so it is made on the first call and kept for the whole
// run without being deleted. QApplication keeps references to argc and argv, which is why these
// are static too. The input rules are installed on every call, that is once per fixture.
QApplication& application() {
    static int argc = 1;
    static char name[] = "VelmarixTests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    // The program's rules for clicks and held keys, as the program has them.
    Velmarix::installInputRules();
    return *app;
}

// Creates the missing parent folders and replaces an existing file. The stream is a temporary, so
// it is flushed and closed at the end of its statement, before the mode is set and before a test
// reads the file. The explicit chmod makes the mode independent of the umask; a stub that should
// count as a program is given 0755.
void writeFile(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// Answers for the managed tmux. An empty `executable` means tmux is not found. The fixture and the
// discovery share the object, so a test can set the path later and the next scan sees it. The path
// is handed back without a look at the disk, so no file has to be there.
struct TmuxProvider final : VelmarRuntime::ManagedToolProviding {
    std::optional<fs::path> executable;
    VelmarCore::ToolDetection resolve(const VelmarCore::ToolDescriptor& tool) override {
        return {tool, executable, std::nullopt, std::nullopt};
    }
};

// A terms folder with the given status, its digests computed.
fs::path writeTerms(const fs::path& folder, const std::string& status) {
    // Both languages carry headings, strong text, code and emphasis, so a view can be checked for
    // dropping the marks, and they start with different words, so the shown language can be told
    // apart. Only the English text gets the 60 extra paragraphs; tests about scrolling must
    // therefore run in English.
    const std::string de = "# Bedingungen\n\nDiese Bedingungen gelten.\n\n## Teil **zwei**\n\nMit `code` und *Betonung*.\n";
    std::string en = "# Terms\n\nThese terms apply.\n\n## Part **two**\n\nWith `code` and *emphasis*.\n";
    for (int i = 0; i < 60; ++i) en += "\nA long paragraph that makes the text scroll, line " + std::to_string(i) + ".\n";
    writeFile(folder / "license.de.md", de);
    writeFile(folder / "license.en.md", en);
    // The digests are taken from the same strings that were written in binary mode, so they match
    // the files byte for byte. Edit a text above and the manifest follows. Any status other than
    // "final" gets the draft identifier.
    nlohmann::json manifest{{"identifier", status == "final" ? "velmarix-terms-test" : "velmarix-terms-draft-test"},
                            {"status", status},
                            {"files",
                             {{"de", {{"name", "license.de.md"}, {"sha256", VelmarPlatform::sha256Hex(de)}}},
                              {"en", {{"name", "license.en.md"}, {"sha256", VelmarPlatform::sha256Hex(en)}}}}}};
    writeFile(folder / "manifest.json", manifest.dump());
    return folder;
}

// Members are built in the order they stand and destroyed in reverse, and that order matters: the
// application comes before any widget, `bin` is derived from `home`, and the model comes last
// because it is built on the defaults, the executor and the tmux provider.
class ViewTest : public ::testing::Test {
protected:
    QApplication& app = application();
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    VelmarPlatform::UserDefaults defaults = VelmarPlatform::UserDefaults::standard();
    fs::path bin = home.root() / "bin";
    std::shared_ptr<TmuxProvider> tmux = std::make_shared<TmuxProvider>();
    std::unique_ptr<OnboardingModel> model;

    // Fixes the interface language to English, then puts in two harness stubs before the model is
    // made. The counts of 2 that tests expect later are these two, claude and codex; gemini is
    // left out on purpose as the harness that is not found.
    void SetUp() override {
        (void)defaults.set("app.language", "en");
        for (const char* name : {"claude", "codex"}) writeFile(bin / name, "#!/bin/sh\n", 0755);
        makeModel();
    }
    // Replaces the model, so a view built on the old one must be destroyed first; the looping
    // tests manage this by keeping the view inside the loop body. Discovery looks in `bin` and
    // asks the tmux provider, nowhere else, so programs installed on the host do not change a
    // result. Without an installer the install action stays disabled.
    void makeModel(VelmarLocalAI::LocalHardware hardware = VelmarLocalAI::LocalHardware::current(),
                   std::shared_ptr<VelmarCore::ToolInstalling> installer = nullptr) {
        auto discovery = std::make_shared<VelmarDiscovery::LocalToolDiscovery>(
            std::vector<fs::path>{bin}, VelmarDiscovery::LocalToolDiscovery::ManagedTools{{"tmux", tmux}});
        model = std::make_unique<OnboardingModel>(
            tools(), discovery, defaults, hardware,
            VelmarDiscovery::DefaultToolCatalog::harnessChoices(), installer, executor, std::vector<std::string>{"en"},
            VelmarOnboarding::TextTables::shipped());
    }
    // Work already posted runs while the model still exists, and the model goes before the
    // executor, the defaults and the home folder it was built with.
    void TearDown() override {
        settle();
        model.reset();
    }

    // The local AI engines are appended as tools of their own, so that one scan reports them
    // together with the harnesses. That is how an ollama stub in `bin` becomes an engine that can
    // be chosen.
    static std::vector<VelmarCore::ToolDescriptor> tools() {
        auto list = VelmarDiscovery::DefaultToolCatalog::tools();
        for (const auto& engine : VelmarLocalAI::LocalAICatalog::engines()) list.push_back(engine.tool());
        return list;
    }

    // Runs posted model work and the event loop until `done` holds.
    void settle(const std::function<bool()>& done = [] { return true; }) {
        // At most 300 rounds. Even when `done` holds from the start, `i > 2` forces four of them
        // (0 to 3), because an event handled in one round may post model work that only the next
        // can run, and that work may again queue events.
        for (int i = 0; i < 300; ++i) {
            executor.waitAndRun(0.01);
            QCoreApplication::processEvents();
            // Outside a running event loop processEvents() does not deliver deferred deletions.
            // Without this line widgets released with deleteLater() would stay in the tree and
            // findChild() could still return them.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (done() && executor.pendingCount() == 0 && i > 2) return;
        }
        // A fatal assertion leaves only the function it stands in: the test is marked as failed
        // but goes on after its settle() call. The check is on `done` alone, not on the number of
        // pending tasks.
        ASSERT_TRUE(done());
    }

    // Searches the whole tree below `root` by object name and type, and gives null when nothing
    // matches. Tests rely on the null to show that a row, hint or warning is absent, so renaming
    // an object can turn such a check into one that holds for the wrong reason.
    template <typename T = QWidget>
    static T* find(QWidget* root, const QString& name) {
        return root->findChild<T*>(name);
    }
    // The roles are object names: "primary", "secondary" and "back". Null means the current page
    // has no such button, as with "back" on the welcome page. The result is good only until the
    // page changes.
    static QAbstractButton* footerButton(OnboardingView& view, const char* name) {
        return view.footer()->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    // The setup window over `license`, shown and active on its welcome
    // page: accepting the terms goes on to the first step, as the
    // application's accept does.
    std::unique_ptr<OnboardingView> welcome(LicenseConsent& license) {
        // The view keeps a pointer to `license` and the accept callback a reference to it, so the
        // caller has to declare the consent before the view it receives here and let it live
        // longer.
        auto view = std::make_unique<OnboardingView>(
            *model, &license,
            [this, &license] {
                // The tests of the order matter: terms already accepted are not accepted again,
                // the step moves only if accept() succeeded, and a setup that is already completed
                // keeps its step.
                if (!license.accepted().get() && license.accept() && !model->completed.get()) model->step.set(1);
            },
            [] {});
        view->show();
        view->activateWindow();
        settle();
        return view;
    }
    // QAbstractButton::click() does nothing on a disabled button, so without the check a test
    // would fail much later and far from the cause. The assertions return from this helper only,
    // not from the calling test.
    static void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        button->click();
    }
    // Looks the key up in the model's current language, so it must be called after a language
    // switch and not before. Some keys are dotted names, others are the German sentence itself.
    QString text(const char* key) const { return QString::fromStdString(model->text(key)); }

    // Every text the window shows: labels and buttons that are visible.
    static std::vector<QString> shownTexts(QWidget* root) {
        // isVisibleTo(root) asks whether a widget would show if `root` did. Collapsed or hidden
        // parts are left out, but the result does not depend on the state of the window itself.
        std::vector<QString> texts;
        for (auto* label : root->findChildren<QLabel*>())
            if (label->isVisibleTo(root) && !label->text().isEmpty()) texts.push_back(label->text());
        for (auto* button : root->findChildren<QAbstractButton*>())
            if (button->isVisibleTo(root) && !button->text().isEmpty()) texts.push_back(button->text());
        return texts;
    }
};

}  // namespace

// One window lives through the entire walk while its pages change: step 0 is the welcome page, 1
// the harnesses, 2 local AI, 3 the shell and 4 the ready page. The terms are no step of their own;
// the step becomes 1 only when they are accepted.
TEST_F(ViewTest, AFirstStartWalksThroughTermsToolsTheLocalSkipTheShellAndReady) {
    LicenseConsent license(defaults, std::nullopt);  // the shipped terms
    ASSERT_TRUE(license.canAccept());
    bool declined = false;
    OnboardingView view(
        *model, &license,
        [&] {
            if (!license.accepted().get() && license.accept() && !model->completed.get()) model->step.set(1);
        },
        [&] { declined = true; });
    view.show();
    settle();

    // Welcome page in start mode: the terms row waits, no back button.
    EXPECT_EQ(view.pageIdentity(), "welcome");
    ASSERT_NE(find(view.page(), "welcomePage"), nullptr);
    EXPECT_EQ(find<QLabel>(view.page(), "title")->text(), text("Ein Zuhause für deine Agenten."));
    EXPECT_EQ(find<QLabel>(view.page(), "kicker")->text(), text("Willkommen an Bord").toUpper());
    EXPECT_EQ(footerButton(view, "back"), nullptr);
    EXPECT_NE(find<QLabel>(view.footer(), "caption"), nullptr);
    EXPECT_EQ(find<QLabel>(view.sidebar(), "termsTitle")->text(), text("license.title"));
    EXPECT_FALSE(view.showingLicense());

    click(footerButton(view, "primary"));
    settle();
    EXPECT_TRUE(view.showingLicense());
    EXPECT_EQ(view.pageIdentity(), "license");
    ASSERT_NE(view.agreement(), nullptr);
    EXPECT_TRUE(view.agreement()->isVisible());
    EXPECT_EQ(footerButton(view, "primary")->text(), text("license.accept"));
    EXPECT_EQ(footerButton(view, "secondary")->text(), text("license.decline"));
    EXPECT_FALSE(declined);

    click(footerButton(view, "primary"));  // accept
    settle([&] { return model->didScan.get(); });  // the harness page scans on show
    EXPECT_TRUE(license.accepted().get());
    EXPECT_EQ(model->step.get(), 1);
    EXPECT_EQ(view.pageIdentity(), "step-1");
    ASSERT_NE(find(view.page(), "harnessPage"), nullptr);
    EXPECT_NE(find(view.page(), "harness-claude"), nullptr);
    EXPECT_EQ(find<QLabel>(find(view.page(), "harness-claude"), "status")->text(), text("Gefunden"));
    EXPECT_EQ(find<QLabel>(find(view.page(), "harness-gemini"), "status")->text(), text("Nicht gefunden"));
    // The 2 stands for the claude and codex stubs from SetUp.
    EXPECT_EQ(find<QLabel>(view.page(), "discoveryStatus")->text(), QString::fromStdString(model->text("found_count", 2)));

    // Without tmux the warning shows and "Continue" stays off; a retry finds it.
    ASSERT_NE(find(&view, "tmuxWarning"), nullptr);
    EXPECT_FALSE(footerButton(view, "primary")->isEnabled());
    // Setting the path changes nothing in the model by itself. The retry button has to start a new
    // scan, which asks the provider again.
    tmux->executable = home.root() / "tmux";
    click(find<QAbstractButton>(&view, "tmuxRetry"));
    settle([&] { return !model->isScanning.get(); });
    EXPECT_EQ(find(&view, "tmuxWarning"), nullptr);
    click(footerButton(view, "primary"));
    settle();

    // Local AI: no engine passes here, so only the skip is offered.
    EXPECT_EQ(view.pageIdentity(), "local-engine");
    ASSERT_NE(find(view.page(), "localPage"), nullptr);
    EXPECT_NE(find(view.page(), "localNone"), nullptr);
    EXPECT_NE(find(view.sidebar(), "substepEngine"), nullptr);
    EXPECT_EQ(footerButton(view, "primary"), nullptr);
    EXPECT_EQ(footerButton(view, "secondary")->text(), text("local.skip"));
    click(footerButton(view, "secondary"));
    settle([&] { return model->didScan.get() && !model->isScanning.get(); });  // the shell step rescans

    EXPECT_EQ(view.pageIdentity(), "step-3");
    ASSERT_NE(find(view.page(), "shellPage"), nullptr);
    auto* bash = find<QAbstractButton>(view.page(), "shell-shell.bash");
    ASSERT_NE(bash, nullptr);
    click(bash);
    settle();
    EXPECT_EQ(model->selectedShellID.get(), "shell.bash");
    EXPECT_EQ(find<QLabel>(find(view.page(), "shell-shell.bash"), "radio")->text(), symbolGlyph("largecircle.fill.circle"));
    click(footerButton(view, "primary"));
    settle();

    EXPECT_EQ(model->step.get(), 4);
    ASSERT_NE(find(view.page(), "readyPage"), nullptr);
    // Still 2 although tmux has been found since, so the count is of harnesses and leaves tmux
    // out.
    EXPECT_EQ(find<QLabel>(view.page(), "readyCount")->text(), QString::fromStdString(model->text("ready_count", 2)));
    // The path comes from the model's saved selection, so this holds on a host whose bash lies
    // elsewhere. It also needs the selection to be set by now, since it is dereferenced.
    EXPECT_EQ(find<QLabel>(view.page(), "shellSaved")->text(),
              QString::fromStdString(model->text("shell.saved", model->shellSelection.get()->executablePath)));
    EXPECT_EQ(find<QLabel>(view.page(), "localLine")->text(), text("local.skipped"));
    EXPECT_EQ(find(view.page(), "missingToolsHint"), nullptr);
    EXPECT_EQ(footerButton(view, "primary")->text(), text("Velmarix öffnen"));
    click(footerButton(view, "primary"));
    settle();
    EXPECT_TRUE(model->completed.get());
    // Completion must reach the stored defaults as well as the model in memory.
    EXPECT_EQ(defaults.integerValue("onboarding.completedVersion"), 1);
    EXPECT_FALSE(declined);

    // Reopened with the terms accepted: the welcome page starts the wizard, not the terms.
    model->reopen();
    settle();
    // The same page was called "welcome" at the first start. With the terms accepted it counts as
    // an ordinary step, and its main button leads straight to step 1.
    EXPECT_EQ(view.pageIdentity(), "step-0");
    EXPECT_NE(find<QLabel>(view.footer(), "caption"), nullptr);
    EXPECT_EQ(footerButton(view, "primary")->text(), text("Einrichtung starten"));
    click(footerButton(view, "primary"));
    settle();
    EXPECT_EQ(model->step.get(), 1);
    EXPECT_FALSE(view.showingLicense());
}

// The terms page comes where "Start setup" was: the second press of a
// double-click, and the repeats of a held Return, began before it showed
// and accept nothing, whether Qt flags the X server's repeats or not; a
// press that begins on it does, a Return pressed again 150 ms after the
// first too.
TEST_F(ViewTest, ADoubleClickOrAHeldReturnOnTheWelcomePageShowsTheTermsAndAcceptsNothing) {
    enum class Way { doubleClick, heldUnflagged, heldFlagged };
    for (const Way way : {Way::doubleClick, Way::heldUnflagged, Way::heldFlagged}) {
        const bool held = way != Way::doubleClick;
        SCOPED_TRACE(way == Way::doubleClick    ? "a double-click"
                     : way == Way::heldFlagged ? "Return held, the repeats flagged"
                                               : "Return held, the repeats as Qt mostly leaves them");
        // The double-click round comes first and uses the model from SetUp. Each round ends on
        // step 1, so the ones after it need a new model to begin on the welcome page again. The
        // previous round's window is gone by then, as it belongs to the loop body.
        if (held) makeModel();
        LicenseConsent license(defaults, std::nullopt);
        ASSERT_TRUE(license.canAccept());
        const auto shown = welcome(license);
        OnboardingView& view = *shown;
        ASSERT_EQ(view.pageIdentity(), "welcome");
        QAbstractButton* start = footerButton(view, "primary");
        ASSERT_NE(start, nullptr);
        // Taken while the welcome page is still up. The button itself may not outlive the page
        // change, so from here on only the point in window coordinates is used, for the press that
        // shows the terms and later for the one that accepts them.
        const QPoint at = start->mapTo(&view, start->rect().center());
        VelmarixTesting::X11Keyboard keys(view.windowHandle());
        const auto returnKey = VelmarixTesting::x11Key(Qt::Key_Return);
        if (held) {
            // Two seconds of the server's repeats.
            keys.hold(
                returnKey, 34, {},
                [&](int repeat) {
                    settle();
                    // Repeat 0 is the press itself. The terms must be up right after it, which
                    // means that all 34 repeats arrive on the terms page, where Return would
                    // accept.
                    if (repeat == 0) {
                        EXPECT_TRUE(view.showingLicense());
                    }
                },
                way == Way::heldFlagged);
        } else {
            // Notes which button lies under the point while the clicks run. If the layout moved
            // and the second press hit empty space, nothing would be accepted either and the test
            // would prove nothing; the check on the text rules that out.
            QAbstractButton* under = nullptr;
            VelmarixTesting::clickRun(&view, at, 2, 120, [&](int) {
                under = qobject_cast<QAbstractButton*>(view.childAt(at));
            });
            EXPECT_NE(under, nullptr);
            if (under != nullptr) {
                EXPECT_EQ(under->text(), text("license.accept")) << "the second press lands on Accept";
            }
        }
        settle();
        EXPECT_TRUE(view.showingLicense());
        EXPECT_EQ(view.pageIdentity(), "license");
        EXPECT_FALSE(license.accepted().get());
        // The record in the defaults is checked as well as the value in memory: a stray acceptance
        // that was saved would still count at the next start.
        EXPECT_FALSE(defaults.dataValue(LicenseConsent::acceptanceKey));

        if (held) {
            // A key held on the terms themselves scrolls at every repeat.
            auto* terms = dynamic_cast<LicenseAgreementView*>(view.findChild<QWidget*>(QStringLiteral("agreement")));
            ASSERT_NE(terms, nullptr);
            auto* text = terms->textView();
            ASSERT_NE(text, nullptr);
            // The repeats of Return must not have scrolled the text, and the sum below needs a
            // start at 0.
            ASSERT_EQ(text->offset(), 0);
            keys.wait(150);
            keys.hold(VelmarixTesting::x11Key(Qt::Key_Down), 3, {}, [&](int) { settle(); },
                      way == Way::heldFlagged);
            // One Down moves the text by 40, and holding the key with 3 repeats delivers it 4
            // times, so the offset is 160. Dropped repeats would leave it at 40. The guard against
            // held keys must thus stop Return from accepting without stopping a key that began on
            // this page.
            EXPECT_EQ(text->offset(), 4 * 40) << "the press and its three repeats";
        }

        // Pressed anew on the terms, the same key or click accepts them.
        if (held) {
            keys.wait(150);
            keys.tap(returnKey);
        } else {
            VelmarixTesting::clickRun(&view, at, 1);
        }
        settle();
        EXPECT_TRUE(license.accepted().get());
        EXPECT_EQ(view.pageIdentity(), "step-1");
        // The next round starts from no acceptance.
        (void)defaults.remove(LicenseConsent::acceptanceKey);
    }
}

// Return held on the welcome page while the keyboard goes to another
// program, released there; back here, Return pressed once, which Qt's xcb
// flags as a repeat: the terms are accepted by that press.
TEST_F(ViewTest, AReturnPressedAfterTheKeyboardCameBackAcceptsTheTerms) {
    makeModel();
    LicenseConsent license(defaults, std::nullopt);
    ASSERT_TRUE(license.canAccept());
    const auto shown = welcome(license);
    OnboardingView& view = *shown;
    ASSERT_EQ(view.pageIdentity(), "welcome");
    // Reports the change of state through Qt's platform interface, as a window system would. The
    // second argument makes Qt pass the change on even if it believes it is in that state already,
    // and settle() then lets the queued event arrive.
    const auto active = [&](bool active) {
        QWindowSystemInterface::handleApplicationStateChanged(active ? Qt::ApplicationActive : Qt::ApplicationInactive,
                                                              true);
        settle();
    };
    VelmarixTesting::X11Keyboard keys(view.windowHandle());
    const auto returnKey = VelmarixTesting::x11Key(Qt::Key_Return);
    keys.hold(returnKey, 10, {}, [&](int repeat) {
        settle();
        // The application turns inactive at the last repeat, while the key is still down, so the
        // release that follows happens when the keyboard is elsewhere.
        if (repeat == 10) active(false);
    });
    settle();
    ASSERT_TRUE(view.showingLicense());
    ASSERT_FALSE(license.accepted().get());
    active(true);
    keys.wait(400);
    // A new press that carries the repeat flag. A rule that simply ignored flagged presses would
    // lose it, and the terms would stay unaccepted.
    keys.pressFlagged(returnKey);
    keys.wait(80);
    keys.release(returnKey);
    settle();
    EXPECT_TRUE(license.accepted().get());
    EXPECT_EQ(view.pageIdentity(), "step-1");
    (void)defaults.remove(LicenseConsent::acceptanceKey);
}

// On a scaled screen a click lies between whole points: "Start setup"
// still shows the terms, and a page's "Continue" still goes on.
TEST_F(ViewTest, OneClickAtAFractionOfAPointOnAFooterButtonActs) {
    for (const qreal fraction : {0.25, 0.5, 0.75}) {
        SCOPED_TRACE(fraction);
        makeModel();
        LicenseConsent license(defaults, std::nullopt);
        const auto shown = welcome(license);
        OnboardingView& view = *shown;
        ASSERT_EQ(view.pageIdentity(), "welcome");
        const auto clickFooter = [&](const char* role) {
            QAbstractButton* button = footerButton(view, role);
            ASSERT_NE(button, nullptr);
            // The centre is a whole point, so the fraction alone puts the click between points: a
            // centre of (50, 16) becomes (50.25, 16.25) in the first round. The button is looked
            // up on each call because the second click is meant for the button of another page.
            const QPointF at = QPointF(button->mapTo(&view, button->rect().center())) + QPointF(fraction, fraction);
            VelmarixTesting::clickRun(&view, at, 1);
            settle();
        };
        clickFooter("primary");
        EXPECT_EQ(view.pageIdentity(), "license");
        clickFooter("primary");
        EXPECT_TRUE(license.accepted().get());
        EXPECT_EQ(view.pageIdentity(), "step-1");
        (void)defaults.remove(LicenseConsent::acceptanceKey);
    }
}

TEST_F(ViewTest, TheSidebarLanguageMenuSwitchesEveryTextAtOnce) {
    LicenseConsent license(defaults, std::nullopt);
    // Both callbacks are empty, since this test accepts the terms and sets the step itself further
    // down.
    OnboardingView view(*model, &license, [] {}, [] {});
    view.show();
    settle();
    // Texts that are the same in both languages: names, glyphs and numbers.
    const std::set<QString> fixed{"Velmarix", "English", "Deutsch", "1", "2", "3", "4", "5", symbolGlyph("checkmark"),
                                  symbolGlyph("doc.text"), QString::fromStdString(license.document()->manifest.identifier)};
    // Collects every visible text in English, switches through the menu and collects again. A text
    // fails if it occurs anywhere in the German window, whatever its place, so a word that is
    // rightly the same in both languages has to be added to `fixed`. Texts without a letter are
    // skipped. Each call first returns to English, so the pages can be checked in any order.
    auto check = [&](const char* where) {
        model->setLanguage(AppLanguage::english);
        settle();
        const auto english = shownTexts(&view);
        ASSERT_EQ(view.languageMenu()->currentText(), "English");
        view.languageMenu()->setCurrentIndex(1);
        // setCurrentIndex() called from code does not emit activated(), which Qt sends only for a
        // choice made by the user. The signal is emitted by hand so that the menu's handler runs.
        Q_EMIT view.languageMenu()->activated(1);
        settle();
        EXPECT_EQ(model->language(), AppLanguage::german);
        EXPECT_EQ(view.languageMenu()->currentText(), "Deutsch");
        const auto german = shownTexts(&view);
        const std::set<QString> germanSet(german.begin(), german.end());
        for (const auto& t : english) {
            const bool hasLetter = std::any_of(t.begin(), t.end(), [](QChar c) { return c.isLetter(); });
            if (fixed.contains(t) || !hasLetter) continue;  // glyphs and numbers
            EXPECT_FALSE(germanSet.contains(t)) << where << ": still English: " << t.toStdString();
        }
        EXPECT_EQ(find<QLabel>(view.sidebar(), "stepTitle-1")->text(), text("harness.title"));
        // The line before compares the label with the model's own table. The literal makes sure
        // that the table really gave German and not the key or an English fallback.
        EXPECT_EQ(find<QLabel>(view.sidebar(), "stepTitle-1")->text(), QString::fromUtf8("Harness-Werkzeuge"));
    };
    check("welcome");
    view.findChild<QAbstractButton*>("primary")->click();  // the terms
    settle();
    check("terms");
    license.accept();
    model->step.set(4);
    settle();
    check("ready");
}

TEST_F(ViewTest, TheTermsViewAcceptsAndDeclinesFromTheKeyboard) {
    int accepted = 0, declined = 0;
    // The callbacks only count and leave the consent alone, so the view keeps answering after an
    // acceptance and the totals add up through the whole test.
    LicenseConsent final(defaults, writeTerms(home.root() / "final", "final"));
    ASSERT_TRUE(final.canAccept());
    LicenseAgreementView view(*model, final, [&] { ++accepted; }, [&] { ++declined; });
    view.resize(700, 400);
    view.show();
    settle();
    auto* text = view.textView();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(find<QLabel>(&view, "licenseIdentifier")->text(), "velmarix-terms-test");
    EXPECT_EQ(find<QLabel>(&view, "licenseDraft"), nullptr);
    EXPECT_TRUE(text->toPlainText().startsWith("Terms\n"));
    EXPECT_FALSE(text->toPlainText().contains('*'));

    // Scrolling keys, clamped to the text.
    ASSERT_GT(text->largestOffset(), 100);
    QTest::keyClick(text, Qt::Key_Down);
    EXPECT_EQ(text->offset(), 40);
    // The first Up goes from 40 back to 0 and the second starts at 0, where the offset must stay
    // instead of turning negative.
    QTest::keyClick(text, Qt::Key_Up);
    QTest::keyClick(text, Qt::Key_Up);
    EXPECT_EQ(text->offset(), 0);
    QTest::keyClick(text, Qt::Key_Space);
    EXPECT_EQ(text->offset(), text->pageHeight());
    QTest::keyClick(text, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(text->offset(), 0);
    QTest::keyClick(text, Qt::Key_End);
    EXPECT_EQ(text->offset(), text->largestOffset());
    // The same at the other end: a page down from the largest offset moves nothing.
    QTest::keyClick(text, Qt::Key_PageDown);
    EXPECT_EQ(text->offset(), text->largestOffset());
    QTest::keyClick(text, Qt::Key_Up, Qt::MetaModifier);
    EXPECT_EQ(text->offset(), 0);

    // Return and the keypad's Enter are different keys in Qt and both accept. With Shift held
    // Return does not, so the count stays at 2.
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClick(text, Qt::Key_Enter);
    EXPECT_EQ(accepted, 2);
    QTest::keyClick(text, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(accepted, 2);
    QTest::keyClick(text, Qt::Key_Escape);
    EXPECT_EQ(declined, 1);

    // Super+L shows the other language from the top; the picker follows.
    QTest::keyClick(text, Qt::Key_Down);
    QTest::keyClick(text, Qt::Key_L, Qt::MetaModifier);
    settle();
    EXPECT_EQ(model->language(), AppLanguage::german);
    EXPECT_TRUE(view.textView()->toPlainText().startsWith("Bedingungen\n"));
    EXPECT_EQ(view.textView()->offset(), 0);
    EXPECT_TRUE(view.languageButton(AppLanguage::german)->isChecked());
    view.languageButton(AppLanguage::english)->click();
    settle();
    EXPECT_EQ(model->language(), AppLanguage::english);

    // Draft terms cannot be accepted; Escape still declines.
    LicenseConsent draft(defaults, writeTerms(home.root() / "draft", "draft"));
    ASSERT_FALSE(draft.canAccept());
    LicenseAgreementView draftView(*model, draft, [&] { ++accepted; }, [&] { ++declined; });
    draftView.show();
    settle();
    EXPECT_NE(find<QLabel>(&draftView, "licenseDraft"), nullptr);
    // Return leaves `accepted` at 2 while Escape raises `declined` from 1 to 2. Both counters are
    // shared with the first view.
    QTest::keyClick(draftView.textView(), Qt::Key_Return);
    QTest::keyClick(draftView.textView(), Qt::Key_Escape);
    EXPECT_EQ(accepted, 2);
    EXPECT_EQ(declined, 2);

    // Missing terms: no text view at all.
    LicenseConsent missing(defaults, home.root() / "nothing");
    LicenseAgreementView missingView(*model, missing, [&] { ++accepted; }, [&] { ++declined; });
    EXPECT_EQ(missingView.textView(), nullptr);
    // The member function needs its class name here because the local variable `text` hides it.
    EXPECT_TRUE(find<QLabel>(&missingView, "licenseMissing")->text().contains(ViewTest::text("license.missing")));
}

TEST_F(ViewTest, TheLocalStepMovesToTheModelListAndSavesAModelWhereAnEngineRuns) {
    // The stub has to exist before the scan, and the model is built anew below because it needs
    // another hardware value. The fixed hardware keeps the verdict on each engine the same on
    // every host, where the default would use the machine running the test.
    writeFile(bin / "ollama", "#!/bin/sh\n", 0755);
    tmux->executable = home.root() / "tmux";
    makeModel({32, true, 14, "Apple M3 Pro", 12, 18, 16});
    // A null consent leaves the terms out, so the window opens directly on the step set below.
    OnboardingView view(*model, nullptr, [] {}, [] {});
    model->step.set(2);
    view.show();
    model->scan();
    settle([&] { return model->didScan.get() && !model->isScanning.get(); });
    EXPECT_EQ(model->selectedEngineID(), "ollama");
    EXPECT_TRUE(find(view.page(), "engine-ollama")->findChild<QAbstractButton*>("select")->isEnabled());
    EXPECT_FALSE(find(view.page(), "engine-omlx")->findChild<QAbstractButton*>("select")->isEnabled());  // needs a newer system
    EXPECT_EQ(footerButton(view, "primary")->text(), text("local.to_models"));
    click(footerButton(view, "primary"));
    settle();
    EXPECT_EQ(view.pageIdentity(), "local-model");
    // Entering the model list loads it; this model has no catalogue to ask.
    EXPECT_EQ(find<QLabel>(view.page(), "installedNotice")->text(), text("catalog.local_error"));
    EXPECT_FALSE(footerButton(view, "primary")->isEnabled());
    EXPECT_TRUE(footerButton(view, "secondary")->isEnabled());

    // Puts one model into the list by hand, since the load above ended in an error. The row is
    // then found under "model-" followed by the model's identifier.
    model->installedModels.set({{"llama3:8b", "Llama 3 8B", "gguf", std::nullopt, true, std::nullopt, std::nullopt}});
    settle();
    click(find(view.page(), "model-llama3:8b")->findChild<QAbstractButton*>("mark"));
    settle();
    click(footerButton(view, "primary"));
    settle();
    EXPECT_EQ(model->step.get(), 3);
    // Nothing is saved when a row is marked; the pair of engine and model is checked after the
    // main button has moved the step on to 3.
    EXPECT_EQ(model->localSelection.get(), VelmarLocalAI::LocalAISelection("ollama", "llama3:8b"));
    click(footerButton(view, "back"));
    settle();
    EXPECT_EQ(view.pageIdentity(), "local-model");  // back to the saved model's list
}

TEST_F(ViewTest, TheWindowFooterAcceptsAndDeclinesTheTerms) {
    LicenseConsent draft(defaults, writeTerms(home.root() / "draft", "draft"));
    int accepted = 0, declined = 0;
    OnboardingView view(*model, &draft, [&] { ++accepted; }, [&] { ++declined; });
    view.show();
    settle();
    QTest::keyClick(&view, Qt::Key_Return);  // start mode: Return shows the terms
    settle();
    ASSERT_TRUE(view.showingLicense());
    EXPECT_FALSE(footerButton(view, "primary")->isEnabled());  // a draft
    // Return stands for the main button, which is disabled for a draft, so the key must do nothing
    // either.
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(accepted, 0);
    click(footerButton(view, "secondary"));
    EXPECT_EQ(declined, 1);

    // A finished setup meeting new terms: only the terms row and the agreement.
    LicenseConsent final(defaults, writeTerms(home.root() / "final", "final"));
    model->completed.set(true);
    // A second window on the same model and the same counters, this time with final terms. One
    // Return brings `accepted` from 0 to 1, and Escape brings `declined` from 1 to 2.
    OnboardingView again(*model, &final, [&] { ++accepted; }, [&] { ++declined; });
    again.show();
    settle();
    EXPECT_TRUE(again.showingLicense());
    EXPECT_EQ(find(again.sidebar(), "stepTitle-0"), nullptr);
    EXPECT_NE(find(again.sidebar(), "termsTitle"), nullptr);
    QTest::keyClick(&again, Qt::Key_Return);
    EXPECT_EQ(accepted, 1);
    QTest::keyClick(&again, Qt::Key_Escape);
    EXPECT_EQ(declined, 2);
}

TEST_F(ViewTest, ARefusedProgramPathIsShownInTheAlertAndClearedWithIt) {
    OnboardingView view(*model, nullptr, [] {}, [] {});
    model->step.set(1);
    view.show();
    settle([&] { return model->didScan.get(); });
    auto* harness = find<HarnessSettingsView>(view.page(), "harnessPage");
    ASSERT_NE(harness, nullptr);
    const fs::path plain = home.root() / "notes.txt";
    writeFile(plain, "text");
    // Takes the place of the file dialog, which would otherwise wait for a person. The chosen file
    // exists but has mode 0644, and being no executable it is refused.
    harness->pathChooser = [&](const VelmarCore::ToolDescriptor&) { return std::optional(plain); };
    harness->choosePath(VelmarDiscovery::DefaultToolCatalog::tools()[0]);
    settle([&] { return view.alert() != nullptr; });
    // The model keeps only the tool's name as its error; the alert makes the full sentence from
    // it. The plain text format checked below keeps a name or path with angle brackets from being
    // read as markup.
    EXPECT_EQ(model->errorMessage.get(), "Claude Code");
    EXPECT_TRUE(view.alert()->text().endsWith(QString::fromStdString(model->text("invalid_executable", "Claude Code"))));
    EXPECT_EQ(view.alert()->textFormat(), Qt::PlainText);
    view.alert()->button(QMessageBox::Ok)->click();
    settle();
    // Closing the alert must clear the model's message too, or the next update would bring the
    // alert back.
    EXPECT_FALSE(model->errorMessage.get());
    EXPECT_EQ(view.alert(), nullptr);

    // An accepted path becomes the override, and the row offers to detect again.
    const fs::path mine = home.root() / "mine/claude";
    writeFile(mine, "#!/bin/sh\n", 0755);
    // The harness page is looked up again because the one from before the alert may have been
    // replaced.
    harness = find<HarnessSettingsView>(view.page(), "harnessPage");
    harness->pathChooser = [&](const VelmarCore::ToolDescriptor&) { return std::optional(mine); };
    harness->choosePath(VelmarDiscovery::DefaultToolCatalog::tools()[0]);
    settle([&] { return model->overrides.get().contains("claude") && !model->isScanning.get(); });
    auto* row = find(view.page(), "harness-claude");
    EXPECT_EQ(find<QLabel>(row, "path")->toolTip(), QString::fromStdString(mine.string()));
    auto* menu = find<QAbstractButton>(row, "menu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->accessibleName(), QString::fromStdString(model->text("manage_path", "Claude Code")));
    EXPECT_NE(menu->findChild<QAction*>("reset"), nullptr);
    EXPECT_EQ(find(view.page(), "harness-gemini")->findChild<QAction*>("install")->isEnabled(), false);  // no installer
}

TEST_F(ViewTest, AHarnessRowShowsItsInstallationAndItsFailure) {
    // node and a fake npm at the real program's interface.
    const fs::path node = home.root() / "node/bin";
    writeFile(node / "node", "#!/bin/sh\necho v22.1.0\n", 0755);
    // The raw string opens directly with the shebang, since the system honours it only in a file's
    // first two bytes. The script takes the folder after `--prefix` and leaves an executable
    // `bin/gemini` there, or prints an error and ends with 1 when the variable is set. This lets
    // one stub play both the failing and the working installation.
    writeFile(node / "npm", R"(#!/bin/sh
if [ -n "$VELMAR_TEST_NPM_FAIL" ]; then echo "npm ERR! boom" >&2; exit 1; fi
prefix=""
while [ $# -gt 0 ]; do [ "$1" = "--prefix" ] && prefix="$2"; shift; done
mkdir -p "$prefix/bin" && printf '#!/bin/sh\n' > "$prefix/bin/gemini" && chmod 755 "$prefix/bin/gemini"
)", 0755);
    // The installer has a discovery of its own that looks only in the node folder, so node and npm
    // are found for installing while the model's scan keeps to `bin`. The result goes to a folder
    // inside the temporary home.
    makeModel(VelmarLocalAI::LocalHardware::current(),
              std::make_shared<VelmarInstallation::HarnessInstaller>(
                  std::make_shared<VelmarDiscovery::LocalToolDiscovery>(std::vector<fs::path>{node},
                                                                        VelmarDiscovery::LocalToolDiscovery::ManagedTools{}),
                  home.root() / "Harnesses"));
    HarnessSettingsView page(*model, true);
    page.show();
    settle([&] { return model->didScan.get() && !model->isScanning.get(); });
    // The action is looked up on every call because the row is rebuilt as its state changes.
    auto install = [&] {
        QAction* action = find(&page, "harness-gemini")->findChild<QAction*>("install");
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
    };

    ::setenv("VELMAR_TEST_NPM_FAIL", "1", 1);
    // There is no settle() before the next checks: the phase label and the disabled buttons must
    // be there as soon as the action returns, or a quick second click could start another
    // installation.
    install();
    EXPECT_NE(find<QLabel>(find(&page, "harness-gemini"), "phase"), nullptr);
    // Every row waits: no row's menu or install button can start another.
    for (auto* menu : page.findChildren<QAbstractButton*>("menu")) EXPECT_FALSE(menu->isEnabled());
    for (auto* other : page.findChildren<QAbstractButton*>("installButton")) EXPECT_FALSE(other->isEnabled());
    // The variable is inherited by the npm process, so it has to stay set until the installation
    // has ended, and be removed before the next attempt, which should succeed.
    settle([&] { return !model->installingToolID.get(); });
    ::unsetenv("VELMAR_TEST_NPM_FAIL");
    auto* row = find(&page, "harness-gemini");
    EXPECT_NE(find<QLabel>(row, "installFailed"), nullptr);
    auto* details = find<QLabel>(row, "failureMessage");
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->textFormat(), Qt::PlainText);
    EXPECT_TRUE(details->text().contains("npm ERR! boom"));
    // The message is in the row from the start but collapsed; the details button only shows it.
    // Hence the check on visibility and not on presence.
    EXPECT_FALSE(details->isVisibleTo(row));
    find<QAbstractButton>(row, "runtimeDetails")->click();
    EXPECT_TRUE(details->isVisibleTo(row));

    // The row's own button installs as the menu does, and leaves while the installation runs.
    auto* button = find<QAbstractButton>(find(&page, "harness-gemini"), "installButton");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisibleTo(&page));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), text("install.action"));
    button->click();
    // Again checked without settling. The clicked button is gone from the row at this point, so
    // `button` must not be used any more.
    EXPECT_EQ(find<QAbstractButton>(find(&page, "harness-gemini"), "installButton"), nullptr);
    EXPECT_EQ(find<QLabel>(find(&page, "harness-gemini"), "installFailed"), nullptr);  // cleared by the new attempt
    // Waits for the scan as well as the installation, because the row's new status and path come
    // from looking for the program again.
    settle([&] { return !model->installingToolID.get() && !model->isScanning.get(); });
    row = find(&page, "harness-gemini");
    EXPECT_EQ(find<QLabel>(row, "status")->text(), text("Gefunden"));
    EXPECT_EQ(row->findChild<QAction*>("install"), nullptr);
    EXPECT_NE(row->findChild<QAction*>("reset"), nullptr);
    EXPECT_EQ(find<QLabel>(row, "path")->toolTip(),
              QString::fromStdString((home.root() / "Harnesses/gemini/current/gemini").string()));
}

TEST_F(ViewTest, TheHarnessSearchFiltersByTranslatedSummary) {
    HarnessSettingsView page(*model, false);
    page.show();
    settle([&] { return model->didScan.get(); });
    auto* field = page.findChild<SettingsSearchField*>();
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(field->clearButton()->isVisibleTo(field));
    // The word stands in the summary of codex and not in its name, so a search over names alone
    // would find nothing.
    field->field()->setText("terminal");  // "OpenAI's agent in the terminal"
    settle();
    EXPECT_NE(find(&page, "harness-codex"), nullptr);
    EXPECT_EQ(find(&page, "harness-claude"), nullptr);
    EXPECT_EQ(field->clearButton()->accessibleName(), "Clear search");
    field->field()->setText("zzz");
    settle();
    EXPECT_NE(find(&page, "harnessEmpty"), nullptr);
    EXPECT_NE(find(&page, "installHint"), nullptr);
    field->clearButton()->click();
    settle();
    EXPECT_NE(find(&page, "harness-claude"), nullptr);
    // No settle() follows: the field has to take the new language while setLanguage() runs.
    model->setLanguage(AppLanguage::german);
    EXPECT_EQ(field->field()->placeholderText(), "Harnesses und Anbieter suchen");
    EXPECT_EQ(field->clearButton()->accessibleName(), "Suche leeren");
}

TEST(LicenseMarkdown, InlineRunsKeepOnlyCodeAndStrong) {
    struct Case {
        QString input;
        std::vector<LicenseTextRun> runs;
    };
    const std::vector<Case> cases{
        {"plain", {{"plain", false, false}}},
        {"a **bold** b", {{"a ", false, false}, {"bold", false, true}, {" b", false, false}}},
        {"`x*y`", {{"x*y", true, false}}},
        {"*em* and [link](https://x) ~~gone~~", {{"em and link gone", false, false}}},
        {"**unclosed", {{"**unclosed", false, false}}},
        {"\\*literal\\*", {{"*literal*", false, false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseInlineMarkdown(c.input), c.runs) << c.input.toStdString();
}

TEST_F(ViewTest, BrandImagesDecodeOnceAndFallBackToTheSymbol) {
    const fs::path folder = home.root() / "images";
    fs::create_directories(folder);
    QImage wide(2048, 1024, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(QString::fromStdString((folder / "wide.png").string())));
    writeFile(folder / "broken.png", "not a picture");
    // Maps a name to a file in the test's folder, or to nothing. A name without a file never
    // reaches the decoder, which is why "nothing" does not count as a decode below.
    BrandImageCache cache([&](const QString& name) -> std::optional<fs::path> {
        const auto file = folder / (name.toStdString() + ".png");
        return fs::exists(file) ? std::optional(file) : std::nullopt;
    });
    // All four views use the test's own cache instead of the shared one, so the counts below are
    // theirs alone. The cache is declared first and therefore outlives them.
    BrandImage first("wide", nullptr, &cache), second("wide", nullptr, &cache), missing("nothing", nullptr, &cache),
        broken("broken", nullptr, &cache);
    for (BrandImage* view : {&first, &second, &missing, &broken}) {
        view->resize(96, 96);
        view->show();
    }
    EXPECT_FALSE(first.isLoaded());
    settle([&] { return first.isLoaded() && second.isLoaded() && missing.isLoaded() && broken.isLoaded(); });
    // Two views ask for "wide" at the same time and share one decode. The broken file costs a
    // decode as well but leaves no entry, so only one picture is cached.
    EXPECT_EQ(cache.decodeCount(), 2u);  // wide once, broken once
    ASSERT_TRUE(first.image());
    // The cache holds a reduced picture: 2048 by 1024 is divided by 4 to 512 by 256, which keeps
    // its proportions.
    EXPECT_EQ(first.image()->size(), QSize(512, 256));
    EXPECT_TRUE(missing.showsFallback());
    EXPECT_TRUE(broken.showsFallback());
    EXPECT_EQ(cache.cachedCount(), 1u);

    // A new name turns the view transparent until its own load ends.
    first.setName("broken");
    EXPECT_FALSE(first.isLoaded());
    settle([&] { return first.isLoaded(); });
    EXPECT_TRUE(first.showsFallback());

    // More than 32 pictures: the oldest leave the cache and decode again when asked.
    QImage small(8, 8, QImage::Format_ARGB32);
    small.fill(Qt::blue);
    // Together with "wide" these make 34 pictures for 32 places, so the oldest ones have to go:
    // "wide" is out, while "p32", asked for last, is still there.
    for (int i = 0; i < 33; ++i) ASSERT_TRUE(small.save(QString::fromStdString((folder / ("p" + std::to_string(i) + ".png")).string())));
    int loaded = 0;
    for (int i = 0; i < 33; ++i)
        cache.image(QString("p%1").arg(i), [&](std::optional<QImage> image) { loaded += image ? 1 : 0; });
    settle([&] { return loaded == 33; });
    EXPECT_EQ(cache.cachedCount(), BrandImageCache::countLimit);
    // Taken after the cache was filled, so that only the two requests below can raise it. "p32"
    // adds nothing and calls back before image() returns, taking `loaded` from 33 to 34; "wide"
    // has to be decoded again and adds 1.
    const auto decodes = cache.decodeCount();
    cache.image("p32", [&](std::optional<QImage>) { ++loaded; });
    EXPECT_EQ(loaded, 34);  // cached: answered at once
    cache.image("wide", [&](std::optional<QImage>) { ++loaded; });
    settle([&] { return loaded == 35; });
    EXPECT_EQ(cache.decodeCount(), decodes + 1);

    // The shipped pictures are found by the shared cache.
    BrandImage icon("velmarix-icon-v1");
    icon.show();
    settle([&] { return icon.isLoaded(); });
    EXPECT_FALSE(icon.showsFallback());
}

TEST_F(ViewTest, LicenceNoticesAreReadFromBothFolders) {
    const fs::path root = home.root() / "Velmarix.app";
    const fs::path own = root / "Contents/Resources/Licenses";
    const fs::path helper = root / "Contents/Helpers/VelmarTmux.bundle/Contents/Resources/licenses";
    // The files mark the limits of what is listed. An empty file counts, and so does one of
    // exactly 524288 bytes, but one byte more is left out. The lone byte 0xE9 is not valid UTF-8,
    // so that file is left out too.
    writeFile(own / "Qt.txt", "Qt licence");
    writeFile(own / "fonts/DejaVu.txt", "");
    writeFile(own / "exact.txt", std::string(524288, 'a'));
    writeFile(own / "over.txt", std::string(524289, 'a'));
    writeFile(own / "latin1.txt", "caf\xe9");
    writeFile(own / "apple.txt", "lower");
    writeFile(helper / "Qt.txt", "tmux side");
    const auto notices = LicenseInformationView::readNotices(root);
    std::vector<QString> names;
    for (const auto& [name, text] : notices) names.push_back(name);
    // The order is by character code, which puts the capital Q before the small letters. The
    // prefix for the helper's folder keeps the two files named Qt.txt apart; without it one would
    // replace the other in the map.
    EXPECT_EQ(names, (std::vector<QString>{"Qt.txt", "apple.txt", "exact.txt", "fonts/DejaVu.txt", "tmux / Qt.txt"}));
    EXPECT_EQ(notices.at("tmux / Qt.txt"), "tmux side");
    EXPECT_TRUE(LicenseInformationView::readNotices(home.root() / "none").empty());

    LicenseConsent license(defaults, std::nullopt);
    // Not the build's own editor page licences.
    const fs::path noEditor = home.root() / "none";
    LicenseInformationView view(*model, license, root, nullptr, noEditor);
    view.show();
    // The folders are read after the window has come up, so right after show() it is still
    // loading, and the notices page has to show a placeholder.
    EXPECT_TRUE(view.loading());
    view.setThirdParty(true);
    EXPECT_NE(view.findChild<QWidget*>("noticesLoading"), nullptr);
    settle([&] { return !view.loading(); });
    ASSERT_NE(view.noticeChoice(), nullptr);
    // Nothing was chosen, so the first name in the order is selected.
    EXPECT_EQ(view.selectedNotice(), "Qt.txt");
    EXPECT_EQ(view.noticeText()->toPlainText(), "Qt licence");

    LicenseInformationView empty(*model, license, home.root() / "none", nullptr, noEditor);
    empty.show();
    empty.setThirdParty(true);
    settle([&] { return !empty.loading(); });
    EXPECT_NE(empty.findChild<QLabel*>("noticesMissing"), nullptr);
}

TEST_F(ViewTest, TheCodeEditorPagesPackagesAreListedWithTheirLicences) {
    const fs::path root = home.root() / "Velmarix.app";
    writeFile(root / "Contents/Resources/Licenses/Qt.txt", "Qt licence");
    const fs::path editor = home.root() / "CodeEditor/licenses";
    writeFile(editor / "codemirror-state.txt", "@codemirror/state 6.7.6 (MIT)\n\nMIT License\n");
    writeFile(editor / "lezer-common.txt", "@lezer/common 1.2.3 (MIT)\n\n<b>not markup</b>\n");
    writeFile(editor / "latin1.txt", "caf\xe9");
    // The editor's files get a prefix of their own, and the one that is not UTF-8 is skipped here
    // as well. The names sort after "Qt.txt" for the same reason as before: capitals come first.
    const auto notices = LicenseInformationView::readNotices(root, editor);
    std::vector<QString> names;
    for (const auto& [name, text] : notices) names.push_back(name);
    EXPECT_EQ(names, (std::vector<QString>{"Qt.txt", "code editor / codemirror-state.txt", "code editor / lezer-common.txt"}));
    EXPECT_EQ(notices.at("code editor / lezer-common.txt"), "@lezer/common 1.2.3 (MIT)\n\n<b>not markup</b>\n");
    // A missing folder, or a file where the folder should be, lists only the others.
    writeFile(home.root() / "not-a-folder", "x");
    for (const fs::path& broken : {home.root() / "missing", home.root() / "not-a-folder"}) {
        const auto others = LicenseInformationView::readNotices(root, broken);
        ASSERT_EQ(others.size(), 1u) << broken;
        EXPECT_EQ(others.begin()->first, "Qt.txt");
    }

    // The window lists them and shows the chosen package's text as plain text.
    LicenseConsent license(defaults, std::nullopt);
    LicenseInformationView view(*model, license, root, nullptr, editor);
    view.show();
    view.setThirdParty(true);
    settle([&] { return !view.loading(); });
    ASSERT_NE(view.noticeChoice(), nullptr);
    EXPECT_EQ(view.noticeChoice()->count(), 3);
    // The entry is found by its name, not by a fixed position, and activated() is emitted by hand
    // because setting the index from code does not send it.
    const int lezer = view.noticeChoice()->findText("code editor / lezer-common.txt");
    ASSERT_GE(lezer, 0);
    view.noticeChoice()->setCurrentIndex(lezer);
    Q_EMIT view.noticeChoice()->activated(lezer);
    ASSERT_NE(view.noticeText(), nullptr);
    // The tags must come back as typed. A view that took the text as HTML would swallow them and
    // return only the words between.
    EXPECT_EQ(view.noticeText()->toPlainText(), "@lezer/common 1.2.3 (MIT)\n\n<b>not markup</b>\n");

    LicenseInformationView broken(*model, license, home.root() / "none", nullptr, home.root() / "not-a-folder");
    broken.show();
    broken.setThirdParty(true);
    settle([&] { return !broken.loading(); });
    EXPECT_NE(broken.findChild<QLabel*>("noticesMissing"), nullptr);
}

TEST_F(ViewTest, SettingsTabsSelectByValue) {
    QString chosen;
    // The starting value "none" matches no tab, so neither is checked. A click reports the tab's
    // value, "engine", and not its label.
    SettingsTabs tabs({{"shell", "Shell"}, {"engine", "Engine"}}, "none", [&](const QString& v) { chosen = v; });
    tabs.show();
    auto buttons = tabs.findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_FALSE(buttons[0]->isChecked());
    EXPECT_FALSE(buttons[1]->isChecked());
    buttons[1]->click();
    EXPECT_EQ(chosen, "engine");
    EXPECT_TRUE(buttons[1]->isChecked());
    tabs.resize(120, tabs.sizeHint().height());  // narrower than its row: it scrolls sideways
    settle();
    // A scroll range above 0 shows that the tabs do not fit into 120 points and can be moved,
    // while the scroll bar itself stays hidden.
    EXPECT_GT(tabs.scrollArea()->horizontalScrollBar()->maximum(), 0);
    EXPECT_FALSE(tabs.scrollArea()->horizontalScrollBar()->isVisible());
    SettingsEmptyState empty("t", "m");
    EXPECT_EQ(empty.findChild<QLabel*>("emptyStateIcon")->text(), symbolGlyph("tray"));
    SettingsSearchField german("Suchen", "x", "de", {});
    EXPECT_EQ(german.clearButton()->accessibleName(), "Suche leeren");
}

TEST_F(ViewTest, ReturnAndEscapeInTheLanguageMenuOnlyCloseIt) {
    LicenseConsent terms(defaults, writeTerms(home.root() / "final", "final"));
    int accepted = 0, declined = 0;
    OnboardingView view(*model, &terms, [&] { ++accepted; }, [&] { ++declined; });
    view.show();
    view.activateWindow();
    // Focus and popups depend on the window being active, and the window system grants that with a
    // delay, so the test waits before it sends keys.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    settle();
    QTest::keyClick(&view, Qt::Key_Return);  // start mode: the terms come up
    settle();
    ASSERT_TRUE(view.showingLicense());

    // The popup open, and the menu focused with it closed: the keys stay there.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QComboBox* menu = view.languageMenu();
        menu->setFocus();
        menu->showPopup();
        settle();
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr);
        // keyClick() delivers to exactly the widget it is given, so the key goes to the popup's
        // focused child, or to the popup itself if it has none. The key must close the popup and
        // go no further.
        QTest::keyClick(popup->focusWidget() != nullptr ? popup->focusWidget() : popup, key);
        settle();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << key;
        // The second press meets the menu with its popup closed. It must not reach the window
        // either, where Return would accept the terms and Escape decline them.
        QTest::keyClick(view.languageMenu(), key);
        settle();
        EXPECT_EQ(accepted, 0) << key;
        EXPECT_EQ(declined, 0) << key;
        EXPECT_TRUE(view.showingLicense());
    }

    // With the page focused the footer's buttons answer again.
    view.agreement()->setFocus();
    QTest::keyClick(view.agreement(), Qt::Key_Escape);
    EXPECT_EQ(declined, 1);
    QTest::keyClick(view.agreement(), Qt::Key_Return);
    EXPECT_EQ(accepted, 1);
}

TEST_F(ViewTest, QtsOwnTextsFollowTheInterfaceLanguage) {
    // Qt's built-in texts are English already, so no translator is needed and null is the expected
    // answer here, while for German it means that the translation is not installed.
    EXPECT_EQ(installQtTranslations(AppLanguage::english, VelmarOnboarding::resourcesDirectory()), nullptr);
    QTranslator* german = installQtTranslations(AppLanguage::german, VelmarOnboarding::resourcesDirectory());
    ASSERT_NE(german, nullptr) << "scripts/setup.sh installs qt6-translations-l10n";
    // The folder chooser and a dialog's standard buttons, as a person sees them.
    QFileDialog chooser(nullptr, QString(), QDir::homePath());
    // A native dialog would keep its labels outside Qt's widget tree, where findChildren() cannot
    // see them.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.show();
    settle();
    std::vector<QString> labels;
    for (auto* label : chooser.findChildren<QLabel*>()) labels.push_back(label->text());
    EXPECT_NE(std::find(labels.begin(), labels.end(), QStringLiteral("Suchen in:")), labels.end());
    QMessageBox box(QMessageBox::Warning, QString(), QString(), QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    chooser.hide();
    // The translator acts on the entire process, so it is taken out before it is deleted and
    // before later tests run. Standard buttons get their text when a box is created, which is why
    // a new box is made to show that English is back.
    QCoreApplication::removeTranslator(german);
    delete german;
    EXPECT_EQ(QMessageBox(QMessageBox::Warning, QString(), QString(), QMessageBox::Cancel).button(QMessageBox::Cancel)->text(),
              QStringLiteral("Cancel"));
}
