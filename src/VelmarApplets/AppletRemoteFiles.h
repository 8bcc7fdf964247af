#pragma once
// The remote-file family of the applet host API (`remoteFiles.*`): remote
// sources and their grants, listings, download jobs, status and cancel. It
// holds the remote state of the applet service and reaches the service only
// through AppletRemoteHost; the snapshot store answers through
// AppletRemoteSnapshots. Lives on the main thread; the work of one remote
// operation runs on a thread of its own and comes back through the executor.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VelmarApplets/AppletError.h"
#include "VelmarApplets/AppletJSON.h"
#include "VelmarApplets/AppletRegistry.h"
#include "VelmarApplets/SFTPClient.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Executor.h"

namespace VelmarApplets {

// A client failure as the page sees it: its description.
AppletError remoteFailure(const SFTPError& error);

struct AppletRemoteSource {
    SFTPConnection connection;
    std::string requestedPath;
    std::string root;
    bool directory = false;

    nlohmann::json toJSON() const;
    static std::optional<AppletRemoteSource> fromJSON(const nlohmann::json& json);
    bool operator==(const AppletRemoteSource&) const = default;

    // The destination fields of a grant call (the field above takes the name).
    static std::expected<SFTPConnection, AppletError> parseConnection(const nlohmann::json& params);
    static std::expected<void, AppletError> validatePath(const std::string& path, bool absolute);
    // Resolves `relative` inside the source on the server, with every check.
    std::expected<std::string, AppletError> target(const std::string& relative, SFTPClient& client) const;
};

// "user@host:port" as the grants and consents show a destination.
std::string connectionText(const SFTPConnection& connection);

struct AppletRemoteInstallation {
    bool enabled = false;
    std::string name;  // the manifest's name
};

class AppletRemoteHost {
public:
    virtual ~AppletRemoteHost() = default;
    // Absent when the installation is not listed.
    virtual std::optional<AppletRemoteInstallation> installation(const VelmarCore::UUID& id) = 0;
    // The record's grants, or the record lookup's failure.
    virtual std::expected<std::vector<AppletGrant>, AppletError> remoteGrants(const VelmarCore::UUID& id) = 0;
    // Appends to the record, then persists; a failed write is the error while
    // the grant stays in memory.
    virtual std::expected<void, AppletError> appendRemoteGrant(const VelmarCore::UUID& id, const AppletGrant& grant) = 0;
    // Modal on the main thread; true only for "Allow".
    virtual bool confirm(const std::string& title, const std::string& message) = 0;
};

class AppletRemoteFiles;
using AppletRemoteReply = std::function<void(std::expected<AppletJSON, AppletError>)>;

// The snapshot store's operations (downloads included); they register their
// jobs and the active transfer on the family.
class AppletRemoteSnapshots {
public:
    virtual ~AppletRemoteSnapshots() = default;
    virtual void download(const nlohmann::json& params, const VelmarCore::UUID& id, AppletRemoteReply reply) = 0;
    virtual std::expected<AppletJSON, AppletError> snapshots(const VelmarCore::UUID& id) = 0;
    virtual std::expected<AppletJSON, AppletError> read(const nlohmann::json& params, const VelmarCore::UUID& id) = 0;
    virtual std::expected<AppletJSON, AppletError> remove(const nlohmann::json& params, const VelmarCore::UUID& id) = 0;
    virtual std::expected<AppletJSON, AppletError> importSnapshot(const nlohmann::json& params,
                                                                 const VelmarCore::UUID& id) = 0;
};

// Progress of one download, shared by the main thread and the worker.
class AppletRemoteJob {
public:
    void setState(const std::string& state);
    void progress(std::int64_t bytes, std::optional<std::int64_t> total = std::nullopt);
    void setFile(const std::string& file);
    void fail(const std::string& message);
    void markCancelled();
    bool cancelled() const;
    std::string state() const;
    AppletJSON object() const;

private:
    mutable std::mutex lock_;
    std::string state_ = "connecting";
    std::int64_t bytes_ = 0;
    std::int64_t total_ = 0;
    std::string file_;
    std::optional<std::string> error_;
    bool cancelled_ = false;
};

class AppletRemoteFiles : public std::enable_shared_from_this<AppletRemoteFiles> {
public:
    using ClientFactory = std::function<std::shared_ptr<SFTPClient>(const SFTPConnection&)>;

