// The workspace shortcuts, the main window's routing order and the Qt
// filter that feeds it the main window's keys.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <qpa/qwindowsysteminterface.h>
#include <QWindow>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HeldKeys.h"
#include "ScreenReaderBridge.h"
#include "TabbedWindow.h"
#include "VelmarPlatform/FocusSteps.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarQtPlatform/KeyDownOffers.h"
#include "VelmarQtPlatform/KeyEvent.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Kit/views/InputRules.h"
#include "Velmarix/Workspace/WorkspaceShortcutRouter.h"
#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"

namespace {

using Velmarix::HotkeyAction;
using Velmarix::HotkeyBinding;
using Velmarix::HotkeyKeyEvent;
using Velmarix::HotkeyStore;
using Velmarix::WorkspaceKeyEvent;
using Velmarix::WorkspaceShortcut;
using Velmarix::WorkspaceShortcutRouter;
using Tab = VelmarTerminal::TerminalWorkspaceTab;

constexpr std::uint64_t Sh = HotkeyBinding::shift;
constexpr std::uint64_t Ct = HotkeyBinding::control;
constexpr std::uint64_t Op = HotkeyBinding::option;
constexpr std::uint64_t Cm = HotkeyBinding::command;
constexpr std::uint64_t capsLock = 1u << 16;

WorkspaceKeyEvent key(std::uint16_t code, std::uint64_t flags, bool repeat = false) {
    return WorkspaceKeyEvent::keyDown(code, flags, repeat, 1);
}

std::shared_ptr<HotkeyStore> store(const VelmarTesting::TemporaryHome& home) {
    return std::make_shared<HotkeyStore>(VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"));
}

TEST(WorkspaceShortcutMatching, DefaultBindingsWithAndWithoutAStore) {
    VelmarTesting::TemporaryHome home;
    const auto hotkeys = store(home);
    struct Case {
        std::uint16_t code;
        std::uint64_t flags;
        std::optional<WorkspaceShortcut> expected;
    };
    const std::vector<Case> cases = {
        {20, Op | Cm, WorkspaceShortcut::project},
        {20, Op | Cm | Sh, std::nullopt},  // an extra modifier
        {20, Op | Cm | capsLock, WorkspaceShortcut::project},
        {17, Op | Cm, WorkspaceShortcut::newAgent},
        {17, Sh | Op | Cm, WorkspaceShortcut::configureAgent},
        {124, Ct | Cm, WorkspaceShortcut::nextTab},
        {124, Op | Cm, WorkspaceShortcut::paneRight},
        {45, Op | Cm, WorkspaceShortcut::notifications},
        {45, Sh | Cm, WorkspaceShortcut::createProject},
        {43, Cm, WorkspaceShortcut::settings},
        {13, Op | Cm, WorkspaceShortcut::detach},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WorkspaceShortcut::matching(key(c.code, c.flags), hotkeys.get()), c.expected) << c.code << " " << c.flags;
        EXPECT_EQ(WorkspaceShortcut::matching(key(c.code, c.flags), nullptr), c.expected) << c.code << " " << c.flags;
    }
    auto up = key(20, Op | Cm);
    up.type = HotkeyKeyEvent::Type::keyUp;
    EXPECT_FALSE(WorkspaceShortcut::matching(up, hotkeys.get()));
    // A refused case does not hide a later one bound elsewhere; an unbound key matches nothing.
    EXPECT_FALSE(WorkspaceShortcut::matching(key(20, Op | Cm), hotkeys.get(),
                                             [](WorkspaceShortcut s) { return s != WorkspaceShortcut::project; }));
    // The user's binding decides; while one is recorded nothing matches.
    ASSERT_TRUE(hotkeys->setBinding(HotkeyBinding(20, Ct | Op | Cm), HotkeyAction::project));
    EXPECT_FALSE(WorkspaceShortcut::matching(key(20, Op | Cm), hotkeys.get()));
    EXPECT_EQ(WorkspaceShortcut::matching(key(20, Ct | Op | Cm), hotkeys.get()), WorkspaceShortcut::project);
    hotkeys->isRecording.set(true);
    EXPECT_FALSE(WorkspaceShortcut::matching(key(20, Ct | Op | Cm), hotkeys.get()));

    EXPECT_EQ(WorkspaceShortcut::allCases().size(), 21u);
    EXPECT_EQ(WorkspaceShortcut(WorkspaceShortcut::editor).tab(), Tab::editor);
    EXPECT_FALSE(WorkspaceShortcut(WorkspaceShortcut::detach).tab());
    // Labels name the keys of this desktop, never the Mac's symbols.
    EXPECT_EQ(WorkspaceShortcut::modifierLabel(Op | Cm), "Super+Alt+");
    EXPECT_EQ(WorkspaceShortcut::modifierLabel(Sh | Ct | Op | Cm), "Super+Ctrl+Alt+Shift+");
    EXPECT_EQ(WorkspaceShortcut::modifierLabel(Sh | Ct | Op | Cm, true), "Super+Strg+Alt+Umschalt+");
    EXPECT_EQ(WorkspaceShortcut::modifierLabel(0), "");
    EXPECT_EQ(WorkspaceShortcut::label(HotkeyBinding(18, Op | Cm)), "Super+Alt+1");
    EXPECT_EQ(WorkspaceShortcut::label(HotkeyBinding(1, Sh | Ct), true), "Strg+Umschalt+S");
}

struct RouterCalls {
    std::vector<std::string> log;
    WorkspaceShortcutRouter router;
    explicit RouterCalls(std::shared_ptr<HotkeyStore> hotkeys) {
        router.hotkeys = std::move(hotkeys);
        router.selectWorkspaceTab = [this](Tab tab) { log.push_back("tab " + std::string(VelmarTerminal::toString(tab))); };
        router.paneShortcut = [this](WorkspaceShortcut s) {
            log.push_back("pane " + std::string(s.name()));
            return true;
        };
        router.cycleWorkspaceTab = [this](bool forward) {
            log.push_back(forward ? "next" : "previous");
            return true;
        };
        router.togglePalette = [this] { log.push_back("palette"); };
        router.createProject = [this] { log.push_back("create"); };
        router.showSettings = [this] { log.push_back("settings"); };
    }
};

TEST(WorkspaceShortcutRouting, OrderRepeatsRecordingAndSheets) {
    VelmarTesting::TemporaryHome home;
    RouterCalls r(store(home));
    auto& router = r.router;
    EXPECT_TRUE(router.route(key(20, Op | Cm), false));
    EXPECT_TRUE(router.route(key(20, Op | Cm, true), false));  // repeats select again
    // Holding detach, the palette or settings acts once.
    for (bool repeat : {false, true, true}) {
        EXPECT_TRUE(router.route(key(13, Op | Cm, repeat), false));
        EXPECT_TRUE(router.route(key(49 /*unused*/, 0, repeat), false) == false);
        EXPECT_TRUE(router.route(key(35, Ct | Sh, repeat), false));
        EXPECT_TRUE(router.route(key(43, Cm, repeat), false));
    }
    // Pane moves and tab cycling repeat.
    EXPECT_TRUE(router.route(key(123, Op | Cm, true), false));
    EXPECT_TRUE(router.route(key(124, Ct | Cm, true), false));
    // configureAgent and notifications belong to the content keys.
    EXPECT_FALSE(router.route(key(17, Sh | Op | Cm), false));
    EXPECT_FALSE(router.route(key(45, Op | Cm), false));
    EXPECT_EQ(r.log, (std::vector<std::string>{"tab project", "tab project", "pane detach", "palette", "settings",
                                                "pane paneLeft", "next"}));

    // A sheet: nothing is asked, the key goes its normal way.
    r.log.clear();
    router.handlePaletteKey = [&](const WorkspaceKeyEvent&) {
        r.log.push_back("palette key");
        return false;
    };
    router.contentKey = [&](const WorkspaceKeyEvent& e) {
        r.log.push_back("content");
        return e.keyCode == 7;
    };
    router.overviewKey = [&](const WorkspaceKeyEvent&) {
        r.log.push_back("overview");
        return true;
    };
    EXPECT_FALSE(router.route(key(20, Op | Cm), true));
    EXPECT_TRUE(r.log.empty());
    EXPECT_TRUE(router.route(key(7, 0), false));
    EXPECT_EQ(r.log, (std::vector<std::string>{"palette key", "content"}));
    r.log.clear();
    EXPECT_TRUE(router.route(key(20, Op | Cm), false));  // the overview took it before the shortcuts
    EXPECT_EQ(r.log, (std::vector<std::string>{"palette key", "content", "overview"}));

    // Recording: every key-down is swallowed and nothing runs.
    r.log.clear();
    router.hotkeys->isRecording.set(true);
    EXPECT_TRUE(router.route(key(7, 0), false));
    EXPECT_TRUE(r.log.empty());
    router.hotkeys->isRecording.set(false);

    // Unset closures leave their keys to the normal dispatch; a refused shortcut too.
    router.overviewKey = nullptr;
    router.contentKey = nullptr;
    router.selectWorkspaceTab = nullptr;
    EXPECT_FALSE(router.route(key(20, Op | Cm), false));
    router.permitsShortcut = [](WorkspaceShortcut s) { return s != WorkspaceShortcut::settings; };
    EXPECT_FALSE(router.route(key(43, Cm), false));
}

// What a terminal must receive: no workspace shortcut or handler takes
// these with the default bindings.
TEST(WorkspaceShortcutRouting, TerminalChordsAndAltGrTextPassThrough) {
    VelmarTesting::TemporaryHome home;
    RouterCalls r(store(home));
    struct Case {
        const char* name;
        std::uint16_t code;
        std::uint64_t flags;
    };
    const std::vector<Case> cases = {
        {"Ctrl+C", 8, Ct},         {"Ctrl+D", 2, Ct},          {"Ctrl+R", 15, Ct},     {"Ctrl+Left", 123, Ct},
        {"Alt+B", 11, Op},         {"Alt+F", 3, Op},           {"Alt+.", 47, Op},      {"Alt+Left", 123, Op},
        {"Ctrl+Shift+C", 8, Ct | Sh}, {"Ctrl+Shift+V", 9, Ct | Sh}, {"Shift+Tab", 48, Sh}, {"Escape", 53, 0},
    };
    for (const auto& c : cases) EXPECT_FALSE(r.router.route(key(c.code, c.flags), false)) << c.name;
    // AltGr composes text: the translated event carries no Option.
    VelmarQtPlatform::KeyEvent altGr;
    altGr.keyCode = 12;  // Q, "@" on a German layout
    altGr.characters = U"@";
    altGr.altGr = true;
    const auto routed = Velmarix::WorkspaceShortcutWindow::keyEvent(altGr, 1);
    EXPECT_EQ(routed.modifierFlags & HotkeyBinding::option, 0u);
    EXPECT_FALSE(r.router.route(routed, false));
    EXPECT_TRUE(r.log.empty());
}

// Another test file of this binary may have made the application already.
void app() {
    static int argc = 1;
    static char name[] = "VelmarixTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    // The program's rules for clicks and held keys, as the program has them.
    Velmarix::installInputRules();
}

TEST(WorkspaceShortcutWindow, TakesOnlyTheMainWindowsKeysBeforeTheFocusedWidget) {
    app();
    QWidget main;
    auto* layout = new QVBoxLayout(&main);
    auto* field = new QLineEdit(&main);
    layout->addWidget(field);
    QWidget other;
    auto* otherField = new QLineEdit(&other);
    Velmarix::WorkspaceShortcutWindow window(&main, 1);
    std::vector<std::uint16_t> routed;
    window.router.contentKey = [&](const WorkspaceKeyEvent& e) {
        routed.push_back(e.keyCode);
        EXPECT_EQ(e.window, 1);
        return e.keyCode == 7;  // x
    };
    main.show();
    other.show();
    field->setFocus();
    QTest::keyClicks(field, "axb");
    EXPECT_EQ(field->text(), "ab");
    // Each key routed once, not again on its key press.
    EXPECT_EQ(routed, (std::vector<std::uint16_t>{0, 7, 11}));
    routed.clear();
    QTest::keyClicks(otherField, "x");
    EXPECT_EQ(otherField->text(), "x");
    EXPECT_TRUE(routed.empty());
}

// While a screen reader listens, Qt's bridge takes every key first and hands
// on a copy, which Qt offers to the shortcuts once more: each key-down is
// still routed once, a kept key leaves nothing behind for its next press,
// and the copy of a modifier's press still says it is held.
TEST(WorkspaceShortcutWindow, EachKeyDownIsRoutedOnceThroughAScreenReadersCopies) {
    app();
    QWidget main;
    auto* layout = new QVBoxLayout(&main);
    auto* field = new QLineEdit(&main);
    layout->addWidget(field);
    Velmarix::WorkspaceShortcutWindow window(&main, 1);
    std::vector<std::uint16_t> routed;
    std::vector<std::uint64_t> held;
    int tabs = 0;
    window.router.contentKey = [&](const WorkspaceKeyEvent& e) {
        routed.push_back(e.keyCode);
        return e.keyCode == 7;  // x
    };
    window.router.cycleWorkspaceTab = [&](bool forward) {
        tabs += forward ? 1 : -1;
        return true;
    };
    window.router.handlePaletteKey = [&](const WorkspaceKeyEvent& e) {
        if (e.type == HotkeyKeyEvent::Type::flagsChanged) held.push_back(e.modifierFlags & HotkeyBinding::modifierMask);
        return false;
    };
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    field->setFocus();
    // Keys as the platform delivers them to the window.
    QWindow* keys = main.windowHandle();
    const auto nextTab = [keys] { QTest::keyClick(keys, Qt::Key_Right, Qt::ControlModifier | Qt::MetaModifier); };
    const auto type = [keys](const char* text) {
        for (const char* c = text; *c; ++c) QTest::keyClick(keys, *c);
    };
    using Answer = VelmarixTesting::ScreenReaderBridge::Answer;
    struct Case {
        const char* name;
        Answer answer;
        std::optional<Qt::Key> kept;
        std::function<void()> press;
        std::vector<std::uint16_t> routed;
        int tabs;
        QString text;
        std::vector<std::uint64_t> held;
    };
    const std::vector<Case> cases = {
        {"letters, one taken", Answer::atOnce, {}, [&] { type("axb"); }, {0, 7, 11}, 0, "ab", {}},
        {"next tab", Answer::atOnce, {}, nextTab, {124}, 1, "", {Ct, Ct | Cm}},
        {"next tab twice before the copies come", Answer::later, {}, [&] { nextTab(); nextTab(); },
         {124, 124}, 2, "", {Ct, Ct | Cm, Ct, Ct | Cm}},
        // Routed at its first offer, before the screen reader is asked.
        {"a kept letter, then again", Answer::atOnce, Qt::Key_A, [&] { type("aa"); }, {0, 0}, 0,
         "a", {}},
        {"a kept taken key, then again", Answer::atOnce, Qt::Key_X, [&] { type("xx"); }, {7, 7}, 0,
         "", {}},
        {"a kept next tab, then again", Answer::atOnce, Qt::Key_Right, [&] { nextTab(); nextTab(); }, {124, 124}, 2,
         "", {Ct, Ct | Cm, Ct, Ct | Cm}},
    };
    for (const auto& c : cases) {
        routed.clear();
        held.clear();
        tabs = 0;
        field->clear();
        VelmarixTesting::ScreenReaderBridge bridge(c.answer);
        if (c.kept) bridge.keep(*c.kept);
        c.press();
        bridge.answerAll();
        EXPECT_EQ(routed, c.routed) << c.name;
        EXPECT_EQ(tabs, c.tabs) << c.name;
        EXPECT_EQ(field->text(), c.text) << c.name;
        EXPECT_EQ(held, c.held) << c.name;
    }
}

// The same key pressed again before the screen reader's bridge sends the
// copies: each key-down keeps the answer it was given at its first offer,
// with the bridge's filter before or after the window's.
TEST(WorkspaceShortcutWindow, EachPressOfAKeyKeepsItsOwnAnswerWhileItsCopyWaits) {
    app();
    struct Field final : QLineEdit {
        using QLineEdit::QLineEdit;
        std::vector<int> keys;
        void keyPressEvent(QKeyEvent* e) override {
            keys.push_back(e->key());
            QLineEdit::keyPressEvent(e);
        }
    };
    using VelmarixTesting::ScreenReaderBridge;
    struct Case {
        const char* name;
        Qt::Key key;
        std::vector<bool> answers;  // one per press, in order
        std::vector<int> reached;   // the keys that reach the field
        QString text;
    };
    const std::vector<Case> cases = {
        {"escape taken, then declined", Qt::Key_Escape, {true, false}, {Qt::Key_Escape}, ""},
        {"escape declined, then taken", Qt::Key_Escape, {false, true}, {Qt::Key_Escape}, ""},
        {"a declined, then taken", Qt::Key_A, {false, true}, {Qt::Key_A}, "a"},
        {"a taken, then declined", Qt::Key_A, {true, false}, {Qt::Key_A}, "a"},
        {"a taken, declined, taken", Qt::Key_A, {true, false, true}, {Qt::Key_A}, "a"},
    };
    for (const bool bridgeFirst : {false, true})
        for (const auto& c : cases) {
            const auto name = std::string(c.name) + (bridgeFirst ? ", bridge first" : ", window first");
            // The filter installed last sees each event first.
            std::optional<ScreenReaderBridge> bridge;
            if (bridgeFirst) bridge.emplace(ScreenReaderBridge::Answer::later);
            QWidget main;
            auto* layout = new QVBoxLayout(&main);
            auto* field = new Field(&main);
            layout->addWidget(field);
            Velmarix::WorkspaceShortcutWindow window(&main, 1);
            std::size_t asked = 0;
            window.router.contentKey = [&](const WorkspaceKeyEvent&) {
                return asked < c.answers.size() && c.answers[asked++];
            };
            main.show();
            QApplication::setActiveWindow(&main);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
            field->setFocus();
            if (!bridgeFirst) bridge.emplace(ScreenReaderBridge::Answer::later);
            for (std::size_t i = 0; i < c.answers.size(); ++i) QTest::keyClick(main.windowHandle(), c.key);
            EXPECT_TRUE(field->keys.empty()) << name;
            bridge->answer();
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            EXPECT_EQ(asked, c.answers.size()) << name;
            EXPECT_EQ(field->keys, c.reached) << name;
            EXPECT_EQ(field->text(), c.text) << name;
            bridge.reset();
        }
}

// While the window was busy, every key-down pressed meanwhile is decided
// before the screen reader's bridge sends the first copy (the stand-in holds
// them all): each is still routed once, and each copy gets its own key-down's
// answer. Next tab moves the focus to the next of three fields, as a tab move
// does; a letter's copy goes where the focus is when it comes, and next tab
// acts in its turn among the copies. q is taken at every third press, as a
// key whose answer changes between its presses.
struct BusyWindow {
    struct Keys {
        std::size_t routed = 0;
        int tabs = 0;
        std::vector<std::string> texts;
    };

