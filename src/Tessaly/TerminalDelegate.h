/*
 * Declares the callbacks through which a terminal tells its host about events and asks it for
 * data. Each call carries the terminal as source, so one delegate can serve several terminals.
 * Notifications return nothing, while questions such as cellSizeInPixels and clipboardRead return
 * an optional, which lets a host say that it has no answer. Calls are made in the middle of
 * sequence handling, so the host runs on the terminal's own call stack.
 */
#pragma once
// The only way a terminal reaches its host. Every operation but send has a
// default, so a host implements only what it needs. The terminal does not own
// its delegate; the owner clears it (Terminal::setDelegate(nullptr)) before
// the delegate goes away, and calls are skipped while none is set.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Tessaly/screen/Color.h"
#include "Tessaly/CursorStyle.h"
#include "Tessaly/graphics/ImageSizeRequest.h"
#include "Tessaly/ProgressReport.h"
#include "Tessaly/WindowManipulationCommand.h"

namespace Tessaly {

class Terminal;

class TerminalDelegate {
public:
    virtual ~TerminalDelegate() = default;

    virtual void showCursor(Terminal& source);
    virtual void hideCursor(Terminal& source);
    virtual void setTerminalTitle(Terminal& source, const std::string& title);
    virtual void setTerminalIconTitle(Terminal& source, const std::string& title);
    virtual std::optional<std::vector<uint8_t>> windowCommand(Terminal& source,
                                                              const WindowManipulationCommand& command);
    virtual void sizeChanged(Terminal& source);
    // The span only borrows the bytes. A host that queues them for later must take a copy before
    // it returns.
    virtual void send(Terminal& source, std::span<const uint8_t> data) = 0;
    // Terminal::scroll makes this call last, with yDisp already updated. The value can repeat from
    // call to call, for instance while the user holds the view on older lines.
    virtual void scrolled(Terminal& source, int yDisp);
    virtual void linefeed(Terminal& source);
    virtual void bufferActivated(Terminal& source);
    virtual void synchronizedOutputChanged(Terminal& source, bool active);
    virtual void bell(Terminal& source);
    virtual void selectionChanged(Terminal& source);
    virtual bool isProcessTrusted(Terminal& source);
    virtual std::optional<std::pair<int, int>> cellSizeInPixels(Terminal& source);
    virtual void mouseModeChanged(Terminal& source);
    // Sent by setCursorStyle after the new style is stored, and skipped when the style is the one
    // already in use.
    virtual void cursorStyleChanged(Terminal& source, CursorStyle newStyle);
    virtual void hostCurrentDirectoryUpdated(Terminal& source);
    virtual void hostCurrentDocumentUpdated(Terminal& source);
    virtual void colorChanged(Terminal& source, std::optional<int> idx);
    virtual void setForegroundColor(Terminal& source, const ColorRef& color);
    virtual void setBackgroundColor(Terminal& source, const ColorRef& color);
    // OSC 112 passes a null color here, so an implementation has to test for null before it uses
    // the value.
    virtual void setCursorColor(Terminal& source, const ColorRef& color);
    virtual std::pair<ColorRef, ColorRef> getColors(Terminal& source);
    virtual void iTermContent(Terminal& source, std::span<const uint8_t> content);
    virtual void clipboardCopy(Terminal& source, const std::vector<uint8_t>& content);
    virtual std::optional<std::vector<uint8_t>> clipboardRead(Terminal& source);
    virtual void notify(Terminal& source, const std::string& title, const std::string& body);
    virtual void progressReport(Terminal& source, const ProgressReport& report);
    virtual void createImageFromBitmap(Terminal& source, std::vector<uint8_t>& bytes, int width,
                                       int height);
    virtual void createImage(Terminal& source, const std::vector<uint8_t>& data,
                             const ImageSizeRequest& width, const ImageSizeRequest& height,
                             bool preserveAspectRatio);
};

}  // namespace Tessaly
