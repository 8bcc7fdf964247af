#include "Velmarix/Shell/VelmarixAppDelegate.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/GitCommand.h"
#include "VelmarTerminal/TerminalWorkspaceController.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

namespace {

int signalPipe[2] = {-1, -1};

void forwardSignal(int) {
    const char byte = 1;
    const int saved = errno;
    (void)!::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

VelmarixAppDelegate::VelmarixAppDelegate(AppEnvironment environment, ProjectCreationTasks* creations,
                                         std::optional<std::filesystem::path> licenseDirectory) {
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
        if (!proceed) windows_->workspace().applets().askBeforeQuit = true;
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
    signals_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    std::weak_ptr<int> alive = alive_;
    QObject::connect(signals_.get(), &QSocketNotifier::activated, signals_.get(), [this, alive] {
        char buffer[64];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        if (alive.expired()) return;
        // A signal ends the program: no one may be there to answer the open
        // applet's question, which would keep it running.
        windows_->workspace().applets().askBeforeQuit = false;
        requestTerminate();
    });
}

void releaseBeforeApplicationEnds(std::unique_ptr<VelmarixAppDelegate> delegate) {
    QCoreApplication::removePostedEvents(nullptr, 0);
    delegate.reset();
    // A release may post deferred deletions, which may post again.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::removePostedEvents(nullptr, 0);
    }
    // The programs still running for the models (a long git status) lead
    // groups of their own, which the end of this process would leave
    // running. A git that changes the work tree gets its grace to remove
    // its locks.
    VelmarRuntime::CommandRunner::stopAllRuns(VelmarRuntime::GitCommand::gentleGrace + std::chrono::seconds(1));
}

}  // namespace Velmarix
