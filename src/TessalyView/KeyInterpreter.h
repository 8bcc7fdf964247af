#pragma once
// Maps a key event to what a text view would make of it: text to insert, a
// named editing command ("insertNewline:", "deleteBackward:", "moveLeft:" …)
// or nothing, after the desktop's standard key bindings.
#include <string>
#include <variant>

#include "VelmarQtPlatform/KeyEvent.h"

namespace TessalyView {

struct InsertTextAction {
    std::u32string text;
};
struct CommandAction {
    std::string selector;
};
using KeyInterpretation = std::variant<std::monostate, InsertTextAction, CommandAction>;

KeyInterpretation interpretKeyEvent(const VelmarQtPlatform::KeyEvent& event);

}  // namespace TessalyView
