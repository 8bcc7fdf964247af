#pragma once
// The model of the terminal area: the selected tab, the project tab with its
// sessions in pane order (at most six tiled, the rest on the overflow rail),
// the solo tab, one pane controller per shown session, the memory of which
// pane had the keyboard focus, pane swapping, the settings carried to every
// pane, snapshots, and the keys that move between panes and the rail.
//
// Main thread only. Every change of what is shown ends in one reconcile
// pass (a task on the main executor) that hides and drops the pane
// controllers no longer planned, creates the missing ones and selects the
// requested ones; attaching is each pane controller's own work.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarTerminal/AgentTerminalPane.h"
#include "VelmarTerminal/PaneGeometry.h"
#include "VelmarTerminal/ProjectPaneDrag.h"
#include "VelmarTerminal/TerminalPaneNavigation.h"
#include "VelmarTerminal/TerminalSessionController.h"
#include "VelmarTerminal/TerminalWorkspaceSnapshot.h"
#include "VelmarTerminal/TerminalWorkspaceTab.h"

namespace VelmarTerminal {

// What the controller asks of the window around the terminal area: the
// rail's invisible focus view (it takes the keyboard while the overflow rail
// is selected) and where each pane's container sits. The widget layer
// implements it; without one nothing is in a window.
class TerminalWorkspaceWindows {
public:
    virtual ~TerminalWorkspaceWindows() = default;

    // The number of the window holding the rail's focus view; none while it
    // is in no window.
    virtual std::optional<std::int64_t> railWindow() const = 0;
    virtual bool railIsFirstResponder() const = 0;
    virtual bool railWindowIsKey() const = 0;
    virtual bool railWindowHasSheet() const = 0;
    virtual void makeRailFirstResponder() = 0;
    // The pane's container in its window's coordinates with y growing
    // downwards, as the toolkit maps widgets; none when it is in no window.
    virtual std::optional<PaneRect> containerFrame(const TerminalSessionController& pane) const = 0;
};

// A key press that reaches the overflow rail (Mac key codes and flags).
struct TerminalWorkspaceKeyEvent {
    std::uint16_t keyCode = 0;
    std::uint64_t modifierFlags = 0;
    bool isRepeat = false;
    std::optional<std::int64_t> window;  // number of the event's window
};

class TerminalWorkspaceController : public std::enable_shared_from_this<TerminalWorkspaceController> {
public:
    static constexpr std::size_t maximumProjectPanes = 6;

    using ActiveSessions = std::set<std::string>;  // tmux names of live sessions
    using PaneSwapCallback =
        std::function<void(const VelmarCore::UUID& projectID, const VelmarCore::UUID& first, const VelmarCore::UUID& second)>;
    using TextHookConfigurator = std::function<void(TerminalSessionController&, const VelmarCore::VelmarProject&,
                                                    const VelmarCore::AgentSession&)>;

    struct Dependencies {
        VelmarPlatform::Executor* main = nullptr;  // the main thread's executor
        // A new pane controller with its own launcher; required.
        std::function<std::shared_ptr<TerminalSessionController>()> makeTerminal;
        std::shared_ptr<TerminalWorkspaceWindows> windows;
    };

    static std::shared_ptr<TerminalWorkspaceController> make(Dependencies dependencies);
    TerminalWorkspaceController(const TerminalWorkspaceController&) = delete;
    TerminalWorkspaceController& operator=(const TerminalWorkspaceController&) = delete;

    // Named after the observed field that changed.
    VelmarPlatform::Signal<std::string_view> changed;

