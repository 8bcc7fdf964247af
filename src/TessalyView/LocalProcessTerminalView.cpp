/*
 * Makes the view its own delegate and joins it to the child process. Input bytes and size changes
 * arriving through the TerminalViewDelegate methods go on to the process or its pseudo-terminal,
 * and output comes back through dataReceived into feed. Titles, directories, sizes and the exit
 * are passed to processDelegate, which may be null and is tested before each use.
 */
#include "TessalyView/LocalProcessTerminalView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "VelmarQtPlatform/Clipboard.h"

namespace TessalyView {

// The queue is created before the process, which takes a raw pointer to it; the members are
// declared in that order for the same reason. The delegate is set last, because send uses process_
// without a null test.
LocalProcessTerminalView::LocalProcessTerminalView(VelmarPlatform::Executor& executor, QWidget* parent,
                                                   std::optional<FontSpec> font,
                                                   std::optional<Tessaly::TerminalOptions> options)
    : TerminalView(executor, parent, std::move(font), std::move(options)),
      deliveryQueue_(std::make_unique<ExecutorDeliveryQueue>(executor)),
      process_(std::make_unique<Tessaly::LocalProcess>(this, deliveryQueue_.get())) {
    terminalDelegate = this;
}

LocalProcessTerminalView::~LocalProcessTerminalView() {
    // Releasing the process closes the pseudo-terminal; the child is reaped
    // in the background.
    process_.reset();
    // The base view is destroyed after this part, so its pointer must not go on naming a delegate
    // that no longer exists.
    terminalDelegate = nullptr;
}

std::expected<void, std::string> LocalProcessTerminalView::startProcess(
    const std::string& executable, const std::vector<std::string>& args,
    const std::optional<std::vector<std::string>>& environment, const std::optional<std::string>& execName,
    const std::optional<std::string>& currentDirectory) {
    // One child at a time: a second start returns an error and leaves the running child alone.
    if (process_->running()) return std::unexpected(std::string("a child is already running"));
    return process_->startProcess(executable, args, environment, execName, currentDirectory);
}

void LocalProcessTerminalView::terminate() { process_->terminate(); }

winsize LocalProcessTerminalView::getWindowSize() {
    double scale = 1;
    // A widget has no window handle until its native window exists; until then the primary
    // screen's ratio stands in, or 1 without a screen.
    if (window()->windowHandle()) scale = window()->windowHandle()->devicePixelRatio();
    else if (auto* screen = QGuiApplication::primaryScreen()) scale = screen->devicePixelRatio();
    // Without a cell size the pixel fields become 0, while rows and columns are still reported.
    const double cw = cellDimension() ? cellDimension()->width() : 0;
    const double ch = cellDimension() ? cellDimension()->height() : 0;
    const auto rows = terminal().rows(), cols = terminal().cols();
    // Pixel sizes that do not fit in 16 bits are clamped, not wrapped.
    auto clamp16 = [](double v) {
        // The clamp comes before the cast, since converting an out-of-range double to an integer
        // is undefined. 70000 becomes 65535 and -3 becomes 0.
        return static_cast<unsigned short>(std::clamp(std::trunc(v), 0.0, 65535.0));
    };
    winsize size{};
    size.ws_row = clamp16(static_cast<double>(rows));
    size.ws_col = clamp16(static_cast<double>(cols));
    // Truncation follows the whole product, so fractions of a cell add up first: 80 columns of 8.5
    // points at scale 2 give 1360.
    size.ws_xpixel = clamp16(scale * (cw * static_cast<double>(cols)));
    size.ws_ypixel = clamp16(scale * (ch * static_cast<double>(rows)));
    return size;
}

void LocalProcessTerminalView::sizeChanged(TerminalView&, int64_t newCols, int64_t newRows) {
    // Without a running child the change is dropped for processDelegate as well. The size sent to
    // the child is read from the terminal, not taken from newCols and newRows.
    if (!process_ || !process_->running()) return;
    const winsize size = getWindowSize();
    Tessaly::PseudoTerminalHelpers::setWinSize(process_->childfd(), size);
    if (processDelegate) processDelegate->sizeChanged(*this, newCols, newRows);
}

void LocalProcessTerminalView::setTerminalTitle(TerminalView&, const std::string& title) {
    if (processDelegate) processDelegate->setTerminalTitle(*this, title);
}

void LocalProcessTerminalView::hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>& directory) {
    // A missing or refused directory keeps the last accepted one, yet processDelegate below still
    // receives the report unchanged.
    if (directory)
        if (auto path = acceptedDirectory(*directory)) hostDirectory_ = *path;
    if (processDelegate) processDelegate->hostCurrentDirectoryUpdate(*this, directory);
}

std::optional<std::string> LocalProcessTerminalView::linkBaseDirectory(TerminalView&) {
    if (processDelegate)
        if (auto base = processDelegate->linkBaseDirectory(*this)) return base;
    return hostDirectory_;
}

void LocalProcessTerminalView::send(TerminalView&, std::span<const uint8_t> data) { process_->send(data); }

void LocalProcessTerminalView::clipboardCopy(TerminalView&, const std::vector<uint8_t>& content) {
    VelmarQtPlatform::Clipboard::writeText(std::string(content.begin(), content.end()));
}

std::optional<std::vector<uint8_t>> LocalProcessTerminalView::clipboardRead(TerminalView&) {
    auto text = VelmarQtPlatform::Clipboard::readText();
    if (!text) return std::nullopt;
    return std::vector<uint8_t>(text->begin(), text->end());
}

void LocalProcessTerminalView::processTerminated(Tessaly::LocalProcess&, std::optional<int32_t> exitCode) {
    if (processDelegate) processDelegate->processTerminated(*this, exitCode);
}

void LocalProcessTerminalView::dataReceived(std::span<const uint8_t> slice) { feed(slice); }

}  // namespace TessalyView
