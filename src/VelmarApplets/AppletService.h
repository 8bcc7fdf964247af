#pragma once
// The one object that owns the applets of the running application: the
// applets root with its registry, the scan that publishes installations and
// the packages it could not load, enabling with consent, permissions, the
// host API's single entry, the online catalog, the crash-safe installation
// transaction, text-hook registrations and automatic updates.
//
// It lives on the main thread. Waiting work (downloads, extraction,
// fingerprints of a download) runs on workers and comes back through the
// executor with a weak reference, after which the preconditions are checked
// again.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "VelmarApplets/AppletCookieJar.h"
#include "VelmarApplets/AppletCredentials.h"
#include "VelmarApplets/AppletHTTPBroker.h"
#include "VelmarApplets/AppletOAuth.h"
#include "VelmarApplets/AppletError.h"
#include "VelmarApplets/AppletManifest.h"
#include "VelmarApplets/AppletRegistry.h"
#include "VelmarApplets/AppletSecrets.h"
#include "VelmarApplets/AppletTransfer.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/SecretStore.h"
#include "VelmarPlatform/Signal.h"

namespace VelmarApplets {

// The modal question with the buttons "Allow" and "Cancel"; the application
// installs a dialog, tests set `permissionDecision` instead.
class AppletConsentPresenter {
public:
    virtual ~AppletConsentPresenter() = default;
    virtual bool confirm(const std::string& title, const std::string& message) = 0;
    // The fallback secret entry: the typed text when the user confirmed,
    // nothing for any other way of closing it.
    virtual std::optional<std::string> enterSecret(const AppletSecretAlert&) { return std::nullopt; }
};

// Opens a link with the user's default handler.
class AppletURLOpener {
public:
    virtual ~AppletURLOpener() = default;
    virtual bool open(const std::string& url) = 0;
};

inline constexpr std::int64_t catalogDownloadLimit = 4'194'304;
inline constexpr std::int64_t packageDownloadLimit = 104'857'600;
inline constexpr std::size_t maximumCatalogEntries = 10'000;
inline constexpr double automaticCheckInterval = 3600;

// The catalog URL of this build's configured mirror host.
std::string defaultCatalogURL();

struct AppletServiceOptions {
    std::optional<std::filesystem::path> root;
    std::optional<std::filesystem::path> bundledRoot;
    std::optional<std::string> catalogURL;
    VelmarPlatform::Executor* executor = nullptr;  // the main thread's; required
    bool watchPackages = true;
    // The program ssh asks for passphrases and host keys; none: ssh runs in batch mode.
    std::optional<std::string> askPassProgram;
};

class PackagesWatcher;
class AppletRemoteFiles;
class AppletFiles;
class AppletFilePanels;
class AppletLogSnapshots;

class AppletService : public std::enable_shared_from_this<AppletService> {
public:
    using Completion = std::function<void()>;
    using Reply = AppletRequestBroker::Reply;

    // Sets up the root, reads the registry, recovers an interrupted
    // installation, scans and starts the watcher. A failed start leaves an
    // empty service whose registry needs repair.
    static std::shared_ptr<AppletService> make(AppletServiceOptions options);
    ~AppletService();
    AppletService(const AppletService&) = delete;
    AppletService& operator=(const AppletService&) = delete;

    // Published state; `changed` fires when any of it changed.
    const std::vector<AppletInstallation>& installations() const { return installations_; }
    const std::vector<AppletCatalogEntry>& catalog() const { return catalog_; }
    const std::optional<std::string>& error() const { return error_; }
    void setError(std::optional<std::string> error);
    const std::vector<std::string>& diagnostics() const { return diagnostics_; }
    const std::optional<VelmarCore::UUID>& openID() const { return openID_; }
    void setOpenID(std::optional<VelmarCore::UUID> id);
    bool automaticUpdates() const { return automaticUpdates_; }
    // Also stores the switch in the registry.
    void setAutomaticUpdates(bool enabled);
    VelmarPlatform::Signal<> changed;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path packagesDirectory() const { return root_ / "packages"; }
    const std::string& catalogURL() const { return catalogURL_; }
    bool registryHealthy() const { return registryHealthy_; }
    const AppletRegistry& registry() const { return registry_; }
    bool installationInProgress() const { return installationInProgress_; }

    std::function<void()> onTextHooksChanged;
    std::function<bool(const std::string& title, const std::string& message)> permissionDecision;
    AppletConsentPresenter* consentPresenter = nullptr;
    AppletURLOpener* urlOpener = nullptr;
    AppletFilePanels* filePanels = nullptr;
    std::string remoteLanguage = "en";

