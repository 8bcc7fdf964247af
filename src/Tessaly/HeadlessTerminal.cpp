#include "Tessaly/HeadlessTerminal.h"

#include <sys/wait.h>

#include "Tessaly/MainQueue.h"

namespace Tessaly {

HeadlessTerminal::HeadlessTerminal(DispatchQueue* queue, TerminalOptions options,
                                   std::function<void(std::optional<int32_t>)> onEnd)
    : onEnd_(std::move(onEnd)), queue_(queue), self_(std::make_shared<HeadlessTerminal*>(this)) {
    terminal_ = std::make_unique<Terminal>(this, std::move(options));
    process_ = std::make_unique<LocalProcess>(this, queue);
}

HeadlessTerminal::~HeadlessTerminal() {
    *self_ = nullptr;
    process_.reset();
    terminal_->setDelegate(nullptr);
}

void HeadlessTerminal::onQueue(std::function<void()> work) {
    if (queue_) queue_->async(std::move(work));
    else MainQueue::after(MainQueue::Clock::duration::zero(), std::make_shared<WorkItem>(std::move(work)));
}

void HeadlessTerminal::send(std::span<const uint8_t> data) {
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
    if (process_ && process_->running()) process_->send(data);
}

void HeadlessTerminal::hostCurrentDirectoryUpdated(Terminal& source) { dir_ = source.hostCurrentDirectory(); }

void HeadlessTerminal::createImageFromBitmap(Terminal&, std::vector<uint8_t>& bytes, int width, int height) {
    images.push_back({bytes, width, height});
}

std::pair<ColorRef, ColorRef> HeadlessTerminal::getColors(Terminal& source) {
    return {source.foregroundColor(), source.backgroundColor()};
}

}  // namespace Tessaly
