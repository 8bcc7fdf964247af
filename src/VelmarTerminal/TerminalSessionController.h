#pragma once
// The pane controller of one agent pane: attaches the tmux client of the
// pane's session in a terminal view (keeping it attached while the views
// around the pane are rebuilt), types dropped files and images into the
// agent, handles find, zoom and keyboard focus, and keeps the working
// directory that text hooks are probed against. Main thread only; every
// callback it hands out holds it weakly.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarTerminal/TerminalAttachmentStore.h"
#include "VelmarTerminal/TerminalPaneView.h"

namespace VelmarTerminal {

class TerminalSessionController : public std::enable_shared_from_this<TerminalSessionController> {
public:
    struct Dependencies {
        std::shared_ptr<TerminalSessionRuntime> runtime;  // default: a launcher of its own
        std::shared_ptr<TerminalPaneHost> host;
        VelmarPlatform::Executor* main = nullptr;  // the main thread's executor
        // Runs blocking work (launcher, attachment store) off the main
        // thread; default: a thread of its own per call.
        std::function<void(std::function<void()>)> background;
        // Sends a signal to the attach client (default ::kill).
        std::function<int(pid_t, int)> signal;
        std::optional<std::filesystem::path> attachmentRoot;
    };

    static std::shared_ptr<TerminalSessionController> make(Dependencies dependencies);
    ~TerminalSessionController();
    TerminalSessionController(const TerminalSessionController&) = delete;
    TerminalSessionController& operator=(const TerminalSessionController&) = delete;

    // Named after the observed property that changed.
    VelmarPlatform::Signal<std::string_view> changed;

    // ---- shared settings (user defaults) --------------------------------
    static double defaultFontSize();  // 14 when unset or not positive, else 9 … 30
    static void setDefaultFontSize(double points);
    static bool optionAsMetaKey();
    static void setOptionAsMetaKey(bool on);

    // ---- state -----------------------------------------------------------
    const std::optional<VelmarCore::VelmarProject>& project() const { return project_; }
    const std::optional<VelmarCore::AgentSession>& session() const { return session_; }
    bool connecting() const { return connecting_; }
    bool failed() const { return failed_; }
    bool attached() const { return attached_; }
    bool visible() const { return visible_; }
    std::int64_t revision() const { return revision_; }
    bool working() const { return worker_; }
    bool hasClient() const { return client_ != nullptr; }
    TerminalPaneView* view() const;  // the current client's view
    TerminalPaneHost* host() const { return deps_.host.get(); }  // the widgets around the view
    bool searchPresented() const { return searchPresented_; }
    const std::string& searchQuery() const { return searchQuery_; }
    std::optional<bool> searchFound() const { return searchFound_; }
    std::int64_t searchFocusRequest() const { return searchFocusRequest_; }
    std::optional<std::int64_t> pendingSearchFocus() const { return pendingSearchFocus_; }
    bool inputBusy() const { return inputBusy_; }
    const std::optional<std::string>& inputFeedbackKey() const { return inputFeedbackKey_; }
    double fontSize() const { return fontSize_; }
    double zoomOffset() const { return zoomOffset_; }
    bool wantsKeyboardFocus() const { return wantsKeyboardFocus_; }
    bool isProjectPaneDropTarget() const { return isProjectPaneDropTarget_; }
    // What a pane dropped on this pane's chrome is handed to; empty without.
    const std::function<bool(const ProjectPaneDrag&)>& onProjectPaneDrop() const { return onProjectPaneDrop_; }
    const std::optional<std::string>& currentWorkingDirectory() const { return currentWorkingDirectory_; }
    std::int64_t directoryInputRevision() const { return directoryInputRevision_; }
    const TerminalAttachmentStore& attachmentStore() const { return *attachmentStore_; }

    // ---- callbacks set by the workspace, the text-hook router, the pane view
    void setOnFocus(std::function<void()> callback);
    void setCanSwapProjectPane(std::function<bool(const ProjectPaneDrag&)> callback);
    void setOnProjectPaneDrop(std::function<bool(const ProjectPaneDrag&)> callback);
    void setTextHookProbe(TextHookProbe probe);  // renews the view's wiring
    void setOnTextHookActivate(TextHookActivate activate);
    // The pointer left the text of the probe that runs for this pane.
    void setOnTextHookLeft(TextHookLeft left);
    void setAgentNewlineMatches(AgentNewlinePredicate predicate);  // copied to the view
    void setSearchQuery(std::string query);
    void setInputFeedbackKey(std::optional<std::string> key);

    // ---- attachment --------------------------------------------------------
    void select(VelmarCore::VelmarProject project, VelmarCore::AgentSession session);
    void setVisible(bool visible);
    // Hides the pane, waits for the worker and answers whether the attach
    // client is gone.
    void detach(std::function<void(bool)> done);
    // Asks the attach client to end; waits for nothing.
    void shutdown();

