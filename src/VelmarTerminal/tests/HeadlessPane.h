/*
 * Runs a pane's process on a headless terminal and keeps keyboard focus as one plain pointer, so
 * controllers can be driven without widgets. The host makes views that share its dispatch queue
 * and executor. Input goes down through startProcess and send; output comes back as text from
 * screen, which takes its turn on that same queue. The end of the process travels from the
 * terminal's callback to the executor and from there to the exit hook. The host must outlive its
 * views, because they hold a reference to its queue.
 */
#pragma once
// A pane view without widgets: the attach command runs on a real
// pseudo-terminal through Tessaly's headless terminal, which parses what the
// client draws. The child's end is reported on the main executor, as the
// real view reports it; releasing the view hangs up on and reaps its child.
// One window holds every pane: the host's first responder.
#include <atomic>
#include <memory>
#include <string>

#include "Tessaly/HeadlessTerminal.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarTerminal/TerminalPaneView.h"
#include "VelmarTerminal/TerminalWorkspaceController.h"

namespace VelmarTerminalTesting {

class HeadlessPaneView final : public VelmarTerminal::TerminalPaneView {
public:
    HeadlessPaneView(Tessaly::DispatchQueue& queue, VelmarPlatform::Executor& main, int cols = 120, int rows = 30)
        : queue_(queue) {
        Tessaly::TerminalOptions options;
        options.cols = cols;
        options.rows = rows;
        auto alive = alive_;
        // The callback keeps this pointer, so the executor must live at least as long as the
        // terminal.
        auto* executor = &main;
        terminal_ = std::make_unique<Tessaly::HeadlessTerminal>(&queue, options, [this, alive, executor](auto) {
            // The hook has to run on the executor, not inside the terminal's callback. The view
            // may be gone when the task runs, so the task checks its own copy of the flag before
            // it touches hooks_ through this.
            executor->post([this, alive] {
                if (*alive && hooks_.onExit) hooks_.onExit();
            });
        });
    }
    // Clears the flag first, so a task already posted, or posted while the terminal is torn down,
    // finds false and skips the hook. The flag is a plain bool: destroy the view where the
    // executor runs its tasks, or the write can race with the check.
    ~HeadlessPaneView() override {
        *alive_ = false;
        terminal_.reset();
    }

    // The exit task reads hooks_ when it runs, so hooks set after the process has started still
    // receive its end.
    void setHooks(VelmarTerminal::TerminalPaneViewHooks hooks) override { hooks_ = std::move(hooks); }
    void setShiftReturnSequence(std::optional<std::vector<unsigned char>>) override {}
    void setAgentNewlineMatches(VelmarTerminal::AgentNewlinePredicate) override {}
    void setTextHooks(VelmarTerminal::TextHookProbe, VelmarTerminal::TextHookActivate, VelmarTerminal::TextHookLeft) override {}
    void invalidateTextHooks() override {}
    void setFontSize(double) override {}
    void setOptionAsMetaKey(bool) override {}
    void startProcess(const VelmarRuntime::TerminalAttachment& command) override {
        // A second start while the child runs is ignored, which keeps one child per view at a
        // time.
        if (terminal_->process().running()) return;
        (void)terminal_->process().startProcess(command.executable, command.arguments, command.environment);
    }
    // False only once the child has been reaped.
    bool processRunning() const override { return terminal_->process().running(); }
    pid_t shellPid() const override { return terminal_->process().shellPid(); }
    void send(std::string_view bytes) override { terminal_->send(bytes); }
    bool bracketedPasteMode() const override { return false; }
    std::int64_t inputRevision() const override { return 0; }
    bool find(const std::string&, bool) override { return false; }
    void clearSearch() override {}
    bool receiveClipboardImages() override { return false; }

