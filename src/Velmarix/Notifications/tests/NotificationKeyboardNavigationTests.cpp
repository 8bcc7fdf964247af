/*
 * Drives the sidebar's keyboard navigation against faked windows and buttons, with no toolkit and
 * no real event loop. The fixture wires the fakes and counting callbacks into one navigation
 * object, and tests send it notifications, key events and mouse-downs, then read back the focus
 * recorded by the fake windows. Deferred focus steps wait in a manual executor until a test runs
 * them, so the moment between a request and its fulfilment can be checked too. Notifications have
 * to be given before entering, because the focus order is built from them.
 */
#include <gtest/gtest.h>

#include <set>

#include "../../../VelmarNotifications/tests/ToastTestSupport.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Notifications/NotificationKeyboardNavigation.h"

namespace {

using namespace Velmarix;
using VelmarNotifications::AgentToast;
using VelmarCore::AgentStatus;
using VelmarCore::UUID;
using Kind = NotificationFocusHolder::Kind;

constexpr WorkspaceWindow mainWindow = 1, otherWindow = 2;
constexpr auto shift = HotkeyBinding::shift, control = HotkeyBinding::control, option = HotkeyBinding::option,
               command = HotkeyBinding::command;

struct FakeWindows;

// Counts clicks and scrolls instead of drawing. The destructor calls into the navigation, so a
// button must be destroyed before the navigation it refers to.
struct FakeButton : NotificationKeyboardButton {
    NotificationKeyboardNavigation& navigation;
    WorkspaceWindow window = mainWindow;
    bool enabled = true, hidden = false;
    int clicks = 0, scrolls = 0;
    explicit FakeButton(NotificationKeyboardNavigation& n) : navigation(n) {}
    ~FakeButton() override { navigation.forget(*this); }
    bool buttonEnabled() const override { return enabled; }
    bool buttonHidden() const override { return hidden; }
    void scrollIntoView() override { ++scrolls; }
    void performClick() override { ++clicks; }
};

// Windows 1 and 2; a window's focus is the handoff, a button, another
// widget (by name) or none.
struct FakeWindows : NotificationKeyboardWindows {
    std::set<WorkspaceWindow> open{mainWindow, otherWindow};
    std::optional<WorkspaceWindow> key = mainWindow;
    std::set<WorkspaceWindow> sheets;
    std::map<WorkspaceWindow, NotificationFocusHolder> focus;
    // The name stays behind when focus moves to a button or the handoff, so it names the holder
    // only while the window's kind is other.
    std::map<WorkspaceWindow, std::string> widget;  // the other widget holding focus
    std::set<std::string> hiddenWidgets;
    // Makes focusButton fail without touching the recorded focus, as a window that declines would.
    bool refuseButtons = false;
    // Callbacks by token. Tests call them directly to play a mouse-down, and an empty map shows
    // that the navigation removed its monitor.
    std::map<int, MouseDown> monitors;
    int nextMonitor = 1;

    // A snapshot of the holder and its name at the moment of remembering. Later focus changes in
    // the window do not alter what restore brings back.
    struct Remembered : RememberedFocus {
        FakeWindows& w;
        WorkspaceWindow window;
        NotificationFocusHolder holder;
        std::string name;
        Remembered(FakeWindows& windows, WorkspaceWindow in)
            : w(windows), window(in), holder(windows.holder(in)), name(windows.widget[in]) {}
        bool windowItself() const override { return holder.kind == Kind::none; }
        // Hidden widgets are looked up at the time of the call, not when remembered, so a widget
        // hidden during navigation is refused. A remembered button or handoff is refused as well,
        // by its kind.
        bool restorable(WorkspaceWindow in) const override {
            return holder.kind == Kind::other && in == window && !w.hiddenWidgets.contains(name);
        }
        bool restore() override {
            w.focus[window] = {Kind::other, nullptr};
            w.widget[window] = name;
            return true;
        }
    };

