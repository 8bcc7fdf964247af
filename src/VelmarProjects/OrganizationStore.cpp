/*
 * Reads and writes the organization file under one mutex, which stays locked through the file
 * work, so a load never runs in the middle of a save on the same store. The last saved revision
 * lives only in memory and starts at 0 for each store object. Loading does not change it.
 */
#include "VelmarProjects/OrganizationStore.h"

#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Paths.h"

namespace VelmarProjects {

using VelmarCore::JSONFileError;
using VelmarCore::WorkspaceOrganization;

OrganizationStore::OrganizationStore(std::optional<std::filesystem::path> file)
    : file_(file ? std::move(*file) : VelmarPlatform::applicationSupportDirectory() / "organization.json") {}

std::uint64_t OrganizationStore::savedRevision() const {
    std::lock_guard lock(mutex_);
    return savedRevision_;
}

std::expected<WorkspaceOrganization, JSONFileError> OrganizationStore::load() {
    std::lock_guard lock(mutex_);
    VelmarCore::sweepLeftoversBeside(file_);
    auto json = VelmarCore::readJSONFile(file_, maximumFileBytes);
    if (!json) {
        // Only a missing file counts as a fresh start; other read errors go back to the caller.
        if (json.error().kind == JSONFileError::Kind::missing) return WorkspaceOrganization();
        return std::unexpected(json.error());
    }
    auto organization = VelmarCore::decode<WorkspaceOrganization>(*json);
    if (!organization)
        return std::unexpected(JSONFileError{JSONFileError::Kind::malformed, organization.error().message});
    return std::move(*organization);
}

std::expected<void, JSONFileError> OrganizationStore::save(const WorkspaceOrganization& organization,
                                                           std::uint64_t revision) {
    std::lock_guard lock(mutex_);
    // With 7 saved, a late 5 returns success before the file is touched, while a second 7 is
    // written again.
    if (revision < savedRevision_) return {};
    // A file that loading refuses is left for the user, never replaced.
    if (auto refused = VelmarCore::refusalOf<WorkspaceOrganization>(file_, maximumFileBytes))
        return std::unexpected(std::move(*refused));
    if (auto made = VelmarPlatform::createDirectories(file_.parent_path()); !made)
        return std::unexpected(JSONFileError{JSONFileError::Kind::unwritable, made.error().message});
    auto json = organization.encodedJSON();
    if (!json) return std::unexpected(JSONFileError{JSONFileError::Kind::unwritable, json.error().message});
    if (auto written = VelmarCore::writeJSONFile(file_, *json); !written) return std::unexpected(written.error());
    // Advanced only after the write succeeded, so a failed save can be tried again with the same
    // revision.
    savedRevision_ = revision;
    return {};
}

}  // namespace VelmarProjects