    // What the terminal shows, row by row.
    std::string screen() const {
        std::string text;
        // Reads the cells on the queue given to the terminal, so parsing there can't change rows
        // halfway through. The block fills text by reference, which relies on sync returning only
        // when the block is done.
        queue_.sync([&] {
            auto& t = terminal_->terminal();
            for (std::int64_t row = 0; row < t.rows(); ++row) {
                // A null line still gets its newline below, so terminal row n stays line n of the
                // text.
                auto* line = t.getLine(row);
                std::u32string chars;
                // Stops at the shorter of terminal and line, since a line may hold fewer cells
                // than there are columns.
                for (std::int64_t col = 0; line && col < t.cols() && col < line->count(); ++col) {
                    const auto& cell = (*line)[col];
                    // A cell with neither width nor code adds nothing, while a cell with a width
                    // but no code is a blank: "a", blank, "b" reads as "a b".
                    if (cell.width == 0 && cell.code == 0) continue;
                    chars += cell.code == 0 ? std::u32string(U" ") : t.character(cell.code);
                }
                // Each code point outside ASCII becomes one question mark, so a test can match
                // only ASCII text exactly.
                for (char32_t c : chars) text += c < 0x80 ? char(c) : '?';
                text += '\n';
            }
        });
        return text;
    }

private:
    Tessaly::DispatchQueue& queue_;
    // Shared with the exit callback and its tasks, so it can still be read after the view is
    // destroyed.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    VelmarTerminal::TerminalPaneViewHooks hooks_;
    std::unique_ptr<Tessaly::HeadlessTerminal> terminal_;
};

// The one window: its first responder is a pane's view or the rail's focus view.
class HeadlessPaneHost final : public VelmarTerminal::TerminalPaneHost, public VelmarTerminal::TerminalWorkspaceWindows {
public:
    explicit HeadlessPaneHost(VelmarPlatform::Executor& main) : main_(main) {}

    // Not owned and compared only by address; null means that nothing has focus.
    const VelmarTerminal::TerminalPaneView* firstResponder = nullptr;

    std::unique_ptr<VelmarTerminal::TerminalPaneView> makeView() override {
        return std::make_unique<HeadlessPaneView>(queue_, main_);
    }
    void embed(VelmarTerminal::TerminalPaneView&) override {}
    void remove(VelmarTerminal::TerminalPaneView& view) override {
        // Forgets a removed view, or a later view allocated at the same address would seem to have
        // focus.
        if (firstResponder == &view) firstResponder = nullptr;
    }
    bool canFocus(const VelmarTerminal::TerminalPaneView&) const override { return true; }
    bool makeFirstResponder(VelmarTerminal::TerminalPaneView& view) override {
        firstResponder = &view;
        return true;
    }
    bool isFirstResponder(const VelmarTerminal::TerminalPaneView& view) const override { return firstResponder == &view; }
    bool searchFieldHasFocus() const override { return false; }
    void prepareSearchFocus() override {}
    VelmarTerminal::SearchFocusOutcome applySearchFocus() override { return VelmarTerminal::SearchFocusOutcome::wait; }
    void chooseFiles(std::function<void(std::vector<std::filesystem::path>)>) override {}

    // The rail's window is always there, key and without a sheet, so the rail's focus answers vary
    // with firstResponder alone.
    std::optional<std::int64_t> railWindow() const override { return 1; }
    bool railIsFirstResponder() const override { return firstResponder == &rail_; }
    bool railWindowIsKey() const override { return true; }
    bool railWindowHasSheet() const override { return false; }
    void makeRailFirstResponder() override { firstResponder = &rail_; }
    std::optional<VelmarTerminal::PaneRect> containerFrame(const VelmarTerminal::TerminalSessionController&) const override {
        return std::nullopt;
    }

private:
    // An inert view of which only the address matters: makeRailFirstResponder stores it and
    // railIsFirstResponder compares it.
    struct Rail final : VelmarTerminal::TerminalPaneView {
        void setHooks(VelmarTerminal::TerminalPaneViewHooks) override {}
        void setShiftReturnSequence(std::optional<std::vector<unsigned char>>) override {}
        void setAgentNewlineMatches(VelmarTerminal::AgentNewlinePredicate) override {}
        void setTextHooks(VelmarTerminal::TextHookProbe, VelmarTerminal::TextHookActivate, VelmarTerminal::TextHookLeft) override {}
        void invalidateTextHooks() override {}
        void setFontSize(double) override {}
        void setOptionAsMetaKey(bool) override {}
        void startProcess(const VelmarRuntime::TerminalAttachment&) override {}
        bool processRunning() const override { return false; }
        pid_t shellPid() const override { return 0; }
        void send(std::string_view) override {}
        bool bracketedPasteMode() const override { return false; }
        std::int64_t inputRevision() const override { return 0; }
        bool find(const std::string&, bool) override { return false; }
        void clearSearch() override {}
        bool receiveClipboardImages() override { return false; }
    } rail_;  // stands for the rail's focus view

    VelmarPlatform::Executor& main_;
    // Parses every pane's output; outlives the views (they go before their controllers' host).
    Tessaly::DispatchQueue queue_{"panes"};
};

}  // namespace VelmarTerminalTesting
