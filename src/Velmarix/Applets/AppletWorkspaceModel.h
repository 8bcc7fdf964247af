#pragma once
// The applets tab's model, in the least form the workspace needs until the
// applet runtime exists: it owns the applet service (made with its defaults,
// so the applets root, its registry and the packages folder exist from the
// first start), while no applet runs yet and there is nothing to flush.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "VelmarApplets/AppletService.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Paths.h"

namespace Velmarix {

struct AppletService {
    std::filesystem::path root;
    // The running service; absent in models made without a main-thread executor.
    std::shared_ptr<VelmarApplets::AppletService> applets;
    static std::filesystem::path defaultRoot() { return VelmarPlatform::applicationSupportDirectory() / "Applets"; }
    std::filesystem::path packagesDirectory() const { return applets ? applets->packagesDirectory() : root / "packages"; }
};

class AppletWorkspaceModel {
public:
    explicit AppletWorkspaceModel(std::optional<std::filesystem::path> root = std::nullopt,
                                  VelmarPlatform::Executor* main = nullptr)
        : service_{root.value_or(AppletService::defaultRoot()), nullptr} {
        if (main) {
            VelmarApplets::AppletServiceOptions options;
            options.root = root;
            options.executor = main;
            service_.applets = VelmarApplets::AppletService::make(options);
            service_.root = service_.applets->root();
        }
    }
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