    bool exists(WorkspaceWindow w) const override { return open.contains(w); }
    // The cast holds because the tests hand the navigation no other kind of button.
    std::optional<WorkspaceWindow> windowOf(const NotificationKeyboardButton& button) const override {
        return static_cast<const FakeButton&>(button).window;
    }
    bool isKey(WorkspaceWindow w) const override { return key == w; }
    bool hasSheet(WorkspaceWindow w) const override { return sheets.contains(w); }
    // A window that never had an entry reads as kind none, the same as after clearFocus.
    NotificationFocusHolder holder(WorkspaceWindow w) const override {
        const auto it = focus.find(w);
        return it == focus.end() ? NotificationFocusHolder{} : it->second;
    }
    std::shared_ptr<RememberedFocus> remember(WorkspaceWindow w) override { return std::make_shared<Remembered>(*this, w); }
    bool focusHandoff(WorkspaceWindow w) override {
        focus[w] = {Kind::handoff, nullptr};
        return true;
    }
    // A refusal returns before the assignment, so the previous holder, such as the handoff, keeps
    // the keyboard.
    bool focusButton(WorkspaceWindow w, NotificationKeyboardButton& button) override {
        if (refuseButtons || !button.buttonEnabled()) return false;
        focus[w] = {Kind::button, &button};
        return true;
    }
    bool clearFocus(WorkspaceWindow w) override {
        focus[w] = {};
        return true;
    }
    // Stores under the current token and returns that same token: the first call stores and
    // returns 1 and leaves 2 for the next.
    int installMouseMonitor(MouseDown monitor) override {
        monitors[nextMonitor] = std::move(monitor);
        return nextMonitor++;
    }
    void removeMouseMonitor(int token) override { monitors.erase(token); }
    // Plays the user putting the focus into some other widget, without the navigation being told.
    void typeInto(WorkspaceWindow w, const std::string& name) {
        focus[w] = {Kind::other, nullptr};
        widget[w] = name;
    }
};

// The sidebar covers everything from x = 800 rightwards and y is ignored, so a click at 900 is
// inside and one at 10 outside.
struct Anchor : NotificationKeyboardAnchor {
    bool containsGlobal(double x, double) const override { return x >= 800; }
};

VelmarCore::VelmarProject project = VelmarNotificationsTesting::project(4);

AgentToast completed(int session = 0) {
    return AgentToast(project, project.sessions.at(static_cast<std::size_t>(session)), AgentStatus::completed);
}
// Each number in options makes one question with that many choices: {1, 2} gives a first question
// with O0 and a second with O0 and O1. The multi flag applies to all of them. The status can
// differ from question, to pair a completed card with a request.
AgentToast question(int session, std::vector<int> options, bool multi = false,
                    AgentStatus status = AgentStatus::question) {
    auto request = VelmarNotificationsTesting::questionFor(project.sessions.at(static_cast<std::size_t>(session)));
    // The support helper's own questions are dropped so that only the requested ones count in the
    // focus order.
    request.questions.clear();
    for (int count : options) {
        std::vector<VelmarQuestions::QuestionOption> o;
        for (int i = 0; i < count; ++i) o.push_back({"O" + std::to_string(i), std::nullopt});
        request.questions.push_back(VelmarQuestions::AgentQuestion("Q", std::nullopt, o, multi, std::nullopt, std::nullopt));
    }
    return AgentToast(project, project.sessions.at(static_cast<std::size_t>(session)), status, request);
}

// Keeps only the action names, so orders can be compared without knowing the ids of the cards.
std::vector<std::string> actions(const std::vector<NotificationFocusID>& order) {
    std::vector<std::string> out;
    for (const auto& id : order) out.push_back(id.action);
    return out;
}

// Member order matters here. Members are destroyed in reverse, so the buttons go first and can
// still call forget on the navigation, which in turn goes before the windows, anchor and executor
// it points to.
struct Fixture {
    VelmarPlatform::ManualExecutor main;
    FakeWindows windows;
    Anchor anchor;
    NotificationKeyboardNavigation n;
    std::vector<std::unique_ptr<FakeButton>> buttons;
    // Plain pointers into the buttons vector. A test that destroys a button must erase its entry
    // here too, or the next lookup would hand out a dangling pointer.
    std::map<NotificationFocusID, FakeButton*> byID;
    int begins = 0, ends = 0, fallbacks = 0;
    std::vector<UUID> revealed;
    std::vector<std::string> steps;

