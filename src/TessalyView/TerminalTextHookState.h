#pragma once
// What the view remembers of the text-hook hover under the pointer and of
// an Alt-press on it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TessalyView/TerminalView.h"

namespace TessalyView {

struct TerminalView::TextHookState {
    struct Press {
        PointerEvent down;
        Tessaly::TerminalTextHookHit hit;
        uint64_t generation = 0;
        uint64_t epoch = 0;
        std::vector<PointerEvent> buffered;
        std::optional<TerminalTextHookMatch> match;
        bool resolved = false;
        bool dragged = false;
        bool cancelled = false;
        std::optional<PointerEvent> up;
    };
    uint64_t generation = 0;
    uint64_t epoch = 0;
    // The running probe: its answer is dropped once this counter moved on.
    std::optional<uint64_t> task;
    VelmarPlatform::ExecutorHandle activation = 0;
    std::optional<Tessaly::TerminalTextHookHit> hit;
    std::optional<TerminalTextHookMatch> match;
    bool resolved = false;
    std::optional<std::vector<Tessaly::LinkMatch::RowRange>> highlightRanges;
    Qt::KeyboardModifiers modifiers;
    QPointF point;
    std::shared_ptr<Press> press;
    bool replaying = false;
    uint64_t nextTask = 0;
};

}  // namespace TessalyView
