#include "Velmarix/Shell/VelmarixAppDelegate.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string_view>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "VelmarPlatform/SystemLog.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/GitCommand.h"
#include "VelmarTerminal/TerminalWorkspaceController.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Kit/views/InputRules.h"
#include "Velmarix/Shell/WorkspaceWelcome.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

namespace {

int signalPipe[2] = {-1, -1};

// The end's wait for a change in flight (a branch switch) has no bound, and
// the main thread then blocks in the runner, where no one reads the pipe:
// while it waits, the handler itself ends the process, with async-signal-
// safe calls only, so that the runner need not watch the shell's pipe.
// Nothing is being written then: the quit's flush is done, the models are
// gone, and every store is written through a temporary file and a rename.
std::atomic<bool> endWaitsForAChange = false;
static_assert(std::atomic<bool>::is_always_lock_free);
// The last signal that came while a quit was already under way (main
// thread); a cancelled quit forgets it.
int signalDuringTheEnd = 0;

// Ends the process as the signal's default action does, so that whoever
// started it sees it ended by that signal. git, leading a process group of
// its own, is not signalled and goes on to its end.
[[noreturn]] void endBySignal(int number) {
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(number, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(number);
    ::_exit(128 + number);
}

void forwardSignal(int number) {
    if (endWaitsForAChange.load()) endBySignal(number);
    const char byte = static_cast<char>(number);
    const int saved = errno;
    (void)!::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Called by the runner once only changes are left to wait for: a signal
// from now on ends the process, and so does one that came during the end.
void endAtTheNextSignal() {
    VelmarPlatform::SystemLog("Velmarix", "Quit")
        .notice("The end waits for git to finish changing a work tree; SIGTERM, SIGINT or SIGHUP ends the program "
                "at once and leaves git running to its end");
    endWaitsForAChange = true;
    // One that came during the end before this: noted while the quit ran,
    // or never read (the delegate that read the pipe is gone).
    int last = signalDuringTheEnd;
    char buffer[64];
    for (ssize_t n = 0; signalPipe[0] >= 0 && (n = ::read(signalPipe[0], buffer, sizeof buffer)) > 0;)
        last = buffer[n - 1];
    if (last > 0) endBySignal(last);
}

// Whether the main thread's event loop can still run while the process
// exits. Qt's X11 platform ends the process at the next dispatch of its
// event source once the connection to the display is broken: with glib's
// loop, the sources whose dispatch lies in that platform's plugin are taken
// out of the main context (what they would read is gone with the display).
// Qt's own loop reads the connection on every pass: there, no loop can run.
bool withoutDisplayEvents() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) return false;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    GMainContext* context = g_main_context_default();
    // Source ids count up: a new source takes the next one.
    GSource* probe = g_idle_source_new();
    const guint next = g_source_attach(probe, context);
    g_source_destroy(probe);
    g_source_unref(probe);
    for (guint id = 1; id < next; ++id) {
        GSource* source = g_main_context_find_source_by_id(context, id);
        if (!source || !source->source_funcs || !source->source_funcs->dispatch) continue;
        Dl_info found{};
        if (::dladdr(reinterpret_cast<void*>(source->source_funcs->dispatch), &found) != 0 && found.dli_fname &&
            std::string_view(found.dli_fname).find("XcbQpa") != std::string_view::npos)
            g_source_destroy(source);
    }
    return true;
}

// The delegate that `main` has not yet taken for its end (main thread).
std::atomic<std::unique_ptr<VelmarixAppDelegate>*> unended = nullptr;
QtMessageHandler previousHandler = nullptr;

// Qt's X11 platform says that the connection broke just before it calls
// exit(1) from inside the event loop: the end runs there, while everything
// it needs still exists (an exit handler would come after the destructors
// of statics made since).
void endWhenTheDisplayBreaks(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (previousHandler) previousHandler(type, context, message);
    else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    if (type != QtWarningMsg || !message.startsWith(QLatin1String("The X11 connection broke"))) return;
    auto* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) return;
    auto* held = unended.exchange(nullptr);
    if (!held || !*held) return;
    auto delegate = std::move(*held);
    delegate->quitAfterTheDisplayClosed();
    releaseBeforeApplicationEnds(std::move(delegate));
}

}  // namespace

VelmarixAppDelegate::VelmarixAppDelegate(AppEnvironment environment, ProjectCreationTasks* creations,
                                         std::optional<std::filesystem::path> licenseDirectory) {
    // The program's rules for input, before any of its windows exists.
    installInputRules();
    VelmarPlatform::UserDefaults defaults =
        environment.defaults ? *environment.defaults : VelmarPlatform::UserDefaults::standard();
    license_ = std::make_unique<VelmarOnboarding::LicenseConsent>(defaults, std::move(licenseDirectory));
    ProjectCreationTasks* registry = creations ? creations : &ProjectCreationTasks::shared();
    environment.creations = registry;
    windows_ = std::make_unique<AppWindowCoordinator>(*license_, std::move(environment));
    std::weak_ptr<int> alive = alive_;
    QuitSequence::Target target;
    target.runtimeStarted = [this] { return license_->runtimeStarted().get(); };
    target.flushBeforeQuit = [this, alive](std::function<void(bool)> done) {
        if (alive.expired()) return done(true);
        windows_->workspace().flushBeforeQuit(std::move(done));
    };
    target.cancelCreations = [registry](std::function<void()> done) { registry->cancelAndWait(std::move(done)); };
    target.notesFailed = [this] { return windows_->workspace().notes().errorKey.get().has_value(); };
    target.selectNotesTab = [this] {
        windows_->workspace().terminals().selectTab(VelmarTerminal::TerminalWorkspaceTab::notes);
    };
    target.showCurrentWindow = [this] { windows_->showCurrentWindow(); };
    quit_ = std::make_unique<QuitSequence>(std::move(target));
    terminate = [] { endEventLoops(); };
    windows_->requestQuit = [this, alive] {
        if (!alive.expired()) requestTerminate();
    };
}