    Fixture() {
        n.windows = &windows;
        n.main = &main;
        n.host = &anchor;
        n.onBegin = [this] { ++begins; };
        n.onEnd = [this] { ++ends; };
        n.fallback = [this] { ++fallbacks; };
        n.reveal = [this](const UUID& id) {
            revealed.push_back(id);
            steps.push_back("reveal");
        };
        // Gives each test a widget to return to. Cases that need another starting point overwrite
        // it before entering.
        windows.typeInto(mainWindow, "terminal");
    }
    // Builds (registers) the buttons of the whole order, as the sidebar does.
    void build(const std::vector<AgentToast>& toasts, bool registerNow = true) {
        // The update comes first because order() is read from its result. With registerNow false
        // the order exists but no button does, which is how a target not built yet is staged.
        n.update(toasts);
        if (registerNow)
            for (const auto& id : n.order()) button(id);
    }
    // Creates a button at the first request for an id and reuses it later, so its click count
    // survives a rebuild. It registers on every call, as a repeated build does.
    FakeButton& button(const NotificationFocusID& id) {
        if (!byID.contains(id)) {
            buttons.push_back(std::make_unique<FakeButton>(n));
            byID[id] = buttons.back().get();
        }
        n.registerButton(*byID[id], id);
        return *byID[id];
    }
    // Runs the deferred steps after the key, so the focus has settled when it returns. The result
    // is what handle itself said about consuming the key.
    bool key(std::uint16_t code, std::uint64_t modifiers = 0, bool repeat = false, WorkspaceWindow in = mainWindow) {
        const bool consumed = n.handle(WorkspaceKeyEvent::keyDown(code, modifiers, repeat, in));
        main.runPending();
        return consumed;
    }
    // Translates the focused button back into its id. Empty while the handoff, another widget or
    // nothing holds the main window's focus.
    std::optional<NotificationFocusID> focused() const {
        const auto h = windows.holder(mainWindow);
        if (h.kind != Kind::button) return std::nullopt;
        for (const auto& [id, b] : byID)
            if (b == h.button) return id;
        return std::nullopt;
    }
    void enter() {
        n.enter(mainWindow);
        main.runPending();
    }
};

// A choice is named by question and option index, so {1, 2} yields choice-0-0, choice-1-0 and
// choice-1-1. The send entry is expected only where a single press cannot answer: with several
// choices allowed or more than one question.
TEST(NotificationKeyboard, FocusOrderOfTheNotifications) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<AgentToast> toasts;
        V want;
    } cases[] = {
        {"none", {}, {"back"}},
        {"completed", {completed()}, {"open", "acknowledge", "back"}},
        {"one question, one choice", {question(0, {2})}, {"open", "choice-0-0", "choice-0-1", "terminal", "back"}},
        {"one question, several choices", {question(0, {2}, true)},
         {"open", "choice-0-0", "choice-0-1", "terminal", "send", "back"}},
        {"two questions", {question(0, {1, 2})}, {"open", "choice-0-0", "choice-1-0", "choice-1-1", "terminal", "send", "back"}},
        {"completed with its question", {question(0, {1}, false, AgentStatus::completed)},
         {"open", "choice-0-0", "terminal", "acknowledge", "back"}},
        {"question without request", {AgentToast(project, project.sessions[0], AgentStatus::question)}, {"open", "back"}},
        {"two cards in order", {completed(1), question(0, {1})}, {"open", "acknowledge", "open", "choice-0-0", "terminal", "back"}},
    };
    for (const auto& c : cases) {
        const auto order = NotificationKeyboardNavigation::focusOrder(c.toasts);
        EXPECT_EQ(actions(order), c.want) << c.name;
        // Stops one short of the end, because the last entry is back and belongs to no card.
        for (std::size_t i = 0; i + 1 < order.size(); ++i) EXPECT_TRUE(order[i].item) << c.name;
        EXPECT_EQ(order.back(), NotificationFocusID::back()) << c.name;
    }
}

