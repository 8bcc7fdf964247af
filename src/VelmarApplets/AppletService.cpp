/*
 * Keeps the applets below one root folder: loads and saves registry.json, scans package folders
 * into the published list, answers the applets' API calls, and installs, updates and removes
 * packages. make() builds the object, then start() loads the registry, settles an interrupted
 * installation, seeds bundled applets and scans. Afterwards refresh() reconciles folders with
 * records, and persist() saves the records while registryHealthy_ holds. Downloads and unpacking
 * run through background(), whose worker hands its result back to the executor. The host classes
 * give the file, secret, network and remote-file families access to the same records and consent
 * prompt.
 */
#include "VelmarApplets/AppletService.h"

#include "VelmarApplets/AppletFiles.h"
#include "VelmarApplets/AppletLogSnapshots.h"
#include "VelmarApplets/AppletRemoteFiles.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "VelmarApplets/AppletArchive.h"
#include "VelmarApplets/AppletDecoding.h"
#include "VelmarApplets/AppletOrigin.h"
#include "VelmarApplets/AppletPaths.h"
#include "VelmarApplets/AppletPatterns.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/NaturalOrder.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarCore/TextRules.h"

#ifndef VELMAR_APPLET_CATALOG_URL
// A build can define this macro itself, and AppletServiceOptions::catalogURL replaces it at run
// time. The host of the URL in effect is also the one validateMirrorURL() demands of packages and
// logos, so moving the catalog moves the downloads with it.
#define VELMAR_APPLET_CATALOG_URL "https://applets.velmarix.invalid/applets/catalog.json"
#endif