    // ---- state ---------------------------------------------------------------
    const PaneSwapCallback& onProjectPaneSwap() const { return onProjectPaneSwap_; }
    void setOnProjectPaneSwap(PaneSwapCallback callback);
    const std::optional<VelmarCore::UUID>& overflowSelectionID() const { return overflowSelectionID_; }
    const std::optional<VelmarCore::UUID>& lastOverflowSelectionID() const { return lastOverflowSelectionID_; }
    const std::optional<VelmarCore::VelmarProject>& projectTabProject() const { return projectTabProject_; }
    const std::optional<VelmarCore::VelmarProject>& soloProject() const { return soloProject_; }
    const std::optional<VelmarCore::AgentSession>& soloSession() const { return soloSession_; }
    TerminalWorkspaceTab selectedTab() const { return selectedTab_; }
    bool assistantTabAvailable() const { return assistantTabAvailable_; }
    bool gitTabAvailable() const { return gitTabAvailable_; }
    bool notesTabAvailable() const { return notesTabAvailable_; }
    bool editorTabAvailable() const { return editorTabAvailable_; }
    bool appletsTabAvailable() const { return appletsTabAvailable_; }
    void setAssistantTabAvailable(bool on) { assign(assistantTabAvailable_, on, "assistantTabAvailable"); }
    void setGitTabAvailable(bool on) { assign(gitTabAvailable_, on, "gitTabAvailable"); }
    void setNotesTabAvailable(bool on) { assign(notesTabAvailable_, on, "notesTabAvailable"); }
    void setEditorTabAvailable(bool on) { assign(editorTabAvailable_, on, "editorTabAvailable"); }
    void setAppletsTabAvailable(bool on) { assign(appletsTabAvailable_, on, "appletsTabAvailable"); }
    bool switching() const { return switching_; }
    bool failed() const { return failed_; }
    std::uint64_t navigationRevision() const { return navigationRevision_; }
    const std::vector<VelmarCore::AgentSession>& projectSessions() const { return projectSessions_; }
    const std::map<VelmarCore::UUID, std::vector<VelmarCore::UUID>>& resourceOrders() const { return resourceOrders_; }
    const TextHookConfigurator& configureTextHooks() const { return configureTextHooks_; }
    // Re-applies the text hooks to every pane (none switches them off).
    void setConfigureTextHooks(TextHookConfigurator callback);
    bool keepFocusedResourceInProject() const { return keepFocusedResourceInProject_; }
    void setKeepFocusedResourceInProject(bool keep);
    const std::map<VelmarCore::UUID, AgentTerminalPane>& clients() const { return clients_; }
    const std::set<VelmarCore::UUID>& requestedAttachments() const { return requestedAttachments_; }
    const std::set<VelmarCore::UUID>& forcedAttachments() const { return forcedAttachments_; }
    bool keyboardFocusSuspended() const { return keyboardFocusSuspended_; }
    const std::optional<VelmarCore::UUID>& projectFocus() const { return projectFocus_; }
    std::int64_t revision() const { return revision_; }
    bool working() const { return worker_ != 0; }

    // ---- queries ---------------------------------------------------------------
    bool isProject() const { return selectedTab_ == TerminalWorkspaceTab::project; }
    std::optional<VelmarCore::VelmarProject> project() const;
    std::optional<std::string> projectTitle() const;
    // Only while the solo pane is attached.
    std::optional<std::string> soloTitle() const;
    std::size_t projectResourceCount() const;
    std::vector<AgentTerminalPane> panes() const;
    std::vector<AgentTerminalPane> overflowPanes() const;
    bool canMoveToProject() const;
    std::optional<VelmarCore::UUID> activePaneID() const;
    std::shared_ptr<TerminalSessionController> activeTerminal() const;

    // ---- pane order and swapping --------------------------------------------------
    void setResourceOrder(const std::vector<VelmarCore::UUID>& order, const VelmarCore::UUID& projectID);
    // Only an overflow session dropped on a tiled pane of the open project.
    bool canSwapProjectPane(const ProjectPaneDrag& drag, const VelmarCore::UUID& targetID) const;
    bool swapProjectPane(const ProjectPaneDrag& drag, const VelmarCore::UUID& targetID);

    // ---- settings of every pane -------------------------------------------------------
    void invalidateAllTextHooks();
    void setDefaultFontSize(double size);
    void setOptionAsMetaKey(bool enabled);

    // ---- tabs ----------------------------------------------------------------------------
    void open(const VelmarCore::VelmarProject& project, const ActiveSessions& active);
    void open(const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session, bool reconnect);
    void refresh(const VelmarCore::VelmarProject& project, const ActiveSessions& active,
                 const std::optional<VelmarCore::UUID>& focusing = std::nullopt);
    void updateProjectMetadata(const VelmarCore::VelmarProject& project);
    void close(TerminalWorkspaceTab tab);
    void close() { close(selectedTab_); }
    void moveToProject();
    // By value: the caller may pass the solo session's own id, which this resets.
    void sessionTerminated(VelmarCore::UUID id);
    void cycleTab(bool forward);
    void selectTab(TerminalWorkspaceTab tab);

    // ---- attachment --------------------------------------------------------------------------
    // Attaches again every planned pane that is neither attached nor
    // connecting (and retries a failed detach).
    void retry();
    void closeAll();
    // Stops every attach client at once; the agents go on.
    void shutdown();
    void detachTab() { close(); }