// Tab is taken alone or with shift, and the press keys only without shift; anything else must pass
// through and leave the navigation active. A held return is still consumed, or its repeats would
// reach the terminal. Caps lock does not count as a modifier.
TEST(NotificationKeyboard, KeyTable) {
    struct Case {
        const char* name;
        std::uint16_t key;
        std::uint64_t modifiers;
        bool repeat;
        bool consumed;
        bool stillActive;
    } cases[] = {
        {"tab", 48, 0, false, true, true},
        {"shift-tab", 48, shift, false, true, true},
        {"super-tab", 48, command, false, false, true},
        {"ctrl-tab", 48, control, false, false, true},
        {"alt-tab", 48, option, false, false, true},
        {"shift-return", 36, shift, false, false, true},
        {"return", 36, 0, false, true, true},
        {"held return", 36, 0, true, true, true},
        {"keypad enter", 76, 0, false, true, true},
        {"space", 49, 0, false, true, true},
        {"caps lock return", 36, 0x10000, false, true, true},
        {"escape", 53, 0, false, true, false},
        {"a letter", 0, 0, false, false, true},
        {"down arrow", 125, 0, false, false, true},
    };
    for (const auto& c : cases) {
        // Each row needs its own fixture, since Escape ends the navigation and a press changes its
        // state.
        Fixture f;
        f.build({completed()});
        f.enter();
        EXPECT_EQ(f.key(c.key, c.modifiers, c.repeat), c.consumed) << c.name;
        EXPECT_EQ(f.n.active(), c.stillActive) << c.name;
    }
    // Another window's key is not the sidebar's.
    Fixture f;
    f.build({completed()});
    f.enter();
    EXPECT_FALSE(f.key(48, 0, false, otherWindow));
}

// Two cards and back make seven entries: two for the completed card, four for the question and one
// for back. Seven Tabs from the first entry therefore end on it again, and one Shift-Tab from
// there wraps to back.
TEST(NotificationKeyboard, EnterFocusesTheFirstButtonAndTabWalksAndWraps) {
    Fixture f;
    const auto a = completed(0), b = question(1, {2});
    f.build({a, b});
    f.enter();
    EXPECT_EQ(f.begins, 1);
    EXPECT_EQ(f.focused(), (NotificationFocusID{a.id, "open"}));
    EXPECT_EQ(f.n.selected(), f.focused());
    std::vector<std::string> walked;
    for (int i = 0; i < 7; ++i) {
        f.key(48);
        walked.push_back(f.focused()->action);
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"acknowledge", "open", "choice-0-0", "choice-0-1", "terminal", "back", "open"}));
    f.key(48, shift);
    EXPECT_EQ(f.focused(), NotificationFocusID::back());
    EXPECT_NE(std::find(f.revealed.begin(), f.revealed.end(), b.id), f.revealed.end());
    // The seventh Tab wrapped to the first card and revealed it. The Shift-Tab to back added
    // nothing, so that card's id is still the last one.
    EXPECT_EQ(f.revealed.back(), a.id) << "back itself has no card to reveal";
    // Revealing comes before focusing.
    EXPECT_EQ(f.steps.front(), "reveal");
}

TEST(NotificationKeyboard, WithoutNotificationsOnlyBackIsThere) {
    Fixture f;
    f.build({});
    f.enter();
    EXPECT_EQ(f.focused(), NotificationFocusID::back());
    f.key(48);
    EXPECT_EQ(f.focused(), NotificationFocusID::back());
    f.key(48, shift);
    EXPECT_EQ(f.focused(), NotificationFocusID::back());
    EXPECT_TRUE(f.revealed.empty());  // back has no card to scroll to
}