VelmarixAppDelegate::~VelmarixAppDelegate() {
    signals_.reset();
    windows_.reset();
}

void VelmarixAppDelegate::endEventLoops() { QCoreApplication::exit(0); }

void VelmarixAppDelegate::willFinishLaunching() { windows_->configureSystemNotifications(); }

void VelmarixAppDelegate::didFinishLaunching() { windows_->start(); }

bool VelmarixAppDelegate::shouldHandleReopen() {
    windows_->showCurrentWindow();
    return true;
}

bool VelmarixAppDelegate::shouldTerminateAfterLastWindowClosed() const { return !license_->accepted().get(); }

void VelmarixAppDelegate::requestTerminate() {
    std::weak_ptr<int> alive = alive_;
    const auto reply = quit_->shouldTerminate([this, alive](bool proceed) {
        if (alive.expired()) return;
        if (proceed && terminate) return terminate();
        // The application stays: the next quit may ask again.
        if (!proceed) {
            windows_->workspace().applets().askBeforeQuit = true;
            signalDuringTheEnd = 0;
        }
    });
    if (reply == QuitSequence::Reply::now && terminate) terminate();
}

void VelmarixAppDelegate::installSignalHandlers() {
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // The terminal it was started from closed, or the session ends: the
    // same end as SIGTERM, unless it was started to outlive the terminal
    // (nohup).
    struct sigaction hangup = {};
    if (::sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        ::sigaction(SIGHUP, &action, nullptr);
    signals_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    std::weak_ptr<int> alive = alive_;
    QObject::connect(signals_.get(), &QSocketNotifier::activated, signals_.get(), [this, alive] {
        char buffer[64];
        int received = 0, last = 0;
        for (ssize_t n = 0; (n = ::read(signalPipe[0], buffer, sizeof buffer)) > 0; received += static_cast<int>(n))
            last = buffer[n - 1];
        if (alive.expired() || received == 0) return;
        // A signal to a program already ending asks it not to wait for a
        // change in flight.
        if (received > 1 || quit_->waitingForProjectCreation()) signalDuringTheEnd = last;
        // A signal ends the program: no one may be there to answer the open
        // applet's question, which would keep it running.
        windows_->workspace().applets().askBeforeQuit = false;
        requestTerminate();
    });
}

void VelmarixAppDelegate::quitAfterTheDisplayClosed() {
    // What the application's end would do once the loop returned.
    const auto willTerminate = [this] {
        if (auto* root = windows_->rootView()) root->applicationWillTerminate();
    };
    if (!withoutDisplayEvents()) return willTerminate();
    // No one may be there to answer the open applet's question.
    windows_->workspace().applets().askBeforeQuit = false;
    QEventLoop loop;
    // A quit already under way answers through `terminate`.
    terminate = [&loop] { loop.quit(); };
    bool answered = false;
    const auto reply = quit_->shouldTerminate([&](bool) {
        answered = true;
        loop.quit();
    });
    if (reply == QuitSequence::Reply::later && !answered) {
        // One under way that was cancelled answers nothing.
        QTimer cancelled;
        QObject::connect(&cancelled, &QTimer::timeout, &loop, [this, &loop] {
            if (!quit_->waitingForProjectCreation()) loop.quit();
        });
        cancelled.start(100);
        loop.exec();
    }
    terminate = nullptr;
    willTerminate();
}

void endWhenTheDisplayCloses(std::unique_ptr<VelmarixAppDelegate>& delegate) {
    unended = &delegate;
    static const bool installed = [] {
        previousHandler = qInstallMessageHandler(endWhenTheDisplayBreaks);
        return true;
    }();
    (void)installed;
}

void releaseBeforeApplicationEnds(std::unique_ptr<VelmarixAppDelegate> delegate) {
    unended = nullptr;
    QCoreApplication::removePostedEvents(nullptr, 0);
    delegate.reset();
    // A release may post deferred deletions, which may post again.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::removePostedEvents(nullptr, 0);
    }
    // The programs still running for the models lead groups of their own,
    // which the end of this process would leave running: they are stopped.
    // A git that changes the work tree (a branch switch) is not: the end
    // waits for it however long it takes, since cut off half-way it would
    // leave the work tree between two branches. Nor is a git status, whose
    // user's filter (git-lfs) cut off half-way would leave its copy of a
    // large file behind; the end does not wait for it either: it runs on
    // without the program, within its own hard limit.
    // A further signal during that wait ends the process at once: the user
    // may not want to wait for a checkout that never ends (a hung file
    // system), and git goes on to its end without the program.
    VelmarRuntime::CommandRunner::stopAllRuns(VelmarRuntime::GitCommand::gentleGrace + std::chrono::seconds(1),
                                              endAtTheNextSignal);
    endWaitsForAChange = false;
}

}  // namespace Velmarix
