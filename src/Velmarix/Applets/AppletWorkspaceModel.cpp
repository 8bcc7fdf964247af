/*
 * Keeps at most one applet runtime open for the applets tab and decides when it may be opened,
 * replaced or closed. A launch checks the installation, draws a new launch token, lets the current
 * runtime flush and close, and then builds the next one in `open`; a text hook for the applet
 * already open goes straight to its queue. Steps that finish later hold the model weakly and
 * compare the token or the remembered runtime, because a forced close may have come between. Saved
 * launch actions and the open applet's id go to disk through `files_`. State changes reach
 * observers through `notify`.
 */
#include "Velmarix/Applets/AppletWorkspaceModel.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

#include "VelmarApplets/AppletSecrets.h"
#include "VelmarPlatform/UserDefaults.h"
#include "Velmarix/Applets/AppletRuntimeConnections.h"

namespace Velmarix {

using VelmarApplets::AppletInstallation;
using VelmarCore::UUID;
using nlohmann::json;

namespace {

// Carries the three older constructor arguments into the options; the other options keep their
// defaults.
AppletWorkspaceOptions legacyOptions(std::optional<std::filesystem::path> root, VelmarPlatform::Executor* main,
                                     std::optional<std::string> askPassProgram) {
    AppletWorkspaceOptions options;
    options.root = std::move(root);
    options.main = main;
    options.askPassProgram = std::move(askPassProgram);
    return options;
}

// Unicode case folding rather than lower-casing: "Straße" and "STRASSE" both become "strasse", so
// either one finds the other in a search.
std::string folded(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).foldCase().toUTF8String(out);
    return out;
}

// Only the project's id and name are passed to an applet; without a project the context is absent,
// not an empty map.
std::optional<std::map<std::string, std::string>> projectContext(const std::optional<VelmarCore::VelmarProject>& project) {
    if (!project) return std::nullopt;
    return std::map<std::string, std::string>{{"id", project->id().uuidString()}, {"name", project->name()}};
}

}  // namespace

AppletWorkspaceModel::AppletWorkspaceModel(std::optional<std::filesystem::path> root, VelmarPlatform::Executor* main,
                                           std::optional<std::string> askPassProgram)
    : AppletWorkspaceModel(legacyOptions(std::move(root), main, std::move(askPassProgram))) {}

// `self_` points back to this model and is owned by it. Callbacks keep a weak pointer to it, so
// their lock fails once the model is gone and they don't touch freed memory.
AppletWorkspaceModel::AppletWorkspaceModel(AppletWorkspaceOptions options)
    : options_(std::move(options)), self_(std::make_shared<AppletWorkspaceModel*>(this)) {
    if (options_.language) {
        language = *options_.language;
    } else {
        language = VelmarPlatform::UserDefaults::standard().stringValue("app.language").value_or("en");
    }
    service_.root = options_.root.value_or(AppletService::defaultRoot());
    // A service handed in wins over building one. With neither a service nor an executor the model
    // stays without a service, and its methods return empty results or do nothing.
    if (options_.service) {
        service_.applets = options_.service;
    } else if (options_.main) {
        VelmarApplets::AppletServiceOptions serviceOptions;
        serviceOptions.root = options_.root;
        serviceOptions.executor = options_.main;
        serviceOptions.askPassProgram = options_.askPassProgram;
        service_.applets = VelmarApplets::AppletService::make(serviceOptions);
    }
    // From here on a service is present. Without one `files_` stays empty, which makes saveActions
    // return false and persistOpen do nothing.
    if (!service_.applets) return;
    // The service's own root replaces the one assumed above, and must do so before `files_` is
    // made, or the two files would be looked for in another directory.
    service_.root = service_.applets->root();
    files_.emplace(service_.root, options_.clock);
    actions_ = files_->readActions();
    restoreID_ = files_->readRestoreID();
    std::weak_ptr<AppletWorkspaceModel*> weak = self_;
    // The service asks synchronously while it handles the page's "secrets.set".
    service_.applets->secretEntry = [weak](const VelmarApplets::AppletSecretPrompt& prompt) -> std::optional<std::string> {
        // A prompt that arrives after the model is gone is answered with no secret.
        auto self = weak.lock();
        if (!self) return std::nullopt;
        SecretDialogRequest request;
        request.installation = prompt.installation;
        request.name = prompt.name;
        request.label = prompt.label;
        request.purpose = prompt.purpose;
        request.context = prompt.context;
        switch (prompt.kind) {
            case VelmarApplets::AppletSecretPrompt::Kind::secret: request.kind = SecretDialogRequest::Kind::secret; break;
            case VelmarApplets::AppletSecretPrompt::Kind::password: request.kind = SecretDialogRequest::Kind::password; break;
            case VelmarApplets::AppletSecretPrompt::Kind::token: request.kind = SecretDialogRequest::Kind::token; break;
        }
        request.replacing = prompt.replacing;
        return (*self)->secretEntry(request);
    };
    // The service tells before its state changes; the model looks once the change is done.
    subscription_ = service_.applets->changed.connect([weak, main = options_.main] {
        if (!main) return;
        // Posting puts serviceChanged on a later turn of the executor. The model may be destroyed
        // before that, so the posted task locks again.
        main->post([weak] {
            if (auto self = weak.lock()) (*self)->serviceChanged();
        });
    });
}

