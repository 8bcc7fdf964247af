#pragma once
// Keeps the workspace organization in "organization.json". Saves carry the
// interface's snapshot revision, so a late, older snapshot never replaces a
// newer one. One call at a time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>

#include "VelmarCore/JSONFile.h"
#include "VelmarCore/WorkspaceOrganization.h"

namespace VelmarProjects {

class OrganizationStore {
public:
    static constexpr std::uint64_t maximumFileBytes = 8'388'608;

    // Absent: "organization.json" in the application-support folder.
    explicit OrganizationStore(std::optional<std::filesystem::path> file = std::nullopt);

    // The default organization when there is no file; nothing is created.
    std::expected<VelmarCore::WorkspaceOrganization, VelmarCore::JSONFileError> load();
    // Drops, without error, a revision older than the last one saved.
    std::expected<void, VelmarCore::JSONFileError> save(const VelmarCore::WorkspaceOrganization& organization,
                                                        std::uint64_t revision);

    const std::filesystem::path& file() const { return file_; }
    std::uint64_t savedRevision() const;

private:
    std::filesystem::path file_;
    std::uint64_t savedRevision_ = 0;
    mutable std::mutex mutex_;
};

}  // namespace VelmarProjects
