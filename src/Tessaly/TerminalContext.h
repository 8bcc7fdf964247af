#pragma once
// What the terminals of one host share: the atom table behind their cells'
// payload codes, the bidirectional layout cache, the scheduler their
// time-outs run through and the log their diagnostics go to. The host makes one and hands it to each terminal
// it makes; a terminal given none makes its own, with no scheduler and no
// log. Nothing of it is process-wide: two contexts share nothing.
#include "Tessaly/Log.h"
#include "Tessaly/Scheduler.h"
#include "Tessaly/bidi/TerminalBidi.h"
#include "Tessaly/screen/TinyAtom.h"

namespace Tessaly {

class TerminalContext {
public:
    // Neither is owned; both outlive every terminal of the context. Share a
    // context with a scheduler only among terminals fed on the scheduler's
    // thread; the log must take writes from every thread its terminals use.
    explicit TerminalContext(Scheduler* scheduler = nullptr, Log* log = nullptr)
        : scheduler_(scheduler), log_(log) {}
    TerminalContext(const TerminalContext&) = delete;
    TerminalContext& operator=(const TerminalContext&) = delete;

    TinyAtomTable& atoms() { return atoms_; }
    const TinyAtomTable& atoms() const { return atoms_; }
    TerminalBidi::LayoutCache& bidiLayouts() { return bidiLayouts_; }
    Scheduler* scheduler() const { return scheduler_; }
    Log* log() const { return log_; }

private:
    TinyAtomTable atoms_;
    TerminalBidi::LayoutCache bidiLayouts_;
    Scheduler* const scheduler_;
    Log* const log_;
};

}  // namespace Tessaly
