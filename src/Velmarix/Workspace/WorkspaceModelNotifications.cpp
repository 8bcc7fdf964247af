// Following a system notification to its agent, answering a question from
// its toast, and the notification sidebar's hold on the keyboard.
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using VelmarNotifications::AgentNotificationRoute;
using VelmarTerminal::TerminalWorkspaceTab;

namespace {

// Message keys handed to setErrorKey. Unavailable means the state could not be determined; ended
// means the session is not in the project or no longer live.
constexpr const char* sessionUnavailable = "system_notifications.session_unavailable";
constexpr const char* sessionEnded = "system_notifications.session_ended";

}  // namespace

bool WorkspaceModel::activationCurrent(const WorkspaceNavigationStamp& stamp, const std::stop_token& cancelled) const {
    // Asked again after every wait. Any navigation since the stamp was taken makes the activation
    // outdated, just as a cancel, a closed window or quitting does.
    return !cancelled.stop_requested() && !workspaceWindowClosed_ && !preparingToQuit_ && navigationStamp() == stamp;
}

void WorkspaceModel::activateSystemNotification(const AgentNotificationRoute& route, std::function<void(bool)> done,
                                                std::stop_token cancelled) {
    auto finish = [&done](bool shown) {
        if (done) done(shown);
    };
    if (workspaceWindowClosed_ || preparingToQuit_) return finish(false);
    // Following a notification is itself navigation: raising first makes an activation still in
    // progress outdated, and the stamp taken afterwards belongs to this one. A pending restoration
    // is dropped so that it cannot compete for the view.
    raiseNavigationRevision();
    assign(pendingRestoration_, std::optional<WorkspaceRestorationRequest>(), "pendingRestoration");
    const auto stamp = navigationStamp();
    // The 12 s bound runs on the executor's monotonic clock.
    notificationStep(route, stamp, deps_.main->now() + notificationOverviewWait, std::move(done), std::move(cancelled));
}

void WorkspaceModel::notificationStep(const AgentNotificationRoute& route, WorkspaceNavigationStamp stamp,
                                      double deadline, std::function<void(bool)> done, std::stop_token cancelled) {
    auto finish = [&done](bool shown) {
        if (done) done(shown);
    };
    auto& overview = *deps_.overview;
    // While the overview is not loaded, the step polls until the deadline and then shows the
    // unavailable message. An outdated activation ends without a message.
    if (!overview.loaded()) {
        if (!activationCurrent(stamp, cancelled)) return finish(false);
        if (deps_.main->now() < deadline) {
            std::weak_ptr<WorkspaceModel> weak = weak_from_this();
            // The callback moves along from poll to poll. If the model is gone by the next one, it
            // still hears false.
            deps_.main->postAfter(notificationOverviewPoll,
                                  [weak, route, stamp, deadline, done = std::move(done), cancelled]() mutable {
                                      if (auto self = weak.lock())
                                          self->notificationStep(route, stamp, deadline, std::move(done), cancelled);
                                      else if (done)
                                          done(false);
                                  });
            return;
        }
        overview.setErrorKey(sessionUnavailable);
        return finish(false);
    }
    // Held as copies, because the check of the live sessions runs in the background and the
    // overview may change meanwhile.
    std::optional<VelmarProject> project;
    std::optional<AgentSession> session;
    if (activationCurrent(stamp, cancelled))
        if (const auto* p = overview.project(route.projectID)) {
            project = *p;
            for (const auto& s : p->sessions)
                if (s.id() == route.sessionID) session = s;
        }
    if (!project || !session) {
        // A project or session that cannot be found is reported as ended only while the activation
        // is current; otherwise the user has moved on and sees no message.
        if (activationCurrent(stamp, cancelled)) overview.setErrorKey(sessionEnded);
        return finish(false);
    }
    auto sessions = deps_.restorationSessions;
    if (!sessions) {
        overview.setErrorKey(sessionUnavailable);
        return finish(false);
    }
    using Live = std::optional<std::set<std::string>>;
    // The first function queries the live sessions in the background without touching the model;
    // the second continues on the main executor with the model passed in.
    awaitOnMain<WorkspaceModel, Live>(
        deps_.background, *deps_.main, weak_from_this(),
        [sessions, project]() -> Live {
            auto live = sessions->active(*project);
            if (!live) return std::nullopt;
            return *live;
        },
        [project = *project, session = *session, stamp, done, cancelled](WorkspaceModel& m, Live live) {
            auto finish = [&done](bool shown) {
                if (done) done(shown);
            };
            auto& overview = *m.deps_.overview;
            if (!live) {
                if (m.activationCurrent(stamp, cancelled)) overview.setErrorKey(sessionUnavailable);
                return finish(false);
            }
            if (!m.activationCurrent(stamp, cancelled)) return finish(false);
            // Looked up again after the wait. The project must still exist with the same root path
            // and still list the session; otherwise the activation ends without a message.
            const auto* again = overview.project(project.id());
            if (!again || again->rootPath() != project.rootPath() ||
                std::none_of(again->sessions.begin(), again->sessions.end(),
                             [&](const AgentSession& s) { return s.id() == session.id(); }))
                return finish(false);
            // The live names come from the query just made. A missing tmux name means the session
            // has ended, so its system notification is resolved as well.
            if (!live->contains(session.tmuxName())) {
                overview.setErrorKey(sessionEnded);
                m.deps_.systemNotifications->resolve(session.id());
                return finish(false);
            }
            // The overview receives the fresh live names before anything is opened, so the tabs
            // and the overview work from the same state.
            overview.replaceActive({{project.id(), *live}});
            if (m.deps_.palette->presented()) m.deps_.palette->dismiss();
            // The palette, the sidebar and the project search let go of the keyboard before the
            // session is opened.
            m.notificationKeyboard_.leave(false, false);
            m.setProjectSearchFocused(false);
            auto& toasts = overview.toasts();
            for (const auto& toast : toasts.unresolved())
                if (toast.session.id() == session.id()) {
                    // The id is copied before the toast list is changed, and the loop stops after
                    // the first toast of this session, so it does not continue over a list it has
                    // just altered. A completed toast is acknowledged; any other status is just
                    // hidden.
                    const UUID id = toast.id;
                    if (toast.status == VelmarCore::AgentStatus::completed) toasts.acknowledge(id);
                    else toasts.hideToast(id);
                    break;
                }
            if (session.isAssistant()) m.openAssistant(project, session, true);
            else m.deps_.terminals->open(project, session, false);
            m.deps_.systemNotifications->resolve(session.id());
            m.resumePersistence();
            // Reported last, once the session is open, its notification resolved and persistence
            // resumed.
            finish(true);
        });
}