AppletWorkspaceModel::~AppletWorkspaceModel() = default;

// Returns a reference to one of the arguments. When they are literals, the strings live only to
// the end of the calling expression, so the result must be used or copied there.
const std::string& AppletWorkspaceModel::text(const std::string& english, const std::string& german) const {
    return AppletRuntime::german(language) ? german : english;
}

// An unchanged value doesn't notify, here and in the three setters below, so observers aren't
// woken for nothing.
void AppletWorkspaceModel::setError(std::optional<std::string> message) {
    if (error == message) return;
    error = std::move(message);
    notify();
}

void AppletWorkspaceModel::setQuery(std::string query) {
    if (query_ == query) return;
    query_ = std::move(query);
    notify();
}

void AppletWorkspaceModel::setClosing(bool closing) {
    if (closing_ == closing) return;
    closing_ = closing;
    notify();
}

// Replaces the pointer without stopping the old runtime. Callers close a running applet first, or
// open when there is none.
void AppletWorkspaceModel::setRuntime(std::shared_ptr<AppletRuntime> runtime) {
    if (runtime_ == runtime) return;
    runtime_ = std::move(runtime);
    notify();
}

// The availability callback comes last, after the new revision has been announced, and gets true
// when at least one installation is enabled.
void AppletWorkspaceModel::serviceChanged() {
    ++revision_;
    notify();
    if (onAvailabilityChange) onAvailabilityChange(!enabled().empty());
}

std::vector<AppletInstallation> AppletWorkspaceModel::installations() const {
    return service_.applets ? service_.applets->installations() : std::vector<AppletInstallation>{};
}

std::vector<AppletInstallation> AppletWorkspaceModel::enabled() const {
    std::vector<AppletInstallation> out;
    // `installations()` returns a fresh vector, so moving elements out of it leaves the service's
    // list intact.
    for (auto& i : installations())
        if (i.enabled) out.push_back(std::move(i));
    return out;
}

// Name and description are folded as one string joined by a space, so a query may span both:
// "notes quick" finds an applet named "Notes" described as "Quick lists". An empty query keeps
// every enabled applet.
std::vector<AppletInstallation> AppletWorkspaceModel::filtered() const {
    auto all = enabled();
    if (query_.empty()) return all;
    const auto needle = folded(query_);
    std::vector<AppletInstallation> out;
    for (auto& i : all)
        if (folded(i.manifest.name + " " + i.manifest.description).find(needle) != std::string::npos)
            out.push_back(std::move(i));
    return out;
}

