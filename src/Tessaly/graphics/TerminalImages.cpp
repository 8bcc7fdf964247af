/*
 * Builds a fresh Sixel handler on each call, and a text source whose callback keeps a bare pointer
 * to the host, so neither may be used after the host is gone.
 */
#include "Tessaly/graphics/TerminalImages.h"

namespace Tessaly {

std::shared_ptr<DcsHandler> TerminalImages::makeSixelHandler() { return std::make_shared<SixelDcsHandler>(host_, kitty_); }

TerminalBidi::TextSource TerminalImages::bidiTextSource() const {
    TerminalImagesHost* host = &host_;
    return {host->maximumBidiParagraphRows(), [host](int32_t code) { return host->character(code); },
            host->bidiLayoutCache()};
}

}  // namespace Tessaly