    // `press` with the bridge's filter before or after the window's, the
    // copies held until it is done.
    static Keys run(bool bridgeFirst, const std::function<void(QWindow*)>& press) {
        using VelmarixTesting::ScreenReaderBridge;
        app();
        // The filter installed last sees each event first.
        std::optional<ScreenReaderBridge> bridge;
        if (bridgeFirst) bridge.emplace(ScreenReaderBridge::Answer::later);
        QWidget main;
        auto* layout = new QVBoxLayout(&main);
        std::vector<QLineEdit*> fields;
        for (int i = 0; i < 3; ++i) fields.push_back(new QLineEdit(&main));
        for (auto* field : fields) layout->addWidget(field);
        Velmarix::WorkspaceShortcutWindow window(&main, 1);
        Keys keys;
        int qs = 0;
        window.router.contentKey = [&](const WorkspaceKeyEvent& e) {
            ++keys.routed;
            if (e.keyCode == 12) return qs++ % 3 == 0;  // q
            return e.keyCode == 7;                      // x
        };
        window.router.cycleWorkspaceTab = [&](bool forward) {
            keys.tabs += forward ? 1 : -1;
            fields[static_cast<std::size_t>(keys.tabs % 3)]->setFocus();
            return true;
        };
        main.show();
        QApplication::setActiveWindow(&main);
        if (!QTest::qWaitForWindowActive(&main)) ADD_FAILURE() << "the window never became active";
        fields[0]->setFocus();
        if (!bridgeFirst) bridge.emplace(ScreenReaderBridge::Answer::later);
        press(main.windowHandle());
        bridge->answerAll();
        for (auto* field : fields) keys.texts.push_back(field->text().toStdString());
        return keys;
    }

