/*
 * Runs the terminal pane of the selected project and session: it ends the old client process, asks
 * the runtime for an attach command and starts that command in a fresh view. One worker does this
 * as a chain of steps on the main loop. Calls to select or setVisible raise revision_, so a
 * command fetched for an older number is dropped and the pass starts over. Slow work (attach
 * command, attachments, directory lookup) runs in the background on copies and posts back, where
 * the pane is compared with the one captured at the start. Observers hear of changes through
 * assign and notify.
 */
#include "VelmarTerminal/TerminalSessionController.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>

#include "VelmarCore/Text.h"
#include "VelmarControl/ControlPaths.h"
#include "VelmarPlatform/FocusSteps.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarRuntime/HarnessStartupPrompt.h"
#include "VelmarTerminal/TerminalAttachmentInput.h"

namespace VelmarTerminal {

namespace fs = std::filesystem;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

namespace {

constexpr std::string_view defaultFontSizeKey = "terminal.defaultFontSize";
constexpr std::string_view optionAsMetaKeyKey = "terminal.optionAsMetaKey";
constexpr double stopPollInterval = 0.02;
constexpr double stopTimeout = 3;
constexpr double directoryCacheSeconds = 0.25;

// The first test is written negated because every comparison with NaN is false, so NaN ends at low
// instead of passing through.
double clamp(double value, double low, double high) {
    if (!(value >= low)) return low;  // NaN too
    return value > high ? high : value;
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Works on the text alone and never asks the disk, so symbolic links stay as they are.
// "/a/b/../c/" becomes "/a/c/" and then "/a/c"; the size check keeps the root "/" from being cut
// to nothing.
std::string standardizedPath(const std::string& path) {
    std::string normal = fs::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

std::string machineHostName() {
    // The zeroed buffer and the length one short of its size keep the name terminated even when it
    // is cut off. A failed call gives an empty name, which localDirectory treats as no match.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return lowercased(name);
}

}  // namespace

// ---- records -------------------------------------------------------------------

struct TerminalSessionController::Client {
    // placeholder
    std::unique_ptr<TerminalPaneView> view;
    std::function<void()> onExit;
    std::function<void(const std::optional<std::string>&)> onDirectory;
};

// One background directory question. Callers that ask while it runs, with the same input revision,
// join its waiters instead of starting another. Setting cancelled does not stop the background
// call; it makes the answer unusable when it arrives.
struct TerminalSessionController::Lookup {
    UUID id = UUID::random();
    std::int64_t inputRevision = 0;
    bool cancelled = false;
    std::vector<std::function<void(std::optional<std::string>)>> waiters;
};

std::shared_ptr<TmuxSessionRuntime> TmuxSessionRuntime::makeDefault() {
    return std::make_shared<TmuxSessionRuntime>(std::make_shared<VelmarRuntime::TmuxProjectSessions>(
        VelmarRuntime::TmuxProjectSessions::defaultPrivateSocketRoot(), VelmarControl::ControlPaths::defaultRoot()));
}

// ---- construction ----------------------------------------------------------------

std::shared_ptr<TerminalSessionController> TerminalSessionController::make(Dependencies dependencies) {
    // The object has to be owned by a shared_ptr, because startWorker calls shared_from_this and
    // the callbacks are built on weak_from_this.
    return std::shared_ptr<TerminalSessionController>(new TerminalSessionController(std::move(dependencies)));
}

TerminalSessionController::TerminalSessionController(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      attachmentStore_(std::make_shared<TerminalAttachmentStore>(deps_.attachmentRoot)),
      fontSize_(defaultFontSize()) {
    // Both gaps are filled here once, so the later steps call runtime and signal without checking
    // them.
    if (!deps_.runtime) deps_.runtime = TmuxSessionRuntime::makeDefault();
    if (!deps_.signal) deps_.signal = [](pid_t pid, int sig) { return ::kill(pid, sig); };
}

TerminalSessionController::~TerminalSessionController() = default;

template <typename T>
void TerminalSessionController::assign(T& field, T value, std::string_view name) {
    // An equal value returns without a notification, so repeated calls do not wake observers. The
    // field is written before notify, so an observer that reads it back sees the new value.
    if (field == value) return;
    field = std::move(value);
    notify(name);
}

// The fallback thread is detached and nobody joins it, so work has to own all it uses. Callers
// therefore pass copies and shared pointers, and keep only weak references to the controller where
// it may go away meanwhile.
void TerminalSessionController::runInBackground(std::function<void()> work) {
    if (deps_.background) {
        deps_.background(std::move(work));
        return;
    }
    std::thread(std::move(work)).detach();
}

// Null before the first attach and between two clients, so callers have to check it.
TerminalPaneView* TerminalSessionController::view() const { return client_ ? client_->view.get() : nullptr; }

std::optional<std::string> TerminalSessionController::harnessID() const {
    // A plain terminal session has no harness, even when its project names one. For other sessions
    // the session's own choice wins over the project's.
    if (!session_ || session_->isTerminal()) return std::nullopt;
    if (session_->harnessID()) return session_->harnessID();
    if (project_) return project_->harnessID();
    return std::nullopt;
}

// ---- settings ------------------------------------------------------------------------

double TerminalSessionController::defaultFontSize() {
    // A missing, zero, negative or NaN setting falls back to 14, while a positive one is pulled
    // into 9 to 30: a stored 5 gives 9 and a stored 50 gives 30.
    const auto stored = VelmarPlatform::UserDefaults::standard().doubleValue(std::string(defaultFontSizeKey));
    if (!stored || !(*stored > 0)) return 14;
    return clamp(*stored, 9, 30);
}

void TerminalSessionController::setDefaultFontSize(double points) {
    (void)VelmarPlatform::UserDefaults::standard().set(std::string(defaultFontSizeKey), clamp(points, 9, 30));
}

bool TerminalSessionController::optionAsMetaKey() {
    // Alt composes nothing on Linux, so a missing setting means Alt is Meta.
    return VelmarPlatform::UserDefaults::standard().boolValue(std::string(optionAsMetaKeyKey), true);
}

void TerminalSessionController::setOptionAsMetaKey(bool on) {
    (void)VelmarPlatform::UserDefaults::standard().set(std::string(optionAsMetaKeyKey), on);
}

// ---- callbacks -------------------------------------------------------------------------

void TerminalSessionController::setOnFocus(std::function<void()> callback) {
    onFocus_ = std::move(callback);
    notify("onFocus");
}

// No update of the running view is needed: the hook installed by wire reads this member each time
// it is called.
void TerminalSessionController::setCanSwapProjectPane(std::function<bool(const ProjectPaneDrag&)> callback) {
    canSwapProjectPane_ = std::move(callback);
    notify("canSwapProjectPane");
}

void TerminalSessionController::setOnProjectPaneDrop(std::function<bool(const ProjectPaneDrag&)> callback) {
    onProjectPaneDrop_ = std::move(callback);
    notify("onProjectPaneDrop");
}

void TerminalSessionController::setTextHookProbe(TextHookProbe probe) {
    textHookProbe_ = std::move(probe);
    notify("textHookProbe");
    // A view that is already open got its hooks from the earlier probe, so they are installed
    // again. Without a client, attach does it later.
    if (client_) configureTextHooks(client_);
}

void TerminalSessionController::setOnTextHookActivate(TextHookActivate activate) {
    onTextHookActivate_ = std::move(activate);
    notify("onTextHookActivate");
    if (client_) configureTextHooks(client_);
}

// The installed hook looks this member up when it runs, so the view needs no new hooks.
void TerminalSessionController::setOnTextHookLeft(TextHookLeft left) { onTextHookLeft_ = std::move(left); }

void TerminalSessionController::setAgentNewlineMatches(AgentNewlinePredicate predicate) {
    agentNewlineMatches_ = std::move(predicate);
    notify("agentNewlineMatches");
    if (client_) client_->view->setAgentNewlineMatches(agentNewlineMatches_);
}

void TerminalSessionController::setSearchQuery(std::string query) { assign(searchQuery_, std::move(query), "searchQuery"); }

void TerminalSessionController::setInputFeedbackKey(std::optional<std::string> key) {
    assign(inputFeedbackKey_, std::move(key), "inputFeedbackKey");
}

// ---- select, show, hide ---------------------------------------------------------------------

void TerminalSessionController::select(VelmarProject project, AgentSession session) {
    // Input still being stored was meant for the earlier session, so it is asked to stop before
    // the selection changes. The text hooks and directory of that session are dropped for the same
    // reason.
    cancelInputTask();
    if (client_) client_->view->invalidateTextHooks();
    resetWorkingDirectory();
    assign(project_, std::optional<VelmarProject>(std::move(project)), "project");
    assign(session_, std::optional<AgentSession>(std::move(session)), "session");
    // This raises the revision even when the pane was already visible, so selecting the same
    // session again also replaces its client.
    setVisible(true);
}

void TerminalSessionController::setVisible(bool visible) {
    // Hiding gives up whatever would act on the pane later: stored input, both kinds of pending
    // focus, text hooks and the directory.
    if (!visible) {
        cancelInputTask();
        assign(wantsKeyboardFocus_, false, "wantsKeyboardFocus");
        pendingSearchFocus_.reset();
        if (client_) client_->view->invalidateTextHooks();
        resetWorkingDirectory();
    }
    assign(visible_, visible, "visible");
    // The new number tells a running worker that its target is stale. It has to be raised before
    // the worker starts, because pass remembers the value it finds.
    assign(revision_, revision_ + 1, "revision");
    assign(failed_, false, "failed");
    assign(connecting_, visible && session_.has_value(), "connecting");
    // At most one worker runs. If one is already busy, it notices the new revision when its attach
    // command arrives, so two passes never compete for client_.
    if (!worker_) startWorker();
}

void TerminalSessionController::startWorker() {
    // The flag is set before the post, so several changes made before the pass runs share that one
    // pass.
    assign(worker_, true, "worker");
    // The pass holds the controller until it ends.
    auto self = shared_from_this();
    deps_.main->post([self] { self->pass(); });
}

void TerminalSessionController::finishWorker() {
    assign(connecting_, false, "connecting");
    assign(worker_, false, "worker");
}

void TerminalSessionController::pass() {
    const std::int64_t remembered = revision_;
    // Cleared first, because the hooks that accept keys and files check attached_ and so refuse
    // input while the old process is ending.
    assign(attached_, false, "attached");
    if (client_) {
        auto& view = *client_->view;
        // The pid is checked for being above zero because kill gives zero and negative numbers
        // another meaning: zero would signal the caller's own process group.
        if (view.processRunning() && view.shellPid() > 0) deps_.signal(view.shellPid(), SIGTERM);
        stopClient(deps_.main->now() + stopTimeout, remembered);
        return;
    }
    askLauncher(remembered);
}

// Checks again every 0.02 seconds through the main loop instead of blocking it, for up to 3
// seconds, which is about 150 checks. The closure holds the controller strongly, so the wait is
// finished even if its owner lets go.
void TerminalSessionController::stopClient(double deadline, std::int64_t remembered) {
    auto& view = *client_->view;
    if (view.processRunning() && deps_.main->now() < deadline) {
        auto self = shared_from_this();
        deps_.main->postAfter(stopPollInterval, [self, deadline, remembered] { self->stopClient(deadline, remembered); });
        return;
    }
    if (view.processRunning()) {
        // Stuck: the client stays and gets SIGTERM again at the next pass.
        assign(failed_, true, "failed");
        finishWorker();
        return;
    }
    // The view leaves the host while the client is still alive. Moving the pointer into old
    // empties client_ before observers are told, and the view is destroyed only when this function
    // returns.
    deps_.host->remove(view);
    auto old = std::move(client_);
    notify("client");
    resetWorkingDirectory();
    askLauncher(remembered);
}

void TerminalSessionController::askLauncher(std::int64_t remembered) {
    // A hidden pane ends its pass here, after the old client is gone. This is how
    // setVisible(false) closes a pane without opening another.
    if (!visible_ || !project_ || !session_) {
        finishWorker();
        return;
    }
    auto self = shared_from_this();
    auto runtime = deps_.runtime;
    auto* main = deps_.main;
    // Project and session are copied because the main loop may select others while the runtime is
    // working.
    runInBackground([self, runtime, main, project = *project_, session = *session_, remembered] {
        auto command = runtime->attachment(project, session);
        main->post([self, command = std::move(command), remembered] {
            if (!command) {
                // A missing command counts as a failure only if the selection is still the one it
                // was asked for. Otherwise the failure belongs to an old target and a new pass
                // tries the current one.
                if (self->revision_ == remembered) {
                    self->assign(self->failed_, true, "failed");
                    self->finishWorker();
                } else {
                    self->pass();
                }
                return;
            }
            // A command for an older revision is thrown away here, before any view has been made
            // for it.
            if (self->revision_ != remembered) {
                self->pass();
                return;
            }
            self->attach(*command, remembered);
        });
    });
}

void TerminalSessionController::attach(const VelmarRuntime::TerminalAttachment& command, std::int64_t remembered) {
    auto client = std::make_shared<Client>();
    client->view = deps_.host->makeView();
    client->view->setOptionAsMetaKey(optionAsMetaKey());
    client->view->setFontSize(fontSize_);
    // Hooks go in before the process starts, so its first directory report or early exit is not
    // lost.
    wire(client, remembered);
    configureTextHooks(client);
    deps_.host->embed(*client->view);
    // Set before startProcess because the hooks compare their client with client_ and ignore calls
    // from any other.
    client_ = client;
    notify("client");
    client->view->startProcess(command);
    // The start is judged by whether a process is running straight afterwards. On failure client_
    // stays set, with attached_ false, and the next pass removes it.
    const bool running = client->view->processRunning();
    assign(attached_, running, "attached");
    assign(failed_, !running, "failed");
    // A focus request made while connecting is still held in wantsKeyboardFocus_, and now it can
    // be met.
    scheduleKeyboardFocus();
    finishWorker();
}

void TerminalSessionController::wire(const std::shared_ptr<Client>& client, std::int64_t remembered) {
    // The view owns these hooks and the client owns the view, so strong references here would form
    // a cycle that keeps the pane alive.
    std::weak_ptr<TerminalSessionController> weak = weak_from_this();
    std::weak_ptr<Client> weakClient = client;
    // Gives the controller only while this client is the one on show, and null once it has been
    // replaced or either object is gone.
    auto current = [weak, weakClient]() -> std::shared_ptr<TerminalSessionController> {
        auto self = weak.lock();
        auto c = weakClient.lock();
        if (!self || !c || self->client_ != c) return nullptr;
        return self;
    };
    TerminalPaneViewHooks hooks;
    hooks.canReceiveInput = [current] {
        auto self = current();
        return self && self->attached_ && !self->inputBusy_;
    };
    client->view->setShiftReturnSequence(
        session_ && session_->isTerminal() ? std::nullopt : VelmarRuntime::HarnessMultilineInput::shiftReturnSequence(harnessID()));
    client->view->setAgentNewlineMatches(agentNewlineMatches_);
    const std::optional<UUID> sessionID = session_ ? std::optional(session_->id()) : std::nullopt;
    // Stricter than canReceiveInput: the session and revision must also be those the view was
    // wired for, and the search field must be closed, so keys cannot reach a session that was just
    // switched away from.
    hooks.canSendKeys = [current, sessionID, remembered] {
        auto self = current();
        return self && self->session_ && sessionID && self->session_->id() == *sessionID &&
               self->revision_ == remembered && self->attached_ && self->visible_ && !self->searchPresented_;
    };
    hooks.receiveFiles = [weak, weakClient](const std::vector<fs::path>& files) {
        auto self = weak.lock();
        if (self && weakClient.lock()) self->receiveInput(files, std::nullopt);
    };
    hooks.receiveImage = [weak, weakClient](const std::string& image) {
        auto self = weak.lock();
        if (self && weakClient.lock()) self->receiveInput({}, image);
    };
    hooks.receiveFailure = [weak, weakClient](const std::string& key) {
        auto self = weak.lock();
        if (self && weakClient.lock()) self->setInputFeedbackKey(key);
    };
    hooks.didFocus = [weak, weakClient] {
        auto self = weak.lock();
        if (self && weakClient.lock() && self->onFocus_) self->onFocus_();
    };
    hooks.canSwapProjectPane = [weak, weakClient](const ProjectPaneDrag& drag) {
        auto self = weak.lock();
        return self && weakClient.lock() && self->canSwapProjectPane_ && self->canSwapProjectPane_(drag);
    };
    hooks.onProjectPaneDrop = [weak, weakClient](const ProjectPaneDrag& drag) {
        auto self = weak.lock();
        return self && weakClient.lock() && self->onProjectPaneDrop_ && self->onProjectPaneDrop_(drag);
    };
    hooks.onProjectPaneDropTarget = [weak, weakClient](bool target) {
        auto self = weak.lock();
        if (self && weakClient.lock()) self->assign(self->isProjectPaneDropTarget_, target, "isProjectPaneDropTarget");
    };
    client->onDirectory = [weak, weakClient, remembered](const std::optional<std::string>& report) {
        auto self = weak.lock();
        auto c = weakClient.lock();
        if (self && c) self->directoryReport(c, remembered, report);
    };
    // The client stays in client_ after its process ends, so the view remains in the host until a
    // later pass removes it. Clearing attached_ is what closes it to input and focus.
    client->onExit = [current] {
        auto self = current();
        if (!self) return;
        self->assign(self->attached_, false, "attached");
        self->resetWorkingDirectory();
        self->client_->view->invalidateTextHooks();
    };
    hooks.onDirectory = client->onDirectory;
    hooks.onExit = client->onExit;
    client->view->setHooks(std::move(hooks));
}

void TerminalSessionController::detach(std::function<void(bool)> done) {
    // Hiding starts the worker if none is running, so the wait below covers the whole stop. The
    // callback gets true when no client is left and false when the process outlived the 3 seconds.
    setVisible(false);
    waitForWorker(std::move(done));
}

void TerminalSessionController::waitForWorker(std::function<void(bool)> done) {
    if (!worker_) {
        done(client_ == nullptr);
        return;
    }
    // Held weakly, so that waiting alone does not keep the controller alive.
    std::weak_ptr<TerminalSessionController> weak = weak_from_this();
    deps_.main->postAfter(stopPollInterval, [weak, done = std::move(done)] {
        if (auto self = weak.lock()) self->waitForWorker(done);
        else done(true);  // the client went with its controller
    });
}

void TerminalSessionController::shutdown() {
    // Sends the signal and returns. It neither waits for the process nor removes the view, unlike
    // detach, which reports when the stop has ended.
    cancelInputTask();
    assign(wantsKeyboardFocus_, false, "wantsKeyboardFocus");
    pendingSearchFocus_.reset();
    resetWorkingDirectory();
    if (client_ && client_->view->processRunning() && client_->view->shellPid() > 0)
        deps_.signal(client_->view->shellPid(), SIGTERM);
}

// ---- keyboard focus ------------------------------------------------------------------------

void TerminalSessionController::containerEnteredWindow() {
    // A pending search request goes first; the pane gets the keyboard only when there is none.
    if (pendingSearchFocus_) scheduleSearchFocus(*pendingSearchFocus_);
    else scheduleKeyboardFocus();
}

void TerminalSessionController::scheduleKeyboardFocus() {
    std::weak_ptr<TerminalSessionController> weak = weak_from_this();
    // Keys typed meanwhile wait for it, so they reach the pane it focuses.
    VelmarPlatform::FocusSteps::post(*deps_.main, [weak] {
        if (auto self = weak.lock()) self->focusStep();
    });
}

void TerminalSessionController::focusStep() {
    // Everything is checked here and not when the step was posted, because the pane may have been
    // hidden, replaced or covered by search since then.
    if (!wantsKeyboardFocus_ || searchPresented_ || !attached_ || !client_) return;
    auto& view = *client_->view;
    // When the host refuses, wantsKeyboardFocus_ stays true, so containerEnteredWindow or the next
    // attach can try again.
    if (!deps_.host->canFocus(view)) return;
    if (!deps_.host->makeFirstResponder(view)) return;
    assign(wantsKeyboardFocus_, false, "wantsKeyboardFocus");
    if (onFocus_) onFocus_();
}

void TerminalSessionController::requestKeyboardFocus() {
    // With search open the request is passed on to the search field, so the pane does not take the
    // keyboard from it.
    if (searchPresented_) {
        assign(wantsKeyboardFocus_, false, "wantsKeyboardFocus");
        requestSearchFocus();
        return;
    }
    assign(wantsKeyboardFocus_, true, "wantsKeyboardFocus");
    scheduleKeyboardFocus();
}

void TerminalSessionController::cancelKeyboardFocus() {
    assign(wantsKeyboardFocus_, false, "wantsKeyboardFocus");
    pendingSearchFocus_.reset();
}

bool TerminalSessionController::hasKeyboardFocus() const {
    if (!client_) return false;
    if (deps_.host->isFirstResponder(*client_->view)) return true;
    // The search field counts as part of this pane while search is shown.
    return searchPresented_ && deps_.host->searchFieldHasFocus();
}

void TerminalSessionController::requestSearchFocus() {
    // Each request gets a new number, which makes earlier ones stale: once 6 is issued, a delayed
    // try for 5 fails its comparison and does nothing.
    assign(searchFocusRequest_, searchFocusRequest_ + 1, "searchFocusRequest");
    const auto request = searchFocusRequest_;
    pendingSearchFocus_ = request;
    deps_.host->prepareSearchFocus();
    // Tries at once and, if that fails, one more time from the main loop. After a cancel the
    // second try finds no pending request and ends.
    if (!applySearchFocus(request)) scheduleSearchFocus(request);
}

void TerminalSessionController::scheduleSearchFocus(std::int64_t request) {
    std::weak_ptr<TerminalSessionController> weak = weak_from_this();
    deps_.main->post([weak, request] {
        if (auto self = weak.lock()) (void)self->applySearchFocus(request);
    });
}

bool TerminalSessionController::applySearchFocus(std::int64_t request) {
    if (pendingSearchFocus_ != request || searchFocusRequest_ != request) return false;
    if (!searchPresented_ || !attached_ || !visible_) return false;
    switch (deps_.host->applySearchFocus()) {
    // Waiting keeps the request pending, so registerSearchField or containerEnteredWindow can try
    // it again. Cancel drops it for good.
    case SearchFocusOutcome::wait: return false;
    case SearchFocusOutcome::cancel: pendingSearchFocus_.reset(); return false;
    case SearchFocusOutcome::done: break;
    }
    pendingSearchFocus_.reset();
    if (onFocus_) onFocus_();
    return true;
}

void TerminalSessionController::registerSearchField(std::int64_t request) { scheduleSearchFocus(request); }

void TerminalSessionController::searchFieldDidFocus() {
    // Covers a field that gained focus without applySearchFocus finishing the request. Clearing it
    // keeps a later try from reporting the same focus again.
    if (!searchPresented_ || !pendingSearchFocus_) return;
    pendingSearchFocus_.reset();
    if (onFocus_) onFocus_();
}

// ---- find and zoom -------------------------------------------------------------------------------

void TerminalSessionController::zoom(double delta) {
    // The target is limited before the offset is worked out, so steps past the edge do not pile
    // up. With a default of 14 and a size of 35, adding 3 stops at 36 and stores 22; the next step
    // of -1 gives 35 at once.
    const double target = clamp(fontSize_ + delta, 8, 36);
    assign(zoomOffset_, target - defaultFontSize(), "zoomOffset");
    applyDefaultFontSize();
}

void TerminalSessionController::resetZoom() {
    assign(zoomOffset_, 0.0, "zoomOffset");
    applyDefaultFontSize();
}

void TerminalSessionController::applyDefaultFontSize() {
    // The zoom is kept as a distance from the default, so it follows a changed default: an offset
    // of 4 gives 18 on a default of 14 and 20 on 16. The sum is limited again, since the default
    // may have grown since.
    assign(fontSize_, clamp(defaultFontSize() + zoomOffset_, 8, 36), "fontSize");
    if (client_) client_->view->setFontSize(fontSize_);
}

void TerminalSessionController::applyInputPreferences() {
    // Reads the setting again for the open view; new views get it in attach.
    if (client_) client_->view->setOptionAsMetaKey(optionAsMetaKey());
}

void TerminalSessionController::showSearch() {
    if (!attached_) return;
    assign(wantsKeyboardFocus_, false, "wantsKeyboardFocus");
    // Has to be set before the focus request, because applySearchFocus refuses while search is not
    // presented.
    assign(searchPresented_, true, "searchPresented");
    requestSearchFocus();
    if (onFocus_) onFocus_();
}

void TerminalSessionController::find(bool backwards) {
    if (!client_ || !attached_) {
        // An empty value means no search was made, while false means the text was looked for and
        // not found.
        assign(searchFound_, std::optional<bool>(), "searchFound");
        return;
    }
    if (searchQuery_.empty()) {
        client_->view->clearSearch();
        assign(searchFound_, std::optional<bool>(), "searchFound");
        return;
    }
    assign(searchFound_, std::optional<bool>(client_->view->find(searchQuery_, backwards)), "searchFound");
}

void TerminalSessionController::closeSearch() {
    pendingSearchFocus_.reset();
    // Cleared before the focus request at the end, which would otherwise be sent back to the
    // search field.
    assign(searchPresented_, false, "searchPresented");
    assign(searchFound_, std::optional<bool>(), "searchFound");
    if (client_) client_->view->clearSearch();
    requestKeyboardFocus();
}

// ---- files and images --------------------------------------------------------------------------------

void TerminalSessionController::chooseFiles() {
    if (!client_ || !attached_) {
        setInputFeedbackKey("terminal.input.unavailable");
        return;
    }
    std::weak_ptr<TerminalSessionController> weak = weak_from_this();
    std::weak_ptr<Client> weakClient = client_;
    deps_.host->chooseFiles([weak, weakClient](std::vector<fs::path> chosen) {
        auto self = weak.lock();
        auto client = weakClient.lock();
        // The choice may come back long after the dialog opened, so files picked for a client that
        // was replaced or has exited are dropped.
        if (!self || !client || self->client_ != client || !self->attached_) return;
        self->receiveInput(std::move(chosen), std::nullopt);
    });
}

void TerminalSessionController::pasteImage() {
    if (inputBusy_) {
        setInputFeedbackKey("terminal.input.busy");
        return;
    }
    if (!client_ || !attached_) {
        setInputFeedbackKey("terminal.input.unavailable");
        return;
    }
    if (!client_->view->receiveClipboardImages()) setInputFeedbackKey("terminal.input.no_image");
}

void TerminalSessionController::cancelInputTask() {
    // Only asks the task to stop. inputBusy_ stays true until the task posts its result and
    // finishInput runs, so new input is answered as busy until then.
    if (inputTask_) inputTask_->request_stop();
}

bool TerminalSessionController::focusViewForInput() {
    // Needs a client; receiveInput checks for one first. A refusal is no reason to stop, and the
    // caller goes on without focus.
    auto& view = *client_->view;
    if (!deps_.host->canFocus(view) || !deps_.host->makeFirstResponder(view)) return false;
    if (onFocus_) onFocus_();
    return true;
}

void TerminalSessionController::receiveInput(std::vector<fs::path> files, std::optional<std::string> image) {
    if (inputBusy_) {
        setInputFeedbackKey("terminal.input.busy");
        return;
    }
    if (!client_ || !session_ || !attached_) {
        setInputFeedbackKey("terminal.input.unavailable");
        return;
    }
    // These values describe the pane as it was when the input arrived. Storing files can take a
    // while, so they are compared again before anything is sent.
    const std::int64_t capturedRevision = revision_;
    const std::int64_t capturedInput = client_->view->inputRevision();
    const auto harness = harnessID();
    const AgentSession session = *session_;
    std::weak_ptr<Client> weakClient = client_;
    assign(inputBusy_, true, "inputBusy");
    setInputFeedbackKey(std::nullopt);
    (void)focusViewForInput();

    auto stop = std::make_shared<std::stop_source>();
    // The busy check above allows one task at a time, so inputTask_ always belongs to the input in
    // progress and finishInput may clear it.
    inputTask_ = stop;
    notify("inputTask");
    std::weak_ptr<TerminalSessionController> weak = weak_from_this();
    auto store = attachmentStore_;
    auto* main = deps_.main;
    runInBackground([=, files = std::move(files), image = std::move(image)] {
        using Result = std::expected<std::vector<TerminalAttachment>, TerminalAttachmentError>;
        Result result = std::vector<TerminalAttachment>{};
        // An image takes precedence over the file list, and its single stored file is wrapped in a
        // list so that both kinds share the sending code.
        if (image) {
            auto stored = store->image(*image, session.id(), stop->get_token());
            if (stored) result = std::vector<TerminalAttachment>{*stored};
            else result = std::unexpected(stored.error());
        } else {
            result = store->files(files, stop->get_token());
        }
        main->post([=, result = std::move(result)] {
            auto self = weak.lock();
            if (!self) return;
            if (!result || stop->stop_requested()) {
                std::optional<std::string> feedback;
                if (!result) {
                    if (auto failure = std::get_if<TerminalAttachmentFailure>(&result.error()))
                        feedback = std::string(localizationKey(*failure));
                    else if (!std::holds_alternative<TerminalAttachmentCancelled>(result.error()))
                        feedback = "terminal.input.failed";
                }
                // A stop that was asked for is silent, even if storing also failed with a real
                // error.
                if (stop->stop_requested()) feedback.reset();
                self->finishInput(feedback);
                return;
            }
            auto client = weakClient.lock();
            if (!client || self->client_ != client || self->revision_ != capturedRevision || !self->session_ ||
                self->session_->id() != session.id() || !self->attached_) {
                self->finishInput(std::nullopt);  // the pane has moved on
                return;
            }
            auto& view = *client->view;
            // The view took other input while the files were being stored, so inserting them now
            // could split what is there. Nothing is sent and the user is told.
            if (view.inputRevision() != capturedInput) {
                self->finishInput("terminal.input.changed");
                return;
            }
            // The paste mode is read from the view for each chunk at sending time, so the framing
            // matches what the program in the pane currently accepts.
            for (const auto& chunk : TerminalAttachmentInput::chunks(*result, harness))
                view.send(TerminalAttachmentInput::framed(chunk, view.bracketedPasteMode()));
            self->finishInput(TerminalAttachmentInput::feedbackKey(*result, harness, session.localModel().has_value()));
        });
    });
}

void TerminalSessionController::finishInput(std::optional<std::string> feedback) {
    // An empty feedback leaves the shown key alone; receiveInput already cleared it at the start.
    if (feedback) setInputFeedbackKey(std::move(feedback));
    assign(inputBusy_, false, "inputBusy");
    if (inputTask_) {
        inputTask_.reset();
        notify("inputTask");
    }
}

// ---- text hooks and working directory ------------------------------------------------------------------

void TerminalSessionController::invalidateTextHooks() {
    if (client_) client_->view->invalidateTextHooks();
}

void TerminalSessionController::configureTextHooks(const std::shared_ptr<Client>& client) {
    if (!textHookProbe_) {
        // Without a probe all three hooks are emptied, so none from an earlier probe stay behind.
        client->view->setTextHooks({}, {}, {});
        return;
    }
    std::weak_ptr<TerminalSessionController> weak = weak_from_this();
    std::weak_ptr<Client> weakClient = client;
    // The pane is still the pane the probe started for.
    auto live = [weak, weakClient]() -> std::pair<std::shared_ptr<TerminalSessionController>, std::shared_ptr<Client>> {
        auto self = weak.lock();
        auto c = weakClient.lock();
        if (!self || !c || self->client_ != c || !self->attached_ || !self->visible_) return {};
        return {self, c};
    };
    TextHookProbe probe = [live](const std::string& text, std::int64_t offset, TextHookReply reply) {
        auto [self, client] = live();
        // Every way out of the probe calls reply, with an empty match when the pane has changed,
        // so the view is not left waiting.
        if (!self || !self->textHookProbe_) return reply(std::nullopt);
        // Copied because the directory lookup may finish later, and a new probe could replace the
        // member by then.
        auto matcher = self->textHookProbe_;
        struct Snapshot {
            std::int64_t revision;
            std::optional<UUID> session, project;
            std::int64_t input;
            bool operator==(const Snapshot&) const = default;
        };
        // Captures what a match depends on. A probe has two waits, the directory and the matcher,
        // and the snapshot is compared after each, so a changed session or new input between them
        // discards the result.
        auto snapshot = [](const TerminalSessionController& c, const Client& cl) {
            return Snapshot{c.revision_, c.session_ ? std::optional(c.session_->id()) : std::nullopt,
                            c.project_ ? std::optional(c.project_->id()) : std::nullopt, cl.view->inputRevision()};
        };
        const Snapshot before = snapshot(*self, *client);
        // The left hook raises this count, so leaving during the directory lookup stops the probe
        // before the matcher is run.
        const std::int64_t left = self->textHookLeftCount_;
        self->resolveWorkingDirectory([live, matcher, text, offset, reply, before, snapshot, left](std::optional<std::string>) {
            auto [self, client] = live();
            if (!self || snapshot(*self, *client) != before || self->textHookLeftCount_ != left)
                return reply(std::nullopt);
            // Taken from the controller so that the check after the matcher compares the same
            // member; a directory that changed meanwhile makes the match invalid.
            const auto directory = self->currentWorkingDirectory_;
            matcher(text, offset, [live, reply, before, snapshot, directory](std::optional<TerminalTextHookMatch> match) {
                auto [self, client] = live();
                if (!self || snapshot(*self, *client) != before || self->currentWorkingDirectory_ != directory)
                    return reply(std::nullopt);
                reply(std::move(match));
            });
        });
    };
    TextHookActivate activate = [live](const std::string& token, PanePoint point, TerminalPaneView& view) {
        auto [self, client] = live();
        if (self && self->onTextHookActivate_) self->onTextHookActivate_(token, point, view);
    };
    // Held weakly, as the probe is: the view may outlive this controller.
    TextHookLeft left = [weak] {
        auto self = weak.lock();
        if (!self) return;
        ++self->textHookLeftCount_;
        if (self->onTextHookLeft_) self->onTextHookLeft_();
    };
    client->view->setTextHooks(std::move(probe), std::move(activate), std::move(left));
}

void TerminalSessionController::resetWorkingDirectory() {
    // Waiters of the dropped lookup are not forgotten: when its background call returns, they are
    // answered with no directory.
    if (directoryLookup_) directoryLookup_->cancelled = true;
    directoryLookup_.reset();
    directoryCheckedAt_.reset();
    oscWorkingDirectory_.reset();
    directoryInputRevision_ = -1;
    assign(currentWorkingDirectory_, std::optional<std::string>(), "currentWorkingDirectory");
}

void TerminalSessionController::directoryReport(const std::shared_ptr<Client>& client, std::int64_t remembered,
                                                const std::optional<std::string>& report) {
    // A report from an earlier client or revision says nothing about the current session.
    if (client_ != client || revision_ != remembered) return;
    const auto directory = localDirectory(report);
    // The report is newer than any question already under way, so that answer must not overwrite
    // it. The check time is cleared too, and the next probe asks the runtime again.
    if (directoryLookup_) directoryLookup_->cancelled = true;
    directoryLookup_.reset();
    directoryCheckedAt_.reset();
    // Kept apart from currentWorkingDirectory_ as the fallback for when the runtime gives no
    // usable directory.
    oscWorkingDirectory_ = directory;
    if (currentWorkingDirectory_ != directory) {
        assign(currentWorkingDirectory_, directory, "currentWorkingDirectory");
        client_->view->invalidateTextHooks();
    }
}

void TerminalSessionController::resolveWorkingDirectory(std::function<void(std::optional<std::string>)> done) {
    if (!attached_ || !visible_ || !client_ || !project_ || !session_) return done(std::nullopt);
    const std::int64_t input = client_->view->inputRevision();
    // A recent answer is reused only while the input revision is unchanged, since a typed command
    // may have changed the directory. Checked at 10.00, it serves a call at 10.20, while one at
    // 10.30 asks again.
    if (directoryCheckedAt_ && input == directoryInputRevision_ &&
        deps_.main->now() - *directoryCheckedAt_ < directoryCacheSeconds)
        return done(currentWorkingDirectory_);
    if (directoryLookup_ && directoryLookup_->inputRevision == input) {
        directoryLookup_->waiters.push_back(std::move(done));
        return;
    }
    // The running lookup was started for older input, so it is replaced. Its waiters get an empty
    // answer when it returns.
    if (directoryLookup_) directoryLookup_->cancelled = true;
    auto lookup = std::make_shared<Lookup>();
    lookup->inputRevision = input;
    lookup->waiters.push_back(std::move(done));
    directoryLookup_ = lookup;

    std::weak_ptr<TerminalSessionController> weak = weak_from_this();
    std::weak_ptr<Client> weakClient = client_;
    auto runtime = deps_.runtime;
    auto* main = deps_.main;
    const std::int64_t capturedRevision = revision_;
    runInBackground([=, project = *project_, session = *session_] {
        auto answer = runtime->workingDirectory(project, session);
        std::optional<std::string> reported = answer ? *answer : std::nullopt;  // a failure counts as none
        main->post([=] {
            std::optional<std::string> result;
            auto self = weak.lock();
            auto client = weakClient.lock();
            auto finish = [&] {
                // Moved out before the calls, so a waiter that comes back into this code cannot
                // change the list being walked.
                auto waiters = std::move(lookup->waiters);
                for (auto& w : waiters) w(result);
            };
            // Waiters are answered even when the controller is gone or the lookup was replaced,
            // but then nothing is stored.
            if (!self || !client || self->directoryLookup_ != lookup) return finish();
            // Cleared before the remaining checks, so a call made from now on starts a new lookup
            // instead of joining a finished one.
            self->directoryLookup_.reset();
            if (lookup->cancelled || self->client_ != client || self->revision_ != capturedRevision || !self->project_ ||
                self->project_->id() != project.id() || !self->session_ || self->session_->id() != session.id() ||
                !self->attached_ || !self->visible_ || client->view->inputRevision() != lookup->inputRevision)
                return finish();
            self->directoryCheckedAt_ = main->now();
            self->directoryInputRevision_ = lookup->inputRevision;
            auto directory = localDirectory(reported);
            // The runtime's answer wins, and the directory last reported by the pane fills in when
            // there is none or it is not local.
            if (!directory) directory = self->oscWorkingDirectory_;
            self->assign(self->currentWorkingDirectory_, directory, "currentWorkingDirectory");
            result = directory;
            finish();
        });
    });
}

std::optional<std::string> TerminalSessionController::localDirectory(const std::optional<std::string>& text) {
    if (!text || text->find('\0') != std::string::npos) return std::nullopt;
    // A plain path is taken literally, so a percent sign in it is not decoded.
    if (text->starts_with('/')) return standardizedPath(*text);
    const std::string_view url = *text;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || lowercased(std::string(url.substr(0, colon))) != "file") return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    // Without "//" there is no host part: "file:/tmp" keeps an empty host, which counts as local
    // below.
    std::string_view host, path = rest;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        host = rest.substr(0, slash);
        // An address that ends after the host leaves an empty path, which the check for a leading
        // slash then refuses.
        path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        if (host.find('@') != std::string_view::npos) return std::nullopt;  // user or password
        if (auto port = host.rfind(':'); port != std::string_view::npos) host = host.substr(0, port);
    }
    auto decoded = VelmarCore::percentDecoded(path);
    // Checked again after decoding, because "%00" turns into a null character only at this point.
    if (!decoded || !decoded->starts_with('/') || decoded->find('\0') != std::string::npos) return std::nullopt;
    const std::string h = lowercased(std::string(host));
    const std::string machine = machineHostName();
    // On a machine called "box", both "box" and "box.local" are accepted. The check for an empty
    // machine name keeps a failed lookup from matching a host of just ".local".
    const bool local = h.empty() || h == "localhost" || h == "127.0.0.1" ||
                       (!machine.empty() && (h == machine || h == machine + ".local"));
    if (!local) return std::nullopt;
    return standardizedPath(*decoded);
}

}  // namespace VelmarTerminal
