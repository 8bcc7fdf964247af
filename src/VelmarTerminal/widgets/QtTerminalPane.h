#pragma once
// The widgets of one agent pane: the container that holds the pane's
// terminal view for the pane's whole life, the placeholder that shows the
// container in rebuilt view trees, the pane view over the agent terminal
// view, and the pane host the session controller drives.
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "VelmarPlatform/Executor.h"
#include "VelmarTerminal/TerminalPaneView.h"
#include "VelmarTerminal/widgets/VelmarProcessTerminalView.h"

class QImage;
class QLineEdit;

namespace VelmarTerminal {

class TerminalSessionController;

class EmbeddedAgentTerminal;

// Holds the terminal view of each attach. Reparented, never recreated.
class FocusContainerView : public QWidget {
public:
    explicit FocusContainerView(QWidget* parent = nullptr);
    std::function<void()> onWindowChanged;
    std::function<bool()> isAwaitingSearch;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class EmbeddedAgentTerminal;
    // Every live placeholder of this container, the newest last: the newest
    // shows it, and when that one goes the container moves back to the one
    // before it rather than being left without a place.
    std::vector<QPointer<EmbeddedAgentTerminal>> placeholders_;
};

// The terminal pane view over an agent terminal view. Releasing it deletes
// the widget, whose process lets the attach client go and reaps it.
class ProcessTerminalPaneView final : public TerminalPaneView, private TessalyView::LocalProcessTerminalViewDelegate {
public:
    explicit ProcessTerminalPaneView(VelmarPlatform::Executor& executor);
    ~ProcessTerminalPaneView() override;

    VelmarProcessTerminalView& widget() const { return *view_; }

    void setHooks(TerminalPaneViewHooks hooks) override;
    void setShiftReturnSequence(std::optional<std::vector<unsigned char>> sequence) override;
    void setAgentNewlineMatches(AgentNewlinePredicate predicate) override;
    void setTextHooks(TextHookProbe probe, TextHookActivate activate, TextHookLeft left) override;
    void invalidateTextHooks() override;
    void setFontSize(double points) override;
    void setOptionAsMetaKey(bool on) override;
    void startProcess(const VelmarRuntime::TerminalAttachment& command) override;
    bool processRunning() const override;
    pid_t shellPid() const override;
    void send(std::string_view bytes) override;
    bool bracketedPasteMode() const override;
    std::int64_t inputRevision() const override;
    bool find(const std::string& query, bool backwards) override;
    void clearSearch() override;
    bool receiveClipboardImages() override;

    // The hooks as the controller last gave them (installed on the widget).
    const TextHookProbe& textHookProbe() const { return probe_; }
    const TextHookActivate& textHookActivate() const { return activate_; }
    std::int64_t textHookGeneration() const { return textHookGeneration_; }

private:
    void sizeChanged(TessalyView::LocalProcessTerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(TessalyView::LocalProcessTerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TessalyView::TerminalView&, const std::optional<std::string>& directory) override;
    void processTerminated(TessalyView::TerminalView&, std::optional<int32_t>) override;

    // Gone already when the container went first, with the view in it.
    QPointer<VelmarProcessTerminalView> view_;
    TerminalPaneViewHooks hooks_;
    TextHookProbe probe_;
    TextHookActivate activate_;
    std::int64_t textHookGeneration_ = 0;
};

// The session controller's widgets: one per pane controller, made before it.
class QtTerminalPaneHost final : public TerminalPaneHost {
public:
    explicit QtTerminalPaneHost(VelmarPlatform::Executor& executor);
    ~QtTerminalPaneHost() override;

    // Wires the container to its controller (held weakly).
    void setController(const std::weak_ptr<TerminalSessionController>& controller);
    FocusContainerView& container() const { return *container_; }
    // The find bar's field while it exists.
    void setSearchField(QLineEdit* field);
    // Replaces the file dialog (tests).
    std::function<void(std::function<void(std::vector<std::filesystem::path>)>)> fileChooser;

    std::unique_ptr<TerminalPaneView> makeView() override;
    void embed(TerminalPaneView& view) override;
    void remove(TerminalPaneView& view) override;
    bool canFocus(const TerminalPaneView& view) const override;
    bool makeFirstResponder(TerminalPaneView& view) override;
    bool isFirstResponder(const TerminalPaneView& view) const override;
    bool searchFieldHasFocus() const override;
    void prepareSearchFocus() override;
    SearchFocusOutcome applySearchFocus() override;
    void chooseFiles(std::function<void(std::vector<std::filesystem::path>)> confirmed) override;

private:
    VelmarPlatform::Executor& executor_;
    std::unique_ptr<FocusContainerView> container_;
    QPointer<QLineEdit> searchField_;
    QPointer<QWidget> responderBeforeSearch_;
};

// Shows a pane's container wherever the surrounding views put it. Taking it
// down hands the container back untouched, so the terminal view and its
// attach client outlive every rebuild.
class EmbeddedAgentTerminal : public QWidget {
public:
    EmbeddedAgentTerminal(QtTerminalPaneHost& host, QWidget* parent = nullptr);
    ~EmbeddedAgentTerminal() override;
    FocusContainerView* container() const { return container_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    QPointer<FocusContainerView> container_;
};

// A 320 × 180 picture of the whole attached view, none while connecting or
// when the view has no area.
inline constexpr QSize thumbnailSize{320, 180};
std::optional<QImage> thumbnail(const TerminalSessionController& controller);

// A window owning the widget has a modal dialog over it (a sheet).
bool windowHasSheet(const QWidget& widget);

}  // namespace VelmarTerminal