void WorkspaceModel::answer(const VelmarNotifications::AgentToast& toast, const VelmarQuestions::Answers& choices,
                            std::function<void(bool)> done) {
    // A toast without a question has nothing to answer, and the callback hears false at once.
    if (!toast.question) {
        if (done) done(false);
        return;
    }
    auto questions = deps_.questions;
    // The request and the toast id are copied because the reply is written in the background,
    // after this call has returned.
    const auto request = *toast.question;
    const UUID toastID = toast.id;
    awaitOnMain<WorkspaceModel, bool>(
        deps_.background, *deps_.main, weak_from_this(),
        [questions, request, choices] { return questions->reply(request, choices).has_value(); },
        [toastID, done](WorkspaceModel& m, bool written) {
            // The toast goes away only if the reply was written; after a failure it stays and can
            // be answered again.
            if (written) m.deps_.overview->toasts().dismiss(toastID, true);
            if (done) done(written);
        });
}

void WorkspaceModel::configureNotificationKeyboard() {
    // The model owns the sidebar keyboard that stores these callbacks, so a strong reference here
    // would form a cycle and keep both alive. Each callback does nothing once the model is gone.
    std::weak_ptr<WorkspaceModel> weak = weak_from_this();
    notificationKeyboard_.main = deps_.main;
    notificationKeyboard_.onBegin = [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Entering the sidebar counts as navigation, so a launch that finishes meanwhile does not
        // take the view, and the terminals stop claiming the keyboard.
        self->raiseNavigationRevision();
        self->deps_.terminals->suspendKeyboardFocus();
    };
    notificationKeyboard_.onEnd = [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto& terminals = *self->deps_.terminals;
        // Selects the current tab again, and only then cancels the panes' focus requests, so a
        // request raised by the selection does not remain either.
        terminals.selectTab(terminals.selectedTab());
        for (const auto& pane : terminals.panes()) pane.terminal->cancelKeyboardFocus();
    };
    notificationKeyboard_.fallback = [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto& terminals = *self->deps_.terminals;
        // Chooses who gets the keyboard by the selected tab. Notes and editor receive a fresh
        // focus token; on other tabs the active terminal is asked, and without one the active
        // window's focus is cleared.
        switch (terminals.selectedTab()) {
            case TerminalWorkspaceTab::notes: self->deps_.notes->focusToken.set(UUID::random()); return;
            case TerminalWorkspaceTab::editor: self->deps_.editor->focusToken.set(UUID::random()); return;
            default:
                if (const auto terminal = terminals.activeTerminal()) terminal->requestKeyboardFocus();
                else if (self->deps_.focus)
                    if (const auto window = self->deps_.focus->activeWindow()) (void)self->deps_.focus->clearFocus(*window);
        }
    };
}

}  // namespace Velmarix
