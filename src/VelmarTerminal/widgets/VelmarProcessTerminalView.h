#pragma once
// The terminal view of an agent pane: a local-process terminal whose child is
// the tmux attach client. Around the plain terminal it takes dropped and
// pasted files and images for the agent, takes panes dropped onto it for a
// swap, counts the user's input, reports focus by click and turns wheel
// cursor keys into the private sequences the pane's tmux binds to
// scrolling, and sends the harness's own newline for the agent-newline chord
// (Shift-Return unless a binding says otherwise). What an input means is
// decided by the callbacks.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TessalyView/LocalProcessTerminalView.h"
#include "VelmarTerminal/TerminalPaneView.h"

class QMimeData;

namespace VelmarTerminal {

class VelmarProcessTerminalView : public TessalyView::LocalProcessTerminalView {
public:
    explicit VelmarProcessTerminalView(VelmarPlatform::Executor& executor, QWidget* parent = nullptr,
                                       std::optional<TessalyView::FontSpec> font = std::nullopt);
    ~VelmarProcessTerminalView() override;

    std::function<void(const std::vector<std::filesystem::path>&)> receiveFiles;
    std::function<void(const std::string&)> receiveImage;
    std::function<void(const std::string&)> receiveFailure;
    std::function<bool()> canReceiveInput;
    std::function<bool()> canSendKeys;
    std::optional<std::vector<unsigned char>> shiftReturnSequence;
    AgentNewlinePredicate agentNewlineMatches;
    std::function<void()> didFocus;
    std::function<bool(const ProjectPaneDrag&)> canSwapProjectPane;
    std::function<bool(const ProjectPaneDrag&)> onProjectPaneDrop;
    std::function<void(bool)> onProjectPaneDropTarget;
    std::int64_t inputRevision = 0;
    bool handlingScrollWheel = false;

    // Files (images only, when asked) or a PNG or TIFF image from the data;
    // whether the content was taken.
    bool receive(const QMimeData* data, bool imagesOnly);
    // A paste: files and images go to the agent; false leaves the text paste
    // to the terminal, counted as input.
    bool pasteForAgent(const QMimeData* data);

    // Files and images on the clipboard go to the agent; text is the
    // terminal's paste, counted as input.
    void paste() override;
    void pasteSelection() override;

    // Wheel cursor keys become tmux's scroll sequences.
    void send(TessalyView::TerminalView& source, std::span<const uint8_t> data) override;
    using LocalProcessTerminalView::send;

protected:
    bool event(QEvent* event) override;
    // Wheel turns over the view's own children (its scroll bar, its find
    // bar) are the view's: the agent's history scrolls wherever the pointer is.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void dragUpdate(QDragMoveEvent* event);
    // A key press this view takes as the focused view of a window with no
    // sheet; none for presses it must leave alone (modifier keys included).
    std::optional<TerminalKeyPress> ownKeyPress(const QKeyEvent& event) const;
    bool isAgentNewlineChord(const TerminalKeyPress& press) const;
};

}  // namespace VelmarTerminal
