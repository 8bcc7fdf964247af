#pragma once
// The log-snapshot store of an installation ("log-snapshots" in its data
// folder) and the download batch that fills it from a remote-file grant.
//
// A snapshot is the pair S.data (content) and S.json (its record), both 0600;
// the data file is always in place before its record and removed after it,
// so a listing sees only complete snapshots. A batch fetches into a staging
// folder of its own on the remote family's worker and moves everything into
// the store on the main thread, or nothing.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarApplets/AppletError.h"
#include "VelmarApplets/AppletJSON.h"
#include "VelmarApplets/AppletRemoteFiles.h"
#include "VelmarCore/UUID.h"

namespace VelmarApplets {

inline constexpr std::int64_t snapshotStoreLimit = 536'870'912;
inline constexpr std::int64_t snapshotFileLimit = 33'554'432;
inline constexpr std::int64_t snapshotBatchLimit = 268'435'456;
inline constexpr std::int64_t snapshotRecordReserve = 16'384;
inline constexpr std::size_t snapshotBatchFiles = 64;

struct AppletLogSnapshot {
    std::string id;
    std::string name;
    std::optional<std::string> remotePath;
    std::string host;
    std::int64_t size = 0;
    std::string downloadedAt;
    bool changedDuringDownload = false;

    nlohmann::json toJSON() const;
    static std::optional<AppletLogSnapshot> fromJSON(const nlohmann::json& json);
    // What applets receive: "remotePath" is null when absent.
    AppletJSON object() const;
    bool operator==(const AppletLogSnapshot&) const = default;
};

class AppletLogSnapshots final : public AppletRemoteSnapshots,
                                 public std::enable_shared_from_this<AppletLogSnapshots> {
public:
    // `root` gives the applets root; the family holds the remote state the
    // store shares (jobs, active transfers, batches in progress, clients).
    static std::shared_ptr<AppletLogSnapshots> make(std::function<std::filesystem::path()> root,
                                                    std::weak_ptr<AppletRemoteFiles> family);

    void download(const nlohmann::json& params, const VelmarCore::UUID& id, AppletRemoteReply reply) override;
    std::expected<AppletJSON, AppletError> snapshots(const VelmarCore::UUID& id) override;
    std::expected<AppletJSON, AppletError> read(const nlohmann::json& params, const VelmarCore::UUID& id) override;
    std::expected<AppletJSON, AppletError> remove(const nlohmann::json& params, const VelmarCore::UUID& id) override;
    std::expected<AppletJSON, AppletError> importSnapshot(const nlohmann::json& params, const VelmarCore::UUID& id) override;

    // The store folder, made private, with stale staging folders cleared
    // unless a batch of the installation runs.
    std::expected<std::filesystem::path, AppletError> snapshotDirectory(const VelmarCore::UUID& id);
    // Newest first.
    std::expected<std::vector<AppletLogSnapshot>, AppletError> storedSnapshots(const VelmarCore::UUID& id);
    std::expected<AppletLogSnapshot, AppletError> snapshot(const nlohmann::json& params, const VelmarCore::UUID& id);
    static std::expected<std::int64_t, AppletError> snapshotUsage(const std::filesystem::path& store);

    // Test seams. `storeWriteFault` runs before each file is put into the
    // store (a data file moved or a record written) and fails that step with
    // the error it returns; `afterPlanning` runs on the worker between the
    // plan and the transfer of a batch.
    std::function<std::optional<AppletError>(const std::filesystem::path& destination)> storeWriteFault;
    std::function<void()> afterPlanning;

private:
    AppletLogSnapshots(std::function<std::filesystem::path()> root, std::weak_ptr<AppletRemoteFiles> family)
        : root_(std::move(root)), family_(std::move(family)) {}
    bool busy(const VelmarCore::UUID& id) const;
    std::expected<void, AppletError> place(const std::filesystem::path& destination) const;

    std::function<std::filesystem::path()> root_;
    std::weak_ptr<AppletRemoteFiles> family_;
};

}  // namespace VelmarApplets