    // Registry and scan.
    void refresh();
    std::expected<void, AppletError> persist();
    std::expected<std::size_t, AppletError> recordIndex(const VelmarCore::UUID& id) const;
    std::expected<void, AppletError> seedBundled(const std::filesystem::path& folder);
    // By value: a caller may pass an id of `installations()`, which the
    // refresh inside replaces.
    void setEnabled(VelmarCore::UUID id, bool enabled);
    void setAutomaticUpdates(const VelmarCore::UUID& id, bool enabled);
    std::vector<AppletPermission> permissions(const VelmarCore::UUID& id) const;
    void revokePermission(const VelmarCore::UUID& installationID, const std::string& id);
    void cancelRequests(const VelmarCore::UUID& installationID);
    bool confirm(const std::string& title, const std::string& message);
    std::expected<std::filesystem::path, AppletError> assetURL(const AppletInstallation& installation,
                                                               std::string_view relativePath) const;

    // The host API's one entry. The reply comes on the main thread.
    void handle(const std::string& method, const nlohmann::json& params, const VelmarCore::UUID& installationID,
                Reply reply);

    // Files and folders the user picked (`files.*`).
    std::expected<nlohmann::json, AppletError> files(const std::string& method, const nlohmann::json& params,
                                                     const AppletInstallation& installation);

    // The private key-value store.
    std::expected<nlohmann::json, AppletError> storage(const std::string& method, const nlohmann::json& params,
                                                       const AppletInstallation& installation);

    // Secrets: the values in `secretStore` (the system's, installed by the
    // application; without one nothing can be saved), names and references
    // in the registry. `secretEntry` shows the entry dialog; without it the
    // fallback alert goes through the consent presenter.
    std::shared_ptr<VelmarPlatform::SecretStore> secretStore;
    std::function<std::optional<std::string>(const AppletSecretPrompt&)> secretEntry;
    bool secretEntryActive() const { return secrets_->entryActive(); }
    std::expected<nlohmann::json, AppletError> secrets(const std::string& method, const nlohmann::json& params,
                                                       const AppletInstallation& installation);
    std::expected<void, AppletError> bindSecret(const std::string& ref, const std::string& origin,
                                                const AppletInstallation& installation);
    std::expected<std::string, AppletError> secretValue(const std::string& ref, const VelmarCore::UUID& installationID);
    std::expected<void, AppletError> eraseSecrets(const VelmarCore::UUID& installationID);
    std::string keychainService(const VelmarCore::UUID& installationID) const;
    std::optional<std::string> fallbackSecretEntry(const AppletSecretPrompt& prompt);

    // Text-hook registrations.
    std::expected<nlohmann::json, AppletError> textHooks(const std::string& method, const nlohmann::json& params,
                                                         const AppletInstallation& installation);
    std::expected<void, AppletError> replaceTextHooks(std::vector<AppletHookRegistration> registrations,
                                                      const VelmarCore::UUID& installationID);
    std::map<VelmarCore::UUID, std::vector<AppletHookRegistration>> textHookRegistrations() const;
    std::map<VelmarCore::UUID, std::vector<AppletHookRegistration>> storedTextHookRegistrations() const;

    // The online catalog.
    std::expected<void, AppletError> validateMirrorURL(std::string_view url) const;
    void mirrorFetch(const std::string& url, std::int64_t limit,
                     std::function<void(std::expected<AppletHTTPResponse, AppletError>)> done);
    void refreshCatalog(Completion done = {});

    // Installation, removal and recovery.
    void install(AppletCatalogEntry entry, Completion done = {});
    void remove(const VelmarCore::UUID& id, bool deleteData, Completion done = {});
    std::expected<void, AppletError> recoverInstallation();

    // Automatic updates.
    void checkForAutomaticUpdates(Completion done = {});
    void applyAutomaticUpdates(Completion done = {});

    // Test hooks: called before each of the installation's steps 19 to 23,
    // and after each archive entry is written (on the worker).
    std::function<void(int step)> installationStepHook;
    std::function<void(std::size_t entries)> extractionEntryHook;

