// Keys, commands, typed and pasted text and input-method composition.
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTextCharFormat>

#include <cstdio>

#include "Tessaly/parser/EscapeSequences.h"
#include "Tessaly/screen/SelectionService.h"
#include "Tessaly/bidi/TerminalBidi.h"
#include "Tessaly/graphics/TerminalImages.h"
#include "TessalyView/CaretView.h"
#include "TessalyView/DictationOverlayTextView.h"
#include "TessalyView/KeyInterpreter.h"
#include "TessalyView/TerminalView.h"

namespace TessalyView {

using VelmarQtPlatform::KeyEvent;
using VelmarQtPlatform::KeyModifierFlags;
using K = KittyFunctionalKey;

namespace {

constexpr uint16_t kRegularArrowKeyCodes[] = {123, 124, 125, 126};

std::optional<char32_t> baseLayoutKeyFor(uint16_t keyCode) {
    static const std::pair<uint16_t, char32_t> map[] = {
        {0, U'a'},  {1, U's'},  {2, U'd'},  {3, U'f'},   {4, U'h'},  {5, U'g'},  {6, U'z'},  {7, U'x'},
        {8, U'c'},  {9, U'v'},  {11, U'b'}, {12, U'q'},  {13, U'w'}, {14, U'e'}, {15, U'r'}, {16, U'y'},
        {17, U't'}, {18, U'1'}, {19, U'2'}, {20, U'3'},  {21, U'4'}, {22, U'6'}, {23, U'5'}, {24, U'='},
        {25, U'9'}, {26, U'7'}, {27, U'-'}, {28, U'8'},  {29, U'0'}, {30, U']'}, {31, U'o'}, {32, U'u'},
        {33, U'['}, {34, U'i'}, {35, U'p'}, {37, U'l'},  {38, U'j'}, {39, U'\''}, {40, U'k'}, {41, U';'},
        {42, U'\\'}, {43, U','}, {44, U'/'}, {45, U'n'}, {46, U'm'}, {47, U'.'}, {49, U' '}, {50, U'`'},
    };
    for (auto& [code, ch] : map)
        if (code == keyCode) return ch;
    return std::nullopt;
}

char32_t toLower(char32_t c) {
    const auto s = QString::fromUcs4(&c, 1).toLower().toUcs4();
    return s.isEmpty() ? c : static_cast<char32_t>(s.front());
}

std::string utf8(const std::u32string& s) {
    return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

bool isPlainPrintableText(const std::u32string& text) {
    if (text.empty()) return false;
    for (char32_t c : text)
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    return true;
}

// Control applied to one character, the way xterm types it.
std::optional<std::string> applyControlToEventCharacters(const std::u32string& chars) {
    if (chars.size() != 1 || chars[0] > 0x7F) return std::nullopt;
    const char32_t c = chars[0];
    char out;
    if (c >= U'A' && c <= U'Z') out = static_cast<char>(c - U'A' + 1);
    else if (c >= U'a' && c <= U'z') out = static_cast<char>(c - U'a' + 1);
    else if (c == U'\\') out = 0x1C;
    else if (c == U'_') out = 0x1F;
    else if (c == U']') out = 0x1D;
    else if (c == U'[') out = 0x1B;
    else if (c == U'^' || c == U'6') out = 0x1E;
    else if (c == U' ') out = 0x00;
    else return std::nullopt;
    return std::string(1, out);
}

std::string bytes(const Tessaly::EscapeSequences::Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// ---- helpers -----------------------------------------------------------------

bool TerminalView::sendKittyEvent(const KittyKeyEvent& event) {
    KittyKeyboardEncoder encoder;
    encoder.flags.rawValue = static_cast<int>(terminal_->keyboardEnhancementFlags());
    encoder.applicationCursor = terminal_->applicationCursor();
    encoder.applicationKeypad = terminal_->terminalModes.applicationKeypad;
    encoder.backspaceSendsControlH = backspaceSendsControlH;
    auto out = encoder.encode(event);
    if (!out || out->empty()) return false;
    send(std::string_view(*out));
    return true;
}

KittyKeyboardModifiers TerminalView::kittyModifiers(const KeyEvent& event) const {
    KittyKeyboardModifiers m;
    if (event.has(KeyModifierFlags::control)) m.rawValue |= KittyKeyboardModifiers::ctrl;
    if (event.has(KeyModifierFlags::shift)) m.rawValue |= KittyKeyboardModifiers::shift;
    if (event.has(KeyModifierFlags::option) && optionAsMetaKey) m.rawValue |= KittyKeyboardModifiers::alt;
    if (event.has(KeyModifierFlags::command)) m.rawValue |= KittyKeyboardModifiers::super_;
    if (event.has(KeyModifierFlags::capsLock)) m.rawValue |= KittyKeyboardModifiers::capsLock;
    return m;
}

std::optional<KittyFunctionalKey> TerminalView::kittyFunctionalKey(const KeyEvent& event) const {
    switch (event.keyCode) {
        case 65: return K::keypadDecimal;
        case 67: return K::keypadMultiply;
        case 69: return K::keypadAdd;
        case 71: return K::keypadBegin;
        case 75: return K::keypadDivide;
        case 76: return K::keypadEnter;
        case 78: return K::keypadSubtract;
        case 81: return K::keypadEqual;
        case 91: return K::keypad8;
        case 92: return K::keypad9;
        default:
            if (event.keyCode >= 82 && event.keyCode <= 89)
                return static_cast<K>(static_cast<int>(K::keypad0) + (event.keyCode - 82));
    }
    if (event.charactersIgnoringModifiers.empty()) return std::nullopt;
    const char32_t c = event.charactersIgnoringModifiers.front();
    bool regularArrow = false;
    for (auto code : kRegularArrowKeyCodes) regularArrow = regularArrow || code == event.keyCode;
    if (event.has(KeyModifierFlags::numericPad) && !regularArrow) {
        switch (c) {
            case 0xF700: return K::keypadUp;
            case 0xF701: return K::keypadDown;
            case 0xF702: return K::keypadLeft;
            case 0xF703: return K::keypadRight;
            case 0xF727: return K::keypadInsert;
            case 0xF728: return K::keypadDelete;
            case 0xF729: return K::keypadHome;
            case 0xF72B: return K::keypadEnd;
            case 0xF72C: return K::keypadPageUp;
            case 0xF72D: return K::keypadPageDown;
            default: break;
        }
    }
    switch (c) {
        case 0xF700: return K::up;
        case 0xF701: return K::down;
        case 0xF702: return K::left;
        case 0xF703: return K::right;
        case 0xF727: return K::insert;
        case 0xF728: return K::delete_;
        case 0xF729: return K::home;
        case 0xF72B: return K::end;
        case 0xF72C: return K::pageUp;
        case 0xF72D: return K::pageDown;
        case 0xF72E: return K::printScreen;
        case 0xF72F: return K::scrollLock;
        case 0xF730: return K::pause;
        case 0xF735: return K::menu;
        default: break;
    }
    if (c >= 0xF704 && c <= 0xF726) return static_cast<K>(static_cast<int>(K::f1) + static_cast<int>(c - 0xF704));
    return std::nullopt;
}

std::optional<std::u32string> TerminalView::kittyTextForFunctionalKey(KittyFunctionalKey key,
                                                                     const KeyEvent& event) const {
    const int k = static_cast<int>(key);
    const bool keypadText = (k >= static_cast<int>(K::keypad0) && k <= static_cast<int>(K::keypadAdd)) ||
                            key == K::keypadEqual || key == K::keypadSeparator;
    if (!keypadText) return std::nullopt;
    const std::u32string& text = event.characters.empty() ? event.charactersIgnoringModifiers : event.characters;
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<KittyKeyEvent> TerminalView::kittyTextEvent(const KeyEvent& event, KittyKeyboardEventType type,
                                                          std::optional<std::u32string> text) const {
    if (event.charactersIgnoringModifiers.empty()) return std::nullopt;
    KittyKeyEvent k;
    const char32_t key = toLower(event.charactersIgnoringModifiers.front());
    k.key = KittyKey::unicode(key);
    if (event.has(KeyModifierFlags::shift) && !event.characters.empty()) k.shiftedKey = event.characters.front();
    auto base = event.baseLayoutCharacter ? event.baseLayoutCharacter : baseLayoutKeyFor(event.keyCode);
    if (event.baseLayoutCharacter && event.keyCode != VelmarQtPlatform::kNoKeyCode) {
        if (auto table = baseLayoutKeyFor(event.keyCode)) base = table;
    }
    if (base && *base != key) k.baseLayoutKey = *base;
    k.modifiers = kittyModifiers(event);
    k.eventType = type;
    k.text = std::move(text);
    k.composing = kittyIsComposing;
    return k;
}

// ---- key down, key up, modifiers ---------------------------------------------

void TerminalView::keyDown(const KeyEvent& event) {
    selection_->setActive(false);
    const KittyKeyboardFlags flags{static_cast<int>(terminal_->keyboardEnhancementFlags())};
    const bool legacy = flags.rawValue == 0;
    const bool command = event.has(KeyModifierFlags::command);
    const bool option = event.has(KeyModifierFlags::option);
    const bool control = event.has(KeyModifierFlags::control);
    const bool shift = event.has(KeyModifierFlags::shift);
    const bool toggleChord = command && option && event.charactersIgnoringModifiers == U"o";
    if (legacy && command && !toggleChord) {
        interpretKeyEvent(event);
        return;
    }
    if (legacy && !command && !(option && !optionAsMetaKey)) {
        if (auto key = kittyFunctionalKey(event)) {
            const bool meta = option && optionAsMetaKey;
            if ((*key == K::pageUp || *key == K::pageDown) && !shift && !control && !meta &&
                !terminal_->applicationCursor()) {
                if (*key == K::pageUp) pageUp();
                else pageDown();
                return;
            }
            KittyKeyEvent k;
            k.key = KittyKey::functional(*key);
            k.modifiers = kittyModifiers(event);
            k.eventType = event.isRepeat ? KittyKeyboardEventType::repeatPress : KittyKeyboardEventType::press;
            k.text = kittyTextForFunctionalKey(*key, event);
            k.composing = kittyIsComposing;
            if (sendKittyEvent(k)) return;
        }
    }
    if (!legacy) {
        pendingKittyKeyEvent_.reset();
        if (toggleChord) {
            optionAsMetaKey = !optionAsMetaKey;
            return;
        }
        const bool r = flags.contains(KittyKeyboardFlags::reportEvents) && event.isRepeat;
        const auto type = r ? KittyKeyboardEventType::repeatPress : KittyKeyboardEventType::press;
        if (auto key = kittyFunctionalKey(event)) {
            KittyKeyEvent k;
            k.key = KittyKey::functional(*key);
            k.modifiers = kittyModifiers(event);
            k.eventType = type;
            k.text = kittyTextForFunctionalKey(*key, event);
            k.composing = kittyIsComposing;
            if (sendKittyEvent(k)) return;
        }
        if (control || (option && optionAsMetaKey)) {
            if (auto k = kittyTextEvent(event, type, std::nullopt); k && sendKittyEvent(*k)) return;
        }
        pendingKittyKeyEvent_ = PendingKittyKeyEvent{
            event, r && flags.contains(KittyKeyboardFlags::reportAllKeys) ? KittyKeyboardEventType::repeatPress
                                                                          : KittyKeyboardEventType::press};
        interpretKeyEvent(event);
        return;
    }
    // Legacy mode.
    if (command && option) {
        if (toggleChord) optionAsMetaKey = !optionAsMetaKey;
        interpretKeyEvent(event);
        return;
    }
    const std::u32string& chars = event.charactersIgnoringModifiers;
    if (option && optionAsMetaKey) {
        if (chars.empty()) return;
        if (chars.front() == 0xF703) send(bytes(Tessaly::EscapeSequences::emacsForward));
        else if (chars.front() == 0xF702) send(bytes(Tessaly::EscapeSequences::emacsBack));
        else send("\x1b" + utf8(chars));
        return;
    }
    if (control) {
        if (chars.empty()) {
            interpretKeyEvent(event);
            return;
        }
        if (chars.front() == 0xF703) send(bytes(Tessaly::EscapeSequences::controlRight));
        else if (chars.front() == 0xF702) send(bytes(Tessaly::EscapeSequences::controlLeft));
        else if (auto b = applyControlToEventCharacters(chars)) send(std::string_view(*b));
        return;
    }
    if (event.has(KeyModifierFlags::function)) {
        if (chars.empty()) return;
        const char32_t c = chars.front();
        if (c >= 0xF704 && c <= 0xF70F) {
            send(bytes(Tessaly::EscapeSequences::cmdF[c - 0xF704]));
            return;
        }
        if (c == 0xF728) {
            send(bytes(Tessaly::EscapeSequences::cmdDelKey));
            return;
        }
        if (c == 0xF72C) {
            pageUp();
            return;
        }
        if (c == 0xF72D) {
            pageDown();
            return;
        }
    }
    interpretKeyEvent(event);
}

void TerminalView::interpretKeyEvent(const KeyEvent& event) {
    const KeyInterpretation action = TessalyView::interpretKeyEvent(event);
    if (auto* text = std::get_if<InsertTextAction>(&action)) insertText(text->text, false);
    else if (auto* command = std::get_if<CommandAction>(&action)) doCommand(command->selector);
}

void TerminalView::flagsChanged(const KeyEvent& event) {
    // The link modifier (Super or Ctrl) shows links.
    const bool linkModifier = event.has(KeyModifierFlags::command) || event.has(KeyModifierFlags::control);
    if (linkModifier) {
        commandActive = true;
        startTracking();
        const QPointF local = QPointF(mapFromGlobal(QCursor::pos()));
        const QPointF location(local.x(), height() - local.y());
        if (window() && pointerIsOverTerminal(location)) {
            const auto hit = calculateMouseHit(location);
            if (auto payload = payloadString(hit.grid)) previewUrl(*payload);
            updateHoverLink(hit.grid, std::nullopt);
        }
        if (linkHighlightMode_ == LinkHighlightMode::alwaysWithModifier) markVisibleScreenDirty();
    } else {
        turnOffUrlPreview();
    }
    Qt::KeyboardModifiers mods;
    if (event.has(KeyModifierFlags::shift)) mods |= Qt::ShiftModifier;
    if (event.has(KeyModifierFlags::control)) mods |= Qt::ControlModifier;
    if (event.has(KeyModifierFlags::option)) mods |= Qt::AltModifier;
    if (event.has(KeyModifierFlags::command)) mods |= Qt::MetaModifier;
    updateLinkPointerCursor(std::nullopt, mods);

    const KittyKeyboardFlags flags{static_cast<int>(terminal_->keyboardEnhancementFlags())};
    if (!flags.contains(KittyKeyboardFlags::reportAllKeys) || kittyIsComposing) return;
    std::optional<K> key;
    uint32_t flag = 0;
    switch (event.keyCode) {
        case 54: key = K::rightSuper; flag = KeyModifierFlags::command; break;
        case 55: key = K::leftSuper; flag = KeyModifierFlags::command; break;
        case 56: key = K::leftShift; flag = KeyModifierFlags::shift; break;
        case 57: key = K::capsLock; flag = KeyModifierFlags::capsLock; break;
        case 58: key = K::leftAlt; flag = KeyModifierFlags::option; break;
        case 59: key = K::leftControl; flag = KeyModifierFlags::control; break;
        case 60: key = K::rightShift; flag = KeyModifierFlags::shift; break;
        case 61: key = K::rightAlt; flag = KeyModifierFlags::option; break;
        case 62: key = K::rightControl; flag = KeyModifierFlags::control; break;
        default: return;
    }
    const bool pressed = event.has(flag);
    if (!pressed && !flags.contains(KittyKeyboardFlags::reportEvents)) return;
    KittyKeyEvent k;
    k.key = KittyKey::functional(*key);
    if (event.has(KeyModifierFlags::command)) k.modifiers.rawValue |= KittyKeyboardModifiers::super_;
    if (event.has(KeyModifierFlags::option)) k.modifiers.rawValue |= KittyKeyboardModifiers::alt;
    if (event.has(KeyModifierFlags::shift)) k.modifiers.rawValue |= KittyKeyboardModifiers::shift;
    if (event.has(KeyModifierFlags::control)) k.modifiers.rawValue |= KittyKeyboardModifiers::ctrl;
    if (event.has(KeyModifierFlags::capsLock)) k.modifiers.rawValue |= KittyKeyboardModifiers::capsLock;
    k.eventType = pressed ? KittyKeyboardEventType::press : KittyKeyboardEventType::release;
    sendKittyEvent(k);
}

void TerminalView::keyUp(const KeyEvent& event) {
    const KittyKeyboardFlags flags{static_cast<int>(terminal_->keyboardEnhancementFlags())};
    if (!flags.contains(KittyKeyboardFlags::reportEvents)) return;
    const bool control = event.has(KeyModifierFlags::control);
    const bool metaOption = event.has(KeyModifierFlags::option) && optionAsMetaKey;
    const bool onlyFunctional = !control && !flags.contains(KittyKeyboardFlags::reportAllKeys) && !metaOption;
    if (auto key = kittyFunctionalKey(event)) {
        KittyKeyEvent k;
        k.key = KittyKey::functional(*key);
        k.modifiers = kittyModifiers(event);
        k.eventType = KittyKeyboardEventType::release;
        k.composing = kittyIsComposing;
        sendKittyEvent(k);
        return;
    }
    if (onlyFunctional) return;
    if (!flags.contains(KittyKeyboardFlags::reportAllKeys) && !event.charactersIgnoringModifiers.empty()) {
        const char32_t c = event.charactersIgnoringModifiers.front();
        if (c == 9 || c == 13 || c == 127) return;
    }
    if (auto k = kittyTextEvent(event, KittyKeyboardEventType::release, std::nullopt)) sendKittyEvent(*k);
}

// ---- commands ------------------------------------------------------------------

void TerminalView::doCommand(const std::string& selector) {
    const bool app = terminal_->applicationCursor();
    if (!kittyIsComposing) {
        KittyKeyboardModifiers mods;
        if (pendingKittyKeyEvent_) mods = kittyModifiers(pendingKittyKeyEvent_->event);
        std::optional<K> key;
        if (selector == "insertNewline:") key = K::enter;
        else if (selector == "cancelOperation:") key = K::escape;
        else if (selector == "deleteBackward:") key = K::backspace;
        else if (selector == "moveUp:") key = K::up;
        else if (selector == "moveDown:") key = K::down;
        else if (selector == "moveLeft:") key = K::left;
        else if (selector == "moveRight:") key = K::right;
        else if (selector == "insertTab:") key = K::tab;
        else if (selector == "insertBacktab:") {
            key = K::tab;
            mods.rawValue |= KittyKeyboardModifiers::shift;
        } else if (selector == "moveToBeginningOfLine:" || selector == "scrollToBeginningOfDocument:") key = K::home;
        else if (selector == "moveToEndOfLine:" || selector == "scrollToEndOfDocument:") key = K::end;
        else if (selector == "scrollPageUp:" || selector == "pageUp:") {
            if (!app) {
                pageUp();
                return;
            }
            key = K::pageUp;
        } else if (selector == "scrollPageDown:" || selector == "pageDown:") {
            if (!app) {
                if (terminal_->isCurrentBufferAlternate()) send(std::string_view("\x1b[6~"));
                else scrollDown(terminal_->rows());
                return;
            }
            key = K::pageDown;
        }
        if (key) {
            KittyKeyEvent k;
            k.key = KittyKey::functional(*key);
            k.modifiers = mods;
            k.composing = kittyIsComposing;
            if (sendKittyEvent(k)) return;
        }
    }
    using E = Tessaly::EscapeSequences;
    if (selector == "insertNewline:") send(bytes(E::cmdRet));
    else if (selector == "cancelOperation:") send(bytes(E::cmdEsc));
    else if (selector == "deleteBackward:") send(backspaceSendsControlH ? std::string_view("\x08") : std::string_view("\x7f"));
    else if (selector == "moveUp:") send(bytes(app ? E::moveUpApp : E::moveUpNormal));
    else if (selector == "moveDown:") send(bytes(app ? E::moveDownApp : E::moveDownNormal));
    else if (selector == "moveLeft:") sendHorizontalKey(true);
    else if (selector == "moveRight:") sendHorizontalKey(false);
    else if (selector == "insertTab:") send(bytes(E::cmdTab));
    else if (selector == "insertBacktab:") send(bytes(E::cmdBackTab));
    else if (selector == "moveToBeginningOfLine:" || selector == "scrollToBeginningOfDocument:")
        send(bytes(app ? E::moveHomeApp : E::moveHomeNormal));
    else if (selector == "moveToEndOfLine:" || selector == "scrollToEndOfDocument:")
        send(bytes(app ? E::moveEndApp : E::moveEndNormal));
    else if (selector == "scrollPageUp:" || selector == "pageUp:") {
        if (app) send(bytes(E::cmdPageUp));
        else pageUp();
    } else if (selector == "scrollPageDown:" || selector == "pageDown:") {
        if (app || terminal_->isCurrentBufferAlternate()) send(bytes(E::cmdPageDown));
        else scrollDown(terminal_->rows());
    } else if (selector == "pageDownAndModifySelection:") {
        if (!app) send(bytes(E::cmdPageDown));
    } else if (selector == "moveToLeftEndOfLine:") send(bytes(E::emacsBack));
    else if (selector == "moveToRightEndOfLine:") send(bytes(E::emacsForward));
    else std::printf("Unhandle selector %s\n", selector.c_str());
}

void TerminalView::sendHorizontalKey(bool left) {
    if (bidiHostPolicy_ == BidiHostPolicy::respectTerminal && terminal_->bidiArrowKeySwap()) {
        auto& buffer = terminal_->buffer();
        const int64_t row = buffer.yBase() + buffer.y();
        if (Tessaly::BufferLine* line = terminal_->bufferLine(row)) {
            const auto& bidi = line->bidiState();
            Tessaly::BidiDirection direction = bidi.fallbackDirection;
            if (bidi.supportMode == Tessaly::BidiSupportMode::implicit) {
                const auto source = terminal_->images().bidiTextSource();
                if (auto p = Tessaly::TerminalBidi::paragraphResult(row, buffer, terminal_->cols(), source,
                                                                    fontSet_.normal->serial());
                    p && p->rows.count(row))
                    direction = p->rows.at(row).baseDirection;
            }
            if (direction == Tessaly::BidiDirection::rightToLeft) left = !left;
        }
    }
    using E = Tessaly::EscapeSequences;
    const bool app = terminal_->applicationCursor();
    if (left) send(bytes(app ? E::moveLeftApp : E::moveLeftNormal));
    else send(bytes(app ? E::moveRightApp : E::moveRightNormal));
}

// ---- text ------------------------------------------------------------------------

std::string TerminalView::sanitizedPasteText(std::string_view text) {
    const QString in = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString out;
    out.reserve(in.size());
    for (QChar c : in) {
        const char16_t u = c.unicode();
        if (u == 0x1B) continue;
        if (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) continue;
        if (u == 0x7F || (u >= 0x80 && u <= 0x9F)) continue;
        out.append(c);
    }
    return out.toStdString();
}

// A paste that is not framed reaches the program as if typed: filtered as
// the framed one is, so a pasted escape sequence cannot drive it, and with
// its line breaks as CR, as typing Return sends them.
std::string TerminalView::plainPasteText(std::string_view text) {
    const std::string clean = sanitizedPasteText(text);
    std::string out;
    out.reserve(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) {
        if (clean[i] == '\r' && i + 1 < clean.size() && clean[i + 1] == '\n') continue;
        out += clean[i] == '\n' ? '\r' : clean[i];
    }
    return out;
}

void TerminalView::sendPaste(const std::string& text) {
    std::string framed = bytes(Tessaly::EscapeSequences::bracketedPasteStart());
    framed += sanitizedPasteText(text);
    framed += bytes(Tessaly::EscapeSequences::bracketedPasteEnd());
    send(std::string_view(framed));
}

void TerminalView::insertText(const std::string& text, bool isPaste) {
    const auto v = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4();
    insertText(std::u32string(v.begin(), v.end()), isPaste);
}

void TerminalView::insertText(const std::u32string& text, bool isPaste) {
    markedTextStorage_.reset();
    markedSelectedRange_ = TextRange{};
    kittyIsComposing = false;
    updateMarkedTextOverlay();
    const bool legacy = terminal_->keyboardEnhancementFlags() == 0;
    if (isPaste && terminal_->bracketedPasteMode()) {
        if (!legacy) pendingKittyKeyEvent_.reset();
        sendPaste(utf8(text));
        return;
    }
    if (isPaste) {
        const std::string plain = plainPasteText(utf8(text));
        if (legacy) {
            send(std::string_view(plain));
            return;
        }
        const auto v = QString::fromUtf8(plain.data(), static_cast<qsizetype>(plain.size())).toUcs4();
        const std::u32string filtered(v.begin(), v.end());
        if (!filtered.empty()) insertTypedText(filtered);
        return;
    }
    if (legacy) {
        send(std::string_view(utf8(text)));
        return;
    }
    insertTypedText(text);
}

void TerminalView::insertTypedText(const std::u32string& text) {
    auto pending = std::exchange(pendingKittyKeyEvent_, std::nullopt);
    if (pending && !optionAsMetaKey && pending->event.has(KeyModifierFlags::option) &&
        !pending->event.has(KeyModifierFlags::control) && !pending->event.has(KeyModifierFlags::command) &&
        isPlainPrintableText(text)) {
        send(std::string_view(utf8(text)));
        return;
    }
    std::optional<KittyKeyEvent> k;
    if (pending && text.size() == 1) k = kittyTextEvent(pending->event, pending->eventType, text);
    if (!k) {
        k = KittyKeyEvent{};
        k->key = KittyKey::none();
        k->text = text;
    }
    sendKittyEvent(*k);
}

// ---- composition -------------------------------------------------------------------

void TerminalView::setMarkedText(const std::u32string& text, TextRange selectedRange) {
    if (!text.empty()) markedTextStorage_ = text;
    else markedTextStorage_.reset();
    markedSelectedRange_ = selectedRange;
    kittyIsComposing = true;
    updateMarkedTextOverlay();
}

void TerminalView::unmarkText() {
    markedTextStorage_.reset();
    markedSelectedRange_ = TextRange{};
    kittyIsComposing = false;
    updateMarkedTextOverlay();
}

TextRange TerminalView::markedRange() const {
    if (!markedTextStorage_) return TextRange{};
    return TextRange{0, static_cast<int64_t>(QString::fromUcs4(markedTextStorage_->data(),
                                                                static_cast<qsizetype>(markedTextStorage_->size()))
                                                  .size())};
}

std::optional<std::u32string> TerminalView::attributedSubstring(TextRange proposed, TextRange* actual) const {
    if (!markedTextStorage_ || proposed.location == TextRange::kNotFound) return std::nullopt;
    const QString s = QString::fromUcs4(markedTextStorage_->data(), static_cast<qsizetype>(markedTextStorage_->size()));
    if (proposed.location < 0 || proposed.location >= s.size()) return std::nullopt;
    const int64_t length = std::min<int64_t>(s.size() - proposed.location, proposed.length);
    if (length <= 0) return std::nullopt;
    if (actual) *actual = TextRange{proposed.location, length};
    const auto part = s.mid(static_cast<qsizetype>(proposed.location), static_cast<qsizetype>(length)).toUcs4();
    return std::u32string(part.begin(), part.end());
}

TextRange TerminalView::selectedRange() const {
    const int64_t cols = terminal_->buffer().cols();
    if (selection_->active() && selection_->start() != selection_->end()) {
        const int64_t a = selection_->start().row * cols + selection_->start().col;
        const int64_t b = selection_->end().row * cols + selection_->end().col;
        return TextRange{std::min(a, b), std::abs(b - a)};
    }
    auto& buffer = terminal_->buffer();
    return TextRange{buffer.y() * cols + buffer.x(), 0};
}

QRect TerminalView::firstRect(TextRange range, TextRange* actual) const {
    if (actual) *actual = range;
    if (!window()) return QRect();
    const QRectF frame = toQt(caretView_->frameYUp());
    return QRect(mapToGlobal(frame.topLeft().toPoint()), frame.size().toSize());
}

int64_t TerminalView::characterIndex(QPointF globalPoint) const {
    const QPointF p = mapFromGlobal(globalPoint);
    const auto col = static_cast<int64_t>(p.x() / cellDimension_->width());
    const auto row = static_cast<int64_t>(p.y() / cellDimension_->height());
    return row * terminal_->cols() + col;
}

void TerminalView::updateMarkedTextOverlay() {
    if (!markedTextStorage_ || markedTextStorage_->empty()) {
        if (markedTextOverlay_) {
            markedTextOverlay_->hide();
            markedTextOverlay_->deleteLater();
            markedTextOverlay_ = nullptr;
        }
        return;
    }
    if (!markedTextOverlay_) {
        markedTextOverlay_ = new DictationOverlayTextView(this);
        markedTextOverlay_->show();
    }
    markedTextOverlay_->raise();
    QColor bg = nativeBackgroundColor(), fg = nativeForegroundColor();
    if (terminal_->terminalModes.reverseColors) std::swap(bg, fg);
    markedTextOverlay_->overlayBackgroundColor = bg;
    const double cw = cellDimension_->width(), ch = cellDimension_->height();
    const double w = std::max(width() - 8.0, cw);
    const QRectF caret = caretView_->frameYUp();
    const double s = std::max(caret.x() - 4, 0.0);
    markedTextOverlay_->setComposition(
        QString::fromUcs4(markedTextStorage_->data(), static_cast<qsizetype>(markedTextStorage_->size())),
        fontSet_.normal, fg, cw, ch, w, s);
    const double h = markedTextOverlay_->usedHeight();
    // The first line lies on the caret's row; further lines wrap below.
    const QRectF frameYUp(4, caret.y() + caret.height() - h, w, h);
    markedTextOverlay_->setGeometry(toQt(frameYUp).toRect());
    markedTextOverlay_->update();
}

// ---- Qt entry points -------------------------------------------------------------------

bool TerminalView::handleKeyEquivalent(const KeyEvent& event) {
    if (event.type != KeyEvent::Type::keyDown || event.charactersIgnoringModifiers.empty()) return false;
    const char32_t c = toLower(event.charactersIgnoringModifiers.front());
    const bool command = event.has(KeyModifierFlags::command);
    const bool ctrlShift = event.has(KeyModifierFlags::control) && event.has(KeyModifierFlags::shift) &&
                           !event.has(KeyModifierFlags::option) && !command;
    if ((command && !event.has(KeyModifierFlags::control) && !event.has(KeyModifierFlags::option)) || ctrlShift) {
        if (c == U'c') {
            if (selection_->active()) copy();
            return true;
        }
        if (c == U'v') {
            paste();
            return true;
        }
    }
    return false;
}

void TerminalView::keyPressEvent(QKeyEvent* qevent) {
    auto translated = VelmarQtPlatform::KeyEventTranslator::translate(*qevent);
    if (!translated) {
        qevent->ignore();
        return;
    }
    KeyEvent event = *translated;
    if (event.type == KeyEvent::Type::flagsChanged) {
        if (std::find(heldModifierKeys_.begin(), heldModifierKeys_.end(), event.keyCode) == heldModifierKeys_.end())
            heldModifierKeys_.push_back(event.keyCode);
    }
    if (event.isModifierKey()) {
        uint32_t mask = KeyModifierFlags::shift | KeyModifierFlags::control | KeyModifierFlags::option |
                        KeyModifierFlags::command;
        uint32_t held = 0;
        for (uint16_t code : heldModifierKeys_) {
            if (code == 56 || code == 60) held |= KeyModifierFlags::shift;
            if (code == 59 || code == 62) held |= KeyModifierFlags::control;
            if (code == 58 || code == 61) held |= KeyModifierFlags::option;
            if (code == 54 || code == 55) held |= KeyModifierFlags::command;
            if (code == 57) held |= KeyModifierFlags::capsLock;
        }
        event.modifierFlags = (event.modifierFlags & ~(mask | KeyModifierFlags::capsLock)) | held;
        flagsChanged(event);
        return;
    }
    if (handleKeyEquivalent(event)) return;
    keyDown(event);
}

void TerminalView::keyReleaseEvent(QKeyEvent* qevent) {
    auto translated = VelmarQtPlatform::KeyEventTranslator::translate(*qevent);
    if (!translated) {
        qevent->ignore();
        return;
    }
    KeyEvent event = *translated;
    if (event.isModifierKey()) {
        std::erase(heldModifierKeys_, event.keyCode);
        uint32_t held = 0;
        for (uint16_t code : heldModifierKeys_) {
            if (code == 56 || code == 60) held |= KeyModifierFlags::shift;
            if (code == 59 || code == 62) held |= KeyModifierFlags::control;
            if (code == 58 || code == 61) held |= KeyModifierFlags::option;
            if (code == 54 || code == 55) held |= KeyModifierFlags::command;
        }
        const uint32_t mask = KeyModifierFlags::shift | KeyModifierFlags::control | KeyModifierFlags::option |
                              KeyModifierFlags::command | KeyModifierFlags::capsLock;
        event.modifierFlags = (event.modifierFlags & ~mask) | held;
        event.type = KeyEvent::Type::flagsChanged;
        flagsChanged(event);
        return;
    }
    if (event.isRepeat) return;
    keyUp(event);
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty()) {
        const auto v = event->commitString().toUcs4();
        insertText(std::u32string(v.begin(), v.end()), false);
    }
    const QString preedit = event->preeditString();
    if (!preedit.isEmpty()) {
        TextRange selected{preedit.size(), 0};
        for (const auto& a : event->attributes())
            if (a.type == QInputMethodEvent::Cursor) selected = TextRange{a.start, 0};
        const auto v = preedit.toUcs4();
        setMarkedText(std::u32string(v.begin(), v.end()), selected);
    } else if (kittyIsComposing || markedTextStorage_) {
        unmarkText();
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled: return true;
        case Qt::ImCursorRectangle:
        case Qt::ImAnchorRectangle: return toQt(caretView_->frameYUp()).toRect();
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition: return 0;
        case Qt::ImSurroundingText:
        case Qt::ImCurrentSelection: return QString();
        case Qt::ImHints: return static_cast<int>(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        default: return QWidget::inputMethodQuery(query);
    }
}

}  // namespace TessalyView
