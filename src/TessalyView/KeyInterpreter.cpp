/*
 * Turns one key event into text to insert, a named editing command or nothing. The character
 * without modifiers is matched against a fixed set of keys first, where command, option and shift
 * pick the variant. What no case claims must then pass filters for function keys, chords and
 * control characters before it counts as text. No state is kept between calls.
 */
#include "TessalyView/KeyInterpreter.h"

namespace TessalyView {

using VelmarQtPlatform::KeyModifierFlags;

KeyInterpretation interpretKeyEvent(const VelmarQtPlatform::KeyEvent& event) {
    if (event.characters.empty() && event.charactersIgnoringModifiers.empty()) return std::monostate{};
    // The check above leaves at least one string filled, so front() has a character to read.
    const char32_t c = event.charactersIgnoringModifiers.empty() ? event.characters.front()
                                                                 : event.charactersIgnoringModifiers.front();
    const bool shift = event.has(KeyModifierFlags::shift);
    const bool command = event.has(KeyModifierFlags::command);
    const bool option = event.has(KeyModifierFlags::option);
    auto cmd = [](const char* s) { return KeyInterpretation(CommandAction{s}); };
    switch (c) {
        case U'\r':
        case 0x03: return cmd("insertNewline:");
        case U'\t': return cmd(shift ? "insertBacktab:" : "insertTab:");
        case 0x19: return cmd("insertBacktab:");
        case 0x7F: return cmd("deleteBackward:");
        case 0x1B: return cmd("cancelOperation:");
        // Command is tested before shift, so Command+Shift+Up moves to the beginning of the
        // document and selects nothing.
        case 0xF700: return cmd(command ? "moveToBeginningOfDocument:" : shift ? "moveUpAndModifySelection:" : "moveUp:");
        case 0xF701: return cmd(command ? "moveToEndOfDocument:" : shift ? "moveDownAndModifySelection:" : "moveDown:");
        case 0xF702:
            return cmd(command ? "moveToLeftEndOfLine:" : option ? "moveWordLeft:"
                               : shift ? "moveLeftAndModifySelection:" : "moveLeft:");
        case 0xF703:
            return cmd(command ? "moveToRightEndOfLine:" : option ? "moveWordRight:"
                               : shift ? "moveRightAndModifySelection:" : "moveRight:");
        case 0xF729: return cmd(shift ? "moveToBeginningOfDocumentAndModifySelection:" : "scrollToBeginningOfDocument:");
        case 0xF72B: return cmd(shift ? "moveToEndOfDocumentAndModifySelection:" : "scrollToEndOfDocument:");
        case 0xF72C: return cmd(shift ? "pageUpAndModifySelection:" : "scrollPageUp:");
        case 0xF72D: return cmd(shift ? "pageDownAndModifySelection:" : "scrollPageDown:");
        case 0xF728: return cmd("deleteForward:");
        default: break;
    }
    // Function keys without a case, such as 0xF704, end here; otherwise their private-use code
    // could be inserted as text.
    if (c >= 0xF700 && c <= 0xF8FF) return std::monostate{};
    // Command chords are the menus' and the desktop's, not text.
    if (command || event.has(KeyModifierFlags::control)) return std::monostate{};
    // One control character rejects the whole string, even when c itself is printable.
    for (char32_t ch : event.characters)
        if (ch < 0x20 || ch == 0x7F) return std::monostate{};
    // A key can have a base character yet produce none, which must not become an empty insertion.
    if (event.characters.empty()) return std::monostate{};
    return InsertTextAction{event.characters};
}

}  // namespace TessalyView