    // A key as the platform hands it over, queued until the loop turns;
    // `handed` false: handled at once, as a test's own key is, outside the
    // program's turns.
    static void key(QWindow* window, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers mods,
                    const QString& text, bool repeat, bool queued) {
        if (queued) QWindowSystemInterface::handleKeyEvent(window, type, key, mods, text, repeat);
        else QTest::simulateEvent(window, type == QEvent::KeyPress, key, mods, text, repeat);
    }
    // Next tab held for `downs` key-downs, its repeats as X delivers them.
    static void holdNextTab(QWindow* window, int downs, bool queued = true) {
        constexpr Qt::KeyboardModifiers mods = Qt::ControlModifier | Qt::MetaModifier;
        key(window, QEvent::KeyPress, Qt::Key_Right, mods, {}, false, queued);
        for (int i = 1; i < downs; ++i) {
            key(window, QEvent::KeyRelease, Qt::Key_Right, mods, {}, true, queued);
            key(window, QEvent::KeyPress, Qt::Key_Right, mods, {}, true, queued);
        }
        key(window, QEvent::KeyRelease, Qt::Key_Right, mods, {}, false, queued);
    }
    static void type(QWindow* window, const QString& letters) {
        for (const QChar c : letters) {
            const auto k = static_cast<Qt::Key>(Qt::Key_A + (c.toLatin1() - 'a'));
            key(window, QEvent::KeyPress, k, {}, c, false, true);
            key(window, QEvent::KeyRelease, k, {}, c, false, true);
        }
    }
    // `count` letters of a word that repeats, so that a copy could take a
    // later press's answer of the same letter.
    static QString letters(int count) {
        const QString word = "hexagon";
        QString out;
        for (int i = 0; i < count; ++i) out += word[i % word.size()];
        return out;
    }
};

TEST(WorkspaceShortcutWindow, EveryKeyDownOfABusySpellIsRoutedOnceAndEachCopyGetsItsOwnAnswer) {
    using B = BusyWindow;
    const auto typed = [](int count) { return B::letters(count).remove('x').toStdString(); };
    struct Case {
        const char* name;
        std::function<void(QWindow*)> press;
        std::size_t routed;
        int tabs;
        std::vector<std::string> texts;  // of the three fields
    };
    const std::vector<Case> cases = {
        {"next tab held for 40 key-downs", [](QWindow* w) { B::holdNextTab(w, 40); }, 40, 40, {"", "", ""}},
        {"next tab held for 100 key-downs", [](QWindow* w) { B::holdNextTab(w, 100); }, 100, 100, {"", "", ""}},
        {"40 presses of q, every third taken", [](QWindow* w) { B::type(w, QString(40, 'q')); }, 40, 0,
         {std::string(26, 'q'), "", ""}},
        {"next tab, then 40 letters",
         [](QWindow* w) {
             B::holdNextTab(w, 1);
             B::type(w, B::letters(40));
         },
         41, 1, {"", typed(40), ""}},
        // Each letter where the keys before it left the focus, though next
        // tab was decided before the first letter's copy came.
        {"50 letters, next tab, 49 letters",
         [](QWindow* w) {
             B::type(w, B::letters(50));
             B::holdNextTab(w, 1);
             B::type(w, B::letters(49));
         },
         100, 1, {typed(50), typed(49), ""}},
    };
    for (const bool bridgeFirst : {false, true})
        for (const auto& c : cases) {
            const auto name = std::string(c.name) + (bridgeFirst ? ", bridge first" : ", window first");
            const auto keys = B::run(bridgeFirst, c.press);
            EXPECT_EQ(keys.routed, c.routed) << name;
            EXPECT_EQ(keys.tabs, c.tabs) << name;
            EXPECT_EQ(keys.texts, c.texts) << name;
        }
}

// The three tabs, shown and active, the first pane focused.
struct TabbedWindow : VelmarixTesting::TabbedWindow {
    TabbedWindow() {
        main.show();
        QApplication::setActiveWindow(&main);
        if (!QTest::qWaitForWindowActive(&main)) ADD_FAILURE() << "the window never became active";
        panes[0]->setFocus();
    }
    // As the platform hands over keys queued while the window was busy: one
    // after the other, the event loop not turning between them.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QWindowSystemInterface::handleKeyEvent(main.windowHandle(), QEvent::KeyPress, key, modifiers, text);
        QWindowSystemInterface::handleKeyEvent(main.windowHandle(), QEvent::KeyRelease, key, modifiers, text);
    }
    void nextTab() { key(Qt::Key_Right, Qt::ControlModifier | Qt::MetaModifier, {}); }
    void type(const QString& letters) {
        for (const QChar c : letters) key(static_cast<Qt::Key>(Qt::Key_A + (c.toLatin1() - 'a')), {}, c);
    }
};