    // `askPassProgram` is handed to clients only while it is an executable file.
    static std::shared_ptr<AppletRemoteFiles> make(AppletRemoteHost& host, VelmarPlatform::Executor& executor,
                                                   std::optional<std::string> askPassProgram = std::nullopt);

    // Every `remoteFiles.*` method; the reply comes on the main thread.
    void handle(const std::string& method, const nlohmann::json& params, const VelmarCore::UUID& installationID,
                AppletRemoteReply reply);
    // Stops everything the installation has in flight.
    void cancel(const VelmarCore::UUID& installationID);

    std::string language = "en";
    ClientFactory clientFactory;
    AppletRemoteSnapshots* snapshots = nullptr;

    // For the snapshot store: the remote state it shares.
    std::map<VelmarCore::UUID, std::map<std::string, std::shared_ptr<AppletRemoteJob>>> jobs;
    std::map<VelmarCore::UUID, std::string> activeJob;
    std::set<VelmarCore::UUID> mutations;
    bool hasClient(const VelmarCore::UUID& owner) const;
    std::expected<std::pair<std::string, AppletRemoteSource>, AppletError> remoteSource(const nlohmann::json& params,
                                                                                        const VelmarCore::UUID& id);
    std::expected<void, AppletError> requireRemoteGrant(const std::string& token, const VelmarCore::UUID& id);
    // One remote operation: a fresh connected client for `operation` on a
    // worker thread; `done` runs on the main thread.
    template <typename T>
    void withRemoteClient(const SFTPConnection& connection, const VelmarCore::UUID& owner,
                          std::function<std::expected<T, AppletError>(SFTPClient&)> operation,
                          std::function<void(std::expected<T, AppletError>)> done);

    static std::optional<AppletRemoteSource> decodeRemoteSource(const AppletGrant& grant);
    // The askpass path a new client gets: the program while it is an
    // executable file, else none (ssh then runs in batch mode).
    static std::optional<std::string> askPassFor(const std::optional<std::string>& program);
    static AppletJSON remoteGrantObject(const std::string& token, const AppletRemoteSource& source);

private:
    AppletRemoteFiles(AppletRemoteHost& host, VelmarPlatform::Executor& executor, std::optional<std::string> askPass)
        : host_(host), executor_(executor), askPass_(std::move(askPass)) {}
    bool german() const;
    std::shared_ptr<SFTPClient> makeClient(const SFTPConnection& connection);
    void grant(const nlohmann::json& params, const VelmarCore::UUID& id, AppletRemoteReply reply);
    void list(const nlohmann::json& params, const VelmarCore::UUID& id, AppletRemoteReply reply);

    AppletRemoteHost& host_;
    VelmarPlatform::Executor& executor_;
    std::optional<std::string> askPass_;
    std::map<VelmarCore::UUID, std::map<VelmarCore::UUID, std::shared_ptr<SFTPClient>>> clients_;
};

template <typename T>
void AppletRemoteFiles::withRemoteClient(const SFTPConnection& connection, const VelmarCore::UUID& owner,
                                         std::function<std::expected<T, AppletError>(SFTPClient&)> operation,
                                         std::function<void(std::expected<T, AppletError>)> done) {
    if (hasClient(owner)) {
        done(std::unexpected(AppletError::unavailable("Another remote operation is active. Wait or cancel it first.")));
        return;
    }
    auto client = makeClient(connection);
    const auto operationID = VelmarCore::UUID::random();
    clients_[owner][operationID] = client;
    std::weak_ptr<AppletRemoteFiles> weak = weak_from_this();
    auto* executor = &executor_;
    auto work = [client, operation = std::move(operation), done = std::move(done), weak, executor, owner,
                 operationID]() mutable {
        std::expected<T, AppletError> result = std::unexpected(AppletError::unavailable(""));
        if (auto connected = client->connect(); !connected) {
            client->close();
            result = std::unexpected(remoteFailure(connected.error()));
        } else {
            result = operation(*client);
            client->close();
        }
        executor->post([weak, done = std::move(done), result = std::move(result), owner, operationID]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (auto entry = self->clients_.find(owner); entry != self->clients_.end()) entry->second.erase(operationID);
            done(std::move(result));
        });
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the operation never ran.
        client->cancel();
        clients_[owner].erase(operationID);
    }
}

}  // namespace VelmarApplets
