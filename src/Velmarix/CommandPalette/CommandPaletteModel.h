#pragma once
// The command palette in the least form the workspace needs until its rows
// exist: whether it is shown or carrying out an entry; its rows will set
// them.
#include <string_view>

#include "VelmarPlatform/Signal.h"

namespace Velmarix {

class CommandPaletteModel {
public:
    VelmarPlatform::Signal<std::string_view> changed;  // "busy", "presented"
    bool busy() const { return busy_; }
    bool presented() const { return presented_; }
    void setPresented(bool presented) {
        if (presented == presented_) return;
        presented_ = presented;
        changed.emit("presented");
    }
    void setBusy(bool busy) {
        if (busy == busy_) return;
        busy_ = busy;
        changed.emit("busy");
    }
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