std::optional<AppletInstallation> AppletWorkspaceModel::enabledInstallation(const UUID& id) const {
    for (auto& i : enabled())
        if (i.id == id) return i;
    return std::nullopt;
}

// With `includeDisabled` the stored registrations are asked for, otherwise the ones in effect.
AppletWorkspaceModel::HookRegistrations AppletWorkspaceModel::textHookRegistrations(bool includeDisabled) const {
    if (!service_.applets) return {};
    return includeDisabled ? service_.applets->storedTextHookRegistrations() : service_.applets->textHookRegistrations();
}

void AppletWorkspaceModel::setOnTextHooksChanged(std::function<void()> callback) {
    if (service_.applets) service_.applets->onTextHooksChanged = std::move(callback);
}

// True when the enabled applet declares the action and each given parameter name. Values aren't
// looked at, and declared parameters that are absent from `parameters` don't matter, so an empty
// map passes for a declared action.
bool AppletWorkspaceModel::declares(const UUID& installationID, const std::string& actionID,
                                    const std::map<std::string, std::string>& parameters) const {
    for (const auto& i : enabled()) {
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

// Secrets.

std::optional<std::string> AppletWorkspaceModel::secretEntry(const SecretDialogRequest& prompt) {
    // With no presenter installed there is nobody to ask, which counts as no secret. The web view
    // passed along is null while no applet is open.
    if (!presentSecret) return std::nullopt;
    return presentSecret(prompt, language, SecretDialogRules::logoPath(prompt.installation),
                         runtime_ ? runtime_->web() : nullptr);
}

// Launch actions.

bool AppletWorkspaceModel::isAvailable(const AppletLaunchAction& action) const {
    return enabledInstallation(action.installationID).has_value();
}

std::vector<AppletLaunchAction> AppletWorkspaceModel::actions(const VelmarCore::VelmarProject& project) const {
    std::vector<AppletLaunchAction> out;
    for (const auto& a : actions_)
        if (a.projectID == project.id()) out.push_back(a);
    return out;
}

// Edits a copy, so a failed write leaves `actions_` as it was. An action with a known id is
// replaced in place and keeps its position; a new one goes to the end.
bool AppletWorkspaceModel::saveAction(const AppletLaunchAction& action) {
    auto list = actions_;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.id == action.id; });
    if (it != list.end()) {
        *it = action;
    } else {
        list.push_back(action);
    }
    return saveActions(std::move(list));
}

// An unknown id leaves the list equal; the file is still written, but observers aren't notified.
bool AppletWorkspaceModel::deleteAction(const UUID& id) {
    auto list = actions_;
    std::erase_if(list, [&](const auto& a) { return a.id == id; });
    return saveActions(std::move(list));
}

// The file is written first and memory follows only on success, so the list shown doesn't run
// ahead of the one on disk.
bool AppletWorkspaceModel::saveActions(std::vector<AppletLaunchAction> list) {
    if (!files_) return false;
    if (auto saved = files_->saveActions(list, language); !saved) {
        setError(saved.error());
        return false;
    }
    // The open runtime got its script grants when it was opened. If its own launch action changes
    // now, those grants may be out of date, so they have to be withdrawn from the running applet.
    if (runtime_ && runtime_->launchActionID()) {
        const auto& id = *runtime_->launchActionID();
        auto first = [&](const std::vector<AppletLaunchAction>& l) -> std::optional<AppletLaunchAction> {
            for (const auto& a : l)
                if (a.id == id) return a;
            return std::nullopt;
        };
        // Compares this one action before and after. Deleting it compares a value with nothing and
        // revokes access; editing a different action leaves both sides equal and the scripts
        // running. This must run before `actions_` takes the new list.
        if (first(actions_) != first(list)) {
            runtime_->setScriptAccessRevoked(true);
            if (runtime_->scripts) runtime_->scripts->cancel();
        }
    }
    if (actions_ != list) {
        actions_ = std::move(list);
        notify();
    }
    return true;
}

