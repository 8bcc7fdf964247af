#pragma once
// The command palette in the least form the workspace needs until its rows
// exist: whether it is shown or carrying out an entry. It is never shown.
#include <string_view>

#include "VelmarPlatform/Signal.h"

namespace Velmarix {

class CommandPaletteModel {
public:
    VelmarPlatform::Signal<std::string_view> changed;  // "busy", "presented"
    bool busy() const { return busy_; }
    bool presented() const { return presented_; }
    void dismiss() {
        if (busy_ || !presented_) return;
        presented_ = false;
        changed.emit("presented");
    }

private:
    bool busy_ = false;
    bool presented_ = false;
};

}  // namespace Velmarix