// Keys typed across tab shortcuts while the window was busy: each pane reads
// exactly the letters typed while its tab was the current one, without a
// screen reader and with one whose bridge answers late, before or after the
// event loop turned, its filter before or after the window's.
TEST(WorkspaceShortcutWindow, KeysTypedAcrossTabShortcutsReachThePaneOfTheirOwnTab) {
    app();
    using VelmarixTesting::ScreenReaderBridge;
    enum class Reader { none, answersAtOnce, answersAfterATurn };
    const auto turns = [](int count) {
        for (int i = 0; i < count; ++i) QApplication::processEvents();
    };
    for (const auto reader : {Reader::none, Reader::answersAtOnce, Reader::answersAfterATurn})
        for (const bool bridgeFirst : {false, true}) {
            if (reader == Reader::none && bridgeFirst) continue;
            const auto name = std::string(reader == Reader::none            ? "no screen reader"
                                          : reader == Reader::answersAtOnce ? "a late screen reader"
                                                                            : "a screen reader later than the loop") +
                              (bridgeFirst ? ", bridge first" : ", window first");
            std::optional<ScreenReaderBridge> bridge;
            if (reader != Reader::none && bridgeFirst) bridge.emplace(ScreenReaderBridge::Answer::later);
            TabbedWindow w;
            if (reader != Reader::none && !bridgeFirst) bridge.emplace(ScreenReaderBridge::Answer::later);
            w.type("hex");
            w.nextTab();
            w.type("agon");
            w.nextTab();
            w.type("hexagonhe");
            w.nextTab();
            w.nextTab();
            w.type("gone");
            if (reader == Reader::answersAfterATurn) turns(3);
            if (bridge) bridge->answerAll();
            turns(200);
            EXPECT_EQ(w.texts(), (std::vector<std::string>{"hex", "agongone", "hexagonhe"})) << name;
            EXPECT_EQ(w.selected, 1) << name;
            EXPECT_EQ(QApplication::focusWidget(), w.panes[1]) << name;
            EXPECT_FALSE(VelmarPlatform::FocusSteps::pending()) << name;
        }
}