// A failed write is shown as the model's error but doesn't stop the caller, so opening or closing
// goes on.
void AppletWorkspaceModel::persistOpen(const std::optional<UUID>& installationID) {
    if (!files_) return;
    if (auto saved = files_->persistOpen(installationID, language); !saved) setError(saved.error());
}

// Appearing and the catalog.

void AppletWorkspaceModel::appear() {
    // The refresh comes first, so that the restored installation is looked up in the refreshed
    // list.
    if (!service_.applets) return;
    service_.applets->refresh();
    if (!runtime_ && restoreID_) {
        const auto id = *restoreID_;
        // Cleared before the lookup, so the restore is tried once; an applet that is no longer
        // enabled isn't tried again at the next appearance.
        restoreID_.reset();
        if (auto installation = enabledInstallation(id)) open(*installation, json::object(), std::nullopt, true, std::nullopt, {});
    }
    checkCatalog(false);
}

// Unless forced, a check is skipped while at most 3600 have passed since the last one: after a
// check at 1000, one at 4600 is skipped and one at 4601 runs. A forced check restarts the interval
// too.
void AppletWorkspaceModel::checkCatalog(bool force) {
    if (!service_.applets) return;
    const double now = VelmarPlatform::now(options_.clock);
    if (!force && lastCatalogCheck_) {
        const double since = now - *lastCatalogCheck_;
        if (since <= 3600) return;
    }
    lastCatalogCheck_ = now;
    service_.applets->checkForAutomaticUpdates();
}

void AppletWorkspaceModel::applyUpdates() {
    if (service_.applets) service_.applets->applyAutomaticUpdates();
}

// Opening.

void AppletWorkspaceModel::open(const AppletInstallation& installation, const json& parameters,
                                const std::optional<VelmarCore::VelmarProject>& project, bool restored,
                                const std::optional<UUID>& launchActionID, std::vector<AppletProjectScriptGrant> grants) {
    // Assumes that no other applet is running, since nothing here stops one; the starting methods
    // pass through afterClose for that.
    if (!service_.applets || !options_.main) return;
    service_.applets->setOpenID(installation.id);
    // Manifest defaults go in first and the caller's values overwrite them: a default `mode` of
    // "a" with a given "b" yields "b", and a default without a counterpart stays. Parameters that
    // aren't a JSON object are ignored.
    json merged = json::object();
    for (const auto& p : installation.manifest.parameters)
        if (p.defaultValue) merged[p.name] = p.defaultValue->value();
    if (parameters.is_object())
        for (const auto& [key, value] : parameters.items()) merged[key] = value;

    AppletRuntimeOptions runtimeOptions;
    runtimeOptions.installation = installation;
    runtimeOptions.service = service_.applets;
    runtimeOptions.parameters = std::move(merged);
    runtimeOptions.project = projectContext(project);
    runtimeOptions.restored = restored;
    runtimeOptions.language = language;
    runtimeOptions.launchActionID = launchActionID;
    runtimeOptions.views = options_.views;
    runtimeOptions.executor = options_.main;
    auto runtime = AppletRuntime::make(std::move(runtimeOptions));
    // The hooks need a reference to the finished runtime, so they are attached after it is made.
    runtime->textHooks = std::make_unique<AppletRuntimeHooks>(*runtime, *options_.main, options_.clock);
    // Only an applet opened from a saved launch action sees project scripts.
    if (launchActionID && project)
        runtime->scripts = std::make_unique<AppletRuntimeProjectScripts>(
            installation.manifest.projectScripts, *project, std::move(grants), *options_.main, options_.scriptLimits);
    // Set last, because this notifies observers, who should find the hooks and scripts already
    // attached.
    setRuntime(std::move(runtime));
    persistOpen(installation.id);
}

