#pragma once
// A program on a pseudo-terminal driving a full Terminal, without a view.
// Output is parsed on the given queue (on a queue of its own when none is
// given); touch `terminal()` only from that queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tessaly/process/DispatchQueue.h"
#include "Tessaly/process/LocalProcess.h"
#include "Tessaly/Terminal.h"

namespace Tessaly {

class HeadlessTerminal : public TerminalDelegate, public LocalProcessDelegate {
public:
    struct Image {
        std::vector<uint8_t> pixels;
        int width = 0;
        int height = 0;
    };

    // The terminal uses the given context, or one of its own.
    HeadlessTerminal(DispatchQueue* queue, TerminalOptions options, std::function<void(std::optional<int32_t>)> onEnd,
                     std::shared_ptr<TerminalContext> context = nullptr);
    ~HeadlessTerminal() override;

    Terminal& terminal() const { return *terminal_; }
    LocalProcess& process() const { return *process_; }
    const std::optional<std::string>& dir() const { return dir_; }
    // The Sixel images received, oldest first; past the terminal's Sixel
    // budget the oldest are dropped.
    std::vector<Image> images;

    void send(std::span<const uint8_t> data);
    void send(std::string_view text);
    void changeScrollback(std::optional<int64_t> lines);

    // LocalProcessDelegate
    void processTerminated(LocalProcess& source, std::optional<int32_t> exitCode) override;
    void dataReceived(std::span<const uint8_t> slice) override;
    winsize getWindowSize() override;

    // TerminalDelegate
    void send(Terminal& source, std::span<const uint8_t> data) override;
    void mouseModeChanged(Terminal&) override {}
    void colorChanged(Terminal&, std::optional<int>) override {}
    void hostCurrentDirectoryUpdated(Terminal& source) override;
    void createImageFromBitmap(Terminal& source, std::vector<uint8_t>& bytes, int width, int height) override;
    std::pair<ColorRef, ColorRef> getColors(Terminal& source) override;

private:
    void onQueue(std::function<void()> work);

    std::function<void(std::optional<int32_t>)> onEnd_;
    std::optional<std::string> dir_;
    // Made when the caller gives no queue; outlives the process and terminal.
    std::unique_ptr<DispatchQueue> ownedQueue_;
    DispatchQueue* queue_;
    std::unique_ptr<Terminal> terminal_;
    std::unique_ptr<LocalProcess> process_;
    // Held weakly by queued scans so they can tell the terminal is gone.
    std::shared_ptr<HeadlessTerminal*> self_;
};

}  // namespace Tessaly