    // ---- container ---------------------------------------------------------
    // The container entered a window.
    void containerEnteredWindow();
    // The container drops key presses while this answers true.
    bool isAwaitingSearch() const { return pendingSearchFocus_.has_value(); }

    // ---- find, zoom, keyboard focus ----------------------------------------
    void zoom(double delta);
    void resetZoom();
    void applyDefaultFontSize();
    void applyInputPreferences();
    void showSearch();
    void findNext() { find(false); }
    void findPrevious() { find(true); }
    void find(bool backwards);
    void closeSearch();
    // The find bar's field registered (or entered a window) with a request number.
    void registerSearchField(std::int64_t request);
    void searchFieldDidFocus();
    void requestKeyboardFocus();
    void cancelKeyboardFocus();
    bool hasKeyboardFocus() const;

    // ---- files and images for the agent --------------------------------------
    void chooseFiles();
    void pasteImage();
    void insertFiles(const std::vector<std::filesystem::path>& files) { receiveInput(files, std::nullopt); }
    void insertImage(std::string image) { receiveInput({}, std::move(image)); }
    void receiveInput(std::vector<std::filesystem::path> files, std::optional<std::string> image);
    void clearInputFeedback() { setInputFeedbackKey(std::nullopt); }

    // ---- text hooks and working directory ------------------------------------
    void invalidateTextHooks();
    void resolveWorkingDirectory(std::function<void(std::optional<std::string>)> done);
    // Accepts local absolute directories only: a path, or a file URL of
    // this machine without user, password, query or fragment.
    static std::optional<std::string> localDirectory(const std::optional<std::string>& text);

    // The harness whose input rules apply: none for a terminal session, else
    // the session's, else the project's.
    std::optional<std::string> harnessID() const;

private:
    struct Client;
    struct Lookup;
    explicit TerminalSessionController(Dependencies dependencies);

    template <typename T>
    void assign(T& field, T value, std::string_view name);
    void notify(std::string_view name) { changed.emit(name); }

    void startWorker();
    void pass();
    void stopClient(double deadline, std::int64_t remembered);
    void askLauncher(std::int64_t remembered);
    void attach(const VelmarRuntime::TerminalAttachment& command, std::int64_t remembered);
    void finishWorker();
    void waitForWorker(std::function<void(bool)> done);
    void wire(const std::shared_ptr<Client>& client, std::int64_t remembered);
    void configureTextHooks(const std::shared_ptr<Client>& client);
    void directoryReport(const std::shared_ptr<Client>& client, std::int64_t remembered,
                         const std::optional<std::string>& report);
    void resetWorkingDirectory();
    void scheduleKeyboardFocus();
    void focusStep();
    void requestSearchFocus();
    void scheduleSearchFocus(std::int64_t request);
    bool applySearchFocus(std::int64_t request);
    void cancelInputTask();
    void finishInput(std::optional<std::string> feedback);
    bool focusViewForInput();
    void runInBackground(std::function<void()> work);

    Dependencies deps_;
    std::shared_ptr<TerminalAttachmentStore> attachmentStore_;

    std::optional<VelmarCore::VelmarProject> project_;
    std::optional<VelmarCore::AgentSession> session_;
    bool connecting_ = false;
    bool failed_ = false;
    bool attached_ = false;
    bool searchPresented_ = false;
    std::string searchQuery_;
    std::optional<bool> searchFound_;
    std::int64_t searchFocusRequest_ = 0;
    bool inputBusy_ = false;
    std::optional<std::string> inputFeedbackKey_;
    double fontSize_;
    std::function<void()> onFocus_;
    std::function<bool(const ProjectPaneDrag&)> canSwapProjectPane_;
    std::function<bool(const ProjectPaneDrag&)> onProjectPaneDrop_;
    bool isProjectPaneDropTarget_ = false;
    std::optional<std::string> currentWorkingDirectory_;
    TextHookProbe textHookProbe_;
    TextHookActivate onTextHookActivate_;
    TextHookLeft onTextHookLeft_;
    // Counts the view's "left"; a probe still waiting for the working
    // directory when it moves is not started at all.
    std::int64_t textHookLeftCount_ = 0;
    AgentNewlinePredicate agentNewlineMatches_;
    std::shared_ptr<Lookup> directoryLookup_;
    std::optional<double> directoryCheckedAt_;
    std::int64_t directoryInputRevision_ = -1;
    std::optional<std::string> oscWorkingDirectory_;
    std::shared_ptr<Client> client_;
    std::int64_t revision_ = 0;
    bool visible_ = false;
    bool worker_ = false;
    std::shared_ptr<std::stop_source> inputTask_;
    double zoomOffset_ = 0;
    std::optional<std::int64_t> pendingSearchFocus_;
    bool wantsKeyboardFocus_ = false;
};

}  // namespace VelmarTerminal
