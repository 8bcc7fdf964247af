/*
 * Drives the shortcut recorder and the hotkey settings page directly, without a window or a
 * display. FakeHost supplies the window state and key() builds the events that go straight into
 * filter(), so a test can put focus, visibility and modifier state into any combination. The
 * recorder and the page both work through the store's isRecording flag: setting it lets mount()
 * arm, and a capture, a cancel or leaving the page clears it. The fixtures install the "us" layout
 * first, because the expected labels depend on the current keyboard layout.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "VelmarOnboarding/TextTables.h"
#include "Velmarix/Hotkeys/HotkeySettingsPage.h"
#include "Velmarix/Hotkeys/KeyboardLayout.h"
#include "Velmarix/Hotkeys/ShortcutRecorder.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace Velmarix;
using VelmarPlatform::UserDefaults;
using A = HotkeyAction;
using T = HotkeyKeyEvent::Type;

namespace {

// The first four are the modifier bits a binding can hold. CapsLock is an extra bit outside them,
// used to check that the recorder drops what does not belong in a binding.
constexpr std::uint64_t Sh = HotkeyBinding::shift, Ct = HotkeyBinding::control, Op = HotkeyBinding::option,
                        Cm = HotkeyBinding::command, CapsLock = 0x10000;

// Starts active, visible and focusable but not focused, so mount() has to ask for the focus before
// the recorder can arm. With focusable set to false the request is refused and focused stays
// false.
struct FakeHost : ShortcutRecorderHost {
    bool active = true, focused = false, shown = true, focusable = true;
    int focusRequests = 0;
    bool windowActive() const override { return active; }
    bool hasFocus() const override { return focused; }
    bool visible() const override { return shown; }
    bool takeFocus() override {
        ++focusRequests;
        if (focusable) focused = true;
        return focusable;
    }
};

// Whether a modifier went down or up is not part of the event; the tests pass that to filter() as
// its second argument. The third argument tells whether the event belongs to the recorder's own
// window.
HotkeyKeyEvent key(T type, std::uint16_t code, std::uint64_t flags = 0, bool repeat = false) {
    HotkeyKeyEvent e;
    e.type = type;
    e.keyCode = code;
    e.modifierFlags = flags;
    e.isRepeat = repeat;
    return e;
}

// The order of the members matters: home is built before the store opens the standard defaults and
// goes away last, and the recorder, which holds on to both host and store, is destroyed before
// either.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::fromNames("us")));
        // The flag has to be on before mount(), which otherwise leaves the recorder unarmed.
        store.isRecording.set(true);
        recorder.setStore(&store);
        recorder.captured = [this](HotkeyBinding b) { captures.push_back(b); };
        recorder.cancelled = [this] { ++cancels; };
        recorder.modifiersChanged = [this](const std::string& t) { held.push_back(t); };
    }
    VelmarTesting::TemporaryHome home;
    HotkeyStore store{UserDefaults::standard()};
    FakeHost host;
    ShortcutRecorder recorder{host};
    std::vector<HotkeyBinding> captures;
    std::vector<std::string> held;
    int cancels = 0;
};

}  // namespace

TEST_F(RecorderTest, ReportsHeldModifiersInTableOrderAndCapturesTheFirstKey) {
    recorder.mount();
    ASSERT_TRUE(recorder.armed());
    EXPECT_TRUE(host.focused);  // it asked for the focus
    // As X11 reports them: the state from before each event.
    struct Step {
        HotkeyKeyEvent event;
        bool release;
    };
    // The flags lag one event behind, so the recorder must add or remove the bit of the key
    // itself. Super down arrives with Shift only and yields "Super+Shift"; Shift up arrives with
    // both bits and yields "Super"; Super up arrives with Super and yields the empty text.
    const std::vector<Step> steps{
        {key(T::flagsChanged, 56, 0), false},        // Shift down
        {key(T::flagsChanged, 55, Sh), false},       // Super down
        {key(T::flagsChanged, 56, Sh | Cm), true},   // Shift up
        {key(T::flagsChanged, 55, Cm), true},        // Super up
    };
    for (const auto& s : steps) EXPECT_EQ(recorder.filter(s.event, s.release, true), ShortcutRecorder::Disposition::take);
    // Shift was pressed first, yet the label reads "Super+Shift": the order comes from the
    // recorder's table and not from the order of the key presses.
    EXPECT_EQ(held, (std::vector<std::string>{"Shift", "Super+Shift", "Super", ""}));
    // In German the page names them as German desktops do.
    held.clear();
    recorder.germanLabels = true;
    recorder.filter(key(T::flagsChanged, 59, 0), false, true);  // Ctrl down
    recorder.filter(key(T::flagsChanged, 56, Ct), false, true);  // Shift down
    EXPECT_EQ(held, (std::vector<std::string>{"Strg", "Strg+Umschalt"}));
    // Releases both keys again, so that the captures below start with no modifier held.
    recorder.filter(key(T::flagsChanged, 56, Ct | Sh), true, true);
    recorder.filter(key(T::flagsChanged, 59, Ct), true, true);
    recorder.germanLabels = false;
    EXPECT_TRUE(captures.empty());

    // A repeat of the key that pressed the record button is not captured.
    recorder.filter(key(T::keyDown, 49, 0, true), false, true);
    EXPECT_TRUE(captures.empty());
    // Caps lock never reaches the binding.
    EXPECT_EQ(recorder.filter(key(T::keyDown, 40, Op | Cm | CapsLock), false, true),
              ShortcutRecorder::Disposition::take);
    EXPECT_EQ(captures, (std::vector<HotkeyBinding>{{40, Op | Cm}}));
    // The raw value is compared as well, which shows that the caps lock bit is gone however two
    // bindings compare for equality.
    EXPECT_EQ(captures[0].modifierRawValue, Op | Cm);
    // A capture ends the recording by itself: the recorder disarms and clears the store's flag,
    // but does not report a cancel.
    EXPECT_FALSE(recorder.armed());
    EXPECT_FALSE(store.isRecording.get());
    EXPECT_EQ(cancels, 0);
    // Stopped: later keys go to the application.
    EXPECT_EQ(recorder.filter(key(T::keyDown, 40, Cm), false, true), ShortcutRecorder::Disposition::pass);
}

TEST_F(RecorderTest, EscapeWithOrWithoutModifiersCancelsOnce) {
    // Escape cancels on its own, with Super+Shift and with Ctrl, so no combination with it in this
    // list can become a binding.
    for (std::uint64_t flags : {std::uint64_t{0}, Cm | Sh, Ct}) {
        cancels = 0;
        // The previous pass ended its recording and cleared the flag, so each pass sets the flag
        // and the callback anew before it mounts.
        store.isRecording.set(true);
        recorder.cancelled = [this] { ++cancels; };
        recorder.mount();
        recorder.filter(key(T::keyDown, 53, flags), false, true);
        EXPECT_EQ(cancels, 1) << flags;
        EXPECT_FALSE(store.isRecording.get());
        recorder.stop();  // again: nothing more
        EXPECT_EQ(cancels, 1);
    }
    EXPECT_TRUE(captures.empty());
}

TEST_F(RecorderTest, TabReturnAndArrowsAreCapturedLikeAnyKey) {
    // Keys that usually move the focus or press a button. They must come back as take, since the
    // window would otherwise act on them as well.
    for (std::uint16_t code : {48, 36, 123, 126}) {
        store.isRecording.set(true);
        recorder.captured = [this](HotkeyBinding b) { captures.push_back(b); };
        recorder.mount();
        EXPECT_EQ(recorder.filter(key(T::keyDown, code, Ct), false, true), ShortcutRecorder::Disposition::take);
    }
    EXPECT_EQ(captures, (std::vector<HotkeyBinding>{{48, Ct}, {36, Ct}, {123, Ct}, {126, Ct}}));
}

TEST_F(RecorderTest, OwnsOnlyEventsOfItsActiveFocusedVisibleWindow) {
    recorder.mount();
    EXPECT_FALSE(recorder.owns(false));  // another window's event
    // A key for another window passes through without ending the recording; the recorder still
    // owns its own events further down.
    EXPECT_EQ(recorder.filter(key(T::keyDown, 12, Cm), false, false), ShortcutRecorder::Disposition::pass);
    // Ownership is asked of the host on each call. Losing the focus makes owns() false, and
    // regaining it makes owns() true again without another mount().
    host.focused = false;
    EXPECT_FALSE(recorder.owns(true));
    host.focused = true;
    EXPECT_TRUE(recorder.owns(true));
    // Hidden or scrolled away while focused: the next key cancels and goes on.
    host.shown = false;
    EXPECT_EQ(recorder.filter(key(T::keyDown, 12, Cm), false, true), ShortcutRecorder::Disposition::pass);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(store.isRecording.get());
}

TEST_F(RecorderTest, ArmingWithoutTheActiveWindowOrTheFocusCancelsAtOnce) {
    struct Case {
        bool active, focusable;
        bool armed;
        int cancels;
    };
    // Only the first case arms. An inactive window and a refused focus both cancel once, and the
    // second mount() does not add another cancel, because the flag is already off by then.
    for (const Case c : {Case{true, true, true, 0}, Case{false, true, false, 1}, Case{true, false, false, 1}}) {
        FakeHost h;
        h.active = c.active;
        h.focusable = c.focusable;
        ShortcutRecorder r(h);
        int cancelled = 0;
        store.isRecording.set(true);
        r.setStore(&store);
        r.cancelled = [&] { ++cancelled; };
        r.mount();
        r.mount();  // every redraw mounts again: no further effect
        EXPECT_EQ(r.armed(), c.armed);
        EXPECT_EQ(cancelled, c.cancels);
        EXPECT_EQ(store.isRecording.get(), c.armed);
    }
    // Nothing to record: it stays off.
    store.isRecording.set(false);
    recorder.mount();
    EXPECT_FALSE(recorder.armed());
}

namespace {

// The page keeps a reference to the store, and its two callbacks read tables and language, so page
// is declared after all of them. Language is read at each call: assigning "de" changes the next
// lookup without a new page. A key missing from the table comes back as its own text.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::fromNames("us")));
    }
    VelmarTesting::TemporaryHome home;
    UserDefaults defaults = UserDefaults::standard();
    VelmarOnboarding::TextTables tables{std::filesystem::path(VELMAR_SOURCE_ROOT) / "src/VelmarOnboarding/resources"};
    std::string language = "en";
    std::unique_ptr<HotkeyStore> store = std::make_unique<HotkeyStore>(defaults);
    HotkeySettingsPage page{*store,
                            [this](std::string_view k) {
                                const auto* t = tables.table(language);
                                auto it = t->find(k);
                                return it == t->end() ? std::string(k) : it->second;
                            },
                            [this] { return language == "de"; }};
    // Flattens what the page would show, category by category in display order, so a search result
    // can be compared as one list.
    std::vector<A> listed() const {
        std::vector<A> out;
        for (const auto& c : page.shownCategories())
            for (auto a : page.filteredActions(c)) out.push_back(a);
        return out;
    }
};

}  // namespace

TEST_F(PageTest, CategoriesListEveryActionOnceAndWorkspaceInCatalogueOrder) {
    std::size_t total = 0;
    for (auto c : hotkeyCategories()) total += page.filteredActions(c).size();
    // An action left out of the categories, or listed in two of them, would change this sum.
    EXPECT_EQ(total, hotkeyActionCount);
    const auto workspace = page.filteredActions("workspace");
    const auto detach = std::find(workspace.begin(), workspace.end(), A::detach);
    // Has to be fatal: the next check steps one past detach, which is not allowed from the end
    // iterator.
    ASSERT_NE(detach, workspace.end());
    EXPECT_EQ(std::vector<A>(detach + 1, workspace.end()),
              (std::vector<A>{A::previousTab, A::nextTab, A::notifications, A::palette, A::settings}));
}

TEST_F(PageTest, SearchFoldsCaseAndAccentsAndIgnoresWordOrder) {
    // Gives two searches a single possible hit: notesPin becomes the one action labelled "None",
    // and notesNew the one on the space bar, which is "Leertaste" in German and is not found there
    // as "Space".
    store->setBinding(std::nullopt, A::notesPin);
    store->setBinding(HotkeyBinding(49, Ct | Op), A::notesNew);  // the space bar
    struct Case {
        std::string language, query;
        bool searching;
        std::function<bool(const std::vector<A>&)> expected;
    };
    // The returned predicates copy the action or list they look for, because they outlive the call
    // that made them.
    const auto has = [](A a) { return [a](const std::vector<A>& l) { return std::find(l.begin(), l.end(), a) != l.end(); }; };
    const auto exactly = [](std::vector<A> want) { return [want](const std::vector<A>& l) { return l == want; }; };
    // A query of three blanks counts as searching, while an empty one does not, yet both list the
    // workspace category that the page starts with. The symbol and the word "super" both find
    // overview through its binding.
    const std::vector<Case> cases{
        // German names in capitals, accents left out, words swapped.
        {"de", "NACHSTER ARBEITSBEREICH", true, has(A::workspaceNext)},
        {"de", "arbeitsbereich nachster", true, has(A::workspaceNext)},
        {"en", "\u2318", true, has(A::overview)},
        {"en", "super", true, has(A::overview)},
        {"en", "None", true, exactly({A::notesPin})},
        {"de", "Leertaste", true, exactly({A::notesNew})},
        {"de", "Space", true, [](const std::vector<A>& l) { return std::find(l.begin(), l.end(), A::notesNew) == l.end(); }},
        {"en", "   ", true, [this](const std::vector<A>& l) { return l == page.filteredActions("workspace"); }},
        {"en", "zzqqxx", true, exactly({})},
        {"en", "", false, [this](const std::vector<A>& l) { return l == page.filteredActions("workspace"); }},
    };
    for (const auto& c : cases) {
        language = c.language;
        page.setQuery(c.query);
        EXPECT_EQ(page.searching(), c.searching) << c.query;
        EXPECT_TRUE(c.expected(listed())) << c.language << " '" << c.query << "' lists " << listed().size();
        EXPECT_EQ(page.anyMatch(), !listed().empty()) << c.query;
    }
}

TEST_F(PageTest, RecordingRefusalsDisableResetAndResetAll) {
    // Two actions that share no scope hold the same key; an app-wide action clashes with both.
    const HotkeyBinding taken(1, Ct | Op | Cm);
    ASSERT_TRUE(store->setBinding(taken, A::terminalSearch));
    ASSERT_TRUE(store->setBinding(taken, A::notesSearch));
    page.startRecording(A::createProject);
    EXPECT_TRUE(store->isRecording.get());
    // The refused key ends the recording and puts the error under the action's own row, not in the
    // banner. Both holders of the key are reported.
    page.captured(A::createProject, taken);
    EXPECT_FALSE(store->isRecording.get());
    EXPECT_EQ(page.feedbackAction(), A::createProject);
    EXPECT_TRUE(page.showsFeedback(A::createProject));
    EXPECT_FALSE(page.showsBanner());
    EXPECT_EQ(store->errorKey.get(), "hotkeys.error.conflict");
    EXPECT_EQ(store->conflictingActions.get(), (std::vector<A>{A::terminalSearch, A::notesSearch}));
    EXPECT_EQ(page.bindingLabel(A::createProject), "Super+Shift+N");  // the previous one stays
    // A new recording clears the feedback; a search change ends it.
    page.startRecording(A::createProject);
    EXPECT_FALSE(page.feedbackAction());
    EXPECT_FALSE(store->errorKey.get());
    page.setQuery("x");
    EXPECT_FALSE(page.recording());
    EXPECT_FALSE(store->isRecording.get());
    page.startRecording(A::solo);
    page.setCategory("notes");
    EXPECT_FALSE(store->isRecording.get());

    EXPECT_TRUE(page.canDisable(A::focus));
    EXPECT_FALSE(page.canReset(A::focus));
    // Disabling is stored as an override without a key: the label turns to "None", there is
    // nothing left to disable, and a reset becomes possible.
    page.disable(A::focus);
    EXPECT_EQ(page.bindingLabel(A::focus), "None");
    EXPECT_FALSE(page.canDisable(A::focus));
    EXPECT_TRUE(page.canReset(A::focus));
    page.reset(A::focus);
    EXPECT_FALSE(page.canReset(A::focus));

    // A reset whose default another action took is refused under its row.
    const auto soloDefault = *defaultBinding(A::solo);
    // Solo first moves to another key, which frees its default for overview. Resetting solo would
    // then bring back a key that overview holds.
    ASSERT_TRUE(store->setBinding(HotkeyBinding(2, Ct | Op | Cm), A::solo));
    ASSERT_TRUE(store->setBinding(soloDefault, A::overview));
    page.reset(A::solo);
    EXPECT_EQ(page.feedbackAction(), A::solo);
    EXPECT_EQ(store->errorKey.get(), "hotkeys.error.conflict");

    page.startRecording(A::git);
    page.requestResetAll();
    EXPECT_FALSE(store->isRecording.get());  // ended before the question
    EXPECT_TRUE(page.resettingAll());
    // Declining leaves the overrides alone, so overview still has the key it took; accepting below
    // removes them.
    page.finishResetAll(false);
    EXPECT_TRUE(store->hasOverride(A::overview));
    EXPECT_EQ(store->binding(A::overview), soloDefault);
    page.requestResetAll();
    page.finishResetAll(true);
    EXPECT_FALSE(page.resettingAll());
    EXPECT_FALSE(store->hasOverride(A::overview));
    EXPECT_FALSE(page.feedbackAction());
}

TEST_F(PageTest, TheLoadErrorShowsInTheBannerWithoutPreviousKept) {
    // One byte over the limit is enough to make loading fail. The data is written before a second
    // store is built, since the fixture's store had already been constructed.
    std::string big(HotkeyStore::maximumStoredBytes + 1, ' ');
    ASSERT_TRUE(defaults.setData(HotkeyStore::defaultsKey, std::vector<std::uint8_t>(big.begin(), big.end())));
    HotkeyStore loaded(defaults);
    HotkeySettingsPage fresh(loaded, [](std::string_view k) { return std::string(k); }, [] { return false; });
    EXPECT_EQ(loaded.errorKey.get(), "hotkeys.error.load");
    EXPECT_TRUE(fresh.showsBanner());
    // A load error refuses no change, so there is no earlier binding to mention. Starting a
    // recording then clears the error and with it the banner.
    EXPECT_FALSE(fresh.bannerShowsPreviousKept());
    fresh.startRecording(A::focus);
    EXPECT_FALSE(fresh.showsBanner());
}

TEST_F(PageTest, LeavingThePageWhileRecordingClearsTheFlag) {
    {
        // The inner scope destroys the page while it records; the store outlives it and must not
        // be left with the flag on.
        HotkeySettingsPage other(*store, [](std::string_view k) { return std::string(k); }, [] { return false; });
        other.startRecording(A::focus);
        EXPECT_TRUE(store->isRecording.get());
    }
    EXPECT_FALSE(store->isRecording.get());
}