namespace VelmarApplets {

namespace fs = std::filesystem;
using VelmarCore::UUID;

namespace {

const AppletError unavailableOrDisabled = AppletError::denied("Applet is unavailable or disabled.");
const AppletError needsRepair = AppletError::unavailable("Registry needs repair before applets can change.");
// The leading dot matters: visibleNames() passes over such names by default, so refresh() takes
// neither this file nor the ".install-" and ".rollback-" folders beside it for applet candidates.
constexpr const char* transactionName = ".install-transaction.json";

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// missing. Installation and recovery need that answer, because the name is taken either way.
bool existsNoFollow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

bool isSymbolicLink(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Visible names of a folder in code-point order.
std::expected<std::vector<std::string>, AppletError> visibleNames(const fs::path& folder, bool includeHidden = false) {
    std::error_code ec;
    std::vector<std::string> names;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return std::unexpected(AppletPaths::systemError(ec.value()));
    for (; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(AppletPaths::systemError(ec.value()));
        std::string name = it->path().filename().string();
        // The iterator leaves out "." and ".." by itself, so this concerns real hidden entries.
        // seedBundled() and the check of an unpacked archive ask for those too; the scan does not.
        if (!includeHidden && name.starts_with(".")) continue;
        names.push_back(std::move(name));
    }
    // Directory order is unspecified. Sorting fixes the order of the scan, and with it the order
    // of the diagnostics and of applets whose names compare equal.
    std::sort(names.begin(), names.end());
    return names;
}

// The result is dropped, so a move that has succeeded is not reported as failed just because its
// folder could not be synced.
void synchronize(const fs::path& folder) { (void)VelmarPlatform::synchronizeDirectory(folder); }

// A rename, then both folders made durable.
std::expected<void, AppletError> moveDurably(const fs::path& from, const fs::path& to, const fs::path& root) {
    // A rename changes two directories, so both parents are synced; otherwise a power loss could
    // keep one half of the move and lose the other.
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(AppletPaths::systemError(errno));
    synchronize(from.parent_path());
    synchronize(to.parent_path());
    synchronize(root);
    return {};
}

// The staged package goes into place through the shared exclusive rename:
// whatever stands under the destination is never replaced.
std::expected<void, AppletError> publishStaged(const fs::path& from, const fs::path& to, const fs::path& root) {
    // Both parents are opened first and the rename gets their descriptors with bare names, so it
    // acts on exactly these folders even if a path above them changes meanwhile.
    auto source = VelmarPlatform::Folder(from.parent_path(), {.isPrivate = false, .create = false}).open();
    if (!source) return std::unexpected(AppletPaths::systemError(source.error().code));
    auto target = VelmarPlatform::Folder(to.parent_path(), {.isPrivate = false, .create = false}).open();
    if (!target) return std::unexpected(AppletPaths::systemError(target.error().code));
    if (!VelmarPlatform::renameExclusively(source->descriptor(), from.filename().c_str(), target->descriptor(),
                                           to.filename().c_str()))
        return std::unexpected(AppletPaths::systemError(errno));
    synchronize(from.parent_path());
    synchronize(to.parent_path());
    synchronize(root);
    return {};
}

// Deletes a tree without following the links inside it.
std::expected<void, AppletError> removeTree(const fs::path& path) {
    // For remove_all a missing path is no error, so clean-up code may call this for a folder that
    // has already been moved away.
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(AppletPaths::systemError(ec.value()));
    return {};
}

// Shifts A to Z only, whatever the locale: 'H' is 72 and becomes 104, which is 'h'. Bytes of 128
// and above pass unchanged, so UTF-8 text stays intact.
std::string lowercasedASCII(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return s;
}

// Gives an empty string when the URL does not parse or lacks the part asked for. curl hands out
// its own allocation, so the text is copied and the original released with curl_free.
std::string urlPart(std::string_view url, int which) {
    auto parsed = parseURL(url);
    if (!parsed) return {};
    char* value = nullptr;
    std::string out;
    if (curl_url_get(parsed.get(), static_cast<CURLUPart>(which), &value, 0) == CURLUE_OK && value) {
        out = value;
        curl_free(value);
    }
    return out;
}

std::string joined(const std::vector<std::string>& list, std::string_view separator) {
    std::string out;
    for (const auto& s : list) {
        if (!out.empty()) out += separator;
        out += s;
    }
    return out;
}

}  // namespace

// The inotify watcher of `packages/`: a small thread reads the events, and
// each batch read together posts one scan.
class PackagesWatcher {
public:
    // When a step fails, thread_ stays unset and running() is false; start() then drops the
    // watcher and the service goes on without live scans. The executor is kept as a plain pointer
    // and must outlive the thread.
    PackagesWatcher(const fs::path& folder, VelmarPlatform::Executor* executor, std::weak_ptr<AppletService> service)
        : inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (inotify_ < 0 || wake_ < 0) return;
        // The watch covers the entries directly inside the folder, as inotify does not descend.
        // Adding, deleting or renaming an applet folder is noticed; editing a file within one is
        // not, and shows up when refresh() next runs for another reason.
        if (::inotify_add_watch(inotify_, folder.c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF |
                                    IN_ONLYDIR | IN_DONT_FOLLOW) < 0)
            return;
        // The thread holds `this`, so the object has to stay in place until the destructor has
        // joined it. The service is held weakly, because a strong pointer here would keep alive
        // the very service that owns this watcher.
        thread_ = std::thread([this, executor, service] {
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
            char buffer[8192];
            while (!stopping_) {
                // There is no timeout: the thread sleeps until events arrive or the destructor
                // writes to the eventfd. An interrupting signal just starts the wait again.
                if (::poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                // Tested before the events, so a shutdown posts no further scan.
                if (fds[1].revents) return;
                // Reading until the non-blocking descriptor is empty folds a burst into one scan:
                // 40 new folders whose events are waiting together post a single refresh(). It is
                // posted so that the scan does not run on this thread.
                bool any = false;
                while (::read(inotify_, buffer, sizeof buffer) > 0) any = true;
                if (any) executor->post([service] {
                    if (auto s = service.lock()) s->refresh();
                });
            }
        });
    }
    ~PackagesWatcher() {
        // The order is fixed: raise the flag, wake poll(), join, then close. Closing earlier would
        // let the thread poll a descriptor number that may already belong to something else. An
        // eventfd takes writes of eight bytes, hence the 64-bit value.
        stopping_ = true;
        if (wake_ >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
        }
        if (thread_.joinable()) thread_.join();
        if (inotify_ >= 0) ::close(inotify_);
        if (wake_ >= 0) ::close(wake_);
    }
    bool running() const { return thread_.joinable(); }

private:
    int inotify_;
    int wake_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

std::string defaultCatalogURL() { return VELMAR_APPLET_CATALOG_URL; }

// What the remote-file family asks of the service: the record's grants and
// the user's consent, through the same registry and presenter as every grant.
class AppletService::RemoteHost final : public AppletRemoteHost {
public:
    explicit RemoteHost(AppletService& service) : service_(service) {}
    // Passes the enabled flag on instead of filtering by it, so the caller can tell a disabled
    // applet from one that is not there.
    std::optional<AppletRemoteInstallation> installation(const UUID& id) override {
        for (const auto& i : service_.installations_)
            if (i.id == id) return AppletRemoteInstallation{i.enabled, i.manifest.name};
        return std::nullopt;
    }
    // Returns a copy of the record's whole grant list; picking out the grants for remote files is
    // left to the caller.
    std::expected<std::vector<AppletGrant>, AppletError> remoteGrants(const UUID& id) override {
        auto index = service_.recordIndex(id);
        if (!index) return std::unexpected(index.error());
        return service_.registry_.records[*index].grants;
    }
    std::expected<void, AppletError> appendRemoteGrant(const UUID& id, const AppletGrant& grant) override {
        auto index = service_.recordIndex(id);
        if (!index) return std::unexpected(index.error());
        service_.registry_.records[*index].grants.push_back(grant);
        return service_.persist();
    }
    bool confirm(const std::string& title, const std::string& message) override {
        return service_.confirm(title, message);
    }

private:
    AppletService& service_;
};

// The file family's grants, kept in the record like every other grant.
class AppletService::FilesHost final : public AppletFilesHost {
public:
    explicit FilesHost(AppletService& service) : service_(service) {}
    std::expected<std::vector<AppletGrant>, AppletError> fileGrants(const UUID& id) override {
        auto index = service_.recordIndex(id);
        if (!index) return std::unexpected(index.error());
        return service_.registry_.records[*index].grants;
    }
    std::expected<void, AppletError> appendFileGrant(const UUID& id, const AppletGrant& grant) override {
        auto index = service_.recordIndex(id);
        if (!index) return std::unexpected(index.error());
        appendGrantOnce(service_.registry_.records[*index].grants, grant);
        return service_.persist();
    }
    bool confirm(const std::string& title, const std::string& message) override { return service_.confirm(title, message); }

private:
    AppletService& service_;
};

// What the secrets family asks of the service: the record, the consents,
// the store and the entry the application installed.
class AppletService::SecretsHost final : public AppletSecretsHost {
public:
    explicit SecretsHost(AppletService& service) : service_(service) {}
    // The pointer goes straight into registry_.records. A scan or an installation can append a
    // record and move the vector's storage, so callers must fetch it again after anything that may
    // run other code, such as a prompt.
    std::expected<AppletRecord*, AppletError> record(const UUID& id) override {
        auto index = service_.recordIndex(id);
        if (!index) return std::unexpected(index.error());
        return &service_.registry_.records[*index];
    }
    std::expected<void, AppletError> persist() override { return service_.persist(); }
    bool confirm(const std::string& title, const std::string& message) override {
        return service_.confirm(title, message);
    }
    const fs::path& root() const override { return service_.root_; }
    VelmarPlatform::SecretStore* secretStore() override { return service_.secretStore.get(); }
    // An entry dialog set on the service goes first. Without one the presenter shows the fallback
    // alert, and without a presenter the answer is empty, the same as a cancelled entry.
    std::optional<std::string> enterSecret(const AppletSecretPrompt& prompt) override {
        return service_.secretEntry ? service_.secretEntry(prompt) : service_.fallbackSecretEntry(prompt);
    }
    // For an applet that was never cancelled, operator[] creates a zero. cancelRequests() raises
    // the count, so comparing it before and after a wait shows whether a cancellation came in
    // between.
    std::uint64_t cancellations(const UUID& id) override { return service_.cancellations_[id]; }
    // The ID alone would not do: an update keeps the ID while the manifest changes, so the
    // directory and the manifest are compared as well.
    bool unchanged(const AppletInstallation& installation) override {
        if (!service_.registryHealthy_) return false;
        const auto& list = service_.installations_;
        auto now = std::find_if(list.begin(), list.end(),
                                [&](const AppletInstallation& i) { return i.id == installation.id && i.enabled; });
        return now != list.end() && now->directory == installation.directory && now->manifest == installation.manifest;
    }

private:
    AppletService& service_;
};

// What the HTTP broker asks of the service: network grants in the record,
// the consents, and the secrets behind credentials.
class AppletService::BrokerHost final : public AppletRequestBrokerHost {
public:
    explicit BrokerHost(AppletService& service) : service_(service) {}
    std::expected<AppletRecord*, AppletError> record(const UUID& id) override {
        auto index = service_.recordIndex(id);
        if (!index) return std::unexpected(index.error());
        return &service_.registry_.records[*index];
    }
    std::expected<void, AppletError> persist() override { return service_.persist(); }
    bool confirm(const std::string& title, const std::string& message) override {
        return service_.confirm(title, message);
    }
    // Decided at each call, so a credentialSource set after construction takes effect at once; the
    // service's own secrets family is the default.
    AppletCredentialSource& credentials() override {
        return service_.credentialSource ? *service_.credentialSource : *service_.secrets_;
    }
    // Lets the broker find out whether the service still exists. The pointer is empty until a
    // shared_ptr owns the service, so one taken during construction would be of no use.
    std::weak_ptr<void> lifetime() override { return service_.weak_from_this(); }

private:
    AppletService& service_;
};

// Each host is made before the family that keeps a reference to it. Without an executor
// remoteFiles_ and snapshots_ stay null, and handle() answers the remote-file calls with "Not
// available yet."
AppletService::AppletService(AppletServiceOptions options) : executor_(options.executor) {
    catalogURL_ = options.catalogURL.value_or(defaultCatalogURL());
    secretsHost_ = std::make_unique<SecretsHost>(*this);
    secrets_ = std::make_unique<AppletSecretsFamily>(*secretsHost_);
    brokerHost_ = std::make_unique<BrokerHost>(*this);
    broker_ = std::make_unique<AppletRequestBroker>(*brokerHost_, executor_);
    remoteHost_ = std::make_unique<RemoteHost>(*this);
    filesHost_ = std::make_unique<FilesHost>(*this);
    files_ = std::make_unique<AppletFiles>(*filesHost_);
    if (executor_) {
        remoteFiles_ = AppletRemoteFiles::make(*remoteHost_, *executor_, options.askPassProgram);
        // The root is passed as a function because root_ is still empty here; start() sets it
        // after construction.
        snapshots_ = AppletLogSnapshots::make([this] { return root_; }, remoteFiles_);
        remoteFiles_->snapshots = snapshots_.get();
    }
}

// The workers get their stop requests before clear() joins them, so they wind down side by side;
// stopping and joining them one by one would add up the waiting times. Results already posted find
// the weak pointer expired and are dropped.
AppletService::~AppletService() {
    if (remoteFiles_)
        for (const auto& installation : installations_) remoteFiles_->cancel(installation.id);
    watcher_.reset();
    for (auto& w : workers_) w.request_stop();
    workers_.clear();
}

std::shared_ptr<AppletService> AppletService::make(AppletServiceOptions options) {
    // These values are copied out before options is moved from. start() is a step of its own
    // because weak_from_this(), which it passes to the watcher, gives an empty pointer until the
    // shared_ptr exists.
    auto root = options.root;
    auto bundled = options.bundledRoot;
    const bool watch = options.watchPackages;
    std::shared_ptr<AppletService> service(new AppletService(std::move(options)));
    service->start(root, bundled, watch);
    return service;
}

// The calls for secrets pass straight to the family, which comes back through SecretsHost for the
// record, the prompts and the store.
std::expected<nlohmann::json, AppletError> AppletService::secrets(const std::string& method, const nlohmann::json& params,
                                                                  const AppletInstallation& installation) {
    return secrets_->secrets(method, params, installation);
}

std::expected<void, AppletError> AppletService::bindSecret(const std::string& ref, const std::string& origin,
                                                           const AppletInstallation& installation) {
    return secrets_->bindSecret(ref, origin, installation);
}

std::expected<std::string, AppletError> AppletService::secretValue(const std::string& ref, const UUID& installationID) {
    return secrets_->secretValue(ref, installationID);
}

std::expected<void, AppletError> AppletService::eraseSecrets(const UUID& installationID) {
    return secrets_->eraseSecrets(installationID);
}

std::string AppletService::keychainService(const UUID& installationID) const {
    return secrets_->keychainService(installationID);
}

std::optional<std::string> AppletService::fallbackSecretEntry(const AppletSecretPrompt& prompt) {
    if (!consentPresenter) return std::nullopt;
    return consentPresenter->enterSecret(fallbackSecretAlert(prompt));
}

void AppletService::http(const nlohmann::json& params, const AppletInstallation& installation, Reply reply) {
    broker_->http(params, installation, std::move(reply));
}

std::expected<nlohmann::json, AppletError> AppletService::cookies(const std::string& method, const nlohmann::json& params,
                                                                  const AppletInstallation& installation) {
    return broker_->cookies(method, params, installation);
}

std::expected<void, AppletError> AppletService::authorizeNetwork(std::string_view url,
                                                                 const AppletInstallation& installation) {
    return broker_->authorizeNetwork(url, installation);
}

std::expected<AppletCookieJar*, AppletError> AppletService::jar(const UUID& installationID, const std::string& scope) {
    return broker_->jar(installationID, scope);
}

void AppletService::performRequest(AppletHTTPRequest request, const AppletInstallation& installation, std::string scope,
                                   bool follow, bool sensitive, std::stop_token stop,
                                   std::function<void(std::expected<AppletHTTPResponse, AppletError>)> done) {
    broker_->performRequest(std::move(request), installation, std::move(scope), follow, sensitive, std::move(stop),
                            std::move(done));
}

std::expected<void, AppletError> AppletService::injectCredential(const nlohmann::json& entry, AppletHTTPRequest& request,
                                                                 const std::string& origin,
                                                                 const AppletInstallation& installation) {
    return broker_->injectCredential(entry, request, origin, installation);
}

// The order matters: the folders must exist before the registry is read, an interrupted
// installation is settled before seeding so that its record is known, and the scan comes last,
// over the final state. An error reported through fail() ends the start there.
void AppletService::start(const std::optional<fs::path>& givenRoot, const std::optional<fs::path>& bundled,
                          bool watch) {
    const fs::path given = givenRoot.value_or(VelmarPlatform::applicationSupportDirectory() / "Applets");
    root_ = AppletPaths::canonicalForCreation(given);
    // Clearing registryHealthy_ makes refresh() return at once, handle() refuse calls and
    // persist() refuse to write until the service is built anew.
    auto fail = [&](const AppletError& e) {
        error_ = e.message;
        registryHealthy_ = false;
        notify();
    };
    // The path is tested as it was given, since a link may already be resolved in the canonical
    // root_.
    if (isSymbolicLink(given)) return fail(AppletError::denied("The applet root itself cannot be a symbolic link."));
    for (const fs::path& folder : {root_, root_ / "packages", root_ / "data"})
        if (auto ok = AppletPaths::privateDirectory(folder); !ok) return fail(ok.error());
    const fs::path registryFile = root_ / "registry.json";
    if (existsNoFollow(registryFile)) {
        // O_NONBLOCK keeps the open from hanging if the name is a FIFO; the S_ISREG test then
        // turns away whatever is not a regular file. If there is no registry file at all, the
        // start goes on with an empty registry.
        auto fd = AppletPaths::openContained("registry.json", root_, O_RDONLY | O_NONBLOCK);
        if (!fd) return fail(fd.error());
        struct stat st {};
        if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(AppletPaths::systemError(EINVAL));
        auto text = fd->readUpTo(static_cast<std::size_t>(st.st_size));
        if (!text) return fail(AppletPaths::systemError(errno ? errno : EIO));
        auto decoded = AppletRegistry::fromText(*text);
        if (!decoded) return fail(decoded.error());
        registry_ = std::move(*decoded);
    }
    if (auto ok = recoverInstallation(); !ok) return fail(ok.error());
    // This also saves the registry, so a first start creates registry.json here even if nothing is
    // seeded. A write error is shown through setError() and does not end the start.
    setAutomaticUpdates(registry_.automaticUpdates);
    if (bundled && existsNoFollow(*bundled)) {
        if (auto ok = seedBundled(*bundled); !ok) return fail(ok.error());
    }
    refresh();
    if (watch) {
        watcher_ = std::make_unique<PackagesWatcher>(packagesDirectory(), executor_, weak_from_this());
        if (!watcher_->running()) watcher_.reset();
    }
}

void AppletService::notify() { changed.emit(); }

// An unchanged text is not announced again, so the same failure repeated in a row notifies
// listeners once.
void AppletService::setError(std::optional<std::string> error) {
    if (error_ == error) return;
    error_ = std::move(error);
    notify();
}

void AppletService::setOpenID(std::optional<UUID> id) {
    if (openID_ == id) return;
    openID_ = id;
    notify();
}

// The flag lives in two places: the update check asks automaticUpdates_, while the registry's copy
// is what gets saved. Both are set before persist(), so after a failed write the setting still
// holds for this run.
void AppletService::setAutomaticUpdates(bool enabled) {
    const bool differs = automaticUpdates_ != enabled;
    automaticUpdates_ = enabled;
    registry_.automaticUpdates = enabled;
    if (differs) notify();
    if (auto ok = persist(); !ok) setError(ok.error().message);
}

// refresh() also runs after actions that leave the list as it was; dropping equal lists spares
// listeners a needless notification.
void AppletService::publishInstallations(std::vector<AppletInstallation> list) {
    if (list == installations_) return;
    installations_ = std::move(list);
    notify();
}

void AppletService::publishDiagnostics(std::vector<std::string> lines) {
    if (lines == diagnostics_) return;
    diagnostics_ = std::move(lines);
    notify();
}

// Runs work on a thread of its own, then calls then on the executor with the live service. work
// runs beside the executor, so it must get copies of what it needs and not touch the service. It
// should heed the stop token, because the destructor joins the thread. If the service is gone when
// the result arrives, then is not called, and neither is a completion inside it. executor_ must
// not be null.
template <typename T>
void AppletService::background(std::function<T(std::stop_token)> work, std::function<void(AppletService&, T)> then) {
    std::weak_ptr<AppletService> weak = weak_from_this();
    auto* executor = executor_;
    std::erase_if(workers_, [](std::jthread& t) { return !t.joinable(); });
    workers_.emplace_back([work = std::move(work), then = std::move(then), weak, executor](std::stop_token stop) mutable {
        // Behind a shared pointer, copying the posted closure does not copy the result, which can
        // be a whole downloaded package.
        auto result = std::make_shared<T>(work(stop));
        executor->post([weak, then = std::move(then), result] {
            if (auto service = weak.lock()) then(*service, std::move(*result));
        });
    });
}

// ---- registry and scan --------------------------------------------------------

std::expected<void, AppletError> AppletService::persist() {
    // Saving writes the whole registry, not a difference. Without this refusal, a file that could
    // not be read at start would be replaced by whatever little is in memory.
    if (!registryHealthy_) return std::unexpected(needsRepair);
    return AppletPaths::atomic(registry_.encoded(), root_ / "registry.json");
}

// Removed records are found too, so callers for whom that matters must look at the removed flag.
// An index stays right when records are appended, which a pointer or reference does not.
std::expected<std::size_t, AppletError> AppletService::recordIndex(const UUID& id) const {
    for (std::size_t i = 0; i < registry_.records.size(); ++i)
        if (registry_.records[i].id == id) return i;
    return std::unexpected(AppletError::unavailable("Applet installation not found."));
}

// Rebuilds the published list from the folders, brings the records into line and saves them. A bad
// folder costs one diagnostics line and does not stop the scan.
void AppletService::refresh() {
    if (!registryHealthy_) return;
    auto packages = visibleNames(packagesDirectory());
    if (!packages) return setError(packages.error().message);
    auto rootNames = visibleNames(root_);
    if (!rootNames) return setError(rootNames.error().message);
    std::vector<fs::path> candidates;
    for (const auto& n : *packages) candidates.push_back(packagesDirectory() / n);
    for (const auto& n : *rootNames)
        if (n != "packages" && n != "data") candidates.push_back(root_ / n);

    std::vector<AppletInstallation> found;
    std::vector<std::string> lines;
    const std::string rootPrefix = root_.string() + "/";
    for (const auto& folder : candidates) {
        // A folder without a manifest is passed over silently; only one that claims to be an
        // applet can produce a diagnostics line.
        if (!hasManifest(folder)) continue;
        auto step = [&]() -> std::expected<AppletInstallation, AppletError> {
            if (isSymbolicLink(folder)) return std::unexpected(AppletError::denied("Applet directories cannot be symbolic links."));
            auto manifest = readManifest(folder);
            if (!manifest) return std::unexpected(manifest.error());
            if (auto entry = AppletPaths::contained(manifest->entry, folder, true); !entry)
                return std::unexpected(entry.error());
            std::error_code ec;
            // With the root /r, the folder /r/packages/notes starts with "/r/" and gets the
            // relative directory "packages/notes". The slash in the prefix matters: /r2/notes also
            // begins with "/r" but is refused. Records store this relative path and are matched by
            // it.
            const fs::path resolved = fs::canonical(folder.lexically_normal(), ec);
            if (ec || !resolved.string().starts_with(rootPrefix))
                return std::unexpected(AppletError::denied("Applet is outside its user directory."));
            const std::string relative = resolved.string().substr(rootPrefix.size());
            AppletRecord* record = nullptr;
            // Folder and manifest ID must both match. A folder whose manifest takes another ID
            // therefore gets a different record, without the grants given to the old one.
            for (auto& r : registry_.records)
                if (!r.removed && r.relativeDirectory == relative && r.manifestID == manifest->id) {
                    record = &r;
                    break;
                }
            if (!record)
                for (auto& r : registry_.records)
                    if (r.removed && r.source == AppletSource::local && r.relativeDirectory == relative &&
                        r.manifestID == manifest->id) {
                        // A removed local applet whose folder has come back gets its old record
                        // and ID. It returns disabled and without grants, because remove() cleared
                        // both. Removed official records are left for installUnpacked() to take
                        // up.
                        r.removed = false;
                        record = &r;
                        break;
                    }
            if (!record) {
                // An unknown folder is registered as local and disabled, so handle() refuses its
                // calls until setEnabled() turns it on.
                AppletRecord fresh;
                fresh.id = UUID::random();
                fresh.manifestID = manifest->id;
                fresh.relativeDirectory = relative;
                fresh.source = AppletSource::local;
                fresh.enabled = false;
                fresh.automaticUpdates = true;
                registry_.records.push_back(std::move(fresh));
                // Taken after the push_back, which may move the vector and void earlier pointers
                // into it.
                record = &registry_.records.back();
            }
            // The fingerprint stored at installation is compared with the folder as it stands now.
            // A difference means the files were changed, so the record turns local and loses
            // automatic updates. As install() looks for official installations to update, a later
            // version does not overwrite the edits.
            if (record->source == AppletSource::official && record->fingerprint) {
                auto fingerprint = AppletPaths::fingerprint(folder);
                if (!fingerprint) return std::unexpected(fingerprint.error());
                if (*fingerprint != *record->fingerprint) {
                    record->source = AppletSource::local;
                    record->automaticUpdates = false;
                }
            }
            AppletInstallation installation;
            installation.id = record->id;
            installation.directory = folder;
            installation.enabled = record->enabled;
            installation.source = record->source;
            installation.automaticUpdates = record->automaticUpdates;
            if (record->source == AppletSource::official)
                installation.updateAvailable = std::any_of(catalog_.begin(), catalog_.end(), [&](const AppletCatalogEntry& e) {
                    return e.manifest.id == manifest->id && isNewerVersion(e.manifest.version, manifest->version);
                });
            installation.manifest = std::move(*manifest);
            return installation;
        }();
        if (step) found.push_back(std::move(*step));
        else lines.push_back(folder.filename().string() + ": " + step.error().message);
    }
    // The sort is stable, so applets with equal names keep the order of the scan: those in
    // packages/ first, then those directly in the root.
    std::stable_sort(found.begin(), found.end(), [](const AppletInstallation& a, const AppletInstallation& b) {
        return VelmarCore::localizedStandardLess(a.manifest.name, b.manifest.name);
    });
    // Stored registrations follow the actions of the package now loaded.
    for (auto& record : registry_.records) {
        if (!record.textHooks) continue;
        // For an applet that this scan did not find, the registrations are checked against an
        // empty list of actions.
        auto it = std::find_if(found.begin(), found.end(), [&](const AppletInstallation& i) { return i.id == record.id; });
        const std::vector<AppletTextHookAction> none;
        const auto& actions = it == found.end() ? none : it->manifest.textHookActions;
        std::erase_if(*record.textHooks, [&](const AppletHookRegistration& h) { return !h.validate(actions); });
    }
    publishInstallations(std::move(found));
    publishDiagnostics(std::move(lines));
    // Saving is needed after each scan because it may have added, revived or changed records.
    // onTextHooksChanged follows a successful save whether or not a hook changed, so its receiver
    // must cope with repeats.
    if (auto ok = persist(); ok) {
        if (onTextHooksChanged) onTextHooksChanged();
    } else {
        setError(ok.error().message);
    }
}

std::expected<void, AppletError> AppletService::seedBundled(const fs::path& folder) {
    auto names = visibleNames(folder, true);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
        const fs::path source = folder / name;
        auto manifest = readManifest(source);
        // An entry without a readable manifest is passed over, whereas a failed copy or
        // fingerprint further down is returned and makes start() fail.
        if (!manifest) continue;
        // Removed records count as well, so a bundled applet that the user removed is not brought
        // back at the next start.
        if (std::any_of(registry_.records.begin(), registry_.records.end(),
                        [&](const AppletRecord& r) { return r.manifestID == manifest->id; }))
            continue;
        const fs::path target = packagesDirectory() / manifest->id;
        if (existsNoFollow(target)) continue;
        // Only success counts here: a source that cannot be fingerprinted is refused before
        // anything is copied.
        if (auto check = AppletPaths::fingerprint(source); !check) return std::unexpected(check.error());
        std::error_code ec;
        fs::copy(source, target, fs::copy_options::recursive, ec);
        if (ec) return std::unexpected(AppletPaths::systemError(ec.value()));
        auto fingerprint = AppletPaths::fingerprint(target);
        if (!fingerprint) return std::unexpected(fingerprint.error());
        AppletRecord record;
        record.id = UUID::random();
        record.manifestID = manifest->id;
        // This must be the text that refresh() derives from the folder, "packages/notes" for the
        // ID "notes". Otherwise the scan would not find this record and would register the folder
        // a second time, as a local applet.
        record.relativeDirectory = "packages/" + manifest->id;
        record.source = AppletSource::official;
        record.fingerprint = *fingerprint;
        registry_.records.push_back(std::move(record));
    }
    return persist();
}

void AppletService::setEnabled(UUID id, bool enabled) {
    auto index = recordIndex(id);
    if (!index || (!enabled && openID_ == id)) return setError("Close the applet before disabling it.");
    if (!enabled) cancelRequests(id);
    if (enabled) {
        auto it = std::find_if(installations_.begin(), installations_.end(), [&](const AppletInstallation& i) { return i.id == id; });
        // The question comes when a disabled applet with declared permissions is switched on.
        // Enabling one that is already enabled, or that declares none, goes through without it.
        if (it != installations_.end() && !it->manifest.permissions.empty() && !registry_.records[*index].enabled) {
            const std::string title = "Activate " + VelmarCore::withVisibleMarksOnOneLine(it->manifest.name) + "?";
            const std::string message = "Declared capabilities: " + joined(it->manifest.permissions, ", ") +
                                        ". Files, servers and secrets require separate grants.";
            if (!confirm(title, message)) return;
            // Other work may run while the prompt is open and change the records, so the index is
            // looked up again instead of being reused.
            index = recordIndex(id);
            if (!index) return;
        }
    }
    registry_.records[*index].enabled = enabled;
    if (auto ok = persist(); !ok) setError(ok.error().message);
    refresh();
}

void AppletService::setAutomaticUpdates(const UUID& id, bool enabled) {
    auto index = recordIndex(id);
    // An unknown or local applet is passed over silently; updates from the catalog concern
    // official packages.
    if (!index || registry_.records[*index].source != AppletSource::official) return;
    registry_.records[*index].automaticUpdates = enabled;
    if (auto ok = persist(); !ok) setError(ok.error().message);
    refresh();
}

std::vector<AppletPermission> AppletService::permissions(const UUID& id) const {
    auto index = recordIndex(id);
    if (!index) return {};
    return permissionsOf(registry_.records[*index]);
}

void AppletService::revokePermission(const UUID& installationID, const std::string& id) {
    auto index = recordIndex(installationID);
    if (!index) return;
    auto& record = registry_.records[*index];
    std::erase_if(record.grants, [&](const AppletGrant& g) { return g.id == id; });
    // The ID "binding:ref1|originA" loses its prefix of 8 characters and is split at the first bar
    // into "ref1" and "originA"; that origin then leaves the list kept for that reference. If the
    // bar is missing or one half is empty, nothing is unbound.
    if (id.starts_with("binding:")) {
        std::vector<std::string> pieces;
        const std::string rest = id.substr(8);
        const auto bar = rest.find('|');
        for (auto piece : {rest.substr(0, bar), bar == std::string::npos ? std::string() : rest.substr(bar + 1)})
            if (!piece.empty()) pieces.push_back(piece);
        if (bar != std::string::npos && pieces.size() == 2) {
            if (auto it = record.secretBindings.find(pieces[0]); it != record.secretBindings.end())
                std::erase(it->second, pieces[1]);
        }
    }
    // Requests under way may rest on the grant that has just gone, so they are stopped too.
    cancelRequests(installationID);
    if (auto ok = persist(); !ok) setError(ok.error().message);
}

void AppletService::cancelRequests(const UUID& installationID) {
    // Raised even when nothing is running, so that code waiting for the user's entry can tell that
    // its applet was cancelled meanwhile.
    ++cancellations_[installationID];
    if (auto it = requests().find(installationID); it != requests().end()) {
        for (auto& [requestID, stop] : it->second) stop.request_stop();
        requests().erase(it);
    }
    if (auto it = oauthSessions_.find(installationID); it != oauthSessions_.end()) {
        // The session leaves the map before it is finished, because finishing can run a reply that
        // comes back into the service, which must not find the old session there. The local copy
        // keeps it within reach after the erase.
        auto session = it->second;
        oauthSessions_.erase(it);
        session->cancelSession();
        session->finish(std::unexpected(AppletError::unavailable("The sign-in was cancelled.")));
    }
    if (remoteFiles_) remoteFiles_->cancel(installationID);
}

// permissionDecision, when set, takes the place of the presenter. With neither, the answer is no,
// so a service without an interface grants nothing that needs a prompt.
bool AppletService::confirm(const std::string& title, const std::string& message) {
    if (permissionDecision) return permissionDecision(title, message);
    if (consentPresenter) return consentPresenter->confirm(title, message);
    return false;
}

std::expected<fs::path, AppletError> AppletService::assetURL(const AppletInstallation& installation,
                                                             std::string_view relativePath) const {
    return AppletPaths::contained(relativePath, installation.directory, true);
}

// ---- the host API -------------------------------------------------------------

void AppletService::handle(const std::string& method, const nlohmann::json& params, const UUID& installationID,
                           Reply reply) {
    // A registry that is not healthy, an unknown applet and a disabled one all get the same
    // answer. The lookup is made afresh at each call, so disabling an applet takes effect from its
    // next call on.
    if (!registryHealthy_) return reply(std::unexpected(unavailableOrDisabled));
    auto it = std::find_if(installations_.begin(), installations_.end(),
                           [&](const AppletInstallation& i) { return i.id == installationID && i.enabled; });
    if (it == installations_.end()) return reply(std::unexpected(unavailableOrDisabled));
    // This is a copy because a prompt or a family may lead to refresh(), which replaces
    // installations_ and would leave a reference dangling.
    const AppletInstallation installation = *it;
    // The host families arrive with the host services.
    const AppletError notYet = AppletError::unavailable("Not available yet.");
    if (method.starts_with("remoteFiles.") && remoteFiles_) {
        // Handed over at each call, so a language set after construction is used.
        remoteFiles_->language = remoteLanguage;
        return remoteFiles_->handle(method, params, installationID,
                                    [reply = std::move(reply)](std::expected<AppletJSON, AppletError> answer) {
                                        if (!answer) return reply(std::unexpected(std::move(answer.error())));
                                        reply(answer->toJSON());
                                    });
    }
    if (method.starts_with("files.")) return reply(files(method, params, installation));
    if (method.starts_with("storage.")) return reply(storage(method, params, installation));
    if (method.starts_with("secrets.")) return reply(secrets(method, params, installation));
    // Reached when remoteFiles_ is null, which is the case for a service built without an
    // executor.
    for (const char* prefix : {"remoteFiles."})
        if (method.starts_with(prefix)) return reply(std::unexpected(notYet));
    if (method.starts_with("textHooks.")) return reply(textHooks(method, params, installation));
    if (method == "http.request") return http(params, installation, std::move(reply));
    if (method == "cookies.list" || method == "cookies.clear") return reply(cookies(method, params, installation));
    if (method == "oauth.authorize") return oauth(params, installation, std::move(reply));
    if (method == "http.cancel") {
        if (params.is_object()) {
            auto id = params.find("id");
            if (id != params.end() && id->is_string()) {
                if (auto running = requests().find(installationID); running != requests().end())
                    if (auto request = running->second.find(id->get<std::string>()); request != running->second.end())
                        request->second.request_stop();
            }
        }
        // The answer is true even for an unknown ID or malformed parameters, so cancelling a
        // request that has already finished is not an error for the applet.
        return reply(nlohmann::json(true));
    }
    if (method == "openExternal") {
        const AppletError onlyHTTP = AppletError::denied("Only HTTP(S) links may be opened externally.");
        const nlohmann::json* url = params.is_object() ? member(params, "url") : nullptr;
        if (!url || !url->is_string() || !origin(url->get<std::string>())) return reply(std::unexpected(onlyHTTP));
        // The prompt shows the text rebuilt from the parsed URL, and that same text is opened, so
        // the browser gets what the user agreed to. No grant is stored; the next call asks again.
        const std::string text = VelmarHTTP::urlText(parseURL(url->get<std::string>()).get());
        if (!confirm("Open browser?", VelmarCore::withVisibleMarksOnOneLine(installation.manifest.name) + " wants to open " + text))
            return reply(std::unexpected(AppletError::denied("Browser opening cancelled.")));
        return reply(nlohmann::json(urlOpener ? urlOpener->open(text) : false));
    }
    reply(std::unexpected(AppletError::invalid("Unknown applet API method: " + method)));
}

std::expected<nlohmann::json, AppletError> AppletService::files(const std::string& method, const nlohmann::json& params,
                                                                const AppletInstallation& installation) {
    // Passed on at each call, so panels set after construction are picked up.
    files_->panels = filePanels;
    auto answer = files_->files(method, params, installation);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return answer->toJSON();
}

// ---- text hooks -----------------------------------------------------------------

std::expected<nlohmann::json, AppletError> AppletService::textHooks(const std::string& method, const nlohmann::json& params,
                                                                    const AppletInstallation& installation) {
    const AppletError invalidRequest = AppletError::invalid("Invalid text-hook registration request.");
    if (method != "textHooks.replace" || !params.is_object()) return std::unexpected(invalidRequest);
    auto list = params.find("registrations");
    if (list == params.end() || !list->is_array()) return std::unexpected(invalidRequest);
    // The call replaces the applet's whole set of hooks. One entry that is no object refuses the
    // entire list and leaves the stored set as it was.
    for (const auto& e : *list)
        if (!e.is_object()) return std::unexpected(invalidRequest);
    const std::string encoded = VelmarCore::encodeJSON(*list);
    // The limit of 2'097'152 bytes is 2 MiB. The input is measured here before it is decoded;
    // replaceTextHooks() measures the form that will be stored, which also covers callers that
    // arrive with finished registrations.
    if (encoded.size() > 2'097'152) return std::unexpected(AppletError::invalid("Applet text-hook registrations are too large."));
    std::vector<AppletHookRegistration> registrations;
    for (const auto& e : *list) {
        auto r = AppletHookRegistration::fromJSON(e);
        if (!r) return std::unexpected(r.error());
        registrations.push_back(std::move(*r));
    }
    if (auto ok = replaceTextHooks(std::move(registrations), installation.id); !ok) return std::unexpected(ok.error());
    return nlohmann::json(true);
}

std::expected<void, AppletError> AppletService::replaceTextHooks(std::vector<AppletHookRegistration> registrations,
                                                                 const UUID& installationID) {
    if (!registryHealthy_) return std::unexpected(unavailableOrDisabled);
    auto it = std::find_if(installations_.begin(), installations_.end(),
                           [&](const AppletInstallation& i) { return i.id == installationID && i.enabled; });
    if (it == installations_.end()) return std::unexpected(unavailableOrDisabled);
    // Duplicates show up as a difference in size: the IDs a, b and a make a set of two for three
    // registrations, and the list is refused.
    std::set<std::string> ids;
    for (const auto& r : registrations) ids.insert(r.id);
    if (registrations.size() > 2048 || ids.size() != registrations.size())
        return std::unexpected(AppletError::invalid("Applet text hooks must have unique IDs and at most 2048 registrations."));
    for (const auto& r : registrations)
        if (auto ok = r.validate(it->manifest.textHookActions); !ok) return ok;
    auto list = nlohmann::json::array();
    for (const auto& r : registrations) list.push_back(r.toJSON());
    if (VelmarCore::encodeJSON(list).size() > 2'097'152)
        return std::unexpected(AppletError::invalid("Applet text-hook registrations are too large."));
    auto index = recordIndex(installationID);
    if (!index) return std::unexpected(index.error());
    auto& record = registry_.records[*index];
    // An identical list, order included, ends here without a write and without onTextHooksChanged.
    if (record.textHooks && *record.textHooks == registrations) return {};
    auto previous = record.textHooks;
    record.textHooks = std::move(registrations);
    if (auto ok = persist(); !ok) {
        // Memory goes back to what the file still holds. Otherwise the set reported as failed
        // would be saved by the next successful persist().
        registry_.records[*index].textHooks = std::move(previous);
        return ok;
    }
    if (onTextHooksChanged) onTextHooksChanged();
    return {};
}

// Disabled applets are included here; textHookRegistrations() takes them out. Registrations whose
// action the published manifest does not list are left out, and an applet with none remaining gets
// no entry.
std::map<UUID, std::vector<AppletHookRegistration>> AppletService::storedTextHookRegistrations() const {
    std::map<UUID, std::vector<AppletHookRegistration>> out;
    for (const auto& installation : installations_) {
        auto record = std::find_if(registry_.records.begin(), registry_.records.end(),
                                   [&](const AppletRecord& r) { return r.id == installation.id && !r.removed; });
        if (record == registry_.records.end() || !record->textHooks) continue;
        std::set<std::string> actions;
        for (const auto& a : installation.manifest.textHookActions) actions.insert(a.id);
        std::vector<AppletHookRegistration> kept;
        for (const auto& h : *record->textHooks)
            if (actions.contains(h.actionID)) kept.push_back(h);
        if (!kept.empty()) out[installation.id] = std::move(kept);
    }
    return out;
}

std::map<UUID, std::vector<AppletHookRegistration>> AppletService::textHookRegistrations() const {
    auto all = storedTextHookRegistrations();
    std::erase_if(all, [&](const auto& item) {
        return std::none_of(installations_.begin(), installations_.end(),
                            [&](const AppletInstallation& i) { return i.id == item.first && i.enabled; });
    });
    return all;
}

// ---- the catalog ------------------------------------------------------------------

std::expected<void, AppletError> AppletService::validateMirrorURL(std::string_view url) const {
    if (auto o = origin(url); !o) return std::unexpected(o.error());
    const AppletError refused = AppletError::denied("Catalog assets must use HTTPS on the configured mirror host.");
    const std::string scheme = lowercasedASCII(urlPart(url, CURLUPART_SCHEME));
    std::string host = lowercasedASCII(urlPart(url, CURLUPART_HOST));
    std::string bare = host;
    // curl keeps the brackets of an IPv6 host, so "[::1]" is cut to "::1" for the loopback test
    // alone. The comparison with the catalog's host uses the uncut form on both sides.
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    const bool loopback = bare == "localhost" || bare == "127.0.0.1" || bare == "::1";
    if (!(scheme == "https" || (scheme == "http" && loopback))) return std::unexpected(refused);
    if (host != lowercasedASCII(urlPart(catalogURL_, CURLUPART_HOST))) return std::unexpected(refused);
    return {};
}

void AppletService::mirrorFetch(const std::string& url, std::int64_t limit,
                                std::function<void(std::expected<AppletHTTPResponse, AppletError>)> done) {
    // A refused URL calls done before this function returns; other outcomes arrive later, on the
    // executor. Callers must be ready for both.
    if (auto ok = validateMirrorURL(url); !ok) return done(std::unexpected(ok.error()));
    using Result = std::expected<AppletHTTPResponse, AppletError>;
    background<Result>(
        [url, limit](std::stop_token stop) -> Result {
            VelmarHTTP::Request request;
            request.url = VelmarHTTP::parseURL(url);
            request.timeout = std::chrono::seconds(60);
            auto response = AppletTransfer(limit).fetch(std::move(request), stop);
            if (!response) return response;
            // A transfer can succeed and still bring an error page, such as one with status 404,
            // which must not be read as a catalog or a package.
            if (response->status < 200 || response->status > 299)
                return std::unexpected(
                    AppletError::unavailable("Mirror returned HTTP " + std::to_string(response->status) + "."));
            return response;
        },
        [done = std::move(done)](AppletService&, Result result) { done(std::move(result)); });
}

void AppletService::refreshCatalog(Completion done) {
    std::weak_ptr<AppletService> weak = weak_from_this();
    mirrorFetch(catalogURL_, catalogDownloadLimit, [weak, done](std::expected<AppletHTTPResponse, AppletError> response) {
        auto self = weak.lock();
        if (!self) return;
        // One bad entry rejects the whole catalog. The entries are gathered in a local list, so
        // after an error catalog_ still holds the last good one.
        auto decoded = [&]() -> std::expected<std::vector<AppletCatalogEntry>, AppletError> {
            if (!response) return std::unexpected(response.error());
            auto json = VelmarCore::parseJSON(response->data);
            if (!json) return std::unexpected(AppletError::invalid("The data couldn't be read: " + json.error().message));
            const nlohmann::json* list = &*json;
            // The list may be the document itself or stand under "applets" or, if that is absent,
            // under "entries". When "applets" is present but no array, the catalog is refused and
            // "entries" is not tried.
            if (json->is_object()) {
                if (auto a = json->find("applets"); a != json->end()) list = &*a;
                else if (auto e = json->find("entries"); e != json->end()) list = &*e;
            }
            if (!list->is_array())
                return std::unexpected(AppletError::invalid("The data couldn't be read because it isn't in the correct format."));
            std::vector<AppletCatalogEntry> entries;
            entries.reserve(list->size());
            for (const auto& e : *list) {
                auto entry = AppletCatalogEntry::fromJSON(e);
                if (!entry) return std::unexpected(entry.error());
                entries.push_back(std::move(*entry));
            }
            std::set<std::string> ids;
            for (const auto& e : entries) ids.insert(e.manifest.id);
            if (entries.size() > maximumCatalogEntries || ids.size() != entries.size())
                return std::unexpected(AppletError::invalid("Duplicate or excessive applet catalog entries."));
            // Checking the URLs now refuses a catalog that points to another host as a whole,
            // instead of letting it fail at the first installation.
            for (const auto& e : entries) {
                if (auto ok = self->validateMirrorURL(e.downloadURL); !ok) return std::unexpected(ok.error());
                if (e.logoURL)
                    if (auto ok = self->validateMirrorURL(*e.logoURL); !ok) return std::unexpected(ok.error());
            }
            std::stable_sort(entries.begin(), entries.end(), [](const AppletCatalogEntry& a, const AppletCatalogEntry& b) {
                return VelmarCore::localizedStandardLess(a.manifest.name, b.manifest.name);
            });
            return entries;
        }();
        if (!decoded) {
            self->setError("Applet catalog: " + decoded.error().message);
        } else {
            if (self->catalog_ != *decoded) {
                self->catalog_ = std::move(*decoded);
                self->notify();
            }
            // Cleared before the scan, so an error that refresh() reports stays visible. The scan
            // also recomputes updateAvailable against the new catalog.
            self->setError(std::nullopt);
            self->refresh();
        }
        if (done) done();
    });
}

// ---- installation ---------------------------------------------------------------

struct AppletService::InstallState {
    AppletCatalogEntry entry;
    // Set when an official installation with the same manifest ID was in place at the start; empty
    // for a first installation and for one that follows a removal.
    std::optional<AppletInstallation> existing;
    // Empty until the download has arrived; before that installFail() has nothing to delete.
    fs::path staging;
    fs::path package;
    std::string fingerprint;
    Completion done;
};

// The way out for a failed installation. The flag is cleared before done runs, because done may
// start the next installation, as the automatic updates do.
void AppletService::installFail(const std::shared_ptr<InstallState>& state, const AppletError& error) {
    if (!state->staging.empty()) (void)removeTree(state->staging);
    installationInProgress_ = false;
    setError("Applet installation: " + error.message);
    if (state->done) state->done();
}

void AppletService::install(AppletCatalogEntry entry, Completion done) {
    if (installationInProgress_) {
        // installFail() would be wrong here, since it clears the flag that belongs to the running
        // installation.
        setError("Another applet installation is already running.");
        if (done) done();
        return;
    }
    installationInProgress_ = true;
    auto state = std::make_shared<InstallState>();
    state->entry = std::move(entry);
    state->done = std::move(done);
    if (!registryHealthy_) return installFail(state, AppletError::unavailable("Applet registry is unavailable."));
    // Brings the sources up to date first: an official package that was edited turns local here
    // and is then not taken for the one to update.
    refresh();
    for (const auto& i : installations_)
        if (i.manifest.id == state->entry.manifest.id && i.source == AppletSource::official) {
            state->existing = i;
            break;
        }
    if (state->existing) {
        const auto& installed = state->existing->manifest;
        if (openID_ == state->existing->id)
            return installFail(state, AppletError::denied("Close " + installed.name + " before installing its update."));
        // No error: what is installed is at least as new, so the call ends quietly and leaves
        // error_ alone.
        if (!isNewerVersion(state->entry.manifest.version, installed.version)) {
            installationInProgress_ = false;
            if (state->done) state->done();
            return;
        }
        // Consent is needed for additions only: with a installed and a and b offered, the prompt
        // names b. An applet that stops being read-only gains something as well, so that joins the
        // list. unique() merges neighbours only, hence the sort before it.
        std::vector<std::string> added;
        for (const auto& p : state->entry.manifest.permissions)
            if (std::find(installed.permissions.begin(), installed.permissions.end(), p) == installed.permissions.end())
                added.push_back(p);
        if (installed.readOnly && !state->entry.manifest.readOnly) added.push_back("HTTP write requests");
        if (!added.empty()) {
            std::sort(added.begin(), added.end());
            added.erase(std::unique(added.begin(), added.end()), added.end());
            const std::string message =
                VelmarCore::withVisibleMarksOnOneLine(state->entry.manifest.name) + " requests: " + joined(added, ", ") + ". Update this applet?";
            if (!confirm("Additional applet permissions", message))
                return installFail(state, AppletError::denied("Update permission was not granted."));
        }
    }
    std::weak_ptr<AppletService> weak = weak_from_this();
    mirrorFetch(state->entry.downloadURL, packageDownloadLimit,
                [weak, state](std::expected<AppletHTTPResponse, AppletError> download) {
                    if (auto self = weak.lock()) self->installDownloaded(state, std::move(download));
                });
}

void AppletService::installDownloaded(std::shared_ptr<InstallState> state,
                                      std::expected<AppletHTTPResponse, AppletError> download) {
    if (!download) return installFail(state, download.error());
    // Being inside the root keeps the later rename within the service's own folder tree. The path
    // is stored before the work starts, so installFail() can remove a half-unpacked folder.
    state->staging = root_ / (".install-" + UUID::random().uuidString());
    using Result = std::expected<std::pair<fs::path, std::string>, AppletError>;
    auto bytes = std::make_shared<std::string>(std::move(download->data));
    background<Result>(
        [bytes, entry = state->entry, staging = state->staging, hook = extractionEntryHook](std::stop_token) -> Result {
            // The checksum comes before unpacking, so bytes that do not match the catalog never
            // reach the archive reader. The catalog's digest is lowercased first, so its letter
            // case makes no difference.
            if (AppletPaths::sha256(*bytes) != lowercasedASCII(entry.sha256))
                return std::unexpected(AppletError::invalid("Applet package checksum does not match the catalog."));
            if (auto ok = AppletArchive::extract(*bytes, staging, hook); !ok) return std::unexpected(ok.error());
            fs::path package;
            if (hasManifest(staging)) {
                package = staging;
            } else {
                // One wrapping folder is accepted if it stands alone, and hidden names count:
                // "notes" by itself will do, while "notes" beside ".extra" makes two entries and
                // is refused.
                auto names = visibleNames(staging, true);
                if (names && names->size() == 1 && hasManifest(staging / names->front())) package = staging / names->front();
            }
            if (package.empty())
                return std::unexpected(AppletError::invalid("Archive must contain one applet folder with applet.json."));
            auto manifest = readManifest(package);
            if (!manifest) return std::unexpected(manifest.error());
            // install() asked for consent on the basis of the catalog's manifest. Requiring the
            // same manifest in the package keeps it from bringing permissions that the user was
            // not shown.
            if (!(*manifest == entry.manifest))
                return std::unexpected(AppletError::invalid("Package metadata does not match the catalog."));
            if (auto ok = AppletPaths::contained(manifest->entry, package, true); !ok) return std::unexpected(ok.error());
            // Taken from the staged files before they move. The record keeps it, so refresh() can
            // notice later edits and recoverInstallation() can tell whether the package arrived.
            auto fingerprint = AppletPaths::fingerprint(package);
            if (!fingerprint) return std::unexpected(fingerprint.error());
            return std::make_pair(package, *fingerprint);
        },
        [state](AppletService& self, Result result) { self.installUnpacked(state, std::move(result)); });
}

void AppletService::installUnpacked(std::shared_ptr<InstallState> state,
                                    std::expected<std::pair<fs::path, std::string>, AppletError> unpacked) {
    if (!unpacked) return installFail(state, unpacked.error());
    state->package = unpacked->first;
    state->fingerprint = unpacked->second;
    const AppletError postponed = AppletError::denied("Applet opened or locally changed while downloading; update postponed.");
    if (!registryHealthy_) return installFail(state, AppletError::unavailable("Applet registry is unavailable."));
    // The download took time, so the conditions are tested again. The scan notices local edits,
    // and an applet that was opened, edited or removed meanwhile is left as it is.
    refresh();
    if (state->existing) {
        auto now = std::find_if(installations_.begin(), installations_.end(),
                                [&](const AppletInstallation& i) { return i.id == state->existing->id; });
        if (openID_ == state->existing->id || now == installations_.end() || now->source != AppletSource::official)
            return installFail(state, postponed);
    }
    std::optional<AppletRecord> chosen;
    // The installation goes on with an existing record: the one being updated or an official one
    // marked as removed. A reinstalled applet thus regains its old ID, and with it the data that
    // remove() keeps unless deleteData is set. It is copied, since the registry must stay
    // unchanged until the package is in place.
    for (const auto& r : registry_.records)
        if (r.manifestID == state->entry.manifest.id && r.source == AppletSource::official &&
            ((state->existing && r.id == state->existing->id) || r.removed)) {
            chosen = r;
            break;
        }
    const bool reinstall = chosen && chosen->removed;
    AppletRecord record;
    if (chosen) {
        record = *chosen;
    } else {
        record.id = UUID::random();
        record.manifestID = state->entry.manifest.id;
        // The record ID in the folder name keeps the package apart from another one with the same
        // manifest ID, for example a local copy in packages/notes.
        record.relativeDirectory = "packages/" + state->entry.manifest.id + "-" + record.id.lowercaseString();
        record.source = AppletSource::official;
        record.enabled = true;
        record.automaticUpdates = true;
    }
    auto destination = AppletPaths::contained(record.relativeDirectory, root_, false);
    if (!destination) return installFail(state, destination.error());
    const std::string backupName = ".rollback-" + record.id.uuidString();
    const fs::path backup = root_ / backupName;
    // A folder under this name may hold the only earlier copy of the applet, left by an
    // installation that did not finish, so it must not be disturbed.
    if (existsNoFollow(backup)) return installFail(state, AppletError::unavailable("An earlier installation needs recovery."));
    record.fingerprint = state->fingerprint;
    record.removed = false;
    // A first or repeated installation starts enabled; an update keeps the user's choice.
    if (!state->existing || reinstall) record.enabled = true;

    // Tells an installed callback how far the change has come: 19 before the transaction is
    // written, 20 after it, 21 once the old folder is out of the way, 22 with the new one in place
    // and 23 after the registry is saved.
    auto hook = [&](int step) {
        if (installationStepHook) installationStepHook(step);
    };
    hook(19);
    // Written before anything moves. From here on recoverInstallation() can finish or undo the
    // change after a crash, because the file names both folders and holds the complete new record.
    const nlohmann::json transaction = {{"destination", record.relativeDirectory}, {"backup", backupName}, {"record", record.toJSON()}};
    if (auto ok = AppletPaths::atomic(VelmarCore::encodeJSON(transaction), root_ / transactionName); !ok)
        return installFail(state, ok.error());
    hook(20);
    const bool destinationExisted = existsNoFollow(*destination);
    if (destinationExisted)
        if (auto ok = moveDurably(*destination, backup, root_); !ok) return installFail(state, ok.error());
    hook(21);
    const auto keptRecords = registry_.records;
    // The package goes in before the record is saved. A crash in between leaves a folder whose
    // fingerprint matches the transaction, and recovery then adds the record.
    auto committed = [&]() -> std::expected<void, AppletError> {
        if (auto ok = publishStaged(state->package, *destination, root_); !ok) return ok;
        hook(22);
        auto index = recordIndex(record.id);
        if (index) registry_.records[*index] = record;
        else registry_.records.push_back(record);
        return persist();
    }();
    if (!committed) {
        registry_.records = keptRecords;
        (void)removeTree(*destination);
        if (destinationExisted && existsNoFollow(backup)) (void)moveDurably(backup, *destination, root_);
        (void)persist();
        // The transaction file goes only when there was no earlier folder or when something stands
        // at the destination again. If the backup could not be moved back, the file stays and the
        // next start tries once more.
        if (!destinationExisted || existsNoFollow(*destination)) ::unlink((root_ / transactionName).c_str());
        return installFail(state, committed.error());
    }
    hook(23);
    // The backup goes first, the transaction after it. A crash between the two leaves a
    // transaction that matches the new folder, and recovery just clears up. In the reverse order a
    // stray backup would remain, and the check for an earlier one would block later updates of
    // this applet.
    if (destinationExisted) (void)removeTree(backup);
    ::unlink((root_ / transactionName).c_str());
    synchronize(root_);
    // The flag is cleared well before done, which may start the next installation. Removing the
    // staging folder only clears the remaining shell if the package lay in a folder within it; if
    // it was the staging folder itself, it has already moved and nothing is left.
    installationInProgress_ = false;
    setError(std::nullopt);
    refresh();
    (void)removeTree(state->staging);
    if (state->done) state->done();
}

void AppletService::remove(const UUID& id, bool deleteData, Completion done) {
    auto result = [&]() -> std::expected<void, AppletError> {
        if (openID_ == id) return std::unexpected(AppletError::denied("Close the applet before removing it."));
        auto index = recordIndex(id);
        if (!index) return std::unexpected(index.error());
        auto folder = AppletPaths::contained(registry_.records[*index].relativeDirectory, root_, false);
        if (!folder) return std::unexpected(folder.error());
        // Running requests are stopped and cookie sessions dropped before the files go, so the
        // applet's work does not carry on while its folder is being deleted.
        cancelRequests(id);
        cookieSessions().erase(id);
        if (existsNoFollow(*folder))
            if (auto ok = removeTree(*folder); !ok) return ok;
        auto& record = registry_.records[*index];
        // The record stays as a marker: seedBundled() sees it and leaves the applet out, and a
        // later installation can take over its ID. Grants, bindings and hooks are cleared, so a
        // returning applet has to ask again.
        record.removed = true;
        record.enabled = false;
        record.grants.clear();
        record.secretBindings.clear();
        record.textHooks.reset();
        if (auto ok = persist(); !ok) return ok;
        // The removal is already saved here, so a failure while deleting data leaves the applet
        // removed and reports the error. The secret names are cleared only after eraseSecrets()
        // has succeeded; until then the record still says which secrets exist.
        if (deleteData) {
            auto data = AppletPaths::contained("data/" + id.uuidString(), root_, false);
            if (!data) return std::unexpected(data.error());
            if (auto ok = eraseSecrets(id); !ok) return ok;
            if (auto ok = AppletPaths::privateDirectory(*data); !ok) return ok;
            if (auto ok = removeTree(*data); !ok) return ok;
            registry_.records[*index].secretNames.clear();
            if (auto ok = persist(); !ok) return ok;
        }
        return {};
    }();
    if (!result) {
        setError("Applet removal: " + result.error().message);
    } else {
        setError(std::nullopt);
    }
    // Runs after a failure too, because the folder may already be gone and the published list has
    // to follow the disk.
    refresh();
    if (done) done();
}

// Brings an interrupted installation to one of its two ends. If the old folder was set aside and
// nothing took its place, the backup moves back. If the new package is in place but not recorded,
// the fingerprint matches, the record is saved and the backup deleted. If nothing had moved yet,
// just the transaction file goes. A transaction that cannot be read is an error and makes start()
// fail.
std::expected<void, AppletError> AppletService::recoverInstallation() {
    const fs::path file = root_ / transactionName;
    if (!existsNoFollow(file)) return {};
    auto transaction = [&]() -> std::expected<std::tuple<fs::path, fs::path, AppletRecord>, AppletError> {
        auto fd = AppletPaths::openContained(transactionName, root_, O_RDONLY | O_NONBLOCK);
        if (!fd) return std::unexpected(fd.error());
        auto text = fd->readUpTo(16 * 1024 * 1024);
        if (!text) return std::unexpected(AppletPaths::systemError(errno ? errno : EIO));
        auto json = VelmarCore::parseJSON(*text);
        if (!json) return std::unexpected(AppletError::invalid("The data couldn't be read: " + json.error().message));
        auto parts = decodingStep<std::tuple<std::string, std::string, AppletRecord>>([&] {
            requireObject(*json);
            auto record = AppletRecord::fromJSON(requiredMember(*json, "record"));
            if (!record) failDecoding(record.error());
            return std::make_tuple(requiredText(*json, "destination"), requiredText(*json, "backup"), *record);
        });
        if (!parts) return std::unexpected(parts.error());
        // The names from the file are resolved below the root again; one that contained() refuses
        // ends the recovery before anything is moved or deleted.
        auto destination = AppletPaths::contained(std::get<0>(*parts), root_, false);
        if (!destination) return std::unexpected(destination.error());
        auto backup = AppletPaths::contained(std::get<1>(*parts), root_, false);
        if (!backup) return std::unexpected(backup.error());
        return std::make_tuple(*destination, *backup, std::get<2>(*parts));
    }();
    if (!transaction) return std::unexpected(transaction.error());
    auto& [destination, backup, record] = *transaction;
    // Stays empty when the folder is missing or cannot be fingerprinted. An empty value does not
    // match the one installUnpacked() stored, so such a folder is not taken for the finished
    // package.
    std::optional<std::string> fingerprint;
    if (existsNoFollow(destination))
        if (auto f = AppletPaths::fingerprint(destination)) fingerprint = *f;
    if (existsNoFollow(destination) && fingerprint == record.fingerprint) {
        auto index = recordIndex(record.id);
        if (index) registry_.records[*index] = record;
        else registry_.records.push_back(record);
        if (auto ok = persist(); !ok) return ok;
        if (existsNoFollow(backup))
            if (auto ok = removeTree(backup); !ok) return ok;
    } else if (existsNoFollow(backup)) {
        // What stands here does not match the transaction, so it gives way to the backup. It has
        // to go first, since a rename cannot replace a folder that has contents.
        if (existsNoFollow(destination))
            if (auto ok = removeTree(destination); !ok) return ok;
        if (auto ok = moveDurably(backup, destination, root_); !ok) return ok;
    }
    // Deleted last, so a crash during recovery only means that it runs again at the next start. A
    // file that is already gone is accepted.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(AppletPaths::systemError(errno));
    synchronize(root_);
    return {};
}

// ---- automatic updates -------------------------------------------------------------

void AppletService::checkForAutomaticUpdates(Completion done) {
    const double now = executor_->now();
    // Exactly one interval is still too early: with an interval of 100 and the last check at 500,
    // a call at 600 is skipped and one at 601 goes ahead.
    if (!automaticUpdates_ || (lastAutomaticCheck_ && now - *lastAutomaticCheck_ <= automaticCheckInterval)) {
        if (done) done();
        return;
    }
    // Noted before the fetch, so a check that fails also waits out the interval before the next
    // one.
    lastAutomaticCheck_ = now;
    std::weak_ptr<AppletService> weak = weak_from_this();
    // The completion also runs after a failed fetch; updates are then judged by the catalog
    // already held.
    refreshCatalog([weak, done] {
        if (auto self = weak.lock()) self->applyAutomaticUpdates(done);
    });
}

void AppletService::applyAutomaticUpdates(Completion done) {
    if (!automaticUpdates_) {
        if (done) done();
        return;
    }
    // The list is copied because install() calls refresh(), which can replace installations_ while
    // the walk still needs its place in it.
    applyAutomaticUpdatesFrom(std::make_shared<std::vector<AppletInstallation>>(installations_), 0, std::move(done));
}

void AppletService::applyAutomaticUpdatesFrom(std::shared_ptr<std::vector<AppletInstallation>> list, std::size_t index,
                                              Completion done) {
    // Updates run one after another, since install() refuses a second one while the first is busy.
    // Its completion calls this function again with the next index, and because installFail() runs
    // the completion too, one failed update does not hold up the rest. done runs when the list is
    // used up.
    for (; index < list->size(); ++index) {
        const auto& installation = (*list)[index];
        if (installation.source != AppletSource::official || !installation.automaticUpdates || openID_ == installation.id)
            continue;
        auto entry = std::find_if(catalog_.begin(), catalog_.end(),
                                  [&](const AppletCatalogEntry& e) { return e.manifest.id == installation.manifest.id; });
        if (entry == catalog_.end() || !isNewerVersion(entry->manifest.version, installation.manifest.version)) continue;
        std::weak_ptr<AppletService> weak = weak_from_this();
        install(*entry, [weak, list, index, done] {
            if (auto self = weak.lock()) self->applyAutomaticUpdatesFrom(list, index + 1, done);
        });
        return;
    }
    if (done) done();
}

}  // namespace VelmarApplets
