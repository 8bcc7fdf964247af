#pragma once
// The applets tab's model, in the least form the workspace needs until the
// applet runtime exists: no applet is installed, so none is enabled.
#include <functional>
#include <vector>

#include "VelmarCore/UUID.h"

namespace Velmarix {

class AppletWorkspaceModel {
public:
    // Identifiers of the installed applets that are enabled.
    const std::vector<VelmarCore::UUID>& enabled() const { return enabled_; }
    std::function<void(bool)> onAvailabilityChange;
    void flushBeforeQuit(std::function<void(bool)> done) {
        if (done) done(true);
    }

private:
    std::vector<VelmarCore::UUID> enabled_;
};

}  // namespace Velmarix
