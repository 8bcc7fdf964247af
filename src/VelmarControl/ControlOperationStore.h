#pragma once
// Control operations as files in the control directory, one per operation.
// No index or cache: every call reads the files it needs.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "VelmarControl/ControlFailure.h"
#include "VelmarControl/ControlOperation.h"
#include "VelmarControl/PrivateControlFiles.h"

namespace VelmarControl {

class ControlOperationStore {
public:
    static constexpr std::size_t maximumBytes = 262144;
    static constexpr std::size_t maximumActive = 128;
    static constexpr std::size_t maximumTerminal = 512;
    static constexpr std::size_t maximumFiles = 640;

    // Without a root: the default control directory. Touches no file.
    explicit ControlOperationStore(std::optional<std::filesystem::path> root = std::nullopt);

    const std::filesystem::path& root() const { return files_.root(); }
    static std::string fileName(const VelmarCore::UUID& id);

    std::expected<std::optional<ControlOperation>, ControlFailure> get(const VelmarCore::UUID& id);
    std::expected<std::optional<ControlOperation>, ControlFailure> find(const ControlCaller& caller, ControlTool tool,
                                                                        std::string_view idempotencyKey);
    std::expected<void, ControlFailure> save(const ControlOperation& operation);
    // Closes every operation that was waiting or running when the app ended.
    std::expected<void, ControlFailure> recoverInterrupted();

private:
    std::expected<std::optional<ControlOperation>, ControlFailure> getLocked(const VelmarCore::UUID& id);
    std::expected<std::optional<ControlOperation>, ControlFailure> findLocked(const ControlCaller& caller,
                                                                              ControlTool tool,
                                                                              std::string_view idempotencyKey);
    std::expected<void, ControlFailure> saveLocked(const ControlOperation& operation);
    std::expected<std::vector<ControlOperation>, ControlFailure> all();

    std::mutex mutex_;
    PrivateControlFiles files_;
};

}  // namespace VelmarControl