// Runs `go` once no applet is open, or `gaveUp` when the close was declined, the model is gone or
// another launch token has taken over. Exactly one of them is called, possibly before this method
// returns.
void AppletWorkspaceModel::afterClose(const UUID& token, std::function<void()> go, std::function<void()> gaveUp) {
    auto carryOn = [weak = std::weak_ptr<AppletWorkspaceModel*>(self_), token, go, gaveUp](bool closed) {
        auto self = weak.lock();
        // A forced close during the flush shows why the token is compared: flushed then reports
        // true because the old runtime is gone, but forceClose has drawn a new token, so the
        // waiting launch is dropped instead of opening an applet.
        if (!self || !closed || (*self)->launchGeneration_ != token) {
            if (gaveUp) gaveUp();
            return;
        }
        go();
    };
    if (runtime_) {
        close(false, carryOn);
    } else {
        carryOn(true);
    }
}

void AppletWorkspaceModel::start(const AppletInstallation& installation, const json& parameters,
                                 const std::optional<VelmarCore::VelmarProject>& project, std::function<void()> done) {
    if (!done) done = [] {};
    // A close already under way wins: this launch ends without opening anything, and the token of
    // the launch waiting for that close stays valid.
    if (closing_) return done();
    const auto token = UUID::random();
    launchGeneration_ = token;
    const auto id = installation.id;
    std::weak_ptr<AppletWorkspaceModel*> weak = self_;
    afterClose(
        token,
        [weak, id, parameters, project, done] {
            // The lock can't fail here, as afterClose holds the same pointer while it calls this
            // step.
            auto& self = **weak.lock();
            // Looked up again by id, because the applet may have been disabled, removed or updated
            // while the close was waiting.
            if (auto current = self.enabledInstallation(id)) {
                self.open(*current, parameters, project, false, std::nullopt, {});
            } else {
                self.setError(self.text("This applet is not enabled.", "Dieses Applet ist nicht aktiviert."));
            }
            done();
        },
        done);
}

void AppletWorkspaceModel::start(const AppletLaunchAction& action, const VelmarCore::VelmarProject& project,
                                 std::function<void()> done) {
    if (!done) done = [] {};
    const auto installation = enabledInstallation(action.installationID);
    if (!installation) {
        setError(text("The applet for this launch action is not installed or is disabled.",
                      "Das Applet dieser Startaktion ist nicht installiert oder deaktiviert."));
        return done();
    }
    std::optional<UUID> launchActionID;
    std::vector<AppletProjectScriptGrant> grants;
    // Script grants come from the saved action, not from the argument. Id, project and
    // installation must all match; otherwise the applet still opens, but without a launch action
    // id and thus without project scripts.
    for (const auto& stored : actions_) {
        if (stored.id == action.id && stored.projectID == project.id() && stored.installationID == installation->id) {
            launchActionID = stored.id;
            grants = stored.projectScriptGrants.value_or(std::vector<AppletProjectScriptGrant>{});
            break;
        }
    }
    // The parameters, unlike the grants, come from the action passed in, so unsaved values take
    // effect.
    json parameters = json::object();
    for (const auto& [key, value] : action.parameters) parameters[key] = value.value();
    if (closing_) return done();
    const auto token = UUID::random();
    launchGeneration_ = token;
    const auto id = installation->id;
    std::weak_ptr<AppletWorkspaceModel*> weak = self_;
    afterClose(
        token,
        [weak, id, parameters, project, launchActionID, grants, done] {
            auto& self = **weak.lock();
            if (auto current = self.enabledInstallation(id)) {
                self.open(*current, parameters, project, false, launchActionID, grants);
            } else {
                self.setError(self.text("This applet is not enabled.", "Dieses Applet ist nicht aktiviert."));
            }
            done();
        },
        done);
}

// Text hooks.

