#pragma once
// The ordered quit of the application: before the process may end the
// workspace writes everything it holds and stops the control host, then the
// running project creations are cancelled and awaited. A quit that cannot
// write everything is cancelled and the application stays open. Every quit
// path (the menu, SIGTERM, SIGINT and SIGHUP, the session's logout, the
// display closing) goes through `shouldTerminate`. Main thread only.
#include <functional>

namespace Velmarix {

class QuitSequence {
public:
    enum class Reply { now, later };

    // What the quit asks of the application's models.
    struct Target {
        std::function<bool()> runtimeStarted;
        // Answers true when everything was written and the host stopped.
        std::function<void(std::function<void(bool)>)> flushBeforeQuit;
        std::function<void(std::function<void()>)> cancelCreations;
        // The failed flush was the notes' (their error is set).
        std::function<bool()> notesFailed;
        std::function<void()> selectNotesTab;
        std::function<void()> showCurrentWindow;
    };

    explicit QuitSequence(Target target) : target_(std::move(target)) {}

    // `terminate` receives the late answer: true to go on ending the
    // process, false to stay. Not called for Reply::now.
    Reply shouldTerminate(std::function<void(bool)> terminate);

    bool waitingForProjectCreation() const { return waitingForProjectCreation_; }
    int flushes() const { return flushes_; }

private:
    Target target_;
    bool waitingForProjectCreation_ = false;
    int flushes_ = 0;
};

}  // namespace Velmarix