// Past the bound against a list without end, the copies of the key-downs
// that fell off still get their answers, not those of later key-downs.
TEST(WorkspaceShortcutWindow, PastTheBoundTheCopiesOfForgottenKeyDownsTakeNoLaterAnswer) {
    const int downs = static_cast<int>(VelmarQtPlatform::KeyDownOffers::mostWaiting) + 40;
    // Handed over outside the program's turns, so that the bridge holds them all.
    const auto keys = BusyWindow::run(true, [downs](QWindow* w) { BusyWindow::holdNextTab(w, downs, false); });
    EXPECT_EQ(keys.routed, static_cast<std::size_t>(downs));
    EXPECT_EQ(keys.tabs, downs);
}

// A key the screen reader kept, then the same key once the focus moved to a
// parent of the widget that had it: the second press is routed on its own.
TEST(WorkspaceShortcutWindow, AKeptKeyAnswersNothingAfterTheFocusMovedToAParent) {
    app();
    QWidget main;
    auto* layout = new QVBoxLayout(&main);
    auto* panel = new QWidget(&main);
    panel->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(panel);
    auto* panelLayout = new QVBoxLayout(panel);
    auto* field = new QLineEdit(panel);
    panelLayout->addWidget(field);
    Velmarix::WorkspaceShortcutWindow window(&main, 1);
    std::vector<QWidget*> routed;
    window.router.contentKey = [&](const WorkspaceKeyEvent& e) {
        routed.push_back(QApplication::focusWidget());
        return e.keyCode == 7;  // x
    };
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    field->setFocus();
    VelmarixTesting::ScreenReaderBridge bridge;
    bridge.keep(Qt::Key_X);
    QTest::keyClick(main.windowHandle(), Qt::Key_X);
    panel->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), panel);
    QTest::keyClick(main.windowHandle(), Qt::Key_X);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(routed, (std::vector<QWidget*>{field, panel}));
    EXPECT_EQ(field->text(), QString());
}