void AppletWorkspaceModel::invokeTextHook(const UUID& installationID, const std::string& actionID,
                                          const std::string& matchedText,
                                          const std::map<std::string, std::string>& parameters,
                                          const std::optional<VelmarCore::VelmarProject>& project,
                                          std::function<void(bool)> done) {
    if (!done) done = [](bool) {};
    // Removes the message of an earlier attempt, so an error shown afterwards belongs to this
    // call.
    setError(std::nullopt);
    // Captures by reference, so it may only be called before this method returns; the later steps
    // use `done` directly.
    const auto invalid = [&] {
        setError(text("This applet action is unavailable or its parameters are invalid.",
                      "Diese Applet-Aktion ist nicht verfügbar oder ihre Parameter sind ungültig."));
        done(false);
    };
    if (closing_) return invalid();
    const auto installation = enabledInstallation(installationID);
    if (!installation) return invalid();
    const auto& declared = installation->manifest.textHookActions;
    auto action = std::find_if(declared.begin(), declared.end(), [&](const auto& a) { return a.id == actionID; });
    // The text limit counts bytes, not characters: 65,536 bytes pass, and a UTF-8 "ü" uses two of
    // them. Up to 32 parameters pass.
    if (action == declared.end() || matchedText.size() > 65'536 || parameters.size() > 32) return invalid();
    for (const auto& [name, value] : parameters) {
        const bool known = std::any_of(action->parameters.begin(), action->parameters.end(),
                                       [&](const auto& p) { return p.name == name; });
        if (!known || value.size() > 8192) return invalid();
    }

    // Drawn after the checks, so an invalid call doesn't displace a launch that is waiting. A
    // valid one does.
    const auto token = UUID::random();
    launchGeneration_ = token;
    std::weak_ptr<AppletWorkspaceModel*> weak = self_;
    // Shared by both paths below, so it looks up the runtime at the time it runs instead of
    // capturing one now.
    auto deliver = [weak, token, installationID, actionID, matchedText, parameters, project, done] {
        auto alive = weak.lock();
        if (!alive) return done(false);
        auto& self = **alive;
        auto runtime = self.runtime_;
        // After opening a new applet this confirms that the open took place: without a matching
        // runtime the caller gets false.
        if (!runtime || runtime->installation().id != installationID || self.launchGeneration_ != token)
            return done(false);
        auto* hooks = dynamic_cast<AppletRuntimeHooks*>(runtime->textHooks.get());
        if (!hooks) return done(false);
        hooks->queue().invokeTextHook(
            actionID, matchedText, parameters, projectContext(project),
            // The queue lives in the runtime: it holds the runtime weakly.
            [weak, token, called = std::weak_ptr<AppletRuntime>(runtime), done](bool accepted) {
                auto alive = weak.lock();
                // Capturing the runtime strongly would form a cycle, since its own queue stores
                // this callback.
                auto runtime = called.lock();
                if (!alive || !runtime) return done(false);
                auto& self = **alive;
                // Even an accepted action is reported as false once a newer launch, another
                // runtime or a running close has replaced the situation it was sent for. No error
                // is set then, so the newer one's message stays.
                if (self.launchGeneration_ != token || self.runtime_ != runtime || self.closing_) return done(false);
                if (accepted) return done(true);
                // The runtime's own error is preferred because it is more specific; the general
                // text is the fallback.
                self.setError(runtime->error().value_or(
                    self.text("The applet action could not be opened.", "Die Applet-Aktion konnte nicht geöffnet werden.")));
                done(false);
            });
    };
    // The right applet is already open, so its page stays loaded and just receives the action.
    if (runtime_ && runtime_->installation().id == installationID) return deliver();
    // A newly opened applet also gets the hook's parameters as launch parameters, where they
    // override the manifest defaults.
    json launch = json::object();
    for (const auto& [key, value] : parameters) launch[key] = value;
    afterClose(
        token,
        [weak, installationID, launch, project, deliver, done] {
            auto& self = **weak.lock();
            auto current = self.enabledInstallation(installationID);
            if (!current) return done(false);
            self.open(*current, launch, project, false, std::nullopt, {});
            deliver();
        },
        [done] { done(false); });
}

// Closing.

void AppletWorkspaceModel::close(bool force, std::function<void(bool)> done) {
    if (!done) done = [](bool) {};
    // Nothing open counts as closed, so callers can go on.
    if (!runtime_) return done(true);
    if (force) {
        forceClose();
        return done(true);
    }
    // A second request during a close gets false at once; the first one keeps its own answer and
    // its dialog isn't shown twice.
    if (closing_) return done(false);
    setClosing(true);
    // The callback owns this runtime until the flush has answered, and flushed compares it with
    // `runtime_` to notice a forced close.
    auto remembered = runtime_;
    std::weak_ptr<AppletWorkspaceModel*> weak = self_;
    remembered->flush([weak, remembered, done](bool clean) {
        auto self = weak.lock();
        if (!self) return done(false);
        (*self)->flushed(remembered, clean, done);
    });
}

void AppletWorkspaceModel::flushed(const std::shared_ptr<AppletRuntime>& remembered, bool clean,
                                   std::function<void(bool)> done) {
    // The runtime that was to be closed is already gone, so the goal is reached and the caller
    // gets true without a question.
    if (runtime_ != remembered) {
        setClosing(false);
        return done(true);
    }
    // Closes without asking only if the flush succeeded, nothing is running and nothing is
    // unsaved; a single one of these failing leads to the question.
    if (clean && !remembered->busy() && !remembered->dirty()) {
        closeNow();
        return done(true);
    }
    AppletAlert alert{
        text("Close applet?", "Applet schließen?"),
        clean ? text("Operations are still running or changes have not been saved. Closing cannot undo server "
                     "actions that have already started.",
                     "Es laufen noch Vorgänge oder es gibt ungesicherte Änderungen. Bereits ausgelöste Serveraktionen "
                     "werden beim Schließen nicht rückgängig gemacht.")
              : text("The applet did not save its work in time. You can wait or close it anyway.",
                     "Das Applet hat seinen Arbeitsstand nicht rechtzeitig gesichert. Du kannst warten oder es "
                     "trotzdem schließen."),
        {text("Wait", "Warten"), text("Close anyway", "Trotzdem schließen")}};
    // confirmClose takes precedence over the general alert. With neither installed the answer is
    // "Wait", so work isn't discarded without a question.
    const int answer = confirmClose ? confirmClose(alert) : runAlert ? runAlert(alert) : appletAlertFirstButton;
    // The question ran a nested loop: a force close may have come in meanwhile.
    if (runtime_ != remembered) {
        setClosing(false);
        return done(true);
    }
    // Anything but the second button keeps the applet open. It has been flushed for closing, so it
    // must be resumed before new requests are let in again.
    if (answer != appletAlertSecondButton) {
        resume(remembered);
        setClosing(false);
        return done(false);
    }
    closeNow();
    done(true);
}

void AppletWorkspaceModel::resume(const std::shared_ptr<AppletRuntime>& runtime) {
    // Also calls "window.__velmarHost?.resume()" in the page when it has one.
    runtime->resume();
}

void AppletWorkspaceModel::closeNow() {
    // Taken out before it stops, so that what its stop completes finds it gone.
    auto runtime = std::exchange(runtime_, nullptr);
    // The order below matters: the open id is cleared before updates are applied, so that the
    // service no longer regards this applet as open when it handles them.
    if (runtime) runtime->stop();
    if (service_.applets) service_.applets->setOpenID(std::nullopt);
    // A close drops the pending restore in memory and then on disk, so neither a later appearance
    // nor the next start reopens an applet.
    restoreID_.reset();
    persistOpen(std::nullopt);
    applyUpdates();
    // Set directly instead of through setClosing, so that one notification covers both the missing
    // runtime and the end of closing.
    closing_ = false;
    notify();
}

// The new token comes first, so a launch still waiting for a flush finds a mismatch and gives up.
void AppletWorkspaceModel::forceClose() {
    launchGeneration_ = UUID::random();
    closeNow();
}

// Reports true when quitting may go on. Unlike close, it neither stops the runtime nor clears the
// saved host state, so the applet that is open now can be restored at the next start.
void AppletWorkspaceModel::flushBeforeQuit(std::function<void(bool)> done) {
    if (!done) done = [](bool) {};
    if (!runtime_) return done(true);
    auto remembered = runtime_;
    std::weak_ptr<AppletWorkspaceModel*> weak = self_;
    remembered->flush([weak, remembered, done](bool clean) {
        auto alive = weak.lock();
        // With the model gone there is nothing left to protect, so the quit isn't held up.
        if (!alive) return done(true);
        auto& self = **alive;
        if (clean && !remembered->busy() && !remembered->dirty()) return done(true);
        AppletAlert alert{
            self.text("Quit Velmarix?", "Velmarix beenden?"),
            self.text("The open applet still has running operations or could not save all its changes. Requests and "
                      "test runs will not resume on the next launch.",
                      "Das geöffnete Applet hat noch laufende Vorgänge oder konnte seine Änderungen nicht vollständig "
                      "sichern. Beim nächsten Start werden keine Requests oder Testläufe fortgesetzt."),
            {self.text("Wait", "Warten"), self.text("Quit anyway", "Trotzdem beenden")}};
        // Without `askBeforeQuit` the answer is "Quit anyway" and no dialog appears. If asking is
        // wanted but no alert can be run, the answer is "Wait" and the quit is refused.
        const int answer = !self.askBeforeQuit ? appletAlertSecondButton
                           : self.runAlert     ? self.runAlert(alert)
                                               : appletAlertFirstButton;
        if (answer == appletAlertSecondButton) {
            // Quitting despite unfinished work cancels the applet's requests and its project
            // scripts first.
            if (self.service_.applets) self.service_.applets->cancelRequests(remembered->installation().id);
            if (remembered->scripts) remembered->scripts->cancel();
            return done(true);
        }
        self.resume(remembered);
        done(false);
    });
}

// flushBeforeQuit leaves the runtime in place, so it can be set going again here just as after the
// answer "Wait".
void AppletWorkspaceModel::resumeAfterCancelledQuit() {
    if (runtime_) resume(runtime_);
}

// Enabling and removing.

void AppletWorkspaceModel::setEnabled(const AppletInstallation& installation, bool enable, std::function<void()> done) {
    // `done` says only that the attempt is over, not that it worked: it also runs when there is no
    // service or the close was declined.
    if (!done) done = [] {};
    if (!service_.applets) return done();
    const auto id = installation.id;
    std::weak_ptr<AppletWorkspaceModel*> weak = self_;
    auto apply = [weak, id, enable, done](bool closed) {
        auto self = weak.lock();
        if (self && closed) (*self)->service_.applets->setEnabled(id, enable);
        done();
    };
    // Disabling the open applet has to close it first; if the user chooses to wait, it stays
    // enabled. Other cases apply at once.
    if (!enable && runtime_ && runtime_->installation().id == id) return close(false, apply);
    apply(true);
}

// The open applet is closed before its installation is removed, and a declined close leaves it
// installed. On success `done` is handed to the service's removal; on the other paths it is called
// here.
void AppletWorkspaceModel::remove(const AppletInstallation& installation, bool deleteData, std::function<void()> done) {
    if (!done) done = [] {};
    if (!service_.applets) return done();
    const auto id = installation.id;
    std::weak_ptr<AppletWorkspaceModel*> weak = self_;
    auto apply = [weak, id, deleteData, done](bool closed) {
        auto self = weak.lock();
        if (!self || !closed) return done();
        (*self)->service_.applets->remove(id, deleteData, done);
    };
    if (runtime_ && runtime_->installation().id == id) return close(false, apply);
    apply(true);
}

}  // namespace Velmarix
