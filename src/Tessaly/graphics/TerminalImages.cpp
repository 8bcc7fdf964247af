#include "Tessaly/graphics/TerminalImages.h"

#include "Tessaly/graphics/ImageSizeRequest.h"
#include "Tessaly/Terminal.h"

namespace Tessaly {

namespace {


ImageSizeRequest sizeRequest(KittySizeRequest r) {
    return r.cells ? ImageSizeRequest::cells(*r.cells) : ImageSizeRequest::automatic();
}

}  // namespace

std::shared_ptr<DcsHandler> TerminalImages::makeSixelHandler() {
    return std::make_shared<SixelDcsHandler>(terminal_);
}

TerminalBidi::TextSource TerminalImages::bidiTextSource() const {
    Terminal* t = &terminal_;
    return {t->options().maximumBidiParagraphRows, [t](int32_t code) { return t->character(code); }};
}

Buffer& TerminalImages::currentBuffer() { return terminal_.buffer(); }
Buffer& TerminalImages::normalBuffer() { return terminal_.normalBuffer(); }
Buffer& TerminalImages::altBuffer() { return terminal_.altBuffer(); }
int64_t TerminalImages::rows() const { return terminal_.rows(); }
int64_t TerminalImages::cols() const { return terminal_.cols(); }
void TerminalImages::sendResponse(std::string_view bytes) { terminal_.sendResponse({bytes}); }
bool TerminalImages::send8bit() const { return terminal_.cc.send8bit; }
int64_t TerminalImages::kittyImageCacheLimitBytes() const { return terminal_.options().kittyImageCacheLimitBytes; }
void TerminalImages::updateRange(int64_t y) { terminal_.updateRange(y, false); }
void TerminalImages::cmdIndex() { terminal_.cmdIndex(); }
void TerminalImages::restrictCursor() { terminal_.restrictCursor(true); }
bool TerminalImages::hasDelegate() const { return terminal_.delegate() != nullptr; }

std::optional<std::pair<int, int>> TerminalImages::cellSizeInPixels() {
    auto* d = terminal_.delegate();
    return d ? d->cellSizeInPixels(terminal_) : std::nullopt;
}

void TerminalImages::createImageFromBitmap(std::vector<uint8_t>& bytes, int width, int height) {
    if (auto* d = terminal_.delegate()) d->createImageFromBitmap(terminal_, bytes, width, height);
}

void TerminalImages::createImage(const std::vector<uint8_t>& data, KittySizeRequest width, KittySizeRequest height,
                                 bool preserveAspectRatio) {
    if (auto* d = terminal_.delegate())
        d->createImage(terminal_, data, sizeRequest(width), sizeRequest(height), preserveAspectRatio);
}


}  // namespace Tessaly
