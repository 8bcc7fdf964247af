#pragma once
// What the pane controller needs of the terminal view and of the widgets
// around it. The Qt layer implements these; tests drive the controller with
// fakes. All calls happen on the main thread.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarRuntime/TmuxProjectSessions.h"
#include "VelmarTerminal/PaneGeometry.h"
#include "VelmarTerminal/ProjectPaneDrag.h"

namespace VelmarTerminal {

// A text-hook match in the probed text: a UTF-16 range, a title and the
// token handed back on activation.
struct TerminalTextHookMatch {
    std::int64_t location = 0;
    std::int64_t length = 0;
    std::string title;
    std::string token;
    bool operator==(const TerminalTextHookMatch&) const = default;
};

// The probe answers later, on the main thread, exactly once.
using TextHookReply = std::function<void(std::optional<TerminalTextHookMatch>)>;
using TextHookProbe = std::function<void(const std::string& text, std::int64_t utf16Offset, TextHookReply reply)>;
// The pointer left the text of a probe that has not answered: it may stop.
using TextHookLeft = std::function<void()>;
class TerminalPaneView;
// The match's token, the point of activation in the view (its own
// coordinates: y grows upwards from the bottom edge), the view.
using TextHookActivate = std::function<void(const std::string& token, PanePoint point, TerminalPaneView& view)>;

// A key press as the view's keyboard handling sees it (Mac key codes and
// modifier flags, as stored bindings keep them).
struct TerminalKeyPress {
    std::uint16_t keyCode = 0;
    std::uint64_t modifierFlags = 0;
};
using AgentNewlinePredicate = std::function<bool(const TerminalKeyPress&)>;

// Callbacks from the view (and its process) back to the pane; every one the
// controller installs holds it weakly.
struct TerminalPaneViewHooks {
    std::function<bool()> canReceiveInput;
    std::function<bool()> canSendKeys;
    std::function<void(const std::vector<std::filesystem::path>&)> receiveFiles;
    std::function<void(const std::string&)> receiveImage;
    std::function<void(const std::string&)> receiveFailure;  // a text key
    std::function<void()> didFocus;
    std::function<bool(const ProjectPaneDrag&)> canSwapProjectPane;
    std::function<bool(const ProjectPaneDrag&)> onProjectPaneDrop;
    std::function<void(bool)> onProjectPaneDropTarget;
    // The process side: each directory report (OSC 7) and the child's end.
    std::function<void(const std::optional<std::string>&)> onDirectory;
    std::function<void()> onExit;
};

// The terminal view of one attach client: a terminal running the tmux
// attach client on a pseudo-terminal. Releasing it must reap its child.
class TerminalPaneView {
public:
    virtual ~TerminalPaneView() = default;

    virtual void setHooks(TerminalPaneViewHooks hooks) = 0;
    virtual void setShiftReturnSequence(std::optional<std::vector<unsigned char>> sequence) = 0;
    virtual void setAgentNewlineMatches(AgentNewlinePredicate predicate) = 0;
    // Empty functions clear the view's probe and activation.
    virtual void setTextHooks(TextHookProbe probe, TextHookActivate activate, TextHookLeft left) = 0;
    virtual void invalidateTextHooks() = 0;

    virtual void setFontSize(double points) = 0;  // monospaced system font, regular weight
    virtual void setOptionAsMetaKey(bool on) = 0;

    // Explicit executable, arguments and environment; no working directory.
    virtual void startProcess(const VelmarRuntime::TerminalAttachment& command) = 0;
    virtual bool processRunning() const = 0;
    virtual pid_t shellPid() const = 0;

    virtual void send(std::string_view bytes) = 0;  // as typed input
    virtual bool bracketedPasteMode() const = 0;
    virtual std::int64_t inputRevision() const = 0;

    // Finds the next (or previous) occurrence, no options, scrolling to it.
    virtual bool find(const std::string& query, bool backwards) = 0;
    virtual void clearSearch() = 0;
    // Takes images (only) from the clipboard; false when it took nothing.
    virtual bool receiveClipboardImages() = 0;
};

// How an attempt to focus the find field ended.
enum class SearchFocusOutcome { done, wait, cancel };

// The widgets around the view: the pane's container (one object for the
// pane's whole life), windows and keyboard focus, the file chooser.
class TerminalPaneHost {
public:
    virtual ~TerminalPaneHost() = default;

    // A new view for an attach client: 900 × 600, the pane's background
    // (0.055, 0.063, 0.08) and foreground (white 0.9) colours, a 14-point
    // font; the controller then sets Option-as-Meta and its font size.
    virtual std::unique_ptr<TerminalPaneView> makeView() = 0;
    // Adds the view to the container, filling it and resizing with it.
    virtual void embed(TerminalPaneView& view) = 0;
    virtual void remove(TerminalPaneView& view) = 0;

    // In a window, not hidden, no sheet on the window.
    virtual bool canFocus(const TerminalPaneView& view) const = 0;
    // Asks the window; false when it refused.
    virtual bool makeFirstResponder(TerminalPaneView& view) = 0;
    virtual bool isFirstResponder(const TerminalPaneView& view) const = 0;
    // The find field (or its editor) is its window's first responder.
    virtual bool searchFieldHasFocus() const = 0;
    // Before a find-field request: puts the container first when the window
    // allows it and remembers the current responder.
    virtual void prepareSearchFocus() = 0;
    // One attempt to give the find field focus for a pending request,
    // following the window and responder rules; selects its text when done.
    virtual SearchFocusOutcome applySearchFocus() = 0;

    // Files and folders, several at once; `confirmed` only when the user
    // confirmed.
    virtual void chooseFiles(std::function<void(std::vector<std::filesystem::path>)> confirmed) = 0;
};

// The launcher calls a pane makes, run off the main thread.
class TerminalSessionRuntime {
public:
    virtual ~TerminalSessionRuntime() = default;
    virtual VelmarRuntime::SessionResult<VelmarRuntime::TerminalAttachment> attachment(
        const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session) = 0;
    virtual VelmarRuntime::SessionResult<std::optional<std::string>> workingDirectory(
        const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session) = 0;
};

// The session launcher itself (which checks the private socket folder
// before every attach), one call at a time.
class TmuxSessionRuntime final : public TerminalSessionRuntime {
public:
    explicit TmuxSessionRuntime(std::shared_ptr<VelmarRuntime::TmuxProjectSessions> sessions)
        : sessions_(std::move(sessions)) {}
    // A launcher of its own on "/tmp/velmarix-<uid>" and the default control root.
    static std::shared_ptr<TmuxSessionRuntime> makeDefault();

    VelmarRuntime::SessionResult<VelmarRuntime::TerminalAttachment> attachment(
        const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session) override {
        std::lock_guard lock(mutex_);
        return sessions_->attachment(project, session);
    }
    VelmarRuntime::SessionResult<std::optional<std::string>> workingDirectory(
        const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session) override {
        std::lock_guard lock(mutex_);
        return sessions_->workingDirectory(project, session);
    }

private:
    std::shared_ptr<VelmarRuntime::TmuxProjectSessions> sessions_;
    std::mutex mutex_;
};

}  // namespace VelmarTerminal