TEST(NotificationKeyboard, DisabledButtonsAreSkippedAndAllDisabledDoesNothing) {
    Fixture f;
    const auto b = question(0, {2}, true);
    f.build({b});
    f.enter();
    // The order is open, choice-0-0, choice-0-1 and so on, so one Tab from open has to step over
    // the disabled choice and land on the third entry.
    f.byID[{b.id, "choice-0-0"}]->enabled = false;
    f.key(48);
    EXPECT_EQ(f.focused(), (NotificationFocusID{b.id, "choice-0-1"}));
    // Now the focused button is disabled too. The walk finds no target, and neither the pending
    // request nor the focus may change.
    for (auto& button : f.buttons) button->enabled = false;
    const auto before = f.n.pending();
    f.key(48);
    EXPECT_EQ(f.n.pending(), before);
    EXPECT_EQ(f.focused(), (NotificationFocusID{b.id, "choice-0-1"}));
}

TEST(NotificationKeyboard, ATargetNotBuiltYetIsFocusedAndPressedOnceItRegisters) {
    Fixture f;
    const auto a = completed(0);
    f.build({a}, false);
    f.enter();
    EXPECT_EQ(f.windows.holder(mainWindow).kind, Kind::handoff);  // keys are swallowed meanwhile
    EXPECT_EQ(f.n.pending(), (NotificationFocusID{a.id, "open"}));
    // With no button to click yet, the press is kept with the pending target and carried out after
    // the focus arrives.
    EXPECT_TRUE(f.key(36));
    EXPECT_TRUE(f.key(36, 0, true));  // held: clicks nothing more
    // Registering is what lets the waiting request go on; the deferred step then scrolls, focuses
    // and clicks, once each.
    auto& open = f.button({a.id, "open"});
    f.main.runPending();
    EXPECT_EQ(f.focused(), (NotificationFocusID{a.id, "open"}));
    EXPECT_EQ(open.clicks, 1);
    EXPECT_EQ(open.scrolls, 1);
    EXPECT_FALSE(f.n.pending());
    // A repeat on a focused button clicks nothing, while the fresh press of Space below brings the
    // count to two.
    f.key(36, 0, true);
    EXPECT_EQ(open.clicks, 1);
    f.key(49);
    EXPECT_EQ(open.clicks, 2);
}

TEST(NotificationKeyboard, AVanishedCardSendsFocusToTheFirstEntry) {
    Fixture f;
    const auto a = completed(0), b = completed(1), c = completed(2);
    f.build({a, b, c});
    f.enter();
    // Focus starts on a's open, so three Tabs pass a's acknowledge and b's open and stop on b's
    // acknowledge.
    f.key(48);
    f.key(48);
    f.key(48);  // b's acknowledge
    ASSERT_EQ(f.focused(), (NotificationFocusID{b.id, "acknowledge"}));
    // Rebuilding without b removes the focused entry from the order. Focus goes to the first
    // entry, not to a neighbour of the lost one.
    f.build({a, c});
    f.main.runPending();
    EXPECT_EQ(f.focused(), (NotificationFocusID{a.id, "open"}));
    // The same order again requests nothing.
    f.key(48);
    // The reveal count is the witness: a new focus request for a card would add to it, even if it
    // ended on the same button.
    const auto revealed = f.revealed.size();
    f.n.update({a, c});
    f.main.runPending();
    EXPECT_EQ(f.revealed.size(), revealed);
    EXPECT_EQ(f.focused(), (NotificationFocusID{a.id, "acknowledge"}));
    // The last card gone: back.
    f.build({});
    f.main.runPending();
    EXPECT_EQ(f.focused(), NotificationFocusID::back());
}

