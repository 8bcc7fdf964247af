#pragma once
// The applets tab's model, in the least form the workspace needs until the
// applet runtime exists: no applet is installed, so none is enabled, none
// runs and there is nothing to flush. The service's root is where installed
// packages will live ("packages" in it).
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Paths.h"

namespace Velmarix {

struct AppletService {
    std::filesystem::path root;
    static std::filesystem::path defaultRoot() { return VelmarPlatform::applicationSupportDirectory() / "Applets"; }
};

class AppletWorkspaceModel {
public:
    explicit AppletWorkspaceModel(std::optional<std::filesystem::path> root = std::nullopt)
        : service_{root.value_or(AppletService::defaultRoot())} {}
    virtual ~AppletWorkspaceModel() = default;

    const AppletService& service() const { return service_; }
    // Identifiers of the installed applets that are enabled.
    const std::vector<VelmarCore::UUID>& enabled() const { return enabled_; }
    std::function<void(bool)> onAvailabilityChange;
    // False when the open applet is busy or could not save and the user chose to wait.
    virtual void flushBeforeQuit(std::function<void(bool)> done) {
        if (done) done(true);
    }
    virtual void resumeAfterCancelledQuit() {}
    // Closes the running applet; without force it may ask the user first.
    virtual void close(bool /*force*/, std::function<void(bool)> done) {
        if (done) done(true);
    }

private:
    AppletService service_;
    std::vector<VelmarCore::UUID> enabled_;
};

}  // namespace Velmarix