// A key the routing takes never reaches a menu shortcut; one it declines does.
// Keys held on X11, whose server repeats them as release-and-press pairs
// that Qt mostly leaves unflagged: the new-agent key starts one agent and
// the palette's key opens the palette and leaves it open, however long they
// are held; pressed twice, 150 ms apart, each acts twice. Keys that repeat
// (the next tab) act at every repeat.
TEST(WorkspaceShortcutWindow, AHeldKeyActsOnceWhereItsShortcutIgnoresRepeats) {
    app();
    QWidget main;
    auto* field = new QLineEdit(&main);
    Velmarix::WorkspaceShortcutWindow window(&main, 1);
    int agents = 0;
    int palettes = 0;
    int tabs = 0;
    window.router.paneShortcut = [&](WorkspaceShortcut s) {
        if (s == WorkspaceShortcut::newAgent) ++agents;
        return true;
    };
    window.router.togglePalette = [&] { ++palettes; };
    window.router.cycleWorkspaceTab = [&](bool) {
        ++tabs;
        return true;
    };
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    field->setFocus();
    using VelmarixTesting::x11Key;
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const int* count;
        int held;  // after four seconds
    };
    const std::vector<Case> cases = {
        {"new agent, Alt+Super+T", Qt::Key_T, Qt::AltModifier | Qt::MetaModifier, &agents, 1},
        {"the palette, Ctrl+Shift+P", Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier, &palettes, 1},
        {"next tab, Ctrl+Super+Right", Qt::Key_Right, Qt::ControlModifier | Qt::MetaModifier, &tabs, 85},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = *c.count;
        VelmarixTesting::X11Keyboard keys(main.windowHandle());
        const auto key = x11Key(c.key);
        keys.hold(key, 84, c.modifiers);
        EXPECT_EQ(*c.count - before, c.held) << "held four seconds";
        keys.wait(150);
        keys.tap(key, c.modifiers);
        keys.wait(150);
        keys.tap(key, c.modifiers);
        EXPECT_EQ(*c.count - before, c.held + 2) << "then pressed twice";
    }
    EXPECT_TRUE(field->text().isEmpty());
}