// The table separates three outcomes of leaving: the remembered widget gets the focus back, the
// fallback runs because that widget cannot take it, or neither happens, because the window itself
// had the focus or is no longer key.
TEST(NotificationKeyboard, EscapeGivesTheKeyboardBackOrFallsBack) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> before;
        std::function<void(Fixture&)> afterEnter;
        bool restored;
        int fallbacks;
    } cases[] = {
        {"the terminal", [](Fixture&) {}, [](Fixture&) {}, true, 0},
        {"hidden meanwhile", [](Fixture&) {}, [](Fixture& f) { f.windows.hiddenWidgets.insert("terminal"); }, false, 1},
        {"a sidebar button", [](Fixture& f) {
             f.build({completed()});
             // Navigation starts while a sidebar button already has the focus. Such a holder is
             // not restorable, so leaving has to use the fallback.
             f.windows.focus[mainWindow] = {Kind::button, f.buttons.front().get()};
         },
         [](Fixture&) {}, false, 1},
        {"the window itself", [](Fixture& f) { f.windows.focus[mainWindow] = {}; }, [](Fixture&) {}, false, 0},
        {"not key any more", [](Fixture&) {}, [](Fixture& f) { f.windows.key = otherWindow; }, false, 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        c.before(f);
        f.build({completed()});
        f.enter();
        c.afterEnter(f);
        f.n.leave(true, true);
        EXPECT_FALSE(f.n.active()) << c.name;
        EXPECT_EQ(f.ends, 1) << c.name;
        // Both the kind and the name are compared, because the name alone would still read
        // terminal while a button has the focus.
        EXPECT_EQ(f.windows.holder(mainWindow).kind == Kind::other && f.windows.widget[mainWindow] == "terminal",
                  c.restored)
            << c.name;
        EXPECT_EQ(f.fallbacks, c.fallbacks) << c.name;
        EXPECT_FALSE(f.n.pending()) << c.name;
        EXPECT_FALSE(f.n.selected()) << c.name;
        EXPECT_TRUE(f.windows.monitors.empty()) << c.name;
    }
}

TEST(NotificationKeyboard, LeavingWithoutRestoringClearsOnlyAKeyboardItOwned) {
    Fixture f;
    f.build({completed()});
    f.enter();
    // The second argument decides about onEnd: false here leaves the count at 0, true further down
    // raises it to 1.
    f.n.leave(false, false);
    EXPECT_EQ(f.windows.holder(mainWindow).kind, Kind::none);
    EXPECT_EQ(f.ends, 0);
    f.enter();
    // The user has moved on to another widget, so leaving must not clear a focus that no longer
    // belongs to the sidebar.
    f.windows.typeInto(mainWindow, "search");
    f.n.leave(false, true);
    EXPECT_EQ(f.windows.widget[mainWindow], "search");
    EXPECT_EQ(f.ends, 1);
    f.n.leave(false, true);  // not active: nothing
    EXPECT_EQ(f.ends, 1);
}

TEST(NotificationKeyboard, AClickOutsideEndsWithoutRestoringAndInsideKeeps) {
    Fixture f;
    f.build({completed()});
    f.enter();
    ASSERT_EQ(f.windows.monitors.size(), 1u);
    // Taken as a copy, because ending the navigation erases the stored function from the map, and
    // the last call below would otherwise run a function destroyed under it.
    auto monitor = f.windows.monitors.begin()->second;
    monitor(mainWindow, 900, 10);
    EXPECT_TRUE(f.n.active());
    // The point is outside the anchor, but it went to a window other than the navigation's, so it
    // must not end anything.
    monitor(otherWindow, 10, 10);
    EXPECT_TRUE(f.n.active());
    monitor(mainWindow, 10, 10);
    EXPECT_FALSE(f.n.active());
    EXPECT_EQ(f.ends, 1);
    EXPECT_EQ(f.fallbacks, 0);
    EXPECT_EQ(f.windows.holder(mainWindow).kind, Kind::none) << "the click decides the focus";
}

