// Key events with and without native scan codes become the same Mac-style
// values: key codes, modifier bits, characters and the US-layout character.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>

#include "VelmarQtPlatform/KeyEvent.h"

using namespace VelmarQtPlatform;

namespace {

// Key events need the application's keyboard device.
void app() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "VelmarQtPlatformTests";
    static char* argv[] = {name, nullptr};
    static auto* a = new QGuiApplication(argc, argv);
    (void)a;
}

KeyEvent translate(int key, Qt::KeyboardModifiers mods, const QString& text, quint32 scan = 0, quint32 keysym = 0,
                   quint32 nativeMods = 0, QEvent::Type type = QEvent::KeyPress) {
    app();
    QKeyEvent e(type, key, mods, scan, keysym, nativeMods, text);
    auto k = KeyEventTranslator::translate(e);
    EXPECT_TRUE(k.has_value());
    return k.value_or(KeyEvent{});
}

}  // namespace

TEST(KeyEvent, ScanCodesGiveMacKeyCodesAndTheUsLayoutCharacter) {
    // evdev 30 is the A key, X11 keycode 38.
    const KeyEvent a = translate(Qt::Key_A, {}, "a", 38, 'a');
    EXPECT_EQ(a.keyCode, 0);
    EXPECT_EQ(a.characters, U"a");
    EXPECT_EQ(a.charactersIgnoringModifiers, U"a");
    EXPECT_EQ(a.baseLayoutCharacter, U'a');
    // On a French layout the key left of Tab's row (US "q") types "a": the
    // characters follow the layout, the base layout stays "q".
    const KeyEvent azerty = translate(Qt::Key_A, {}, "a", 24, 'a');
    EXPECT_EQ(azerty.keyCode, 12);
    EXPECT_EQ(azerty.charactersIgnoringModifiers, U"a");
    EXPECT_EQ(azerty.baseLayoutCharacter, U'q');
    // Control keeps the unmodified character and types the control character.
    const KeyEvent ctrlC = translate(Qt::Key_C, Qt::ControlModifier, "\x03", 54, 'c');
    EXPECT_EQ(ctrlC.keyCode, 8);
    EXPECT_TRUE(ctrlC.has(KeyModifierFlags::control));
    EXPECT_EQ(ctrlC.characters, U"\x03");
    EXPECT_EQ(ctrlC.charactersIgnoringModifiers, U"c");
    // X11's lock bit is Caps Lock.
    EXPECT_TRUE(translate(Qt::Key_Return, {}, "\r", 36, 0xff0d, 0x2).has(KeyModifierFlags::capsLock));
    EXPECT_EQ(KeyEventTranslator::keyCodeForEvdev(103), 126);  // up
    EXPECT_EQ(KeyEventTranslator::keyCodeForEvdev(999), kNoKeyCode);
    EXPECT_EQ(KeyEventTranslator::usLayoutCharacter(10, true), U'!');
}

TEST(KeyEvent, ModifiersMapToCommandControlOptionAndAltGrIsNeverOption) {
    const KeyEvent super = translate(Qt::Key_C, Qt::MetaModifier, "c");
    EXPECT_TRUE(super.has(KeyModifierFlags::command));
    EXPECT_FALSE(super.has(KeyModifierFlags::control));
    const KeyEvent alt = translate(Qt::Key_B, Qt::AltModifier, "b");
    EXPECT_TRUE(alt.has(KeyModifierFlags::option));
    const KeyEvent altGr = translate(Qt::Key_At, Qt::AltModifier | Qt::GroupSwitchModifier, "@");
    EXPECT_FALSE(altGr.has(KeyModifierFlags::option));
    EXPECT_TRUE(altGr.altGr);
    EXPECT_EQ(altGr.characters, U"@");
}