    std::map<VelmarCore::UUID, std::map<std::string, AppletCookieJar>>& cookieSessions() { return broker_->cookieSessions(); }
    // Running HTTP requests of an installation, by request id.
    std::map<VelmarCore::UUID, std::map<std::string, std::stop_source>>& requests() { return broker_->requests(); }
    // The HTTP broker: "http.request", "cookies.list" and "cookies.clear".
    void http(const nlohmann::json& params, const AppletInstallation& installation, Reply reply);
    std::expected<nlohmann::json, AppletError> cookies(const std::string& method, const nlohmann::json& params,
                                                       const AppletInstallation& installation);
    std::expected<void, AppletError> authorizeNetwork(std::string_view url, const AppletInstallation& installation);
    std::expected<AppletCookieJar*, AppletError> jar(const VelmarCore::UUID& installationID, const std::string& scope);
    void performRequest(AppletHTTPRequest request, const AppletInstallation& installation, std::string scope,
                        bool follow, bool sensitive, std::stop_token stop,
                        std::function<void(std::expected<AppletHTTPResponse, AppletError>)> done);
    // Credential injection; the secrets come from `credentialSource`, by
    // default the service's own `bindSecret` and `secretValue`.
    std::expected<void, AppletError> injectCredential(const nlohmann::json& entry, AppletHTTPRequest& request,
                                                      const std::string& origin, const AppletInstallation& installation);
    AppletCredentialSource* credentialSource = nullptr;
    // OAuth sign-in over the application's web-authentication session.
    void oauth(const nlohmann::json& params, const AppletInstallation& installation, Reply reply);
    AppletWebAuthentication* webAuthentication = nullptr;
    std::function<AppletPresentationAnchor()> presentationAnchor;
    const std::map<VelmarCore::UUID, std::shared_ptr<AppletOAuthSession>>& oauthSessions() const { return oauthSessions_; }

    // The remote-file family the `remoteFiles.*` methods reach.
    AppletRemoteFiles& remoteFiles() const { return *remoteFiles_; }
    // The log-snapshot store behind it.
    AppletLogSnapshots& logSnapshots() const { return *snapshots_; }

private:
    explicit AppletService(AppletServiceOptions options);
    void start(const std::optional<std::filesystem::path>& givenRoot,
               const std::optional<std::filesystem::path>& bundled, bool watch);
    void publishInstallations(std::vector<AppletInstallation> list);
    void publishDiagnostics(std::vector<std::string> lines);
    void notify();
    template <typename T>
    void background(std::function<T(std::stop_token)> work, std::function<void(AppletService&, T)> then);

    struct InstallState;
    void installDownloaded(std::shared_ptr<InstallState> state, std::expected<AppletHTTPResponse, AppletError> download);
    void installUnpacked(std::shared_ptr<InstallState> state,
                         std::expected<std::pair<std::filesystem::path, std::string>, AppletError> unpacked);
    void installFail(const std::shared_ptr<InstallState>& state, const AppletError& error);
    void applyAutomaticUpdatesFrom(std::shared_ptr<std::vector<AppletInstallation>> list, std::size_t index,
                                   Completion done);

    VelmarPlatform::Executor* executor_;
    std::filesystem::path root_;
    std::string catalogURL_;
    AppletRegistry registry_;
    bool registryHealthy_ = true;
    std::vector<AppletInstallation> installations_;
    std::vector<AppletCatalogEntry> catalog_;
    std::optional<std::string> error_;
    std::vector<std::string> diagnostics_;
    std::optional<VelmarCore::UUID> openID_;
    bool automaticUpdates_ = true;
    bool installationInProgress_ = false;
    std::optional<double> lastAutomaticCheck_;
    // Counts each installation's cancellations, so a call that waited on the
    // user can tell it was cancelled meanwhile.
    std::map<VelmarCore::UUID, std::uint64_t> cancellations_;
    class SecretsHost;
    std::unique_ptr<SecretsHost> secretsHost_;
    std::unique_ptr<AppletSecretsFamily> secrets_;
    std::unique_ptr<PackagesWatcher> watcher_;
    class RemoteHost;
    std::unique_ptr<RemoteHost> remoteHost_;
    std::shared_ptr<AppletRemoteFiles> remoteFiles_;
    class FilesHost;
    std::unique_ptr<FilesHost> filesHost_;
    std::unique_ptr<AppletFiles> files_;
    std::shared_ptr<AppletLogSnapshots> snapshots_;
    std::vector<std::jthread> workers_;
    std::map<VelmarCore::UUID, std::shared_ptr<AppletOAuthSession>> oauthSessions_;
    class BrokerHost;
    std::unique_ptr<BrokerHost> brokerHost_;
    // Last, so that running transfers stop and join before anything else goes.
    std::unique_ptr<AppletRequestBroker> broker_;
};

}  // namespace VelmarApplets
