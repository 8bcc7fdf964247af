/*
 * Connects a child process to a terminal that has no view. Process output goes into the terminal's
 * parser, and the terminal's replies go back to the process. User input is also scanned on the
 * delivery queue, so that a submitted prompt can be noted there. Queued scans reach this object
 * only through the weak `self_` cell, which the destructor empties first.
 */
#include "Tessaly/HeadlessTerminal.h"

#include <sys/wait.h>

namespace Tessaly {

HeadlessTerminal::HeadlessTerminal(DispatchQueue* queue, TerminalOptions options,
                                   std::function<void(std::optional<int32_t>)> onEnd,
                                   std::shared_ptr<TerminalContext> context)
    : onEnd_(std::move(onEnd)), self_(std::make_shared<HeadlessTerminal*>(this)) {
    if (!queue) {
        ownedQueue_ = std::make_unique<DispatchQueue>("Tessaly.HeadlessTerminal");
        queue = ownedQueue_.get();
    }
    queue_ = queue;
    terminal_ = std::make_unique<Terminal>(this, std::move(options), std::move(context));
    process_ = std::make_unique<LocalProcess>(this, queue);
}

// With an owned queue, the cell is cleared by a synchronous job, so a scan already running
// finishes first and later ones find null. The process goes next, while the terminal it feeds
// still exists.
HeadlessTerminal::~HeadlessTerminal() {
    const bool onOwnQueue = ownedQueue_ && ownedQueue_->isCurrent();
    if (ownedQueue_ && !onOwnQueue) ownedQueue_->sync([this] { *self_ = nullptr; });
    else *self_ = nullptr;
    process_.reset();
    terminal_->setDelegate(nullptr);
    // Its own thread cannot join itself: a queue that ends us from its own
    // work is let go once that work returns.
    if (onOwnQueue) (void)ownedQueue_.release();
}

void HeadlessTerminal::onQueue(std::function<void()> work) {
    queue_->async(std::move(work));
}

void HeadlessTerminal::send(std::span<const uint8_t> data) {
    // The scan runs later, so it needs its own copy of the caller's bytes.
    auto bytes = std::make_shared<std::vector<uint8_t>>(data.begin(), data.end());
    std::weak_ptr<HeadlessTerminal*> weak = self_;
    // The scan waits behind the output already queued, so a prompt armed by
    // that output is seen before the keystrokes that submit it.
    onQueue([weak, bytes] {
        auto self = weak.lock();
        if (!self || !*self) return;
        Terminal& t = (*self)->terminal();
        if (t.scanUserInputForSubmission(*bytes) && t.buffer().semanticInput == SemanticInputState::armed)
            t.buffer().semanticInput = SemanticInputState::submitted;
    });
    process_->send(data);
}

void HeadlessTerminal::send(std::string_view text) {
    send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Acts on the terminal directly, not through onQueue(), so call it on the delivery queue.
void HeadlessTerminal::changeScrollback(std::optional<int64_t> lines) { terminal_->changeScrollback(lines); }

void HeadlessTerminal::processTerminated(LocalProcess&, std::optional<int32_t> exitCode) {
    // The process reports the raw wait status; ours is the exit status.
    std::optional<int32_t> status;
    if (exitCode && WIFEXITED(*exitCode)) status = WEXITSTATUS(*exitCode);
    if (onEnd_) onEnd_(status);
}

void HeadlessTerminal::dataReceived(std::span<const uint8_t> slice) { terminal_->feed(ByteSlice(slice)); }

winsize HeadlessTerminal::getWindowSize() {
    winsize w{};
    w.ws_row = static_cast<unsigned short>(terminal_->rows());
    w.ws_col = static_cast<unsigned short>(terminal_->cols());
    w.ws_xpixel = 16;
    w.ws_ypixel = 16;
    return w;
}

void HeadlessTerminal::send(Terminal&, std::span<const uint8_t> data) {
    // `process_` is null while the terminal is being constructed and again once the destructor has
    // reset it.
    if (process_ && process_->running()) process_->send(data);
}

void HeadlessTerminal::hostCurrentDirectoryUpdated(Terminal& source) { dir_ = source.hostCurrentDirectory(); }

// Stores a copy of the pixels. Adding or dropping images invalidates references into `images`.
void HeadlessTerminal::createImageFromBitmap(Terminal&, std::vector<uint8_t>& bytes, int width, int height) {
    images.push_back({bytes, width, height});
    int64_t total = 0;
    for (const Image& image : images) total += static_cast<int64_t>(image.pixels.size());
    const int64_t limit = terminal_->options().sixelImageCacheLimitBytes;
    // Counts how many of the oldest images to drop, but keeps the newest even if it alone exceeds
    // the limit. With sizes 30, 20, 25 and a limit of 50, the total falls from 75 to 45 after one
    // drop.
    size_t drop = 0;
    while (drop + 1 < images.size() && total > limit) total -= static_cast<int64_t>(images[drop++].pixels.size());
    images.erase(images.begin(), images.begin() + static_cast<std::ptrdiff_t>(drop));
}

std::pair<ColorRef, ColorRef> HeadlessTerminal::getColors(Terminal& source) {
    return {source.foregroundColor(), source.backgroundColor()};
}

}  // namespace Tessaly