TEST(KeyEvent, KeysWithoutScanCodesUseTheQtKeyAndText) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        const char* text;
        uint16_t keyCode;
        std::u32string characters;
        uint32_t flags;
    };
    const std::vector<Case> cases = {
        {Qt::Key_Up, {}, "", 126, U"\uF700", KeyModifierFlags::function | KeyModifierFlags::numericPad},
        {Qt::Key_F5, {}, "", 96, U"\uF708", KeyModifierFlags::function},
        {Qt::Key_Delete, {}, "", 117, U"\uF728", KeyModifierFlags::function},
        {Qt::Key_Return, {}, "\r", 36, U"\r", 0},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", 76, U"\x03", KeyModifierFlags::numericPad},
        {Qt::Key_Backspace, {}, "", 51, U"\x7f", 0},
        {Qt::Key_Escape, {}, "", 53, U"\x1b", 0},
        {Qt::Key_5, Qt::KeypadModifier, "5", 87, U"5", KeyModifierFlags::numericPad},
        {Qt::Key_Exclam, Qt::ShiftModifier, "!", 18, U"!", KeyModifierFlags::shift},
        {Qt::Key_A, Qt::ShiftModifier, "A", 0, U"A", KeyModifierFlags::shift},
    };
    for (const auto& c : cases) {
        const KeyEvent k = translate(c.key, c.mods, c.text);
        EXPECT_EQ(k.keyCode, c.keyCode) << c.key;
        EXPECT_EQ(k.characters, c.characters) << c.key;
        EXPECT_EQ(k.modifierFlags & ~(KeyModifierFlags::shift) & c.flags, c.flags & ~KeyModifierFlags::shift) << c.key;
    }
    const KeyEvent shifted = translate(Qt::Key_A, Qt::ShiftModifier, "A");
    EXPECT_EQ(shifted.charactersIgnoringModifiers, U"A");
    EXPECT_EQ(shifted.baseLayoutCharacter, U'a');
    // A modifier key is a modifier change.
    const KeyEvent shift = translate(Qt::Key_Shift, Qt::ShiftModifier, "");
    EXPECT_EQ(shift.type, KeyEvent::Type::flagsChanged);
    EXPECT_EQ(shift.keyCode, 56);
    // AltGr alone names no key.
    app();
    QKeyEvent altGr(QEvent::KeyPress, Qt::Key_AltGr, Qt::NoModifier);
    EXPECT_FALSE(KeyEventTranslator::translate(altGr).has_value());
}

// Qt derives a modifier key's own modifier from the state before the key
// (X11's), and a copy of the event (an accessibility bridge's) derives it
// once more, the other way: both say what is held after the key.
TEST(KeyEvent, AModifierKeySaysWhatIsHeldAfterItAlsoInACopyOfItsEvent) {
    app();
    constexpr uint32_t held = KeyModifierFlags::shift | KeyModifierFlags::control | KeyModifierFlags::option |
                              KeyModifierFlags::command;
    struct Case {
        QEvent::Type type;
        int key;
        quint32 scan;
        Qt::KeyboardModifiers before;
        uint32_t after;
    };
    const Case cases[] = {
        {QEvent::KeyPress, Qt::Key_Control, 37, Qt::ShiftModifier, KeyModifierFlags::shift | KeyModifierFlags::control},
        {QEvent::KeyRelease, Qt::Key_Control, 37, Qt::ShiftModifier | Qt::ControlModifier, KeyModifierFlags::shift},
        {QEvent::KeyPress, Qt::Key_Meta, 133, Qt::ControlModifier, KeyModifierFlags::control | KeyModifierFlags::command},
        {QEvent::KeyRelease, Qt::Key_Meta, 133, Qt::MetaModifier, 0},
    };
    for (const auto& c : cases) {
        QKeyEvent real(c.type, c.key, c.before, c.scan, 0, 0);
        QKeyEvent copy(c.type, real.key(), real.modifiers(), real.nativeScanCode(), real.nativeVirtualKey(),
                       real.nativeModifiers(), real.text());
        for (const QKeyEvent* e : {&real, &copy}) {
            const auto k = KeyEventTranslator::translate(*e);
            ASSERT_TRUE(k.has_value());
            EXPECT_EQ(k->type, KeyEvent::Type::flagsChanged);
            EXPECT_EQ(k->modifierFlags & held, c.after) << c.key << (e == &copy ? " copy" : "");
        }
    }
}
