#include "Velmarix/Shell/QuitSequence.h"

namespace Velmarix {

QuitSequence::Reply QuitSequence::shouldTerminate(std::function<void(bool)> terminate) {
    // Nothing ran, so nothing needs writing.
    if (!target_.runtimeStarted || !target_.runtimeStarted()) return Reply::now;
    if (waitingForProjectCreation_) return Reply::later;
    waitingForProjectCreation_ = true;
    ++flushes_;
    auto flush = target_.flushBeforeQuit;
    auto onFlushed = [this, terminate = std::move(terminate)](bool written) mutable {
        if (written) {
            // Stays set until the process ends: a further quit adds nothing.
            auto cancel = target_.cancelCreations;
            auto proceed = [terminate = std::move(terminate)]() mutable {
                if (terminate) terminate(true);
            };
            if (cancel) cancel(std::move(proceed));
            else proceed();
            return;
        }
        waitingForProjectCreation_ = false;
        // Only a notes failure leads to the notes: the other flushes have
        // already shown what failed.
        if (target_.notesFailed && target_.notesFailed() && target_.selectNotesTab) target_.selectNotesTab();
        if (target_.showCurrentWindow) target_.showCurrentWindow();
        if (terminate) terminate(false);
    };
    if (flush) flush(std::move(onFlushed));
    else onFlushed(true);
    return Reply::later;
}

}  // namespace Velmarix