    // ---- snapshot ------------------------------------------------------------------------------
    TerminalWorkspaceSnapshot snapshot() const;
    void restore(const TerminalWorkspaceSnapshot& snapshot, const std::vector<VelmarCore::VelmarProject>& projects,
                 const std::map<VelmarCore::UUID, ActiveSessions>& active);

    // ---- keyboard ---------------------------------------------------------------------------------
    void navigatePane(TerminalPaneDirection direction);
    void selectOverflowPane(const VelmarCore::UUID& id);
    bool handleOverflowKey(const TerminalWorkspaceKeyEvent& event);
    void openActivePaneSolo();
    bool toggleActivePaneSolo();
    void suspendKeyboardFocus();
    void synchronizeKeyboardFocus();

private:
    struct Pass;
    using Plan = std::vector<std::pair<VelmarCore::VelmarProject, VelmarCore::AgentSession>>;

    explicit TerminalWorkspaceController(Dependencies dependencies);

    void notify(std::string_view name) { changed.emit(name); }
    // Here rather than in the source: the inline setters above use it too.
    template <typename T>
    void assign(T& field, T value, std::string_view name) {
        if (field == value) return;
        field = std::move(value);
        notify(name);
    }
    void bumpNavigation();

    bool includedInProject(const VelmarCore::AgentSession& session) const;
    std::vector<VelmarCore::AgentSession> includedSessions() const;
    std::vector<VelmarCore::AgentSession> visibleProjectSessions() const;
    std::vector<VelmarCore::AgentSession> ordered(const std::vector<VelmarCore::AgentSession>& sessions,
                                                  const VelmarCore::UUID& projectID) const;
    std::vector<VelmarCore::AgentSession> openedSessions(const VelmarCore::VelmarProject& project,
                                                         const ActiveSessions& active) const;
    void setProjectSessions(std::vector<VelmarCore::AgentSession> sessions);
    void closeEmptyProjectTab();

    bool railHoldsFocus() const;
    void rememberKeyboardFocus();
    void focusSelectedPane();
    void exchangeProjectSessions(const VelmarCore::UUID& first, const VelmarCore::UUID& second);
    void revealProjectSession(const std::optional<VelmarCore::UUID>& sessionID);

    Plan plans() const;
    void request();
    void reconcile();
    void detachNext(const std::shared_ptr<Pass>& pass);
    void attachPhase(const Plan& plan, const std::set<VelmarCore::UUID>& wanted);
    void endPass();
    void wire(TerminalSessionController& terminal, const VelmarCore::AgentSession& session);

    Dependencies deps_;

    PaneSwapCallback onProjectPaneSwap_;
    std::optional<VelmarCore::UUID> overflowSelectionID_;
    std::optional<std::int64_t> overflowReturnWindow_;
    std::optional<VelmarCore::UUID> lastOverflowSelectionID_;
    std::optional<VelmarCore::VelmarProject> projectTabProject_;
    std::optional<VelmarCore::VelmarProject> soloProject_;
    std::optional<VelmarCore::AgentSession> soloSession_;
    TerminalWorkspaceTab selectedTab_ = TerminalWorkspaceTab::overview;
    bool assistantTabAvailable_ = false;
    bool gitTabAvailable_ = false;
    bool notesTabAvailable_ = false;
    bool editorTabAvailable_ = false;
    bool appletsTabAvailable_ = false;
    bool switching_ = false;
    bool failed_ = false;
    std::uint64_t navigationRevision_ = 0;
    std::vector<VelmarCore::AgentSession> projectSessions_;
    std::map<VelmarCore::UUID, std::vector<VelmarCore::UUID>> resourceOrders_;
    TextHookConfigurator configureTextHooks_;
    bool keepFocusedResourceInProject_ = false;
    std::map<VelmarCore::UUID, AgentTerminalPane> clients_;
    std::set<VelmarCore::UUID> requestedAttachments_;
    std::set<VelmarCore::UUID> forcedAttachments_;
    bool keyboardFocusSuspended_ = false;
    std::optional<VelmarCore::UUID> projectFocus_;
    std::int64_t revision_ = 0;
    std::uint64_t worker_ = 0;  // identity of the running pass, 0 for none
    std::uint64_t nextWorker_ = 0;
};

}  // namespace VelmarTerminal