// A screen reader's bridge that began to listen after the window's routing
// sees each key first and hands on copies flagged as the platform flagged
// them: while the window is busy, the new-agent key held still starts one
// agent, each copy taking its own key-down's answer.
TEST(WorkspaceShortcutWindow, AHeldKeyActsOnceThroughAScreenReadersCopiesAfterABusySpell) {
    app();
    QWidget main;
    auto* field = new QLineEdit(&main);
    Velmarix::WorkspaceShortcutWindow window(&main, 1);
    int agents = 0;
    window.router.paneShortcut = [&](WorkspaceShortcut s) {
        if (s == WorkspaceShortcut::newAgent) ++agents;
        return true;
    };
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    field->setFocus();
    VelmarixTesting::X11Keyboard keys(main.windowHandle());
    using VelmarixTesting::x11Key;
    keys.tap(x11Key(Qt::Key_X));
    VelmarixTesting::ScreenReaderBridge reader;
    keys.busy(true);
    keys.hold(x11Key(Qt::Key_T), 20, Qt::AltModifier | Qt::MetaModifier);
    keys.busy(false);
    EXPECT_EQ(agents, 1);
    EXPECT_EQ(field->text(), "x");
}

// A key the routing took opens a sheet with a field (the notes' New key),
// or a window of its own (as Settings): held, its repeats go on to it,
// which would type them. They are taken too, as the platform gives them or
// as a screen reader's copies: one sheet, its field empty, its own shortcut
// on the chord never run; a letter typed then reaches it, and so does N
// held anew. The chord comes as X sends it, Super's own press and then N at
// once: with a screen reader, N comes while Super's copy is awaited, so the
// routing takes N in its copy; the letter's copy is awaited in turn as N is
// held anew, which the sheet then gets as copies only.
TEST(WorkspaceShortcutWindow, TheRepeatsOfAKeyThatOpenedASheetDoNotTypeIntoIt) {
    for (const bool modal : {true, false})
        for (const bool reader : {false, true}) {
            SCOPED_TRACE(reader ? "a screen reader answering in 30 ms" : "no screen reader");
            SCOPED_TRACE(modal ? "a sheet" : "a window of its own");
            app();
            QWidget main;
            auto* field = new QLineEdit(&main);
            Velmarix::WorkspaceShortcutWindow window(&main, 1);
            QDialog sheet(&main);
            sheet.setModal(modal);
            auto* name = new QLineEdit(&sheet);
            (new QVBoxLayout(&sheet))->addWidget(name);
            auto* sheetsOwn = new QAction(&sheet);
            sheetsOwn->setShortcut(QKeySequence(Qt::MetaModifier | Qt::Key_N));
            sheet.addAction(sheetsOwn);
            int sheets = 0, sheetsOwnRuns = 0;
            QObject::connect(sheetsOwn, &QAction::triggered, [&] { ++sheetsOwnRuns; });
            window.router.contentKey = [&](const WorkspaceKeyEvent& e) {
                if (e.keyCode != 45 || (e.modifierFlags & HotkeyBinding::modifierMask) != Cm) return false;  // Super+N
                if (!e.isRepeat && !sheet.isVisible()) {
                    ++sheets;
                    if (modal) sheet.open();
                    else sheet.show();
                    QApplication::setActiveWindow(&sheet);
                    name->setFocus();
                }
                return true;
            };
            main.show();
            QApplication::setActiveWindow(&main);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
            field->setFocus();
            std::optional<VelmarixTesting::ScreenReaderBridge> bridge;
            if (reader)
                bridge.emplace(VelmarixTesting::ScreenReaderBridge::Answer::late, std::chrono::milliseconds(30));
            // Each key to the window that has the focus, as the server sends it.
            VelmarixTesting::X11Keyboard keys;
            const auto super = VelmarixTesting::x11Key(Qt::Key_Super_L);
            keys.press(super);
            keys.hold(VelmarixTesting::x11Key(Qt::Key_N), 34, Qt::MetaModifier,
                      [&](int) { QApplication::processEvents(); });
            keys.release(super, Qt::MetaModifier);
            if (bridge) bridge->answerAll();
            EXPECT_EQ(sheets, 1);
            EXPECT_TRUE(sheet.isVisible());
            EXPECT_EQ(name->text(), QString());
            EXPECT_EQ(sheetsOwnRuns, 0);
            keys.wait(150);
            keys.tap(VelmarixTesting::x11Key(Qt::Key_A));
            keys.hold(VelmarixTesting::x11Key(Qt::Key_N), 5);
            if (bridge) bridge->answerAll();
            EXPECT_EQ(name->text(), QStringLiteral("annnnnn"));
            EXPECT_TRUE(field->text().isEmpty());
        }
}