// Neither change is announced to the navigation. It finds out at the next key, ends once and
// leaves that key unconsumed.
TEST(NotificationKeyboard, LosingKeyOrASheetEndsAtTheNextKey) {
    for (bool sheet : {false, true}) {
        Fixture f;
        f.build({completed()});
        f.enter();
        if (sheet) f.windows.sheets.insert(mainWindow);
        else f.windows.key = otherWindow;
        EXPECT_FALSE(f.key(48));
        EXPECT_FALSE(f.n.active()) << sheet;
        EXPECT_EQ(f.ends, 1) << sheet;
    }
}

// Entering again while active moves the focus back to the first entry but begins nothing new.
// Remembering again would replace the terminal with the sidebar button that has the focus by then.
TEST(NotificationKeyboard, ASecondEnterKeepsThePreviousAndFocusesTheFirstAgain) {
    Fixture f;
    const auto a = completed(0);
    f.build({a});
    f.enter();
    f.key(48);
    f.enter();
    EXPECT_EQ(f.begins, 1);
    EXPECT_EQ(f.focused(), (NotificationFocusID{a.id, "open"}));
    f.key(53);
    EXPECT_EQ(f.windows.widget[mainWindow], "terminal");
}

TEST(NotificationKeyboard, AMouseDownOnAButtonStartsOrKeepsNavigation) {
    Fixture f;
    const auto a = completed(0);
    f.build({a});
    auto& acknowledge = *f.byID[{a.id, "acknowledge"}];
    // No deferred step is run before the checks below, so a mouse-down has to focus its button at
    // once.
    f.n.enterByMouse(acknowledge);
    EXPECT_TRUE(f.n.active());
    EXPECT_EQ(f.begins, 1);
    EXPECT_EQ(f.focused(), (NotificationFocusID{a.id, "acknowledge"}));
    EXPECT_TRUE(f.n.ownsKeyboard(mainWindow));
    f.n.enterByMouse(*f.byID[{a.id, "open"}]);
    EXPECT_EQ(f.begins, 1);
    f.n.leave(true, true);
    EXPECT_EQ(f.windows.widget[mainWindow], "terminal") << "the first start's holder is kept";
}

TEST(NotificationKeyboard, ALaterRequestCancelsTheEarlierDeferredFocus) {
    Fixture f;
    const auto a = completed(0);
    f.build({a});
    // Called directly, since the fixture's enter would run the first deferred step before the Tab
    // could replace its request.
    f.n.enter(mainWindow);
    f.n.handle(WorkspaceKeyEvent::keyDown(48, 0, false, mainWindow));  // before the first fulfil ran
    f.main.runPending();
    EXPECT_EQ(f.focused(), (NotificationFocusID{a.id, "acknowledge"}));
    EXPECT_EQ(f.revealed.size(), 1u) << "only the current request reveals";
}

TEST(NotificationKeyboard, AButtonThatGoesAwayIsForgottenAndARefusedFocusLeavesThePendingTarget) {
    Fixture f;
    const auto a = completed(0);
    f.build({a});
    // The button is registered and enabled, but the window declines the focus. The target then
    // stays pending and the handoff keeps the keys.
    f.windows.refuseButtons = true;
    f.enter();
    EXPECT_EQ(f.n.pending(), (NotificationFocusID{a.id, "open"}));
    EXPECT_EQ(f.windows.holder(mainWindow).kind, Kind::handoff);
    f.windows.refuseButtons = false;
    f.byID.erase({a.id, "open"});
    // Buttons are built in focus order, so the first one is open. Its destructor makes the
    // navigation forget it, while the pending target is kept by id.
    f.buttons.erase(f.buttons.begin());  // the open button is destroyed
    f.key(36);
    EXPECT_TRUE(f.n.activatePending());
    EXPECT_EQ(f.n.pending(), (NotificationFocusID{a.id, "open"}));
    // The erased entry makes the fixture build a new button for the same id, and that one receives
    // the press stored before it existed.
    auto& rebuilt = f.button({a.id, "open"});
    f.main.runPending();
    EXPECT_EQ(rebuilt.clicks, 1);
}

}  // namespace
