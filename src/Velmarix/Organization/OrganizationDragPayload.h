#pragma once
// What a dragged workspace, project or resource carries between the
// organization views, as plain text.
#include <optional>
#include <string>
#include <string_view>

#include "VelmarCore/UUID.h"

namespace Velmarix {

struct OrganizationDragPayload {
    enum class Case { workspace, project, resource };
    Case kind = Case::project;
    VelmarCore::UUID id;                         // workspace or project
    std::optional<VelmarCore::UUID> resourceID;  // the resource of a project

    static OrganizationDragPayload workspace(VelmarCore::UUID id) { return {Case::workspace, id, std::nullopt}; }
    static OrganizationDragPayload project(VelmarCore::UUID id) { return {Case::project, id, std::nullopt}; }
    static OrganizationDragPayload resource(VelmarCore::UUID projectID, VelmarCore::UUID resourceID) {
        return {Case::resource, projectID, resourceID};
    }
    // "velmarix:organization:<case>:" and the identifiers.
    std::string encoded() const;
    // None for any other text.
    static std::optional<OrganizationDragPayload> decode(std::string_view text);
    bool operator==(const OrganizationDragPayload&) const = default;
};

}  // namespace Velmarix
