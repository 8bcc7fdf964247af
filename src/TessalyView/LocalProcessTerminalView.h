#pragma once
// A terminal view bound to a child program on a pseudo-terminal: the view's
// bytes go to the child, the child's output is fed into the view on the
// main thread in short turns, size changes reach the pseudo-terminal, and
// clipboard requests of the program reach the desktop clipboard.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tessaly/process/LocalProcess.h"
#include "TessalyView/TerminalView.h"

namespace TessalyView {

class LocalProcessTerminalView;

class LocalProcessTerminalViewDelegate {
public:
    virtual ~LocalProcessTerminalViewDelegate() = default;
    virtual void sizeChanged(LocalProcessTerminalView& source, int64_t newCols, int64_t newRows) = 0;
    virtual void setTerminalTitle(LocalProcessTerminalView& source, const std::string& title) = 0;
    virtual void hostCurrentDirectoryUpdate(TerminalView& source, const std::optional<std::string>& directory) = 0;
    // From a local process the code is the raw wait status.
    virtual void processTerminated(TerminalView& source, std::optional<int32_t> exitCode) = 0;
    // The folder relative links resolve against; none leaves it to the
    // directory the program reported.
    virtual std::optional<std::string> linkBaseDirectory(LocalProcessTerminalView&) { return std::nullopt; }
};

// The main queue of a view's executor as the process's delivery queue.
class ExecutorDeliveryQueue : public Tessaly::DeliveryQueue {
public:
    explicit ExecutorDeliveryQueue(VelmarPlatform::Executor& executor) : executor_(executor) {}
    void async(std::function<void()> work) override { executor_.post(std::move(work)); }
    bool isMainQueue() const override { return true; }

private:
    VelmarPlatform::Executor& executor_;
};

class LocalProcessTerminalView : public TerminalView,
                                 public TerminalViewDelegate,
                                 public Tessaly::LocalProcessDelegate {
public:
    LocalProcessTerminalView(VelmarPlatform::Executor& executor, QWidget* parent = nullptr,
                             std::optional<FontSpec> font = std::nullopt,
                             std::optional<Tessaly::TerminalOptions> options = std::nullopt);
    ~LocalProcessTerminalView() override;

    Tessaly::LocalProcess& process() const { return *process_; }
    LocalProcessTerminalViewDelegate* processDelegate = nullptr;

    std::expected<void, std::string> startProcess(const std::string& executable,
                                                  const std::vector<std::string>& args = {},
                                                  const std::optional<std::vector<std::string>>& environment = std::nullopt,
                                                  const std::optional<std::string>& execName = std::nullopt,
                                                  const std::optional<std::string>& currentDirectory = std::nullopt);
    void terminate();
    void setHostLogging(const std::optional<std::string>& directory) { process_->setHostLogging(directory); }

    // What the child is told about its window: rows, columns and the pixel size.
    winsize getWindowSize() override;

    // TerminalViewDelegate
    void sizeChanged(TerminalView& source, int64_t newCols, int64_t newRows) override;
    void setTerminalTitle(TerminalView& source, const std::string& title) override;
    void hostCurrentDirectoryUpdate(TerminalView& source, const std::optional<std::string>& directory) override;
    void send(TerminalView& source, std::span<const uint8_t> data) override;
    void scrolled(TerminalView&, double) override {}
    void clipboardCopy(TerminalView& source, const std::vector<uint8_t>& content) override;
    std::optional<std::vector<uint8_t>> clipboardRead(TerminalView& source) override;
    void rangeChanged(TerminalView&, int64_t, int64_t) override {}
    std::optional<std::string> linkBaseDirectory(TerminalView& source) override;
    // The last directory the program reported that was accepted.
    const std::optional<std::string>& hostDirectory() const { return hostDirectory_; }

    // LocalProcessDelegate
    void processTerminated(Tessaly::LocalProcess& source, std::optional<int32_t> exitCode) override;
    void dataReceived(std::span<const uint8_t> slice) override;

    using TerminalView::send;
    using TerminalView::sizeChanged;
    using TerminalView::setTerminalTitle;
    using TerminalView::clipboardCopy;
    using TerminalView::clipboardRead;

private:
    std::unique_ptr<ExecutorDeliveryQueue> deliveryQueue_;
    std::unique_ptr<Tessaly::LocalProcess> process_;
    std::optional<std::string> hostDirectory_;
};

}  // namespace TessalyView
