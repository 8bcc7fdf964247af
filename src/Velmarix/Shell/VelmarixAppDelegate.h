#pragma once
// The application's delegate: makes the terms gate and the window
// coordinator, forwards launch, reopen and last-window events to it, and
// runs the ordered quit for every way the application is asked to end (the
// Quit item, SIGTERM, SIGINT and SIGHUP, the session's logout, the display
// closing).
#include <functional>
#include <memory>

#include "VelmarOnboarding/LicenseConsent.h"
#include "Velmarix/Shell/AppWindowCoordinator.h"
#include "Velmarix/Sheets/ProjectCreationTasks.h"
#include "Velmarix/Shell/QuitSequence.h"

class QSocketNotifier;

namespace Velmarix {

class VelmarixAppDelegate {
public:
    // `creations` defaults to the process's registry.
    explicit VelmarixAppDelegate(AppEnvironment environment, ProjectCreationTasks* creations = nullptr,
                                 std::optional<std::filesystem::path> licenseDirectory = std::nullopt);
    ~VelmarixAppDelegate();

    AppWindowCoordinator& windows() const { return *windows_; }
    VelmarOnboarding::LicenseConsent& license() const { return *license_; }
    QuitSequence& quit() { return *quit_; }
    bool waitingForProjectCreation() const { return quit_->waitingForProjectCreation(); }

    void willFinishLaunching();
    void didFinishLaunching();
    // The user activated the application again (a second start).
    bool shouldHandleReopen();
    // True exactly while the terms are not accepted.
    bool shouldTerminateAfterLastWindowClosed() const;

    // Every quit path comes here; ends the process through `terminate`
    // once the quit sequence agrees.
    void requestTerminate();
    // Ends the application; default: `endEventLoops`.
    std::function<void()> terminate;
    // Leaves every event loop at once. Qt's quit asks each window to close
    // first, and a message box without an escape button refuses, which
    // kept the program running after SIGTERM; what must be written has been
    // written by the time the quit sequence agrees.
    static void endEventLoops();

    // SIGTERM, SIGINT and SIGHUP become quit requests on the main thread
    // (SIGHUP stays ignored when the program was started ignoring it). While
    // the end waits for a branch switch in flight, one ends the process at
    // once, as would one that came during the end before that wait.
    void installSignalHandlers();

    // The quit after the display closed (see `endWhenTheDisplayCloses`),
    // in an event loop of its own; whatever the answer, the process goes on
    // ending.
    void quitAfterTheDisplayClosed();

private:
    std::unique_ptr<VelmarOnboarding::LicenseConsent> license_;
    std::unique_ptr<AppWindowCoordinator> windows_;
    std::unique_ptr<QuitSequence> quit_;
    std::unique_ptr<QSocketNotifier> signals_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The end of the process after the event loop returned, before the
// application object goes: the work still posted to the main thread is
// dropped there (a terminal pass holds the whole workspace, and Qt's own
// teardown would destroy it under the lock its widgets then wait on for
// good), then the delegate with its coordinator, models and views is
// released, and whatever that posted goes the same way; last, the programs
// still running for it are stopped, and none starts again. A branch switch
// in flight is waited for until it ends or a signal ends the process.
void releaseBeforeApplicationEnds(std::unique_ptr<VelmarixAppDelegate> delegate);

// When the display closes (the X connection breaks), Qt's X11 platform ends
// the process with exit(1) from inside the event loop, which then never
// returns to `main`. Called once the delegate exists, this makes the same
// end run there, before the exit: the quit, then
// `releaseBeforeApplicationEnds`, unless that has already taken the
// delegate. `delegate` stays where it is until its end takes it.
void endWhenTheDisplayCloses(std::unique_ptr<VelmarixAppDelegate>& delegate);

}  // namespace Velmarix
