/*
 * Gives the delegate callbacks their default behaviour, so a host has to supply only those it
 * cares about. Notifications are ignored, and requests for data answer with an empty optional. The
 * colour callbacks are the exception: they call back into the terminal that raised them, which
 * holds the colours itself.
 */
#include "Tessaly/TerminalDelegate.h"

#include "Tessaly/Terminal.h"

namespace Tessaly {

void TerminalDelegate::showCursor(Terminal&) {}
void TerminalDelegate::hideCursor(Terminal&) {}
void TerminalDelegate::setTerminalTitle(Terminal&, const std::string&) {}
void TerminalDelegate::setTerminalIconTitle(Terminal&, const std::string&) {}
// An empty optional says there is no answer at all, which differs from an answer of zero bytes.
std::optional<std::vector<uint8_t>> TerminalDelegate::windowCommand(Terminal&, const WindowManipulationCommand&) {
    return std::nullopt;
}
void TerminalDelegate::sizeChanged(Terminal&) {}
void TerminalDelegate::scrolled(Terminal&, int) {}
void TerminalDelegate::linefeed(Terminal&) {}
void TerminalDelegate::bufferActivated(Terminal&) {}
void TerminalDelegate::synchronizedOutputChanged(Terminal&, bool) {}
void TerminalDelegate::bell(Terminal&) {}
void TerminalDelegate::selectionChanged(Terminal&) {}
bool TerminalDelegate::isProcessTrusted(Terminal&) { return true; }
// Without a value the terminal learns that the pixel size is unknown, rather than getting a
// made-up size.
std::optional<std::pair<int, int>> TerminalDelegate::cellSizeInPixels(Terminal&) { return std::nullopt; }
void TerminalDelegate::mouseModeChanged(Terminal&) {}
void TerminalDelegate::cursorStyleChanged(Terminal&, CursorStyle) {}
void TerminalDelegate::hostCurrentDirectoryUpdated(Terminal&) {}
void TerminalDelegate::hostCurrentDocumentUpdated(Terminal&) {}
void TerminalDelegate::colorChanged(Terminal&, std::optional<int>) {}
// The change is made here, by calling the terminal's setter. A replacement that doesn't call it
// leaves the terminal's foreground as it was; the background and cursor versions work the same
// way.
void TerminalDelegate::setForegroundColor(Terminal& source, const ColorRef& color) {
    source.setForegroundColor(color);
}
void TerminalDelegate::setBackgroundColor(Terminal& source, const ColorRef& color) {
    source.setBackgroundColor(color);
}
void TerminalDelegate::setCursorColor(Terminal& source, const ColorRef& color) { source.setCursorColor(color); }
// Foreground comes first. Both halves have the same type, so swapping them would still compile.
std::pair<ColorRef, ColorRef> TerminalDelegate::getColors(Terminal& source) {
    return {source.foregroundColor(), source.backgroundColor()};
}
void TerminalDelegate::iTermContent(Terminal&, std::span<const uint8_t>) {}
void TerminalDelegate::clipboardCopy(Terminal&, const std::vector<uint8_t>&) {}
// No value means no clipboard content is offered, as distinct from an empty clipboard.
std::optional<std::vector<uint8_t>> TerminalDelegate::clipboardRead(Terminal&) { return std::nullopt; }
void TerminalDelegate::notify(Terminal&, const std::string&, const std::string&) {}
void TerminalDelegate::progressReport(Terminal&, const ProgressReport&) {}
void TerminalDelegate::createImageFromBitmap(Terminal&, std::vector<uint8_t>&, int, int) {}
void TerminalDelegate::createImage(Terminal&, const std::vector<uint8_t>&, const ImageSizeRequest&,
                                   const ImageSizeRequest&, bool) {}

}  // namespace Tessaly
