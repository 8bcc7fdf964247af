/*
 * Stands in for the applets model in text-hook tests and builds matching sample data. A test fills
 * `installed` and `registered`, passes a FakeApplets to TextHookWorkspaceModel::make(), and reads
 * `invocations` afterwards. The helpers agree on the action "open" and the parameter "ticket", so
 * a registration or rule made with the defaults fits an applet from tracker().
 */
#pragma once
// Applets as text hooks see them, without an applet runtime: installations
// and registrations set by the test, invocations recorded.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarApplets/AppletManifest.h"
#include "VelmarApplets/AppletRegistry.h"
#include "VelmarCore/VelmarProject.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/TextHooks/TextHookWorkspaceModel.h"

namespace Velmarix::TextHookTesting {

using VelmarApplets::AppletHookRegistration;
using VelmarApplets::AppletInstallation;
using VelmarCore::UUID;

class FakeApplets : public AppletWorkspaceModel {
public:
    std::vector<AppletInstallation> installed;
    HookRegistrations registered;
    // Set when a model is made with this object; empty before that, and calling it then throws.
    // Editing `installed` or `registered` does not call it, so a test must do so for the model's
    // revision to rise.
    std::function<void()> hooksChanged;
    struct Invocation {
        UUID installationID;
        std::string actionID;
        std::string text;
        std::map<std::string, std::string> parameters;
    };
    std::vector<Invocation> invocations;
    // False makes a properly declared invocation fail too, which gives a test the second error
    // message.
    bool accepts = true;

    std::vector<AppletInstallation> installations() const override { return installed; }
    HookRegistrations textHookRegistrations(bool includeDisabled) const override {
        HookRegistrations out;
        // Registrations whose id has no entry in `installed` are left out, even with
        // includeDisabled.
        for (const auto& [id, list] : registered)
            for (const auto& i : installed)
                if (i.id == id && (includeDisabled || i.enabled)) out[id] = list;
        return out;
    }
    void setOnTextHooksChanged(std::function<void()> callback) override { hooksChanged = std::move(callback); }
    void invokeTextHook(const UUID& installationID, const std::string& actionID, const std::string& matchedText,
                        const std::map<std::string, std::string>& parameters,
                        const std::optional<VelmarCore::VelmarProject>&, std::function<void(bool)> done) override {
        error.reset();
        // Recorded before the check, so refused calls are listed as well; a test must look at
        // `done` or `error` to tell them apart. `done` runs before this method returns.
        invocations.push_back({installationID, actionID, matchedText, parameters});
        if (!declares(installationID, actionID, parameters)) {
            error = "This applet action is unavailable or its parameters are invalid.";
            done(false);
            return;
        }
        if (!accepts) error = "The applet action could not be opened.";
        done(accepts);
    }
};

// "Tracker" declaring "open" ("Open ticket") with one parameter "ticket".
inline AppletInstallation tracker(UUID id = UUID::random(), bool enabled = true, std::string name = "Tracker") {
    AppletInstallation installation;
    installation.id = id;
    installation.enabled = enabled;
    installation.manifest.name = std::move(name);
    VelmarApplets::AppletTextHookAction action;
    action.id = "open";
    action.name = "Open ticket";
    action.parameters.push_back(VelmarApplets::AppletParameter::make("ticket", "Ticket"));
    installation.manifest.textHookActions.push_back(action);
    return installation;
}

inline AppletHookRegistration registration(std::string id, std::string name, std::string pattern) {
    return AppletHookRegistration{std::move(id), std::move(name), std::move(pattern), "open", {{"ticket", "$0"}}};
}

// Passing a parameter name other than "ticket" gives a rule that isAvailable() rejects for a
// tracker() applet. The name follows from the id: "r1" becomes "Rule r1".
inline TextHookRule appletRule(std::string id, std::string pattern, const UUID& installation,
                               std::map<std::string, std::string> parameters = {{"ticket", "$0"}}) {
    TextHookRule rule;
    rule.id = std::move(id);
    rule.name = "Rule " + rule.id;
    rule.pattern = std::move(pattern);
    rule.action.destination = VelmarTextHooks::TextHookDestination::applet;
    rule.action.installationID = installation;
    rule.action.actionID = "open";
    rule.action.parameters = std::move(parameters);
    return rule;
}

// Only root and name can vary; the other arguments are the same for each project made here.
inline VelmarCore::VelmarProject project(const std::filesystem::path& root, std::string name = "Alpha") {
    return VelmarCore::VelmarProject(std::move(name), "A", "#336699", root.string(), "claude");
}

}  // namespace Velmarix::TextHookTesting
