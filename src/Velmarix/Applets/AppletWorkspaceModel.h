#pragma once
// The applets tab's model, in the least form the workspace needs until the
// applet runtime exists: it owns the applet service (made with its defaults,
// so the applets root, its registry and the packages folder exist from the
// first start), while no applet runs yet and there is nothing to flush.
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarApplets/AppletService.h"
#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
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
                                  VelmarPlatform::Executor* main = nullptr,
                                  std::optional<std::string> askPassProgram = std::nullopt)
        : service_{root.value_or(AppletService::defaultRoot()), nullptr} {
        if (main) {
            VelmarApplets::AppletServiceOptions options;
            options.root = root;
            options.executor = main;
            options.askPassProgram = std::move(askPassProgram);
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

    // The interface language ("de", "en"); German texts for "de" and "de-…".
    std::string language;
    const std::string& text(const std::string& english, const std::string& german) const {
        std::string primary = language.substr(0, language.find('-'));
        for (auto& c : primary) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return primary == "de" ? german : english;
    }
    // The last applet failure message.
    std::optional<std::string> error;

    // What text hooks read of the applet service: every installed applet,
    // those whose switch is on (in the service's order), and the hooks they
    // registered, of every installed applet or of the enabled ones only.
    virtual std::vector<VelmarApplets::AppletInstallation> installations() const {
        return service_.applets ? service_.applets->installations() : std::vector<VelmarApplets::AppletInstallation>{};
    }
    std::vector<VelmarApplets::AppletInstallation> enabledInstallations() const {
        std::vector<VelmarApplets::AppletInstallation> out;
        for (auto& i : installations())
            if (i.enabled) out.push_back(std::move(i));
        return out;
    }
    using HookRegistrations = std::map<VelmarCore::UUID, std::vector<VelmarApplets::AppletHookRegistration>>;
    virtual HookRegistrations textHookRegistrations(bool includeDisabled) const {
        if (!service_.applets) return {};
        return includeDisabled ? service_.applets->storedTextHookRegistrations()
                               : service_.applets->textHookRegistrations();
    }
    // Called after the service refreshed its installations and after an
    // applet replaced its hooks; replaces any callback set before.
    virtual void setOnTextHooksChanged(std::function<void()> callback) {
        if (service_.applets) service_.applets->onTextHooksChanged = std::move(callback);
    }

    // Hands matched text to an applet's declared action; `done` answers on
    // the main thread whether the applet took it. No applet runs yet, so a
    // valid action cannot be opened.
    virtual void invokeTextHook(const VelmarCore::UUID& installationID, const std::string& actionID,
                                const std::string& /*matchedText*/, const std::map<std::string, std::string>& parameters,
                                const std::optional<VelmarCore::VelmarProject>& /*project*/,
                                std::function<void(bool)> done) {
        error.reset();
        if (!declares(installationID, actionID, parameters)) {
            error = text("This applet action is unavailable or its parameters are invalid.",
                         "Diese Applet-Aktion ist nicht verfügbar oder ihre Parameter sind ungültig.");
        } else {
            error = text("The applet action could not be opened.", "Die Applet-Aktion konnte nicht geöffnet werden.");
        }
        if (done) done(false);
    }

protected:
    bool declares(const VelmarCore::UUID& installationID, const std::string& actionID,
                  const std::map<std::string, std::string>& parameters) const {
        for (const auto& i : enabledInstallations()) {
            if (i.id != installationID) continue;
            for (const auto& a : i.manifest.textHookActions) {
                if (a.id != actionID) continue;
                for (const auto& [name, value] : parameters) {
                    bool known = false;
                    for (const auto& p : a.parameters) known = known || p.name == name;
                    if (!known) return false;
                }
                return true;
            }
            return false;
        }
        return false;
    }

private:
    AppletService service_;
    std::vector<VelmarCore::UUID> enabled_;
};

}  // namespace Velmarix