TEST(WorkspaceShortcutWindow, ATakenKeyBeatsTheWindowsOwnShortcuts) {
    app();
    QWidget main;
    auto* field = new QLineEdit(&main);
    auto* action = new QAction(&main);
    action->setShortcut(QKeySequence(Qt::Key_F5));
    action->setShortcutContext(Qt::WindowShortcut);
    main.addAction(action);
    int triggered = 0;
    QObject::connect(action, &QAction::triggered, [&] { ++triggered; });
    Velmarix::WorkspaceShortcutWindow window(&main, 1);
    bool take = true;
    int routed = 0;
    window.router.contentKey = [&](const WorkspaceKeyEvent& e) {
        if (e.keyCode != 96) return false;  // F5
        ++routed;
        return take;
    };
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_F5);
    EXPECT_EQ(routed, 1);
    EXPECT_EQ(triggered, 0);
    take = false;
    routed = 0;
    QTest::keyClick(field, Qt::Key_F5);
    // Asked once, though Qt offers the key to each parent of the field.
    EXPECT_EQ(routed, 1);
    EXPECT_EQ(triggered, 1);
    // The shortcut took that key-down, so no press came: its release ends it.
    take = true;
    routed = 0;
    QTest::keyClick(field, Qt::Key_F5);
    EXPECT_EQ(routed, 1);
    EXPECT_EQ(triggered, 1);
}

// A focused widget that claims every key, as a web page does, still lets the
// window's menu commands run: their keys never reach it as text.
TEST(WorkspaceShortcutWindow, AMenuCommandRunsWhileAWidgetThatClaimsEveryKeyHasTheFocus) {
    app();
    struct Page final : QWidget {
        using QWidget::QWidget;
        QString typed;
        bool event(QEvent* e) override {
            if (e->type() == QEvent::ShortcutOverride) {
                e->accept();
                return true;
            }
            if (e->type() == QEvent::KeyPress) typed += static_cast<QKeyEvent*>(e)->text();
            return QWidget::event(e);
        }
    };
    QWidget main;
    auto* layout = new QVBoxLayout(&main);
    auto* bar = new QMenuBar(&main);
    auto* menu = bar->addMenu(QStringLiteral("Velmarix"));
    auto* quit = menu->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(QStringLiteral("Meta+Q")));
    auto* settings = menu->addAction(QStringLiteral("Settings"));
    settings->setShortcut(QKeySequence(QStringLiteral("Meta+,")));
    settings->setEnabled(false);
    auto* page = new Page(&main);
    page->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(page);
    int quits = 0, opened = 0;
    QObject::connect(quit, &QAction::triggered, [&] { ++quits; });
    QObject::connect(settings, &QAction::triggered, [&] { ++opened; });
    Velmarix::WorkspaceShortcutWindow window(&main, 1);
    window.router.contentKey = [](const WorkspaceKeyEvent&) { return false; };
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    page->setFocus();
    QTest::keyClick(page, Qt::Key_Q, Qt::MetaModifier, -1);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(page->typed, QString());
    // Plain keys and a disabled command's key stay the page's.
    QTest::keyClicks(page, "q");
    QTest::keyClick(page, Qt::Key_Comma, Qt::MetaModifier, -1);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(page->typed, QStringLiteral("q,"));
}

}  // namespace
