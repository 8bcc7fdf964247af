/*
 * Runs one shortcut recording, from arming on the focused field to a captured binding, a
 * cancellation or a plain stop. The callbacks are set for a recording and dropped when it ends,
 * and the store's recording flag is switched off at the same time. Key events enter through the
 * filter, which checks window, focus and visibility before it hands them on; modifier changes only
 * update the displayed text, and the first fresh ordinary key press finishes the recording.
 */
#include "Velmarix/Hotkeys/ShortcutRecorder.h"

#include <utility>

#include "Velmarix/Hotkeys/HotkeyStore.h"

namespace Velmarix {

namespace {

constexpr std::uint16_t escapeKey = 53;

}  // namespace

bool ShortcutRecorder::recording() const { return store_ != nullptr && store_->isRecording.get(); }

void ShortcutRecorder::mount() {
    if (mounted_ || !recording()) return;
    mounted_ = true;
    if (!host_.windowActive()) {
        cancel();
        return;
    }
    if (!host_.hasFocus() && !host_.takeFocus()) cancel();
}

void ShortcutRecorder::retryFocus() {
    // An inactive window is left alone here, whereas mount() cancels for it.
    if (!mounted_ || !host_.windowActive()) return;
    if (!host_.hasFocus() && !host_.takeFocus()) cancel();
}

void ShortcutRecorder::stop() {
    mounted_ = false;
    if (store_ != nullptr && store_->isRecording.get()) store_->isRecording.set(false);
    captured = nullptr;
    cancelled = nullptr;
    modifiersChanged = nullptr;
}

void ShortcutRecorder::cancel() {
    // Taken first: stopping releases it.
    auto callback = std::move(cancelled);
    stop();
    if (callback) callback();
}

bool ShortcutRecorder::owns(bool eventInWindow) const {
    return mounted_ && recording() && eventInWindow && host_.windowActive() && host_.visible() && host_.hasFocus();
}

std::uint64_t ShortcutRecorder::modifierFlagOfKey(std::uint16_t keyCode) {
    switch (keyCode) {
        case 54:
        case 55: return HotkeyBinding::command;
        case 56:
        case 60: return HotkeyBinding::shift;
        case 58:
        case 61: return HotkeyBinding::option;
        case 59:
        case 62: return HotkeyBinding::control;
        default: return 0;
    }
}

std::uint64_t ShortcutRecorder::heldAfter(const HotkeyKeyEvent& event, bool release) {
    std::uint64_t held = event.modifierFlags & HotkeyBinding::modifierMask;
    // If Control is held and Shift goes down, the event reports Control alone and the result is
    // Control and Shift.
    const std::uint64_t own = modifierFlagOfKey(event.keyCode);
    return release ? held & ~own : held | own;
}

std::string ShortcutRecorder::heldModifierText(std::uint64_t flags, bool german) {
    // The Linux names, as every key label shows them ("Super+Shift").
    std::string text = HotkeyBinding::modifierLabel(flags, german);
    if (!text.empty() && text.back() == '+') text.pop_back();
    return text;
}

void ShortcutRecorder::receive(const HotkeyKeyEvent& event, bool release) {
    if (event.type == HotkeyKeyEvent::Type::flagsChanged) {
        if (modifiersChanged) modifiersChanged(heldModifierText(heldAfter(event, release), germanLabels));
        return;
    }
    // Releases of ordinary keys are taken and mean nothing.
    if (release || event.type == HotkeyKeyEvent::Type::keyUp) return;
    // Only the key code is compared, so Escape cancels with modifiers held too.
    if (event.keyCode == escapeKey) {
        cancel();
        return;
    }
    // A key already held down when recording began sends repeats, and these must not be captured.
    if (event.isRepeat) return;
    // Moved out before stop() clears it, and called last, when the store no longer records.
    auto callback = std::move(captured);
    const HotkeyBinding binding(event.keyCode, event.modifierFlags);
    stop();
    if (callback) callback(binding);
}

ShortcutRecorder::Disposition ShortcutRecorder::filter(const HotkeyKeyEvent& event, bool release, bool eventInWindow) {
    // Tested before owns(), which also refuses a hidden field but would leave the recorder armed.
    if (mounted_ && recording() && eventInWindow && host_.windowActive() && host_.hasFocus() && !host_.visible()) {
        cancel();
        return Disposition::pass;
    }
    if (!owns(eventInWindow)) return Disposition::pass;
    receive(event, release);
    return Disposition::take;
}

}  // namespace Velmarix
