/*
 * Tests the hotkey catalogue, the labels and key equivalents of bindings, and the store that
 * validates, saves, loads and matches them. Every test starts from the US keyboard layout and its
 * own temporary home. Most drive a store through its public calls and then compare its answers
 * with the JSON kept in the defaults; the loading tests go the other way, writing raw JSON first
 * and constructing a store on top of it. The numbers in the bindings are Mac virtual key codes, so
 * what they are called depends on the installed layout.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "VelmarOnboarding/TextTables.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Hotkeys/KeyboardLayout.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace Velmarix;
using VelmarPlatform::UserDefaults;
using A = HotkeyAction;

namespace {

constexpr std::uint64_t Sh = HotkeyBinding::shift, Ct = HotkeyBinding::control, Op = HotkeyBinding::option,
                        Cm = HotkeyBinding::command;

class HotkeyTest : public ::testing::Test {
protected:
    // The current layout is shared by the whole process, so it is set again before each test;
    // otherwise the German or Russian one installed below would change the labels in whichever
    // test runs next.
    void SetUp() override { setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::fromNames("us"))); }
    // Members are built in declaration order, so the temporary home is in place before standard()
    // is called and is torn down after the defaults object.
    VelmarTesting::TemporaryHome home;
    UserDefaults defaults = UserDefaults::standard();

    // Writes past the store, so a test can plant text the store itself would not produce. A
    // failing ASSERT leaves only this helper, not the test that called it.
    void storeRaw(const std::string& text) {
        ASSERT_TRUE(defaults.setData(HotkeyStore::defaultsKey, std::vector<std::uint8_t>(text.begin(), text.end())));
    }
    void storeBindings(const nlohmann::json& bindings) { storeRaw(nlohmann::json{{"version", 1}, {"bindings", bindings}}.dump()); }
    // Gives a JSON null when the key is absent, which is why the tests read a false is_object() as
    // "nothing stored". Text that is not valid JSON makes the parse throw.
    nlohmann::json stored() {
        auto data = defaults.dataValue(HotkeyStore::defaultsKey);
        if (!data) return nullptr;
        return nlohmann::json::parse(std::string(data->begin(), data->end()));
    }
    // The stored form of an enabled override, for use as the value under an action's name.
    static nlohmann::json bound(std::uint16_t key, std::uint64_t modifiers) {
        return {{"disabled", false}, {"binding", {{"keyCode", key}, {"modifiers", modifiers}}}};
    }
};

TEST_F(HotkeyTest, CatalogueListsEveryActionWithScopesAndDefaults) {
    const auto& all = allHotkeyActions();
    // The total has to agree with the category counts below: 13 + 3 + 7 + 7 + 15 + 11 = 56. A new
    // action changes both.
    ASSERT_EQ(all.size(), 56u);
    EXPECT_EQ(toString(all.front()), "overview");
    EXPECT_EQ(toString(all[22]), "settings");
    EXPECT_EQ(toString(all.back()), "editorUseDisk");
    std::map<std::string_view, int> perCategory;
    for (auto action : all) {
        // The name must lead back to the same action because it is also the key under which an
        // override is stored.
        EXPECT_EQ(hotkeyAction(toString(action)), action);
        EXPECT_TRUE(defaultBinding(action).has_value()) << toString(action);
        ++perCategory[category(action)];
    }
    EXPECT_EQ(perCategory, (std::map<std::string_view, int>{{"workspace", 13}, {"projects", 3}, {"panes", 7},
                                                            {"terminal", 7}, {"notes", 15}, {"editor", 11}}));
    // Lookup is case-sensitive: "overview" is an action and "Overview" is not.
    for (const char* bad : {"Overview", "", "assistant"}) EXPECT_FALSE(hotkeyAction(bad)) << bad;
    EXPECT_FALSE(hotkeyScope("assistant"));
    EXPECT_EQ(hotkeyScope("applets"), HotkeyScope::applets);

    // The comparison is of whole vectors, so the order of the scopes counts as well as their
    // presence.
    EXPECT_EQ(scopeKeys(A::configureAgent),
              (std::vector<std::string>{"hotkeys.scope.overview", "hotkeys.scope.project", "hotkeys.scope.solo"}));
    EXPECT_EQ(scopeKeys(A::settings), std::vector<std::string>{"hotkeys.scope.app"});
    EXPECT_EQ(scopeKeys(A::palette), std::vector<std::string>{"hotkeys.scope.workspace"});
    EXPECT_EQ(scopeKeys(A::agentNewline), std::vector<std::string>{"hotkeys.scope.terminal"});
    EXPECT_EQ(scopeKeys(A::paneLeft), (std::vector<std::string>{"hotkeys.scope.overview", "hotkeys.scope.project"}));
    EXPECT_EQ(defaultBinding(A::notes)->keyCode, 23);
    EXPECT_EQ(defaultBinding(A::editor)->keyCode, 22);
    // Alt+Space belongs to the window manager here: the palette is Ctrl+Shift+P.
    EXPECT_EQ(defaultBinding(A::palette), HotkeyBinding(35, Ct | Sh));
}

TEST_F(HotkeyTest, EveryActionScopeAndCategoryHasTextsInBothTables) {
    const std::filesystem::path resources = std::filesystem::path(VELMAR_SOURCE_ROOT) / "src/VelmarOnboarding/resources";
    for (const char* code : {"en", "de"}) {
        auto table = VelmarOnboarding::TextTables::read(resources / (std::string(code) + ".lproj/Localizable.json"));
        // An ASSERT, because the table is dereferenced further down and a missing file would
        // otherwise crash the test.
        ASSERT_TRUE(table) << code;
        std::vector<std::string> keys;
        // Keys are gathered first and checked one by one at the end, so a single run names every
        // text that a table lacks.
        for (auto action : allHotkeyActions()) {
            keys.push_back("hotkeys.action." + std::string(toString(action)));
            for (auto& k : scopeKeys(action)) keys.push_back(k);
        }
        for (auto scope : allHotkeyScopes) keys.push_back("hotkeys.scope." + std::string(toString(scope)));
        for (auto c : hotkeyCategories()) keys.push_back("hotkeys.category." + std::string(c));
        for (const char* e : {"invalid_key", "modifier_required", "reserved", "conflict", "load"})
            keys.push_back(std::string("hotkeys.error.") + e);
        for (const auto& key : keys) EXPECT_TRUE(table->contains(key)) << code << " lacks " << key;
    }
}

TEST_F(HotkeyTest, LabelsAndKeyEquivalentsFollowTheLayout) {
    EXPECT_EQ(defaultBinding(A::overview)->label(), "Super+Alt+1");
    EXPECT_EQ(defaultBinding(A::agentNewline)->label(), "Shift+Return");
    EXPECT_EQ(defaultBinding(A::notesPreviousArea)->label(), "Ctrl+Shift+Tab");
    // The flags are given in a different order from the label, which shows that the label's order
    // is fixed.
    EXPECT_EQ(HotkeyBinding(0, Sh | Cm | Op | Ct).label(), "Super+Ctrl+Alt+Shift+A");
    EXPECT_EQ(HotkeyBinding(0, Sh | Ct).label(true), "Strg+Umschalt+A");
    EXPECT_EQ(defaultBinding(A::palette)->label(), "Ctrl+Shift+P");
    EXPECT_EQ(defaultBinding(A::settings)->label(), "Super+,");
    HotkeyBinding f5(96, 0);
    EXPECT_EQ(f5.label(), "F5");
    // F5 types no text, so its equivalent is a code point from Unicode's private use area.
    EXPECT_EQ(f5.keyEquivalent(), "\uF708");
    HotkeyBinding z(6, Cm);
    // The label is upper case for display, while the key equivalent of the same key is the
    // lower-case character.
    EXPECT_EQ(z.keyLabel(), "Z");
    EXPECT_EQ(z.keyEquivalent(), "z");
    EXPECT_EQ(HotkeyBinding(49, 0).keyEquivalent(), " ");
    EXPECT_EQ(HotkeyBinding(49, 0).keyLabel(), "Space");
    EXPECT_EQ(HotkeyBinding(117, 0).keyEquivalent(), "\x7f");
    EXPECT_EQ(HotkeyBinding(76, 0).keyEquivalent(), "\x03");
    EXPECT_EQ(HotkeyBinding(69, 0).keyEquivalent(), "+");  // keypad plus
    EXPECT_EQ(HotkeyBinding(83, 0).keyLabel(), "1");        // keypad 1
    // The layout's table has no entry for 110, so there is no character to show: the label falls
    // back to the number, and there is no key equivalent at all.
    EXPECT_EQ(HotkeyBinding(110, 0).keyLabel(), "Key 110");
    EXPECT_EQ(HotkeyBinding(110, 0).keyEquivalent(), std::nullopt);

    setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::fromNames("de")));
    // The binding was made under the US layout and now reads differently: it holds only the key
    // code, and the label is worked out when asked. Key 6 types y on a German keyboard.
    EXPECT_EQ(z.keyLabel(), "Y");
    // Key 16 maps to evdev 21, where the German layout has its z.
    EXPECT_EQ(HotkeyBinding(16, Cm).keyEquivalent(), "z");
    EXPECT_EQ(HotkeyBinding(41, 0).keyLabel(), "Ö");
    EXPECT_EQ(HotkeyBinding(10, 0).keyLabel(), "<");
    EXPECT_EQ(HotkeyBinding(50, 0).keyLabel(), "^");  // a dead key shows its accent
    HotkeyStore store(defaults);
    // Command+Z is reserved at its US position and where the layout types z.
    EXPECT_EQ(store.validation(HotkeyBinding(16, Cm), A::focus), "hotkeys.error.reserved");
    EXPECT_EQ(store.validation(HotkeyBinding(6, Cm), A::focus), "hotkeys.error.reserved");

    // A layout without Latin letters falls back to the US one.
    setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::fromNames("ru")));
    EXPECT_EQ(HotkeyBinding(0, 0).keyLabel(), "Ф");
    EXPECT_EQ(HotkeyBinding(18, 0).keyLabel(), "1");
}

TEST_F(HotkeyTest, BindingJSONKeepsOnlyTheFourModifiers) {
    // Option and Command together are 0x180000; the other two flags, Caps Lock among them, must be
    // masked away. The input 0x990000 therefore comes back as 0x180000.
    auto withCapsLock = HotkeyBinding::fromJSON({{"keyCode", 18}, {"modifiers", 0x180000 | 0x10000 | 0x800000}});
    ASSERT_TRUE(withCapsLock);
    EXPECT_EQ(*withCapsLock, HotkeyBinding(18, Op | Cm));
    EXPECT_EQ(withCapsLock->toJSON(), (nlohmann::json{{"keyCode", 18}, {"modifiers", 0x180000}}));
    EXPECT_FALSE(HotkeyBinding::fromJSON({{"keyCode", 18}}));
    // The range has to be checked before the value is narrowed to 16 bits: 65536 would wrap to 0,
    // which is the A key, and -1 would become 65535.
    EXPECT_FALSE(HotkeyBinding::fromJSON({{"keyCode", 65536}, {"modifiers", 0}}));
    EXPECT_FALSE(HotkeyBinding::fromJSON({{"keyCode", -1}, {"modifiers", 0}}));
    EXPECT_FALSE(HotkeyBinding::fromJSON({{"keyCode", "1"}, {"modifiers", 0}}));
}

TEST_F(HotkeyTest, EffectiveBindingsOverridesAndDisabledActions) {
    HotkeyStore store(defaults);
    // This action has four default bindings, two keys each with and without Shift. The label shows
    // only the first of them.
    EXPECT_EQ(store.effectiveBindings(A::terminalZoomIn),
              (std::vector<HotkeyBinding>{{24, Cm}, {24, Sh | Cm}, {69, Cm}, {69, Sh | Cm}}));
    EXPECT_EQ(store.label(A::terminalZoomIn), "Super+=");
    EXPECT_EQ(store.effectiveBindings(A::agentNewline).size(), 2u);

    EXPECT_TRUE(store.setBinding(HotkeyBinding(24, Ct | Cm), A::terminalZoomIn));
    // One override replaces the whole set of defaults, not just the first entry.
    EXPECT_EQ(store.effectiveBindings(A::terminalZoomIn), (std::vector<HotkeyBinding>{{24, Ct | Cm}}));
    EXPECT_EQ(store.revision.get(), 1u);
    EXPECT_TRUE(store.reset(A::terminalZoomIn));
    EXPECT_EQ(store.effectiveBindings(A::terminalZoomIn).size(), 4u);
    EXPECT_FALSE(stored().is_object());  // nothing left: the key is removed

    // The second round disables an action that is already disabled, which must succeed as well.
    for (int round = 0; round < 2; ++round) EXPECT_TRUE(store.setBinding(std::nullopt, A::notesPin));
    EXPECT_TRUE(store.effectiveBindings(A::notesPin).empty());
    EXPECT_EQ(store.label(A::notesPin), "");
    EXPECT_EQ(store.help("Pin", A::notesPin), "Pin");
    EXPECT_EQ(store.keyboardShortcut(A::notesPin), std::nullopt);
    // Key 35 with Shift and Command is this action's default, so the event would match if the
    // action were not disabled.
    EXPECT_FALSE(store.matches(A::notesPin, {HotkeyKeyEvent::Type::keyDown, 35, Sh | Cm}));
    EXPECT_TRUE(store.isDisabled(A::notesPin));
    // Being disabled counts as an override, and it is stored without a binding.
    EXPECT_TRUE(store.hasOverride(A::notesPin));
    EXPECT_EQ(stored()["bindings"]["notesPin"], (nlohmann::json{{"disabled", true}}));

    // The default itself is never stored as an override.
    EXPECT_TRUE(store.setBinding(HotkeyBinding(35, Sh | Cm), A::notesPin));
    EXPECT_FALSE(store.hasOverride(A::notesPin));
    EXPECT_EQ(store.help("Pin", A::notesPin), "Pin · Super+Shift+P");
}

TEST_F(HotkeyTest, RefusesInvalidReservedAndClashingKeys) {
    HotkeyStore store(defaults);
    struct Case {
        HotkeyBinding binding;
        A action;
        std::optional<std::string> error;
    };
    // No error means the binding is accepted. Shift alone does not count as a modifier, so Shift+A
    // and Shift+Escape are refused, while a function key such as 96 needs none. Shift+Return is
    // allowed for the agent newline only. Some reservations depend on the action: Command with key
    // 18 is refused for settings and project creation but free for focus. Reserved combinations
    // are compared exactly, so adding Option to Ctrl+Shift+C makes it available.
    const std::vector<Case> cases{
        {{12, Cm}, A::focus, "hotkeys.error.reserved"},
        {{53, Ct}, A::focus, "hotkeys.error.reserved"},
        {{53, Op}, A::focus, "hotkeys.error.reserved"},
        {{53, Cm}, A::focus, "hotkeys.error.reserved"},
        {{53, 0}, A::focus, "hotkeys.error.modifier_required"},
        {{53, Sh}, A::focus, "hotkeys.error.modifier_required"},
        {{18, Cm}, A::settings, "hotkeys.error.reserved"},
        {{18, Cm}, A::createProject, "hotkeys.error.reserved"},
        {{18, Cm}, A::focus, std::nullopt},
        {{127, Cm}, A::focus, "hotkeys.error.invalid_key"},
        {{56, Cm}, A::focus, "hotkeys.error.invalid_key"},
        {{0, Sh}, A::focus, "hotkeys.error.modifier_required"},
        {{96, 0}, A::focus, std::nullopt},
        {{96, Sh}, A::focus, std::nullopt},
        {{36, Sh}, A::agentNewline, std::nullopt},
        {{76, Sh}, A::agentNewline, std::nullopt},
        {{36, Sh}, A::focus, "hotkeys.error.modifier_required"},
        {{49, Ct}, A::focus, "hotkeys.error.reserved"},
        {{49, Op | Cm}, A::focus, "hotkeys.error.reserved"},
        {{12, Ct | Cm}, A::focus, "hotkeys.error.reserved"},
        {{48, Sh | Cm}, A::focus, "hotkeys.error.reserved"},
        // The terminals' copy and paste stay theirs for every action.
        {{8, Ct | Sh}, A::focus, "hotkeys.error.reserved"},
        {{9, Ct | Sh}, A::editorSave, "hotkeys.error.reserved"},
        {{8, Ct | Sh | Op}, A::focus, std::nullopt},
        // Alt and a digit navigate the settings window.
        {{18, Op}, A::settings, "hotkeys.error.reserved"},
        {{25, Op}, A::createProject, "hotkeys.error.reserved"},
        {{18, Op}, A::focus, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store.validation(c.binding, c.action), c.error) << c.binding.label() << " " << toString(c.action);

    // Option and Command with key 18 is the default of the overview, so the refusal names that
    // action.
    EXPECT_FALSE(store.setBinding(HotkeyBinding(18, Op | Cm), A::notesSearch));
    EXPECT_EQ(store.errorKey.get(), "hotkeys.error.conflict");
    EXPECT_EQ(store.conflictingActions.get(), std::vector<A>{A::overview});
    // A refusal for another reason replaces the error and also empties the list of conflicting
    // actions left by the one before.
    EXPECT_FALSE(store.setBinding(HotkeyBinding(12, Cm), A::focus));
    EXPECT_EQ(store.errorKey.get(), "hotkeys.error.reserved");
    EXPECT_TRUE(store.conflictingActions.get().empty());
    EXPECT_FALSE(stored().is_object());  // refusals write nothing
    // Asks about a clash without trying to set anything; Command with key 3 belongs to the notes
    // search.
    EXPECT_EQ(store.conflicts(A::notesNew, HotkeyBinding(3, Cm)), std::vector<A>{A::notesSearch});
    EXPECT_TRUE(store.setBinding(HotkeyBinding(1, Cm), A::terminalSearch));  // shares no scope with the saves
    EXPECT_EQ(store.errorKey.get(), std::nullopt);
    EXPECT_TRUE(store.conflictingActions.get().empty());

    // A reset whose default another action took fails and keeps the override.
    EXPECT_TRUE(store.setBinding(HotkeyBinding(20, Ct | Cm), A::overview));
    EXPECT_TRUE(store.setBinding(HotkeyBinding(18, Op | Cm), A::solo));
    EXPECT_FALSE(store.reset(A::overview));
    EXPECT_EQ(store.conflictingActions.get(), std::vector<A>{A::solo});
    EXPECT_TRUE(store.hasOverride(A::overview));
    // Resetting everything succeeds where the single reset failed, because solo gives the key back
    // at the same time.
    store.resetAll();
    EXPECT_FALSE(store.hasOverride(A::overview));
    EXPECT_EQ(store.effectiveBindings(A::overview), (std::vector<HotkeyBinding>{{18, Op | Cm}}));
    EXPECT_EQ(store.errorKey.get(), std::nullopt);
}

TEST_F(HotkeyTest, MatchingIgnoresCapsLockAndStopsWhileRecording) {
    HotkeyStore store(defaults);
    const std::uint64_t capsLock = 0x10000;
    EXPECT_TRUE(store.matches(A::overview, {HotkeyKeyEvent::Type::keyDown, 18, Op | Cm | capsLock}));
    // The last field marks a key repeat, and a held key goes on matching.
    EXPECT_TRUE(store.matches(A::overview, {HotkeyKeyEvent::Type::keyDown, 18, Op | Cm, true}));
    EXPECT_FALSE(store.matches(A::overview, {HotkeyKeyEvent::Type::keyUp, 18, Op | Cm}));
    // Modifiers must match exactly apart from Caps Lock; an additional Shift is enough to miss.
    EXPECT_FALSE(store.matches(A::overview, {HotkeyKeyEvent::Type::keyDown, 18, Sh | Op | Cm}));
    // Key 69 with Shift is the last of the four defaults, so matching looks beyond the binding
    // shown in the label.
    EXPECT_TRUE(store.matches(A::terminalZoomIn, {HotkeyKeyEvent::Type::keyDown, 69, Sh | Cm}));
    EXPECT_EQ(store.keyboardShortcut(A::createProject), (HotkeyMenuShortcut{"n", true, false, false, true}));
    EXPECT_EQ(store.keyboardShortcut(A::settings), (HotkeyMenuShortcut{",", true, false, false, false}));

    // While recording, even an action's own bindings must not match, so that the pressed
    // combination can be captured. Menu shortcuts disappear as well, but labels and help texts
    // stay.
    store.isRecording.set(true);
    for (auto action : allHotkeyActions()) {
        for (const auto& b : store.effectiveBindings(action))
            EXPECT_FALSE(store.matches(action, {HotkeyKeyEvent::Type::keyDown, b.keyCode, b.modifierRawValue}));
        EXPECT_EQ(store.keyboardShortcut(action), std::nullopt);
    }
    EXPECT_EQ(store.label(A::overview), "Super+Alt+1");
    EXPECT_EQ(store.help("Overview", A::overview), "Overview · Super+Alt+1");
}

TEST_F(HotkeyTest, StoredBindingsRoundTripThroughTheDefaultsFile) {
    {
        HotkeyStore store(defaults);
        EXPECT_TRUE(store.setBinding(HotkeyBinding(17, Ct | Op | Cm), A::newAgent));
        EXPECT_TRUE(store.setBinding(std::nullopt, A::detach));
    }
    // The lambda reads the stored JSON and adds to it before storeRaw writes the result back.
    storeRaw([&] {
        auto json = stored();
        json["bindings"]["futureAction"] = bound(5, Cm);  // another version's action
        return json.dump();
    }());
    HotkeyStore reread(UserDefaults::standard());
    EXPECT_EQ(reread.errorKey.get(), std::nullopt);
    EXPECT_EQ(reread.binding(A::newAgent), HotkeyBinding(17, Ct | Op | Cm));
    EXPECT_TRUE(reread.isDisabled(A::detach));
    reread.resetAll();
    // Resetting drops the overrides of known actions and keeps the entry it does not recognise.
    // Because of that entry the key remains, where otherwise it would be removed.
    EXPECT_EQ(stored(), (nlohmann::json{{"version", 1}, {"bindings", {{"futureAction", bound(5, Cm)}}}}));
}

TEST_F(HotkeyTest, LoadingRefusesBadValuesAndRepairsWhatItCan) {
    const auto loadError = [&](const std::string& raw) {
        storeRaw(raw);
        HotkeyStore store(defaults);
        auto result = store.errorKey.get();
        // Focus is the action to look at because most of the bad inputs carry an entry for it;
        // none of that entry may survive a refused load.
        EXPECT_FALSE(store.hasOverride(A::focus)) << raw.substr(0, 60);
        const auto kept = defaults.dataValue(HotkeyStore::defaultsKey);  // left as it was
        EXPECT_EQ(kept, std::vector<std::uint8_t>(raw.begin(), raw.end()));
        return result;
    };
    const std::string valid = nlohmann::json{{"version", 1}, {"bindings", {{"focus", bound(3, Ct | Cm)}}}}.dump();
    storeRaw(valid);
    // Shows that this entry does load when nothing is wrong, without which the negative checks
    // would prove little.
    EXPECT_TRUE(HotkeyStore(defaults).hasOverride(A::focus));
    std::string padded = valid;
    // Spaces after the opening brace leave the JSON's meaning alone and bring the text to exactly
    // 131072 bytes. One more space makes 131073, and the load is refused.
    padded.insert(1, 131072 - padded.size(), ' ');
    storeRaw(padded);
    EXPECT_TRUE(HotkeyStore(defaults).hasOverride(A::focus));  // exactly the limit still loads
    padded.insert(1, " ");
    EXPECT_EQ(loadError(padded), "hotkeys.error.load");
    // In turn: cut-off JSON, an unknown version, no bindings, no version, an entry without its
    // disabled field, and a binding without modifiers. A defect in the shape of one entry refuses
    // the whole value.
    for (const std::string& bad :
         {std::string("{"), nlohmann::json{{"version", 2}, {"bindings", {{"focus", bound(3, Ct | Cm)}}}}.dump(),
          nlohmann::json{{"version", 1}}.dump(), nlohmann::json{{"bindings", nlohmann::json::object()}}.dump(),
          nlohmann::json{{"version", 1}, {"bindings", {{"focus", {{"binding", {{"keyCode", 3}, {"modifiers", 0}}}}}}}}.dump(),
          nlohmann::json{{"version", 1}, {"bindings", {{"focus", {{"disabled", false}, {"binding", {{"keyCode", 3}}}}}}}}.dump()})
        EXPECT_EQ(loadError(bad), "hotkeys.error.load") << bad;
}

TEST_F(HotkeyTest, LoadingMigratesAndRepairsWithoutWriting) {
    struct Case {
        std::string name;
        nlohmann::json bindings;
        std::optional<std::string> error;
        std::function<void(const HotkeyStore&)> check;
    };
    // Each case is well-formed JSON whose content needs attention. Entries that cannot stand are
    // dropped and reported with the load error, while the migration and plain disabling pass
    // without an error.
    const std::vector<Case> cases{
        {"an override on another action's default", {{"notesSearch", bound(18, Op | Cm)}}, "hotkeys.error.load",
         [](const HotkeyStore& s) { EXPECT_FALSE(s.hasOverride(A::notesSearch)); }},
        {"notes took the applets key", {{"notes", bound(26, Op | Cm)}}, std::nullopt,
         [](const HotkeyStore& s) {
             // Notes keeps the key it was given and applets is switched off, so the key has one
             // owner.
             EXPECT_EQ(s.binding(A::notes), HotkeyBinding(26, Op | Cm));
             EXPECT_TRUE(s.isDisabled(A::applets));
         }},
        {"applets already decided", {{"notes", bound(26, Op | Cm)}, {"applets", bound(26, Ct | Cm)}}, std::nullopt,
         [](const HotkeyStore& s) {
             // Applets has its own entry here, with Control in place of Option, so there is no
             // clash and the migration leaves it alone.
             EXPECT_EQ(s.binding(A::notes), HotkeyBinding(26, Op | Cm));
             EXPECT_EQ(s.binding(A::applets), HotkeyBinding(26, Ct | Cm));
         }},
        {"two overrides share a key", {{"paneLeft", bound(0, Ct | Op)}, {"newAgent", bound(0, Ct | Op)}}, "hotkeys.error.load",
         [](const HotkeyStore& s) {
             // Both entries are valid alone, but only one can keep the key: the earlier action in
             // the catalogue loses its override and the later one keeps its own.
             EXPECT_FALSE(s.hasOverride(A::newAgent));  // catalogue order: newAgent before paneLeft
             EXPECT_EQ(s.binding(A::paneLeft), HotkeyBinding(0, Ct | Op));
         }},
        {"disabled with a binding", {{"focus", {{"disabled", true}, {"binding", {{"keyCode", 3}, {"modifiers", Ct | Cm}}}}}},
         "hotkeys.error.load", [](const HotkeyStore& s) { EXPECT_FALSE(s.hasOverride(A::focus)); }},
        {"neither disabled nor bound", {{"focus", {{"disabled", false}}}}, "hotkeys.error.load",
         [](const HotkeyStore& s) { EXPECT_FALSE(s.hasOverride(A::focus)); }},
        {"an invalid stored key", {{"focus", bound(12, Cm)}}, "hotkeys.error.load",
         [](const HotkeyStore& s) { EXPECT_FALSE(s.hasOverride(A::focus)); }},
        {"disabled without a binding", {{"focus", {{"disabled", true}}}}, std::nullopt,
         [](const HotkeyStore& s) { EXPECT_TRUE(s.isDisabled(A::focus)); }},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure, including those raised inside its check function.
        SCOPED_TRACE(c.name);
        storeBindings(c.bindings);
        const auto before = stored();
        HotkeyStore store(defaults);
        EXPECT_EQ(store.errorKey.get(), c.error);
        c.check(store);
        EXPECT_EQ(stored(), before);  // loading writes nothing
    }
    // The next save writes the repaired state.
    storeBindings({{"notesSearch", bound(18, Op | Cm)}, {"focus", bound(3, Ct | Cm)}});
    HotkeyStore store(defaults);
    EXPECT_TRUE(store.setBinding(HotkeyBinding(17, Ct | Op | Cm), A::newAgent));
    EXPECT_EQ(store.errorKey.get(), std::nullopt);
    EXPECT_FALSE(stored()["bindings"].contains("notesSearch"));
    EXPECT_TRUE(stored()["bindings"].contains("focus"));
}

}  // namespace

TEST_F(HotkeyTest, AFailedSaveKeepsTheChangeAndSaysItWasNotSaved) {
    // A regular file where the config folder should be: root can write
    // anywhere, but not below a file.
    const auto blocker = home.root() / "not-a-folder";
    { std::ofstream(blocker) << "x"; }
    UserDefaults unwritable(blocker / "settings.json");
    HotkeyStore store(unwritable);
    // The call reports success although nothing reached the disk, because the change is in force
    // for this store. Only the error key tells that the save failed.
    EXPECT_TRUE(store.setBinding(HotkeyBinding(40, Op | Cm), A::focus));
    EXPECT_EQ(store.binding(A::focus), HotkeyBinding(40, Op | Cm));
    EXPECT_EQ(store.errorKey.get(), "hotkeys.error.save");
    // A reset that cannot be saved behaves the same way: the override is gone in memory and the
    // error stays.
    store.resetAll();
    EXPECT_EQ(store.errorKey.get(), "hotkeys.error.save");
    EXPECT_FALSE(store.hasOverride(A::focus));
    // With the file out of the way, the folder for the settings can be created and the next save
    // goes through.
    std::filesystem::remove(blocker);
    // Saving works again: the error goes.
    EXPECT_TRUE(store.setBinding(std::nullopt, A::focus));
    EXPECT_EQ(store.errorKey.get(), std::nullopt);
}
