#pragma once
// One resource of a project (a session or persona) as a drag source and a
// drop target: it drags its resource payload, and a resource of the same
// project dropped on it takes its place in the project's resource order.
// The overview card's tiles and the terminal page's panes both drop here.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "Velmarix/Organization/ProjectOrganizationModel.h"

namespace Velmarix {

class ResourceOrganizationDrag {
public:
    using UUID = VelmarCore::UUID;

    // What a drop reaches: the organization, the overview's projects, and
    // the navigation count a move raises.
    struct Targets {
        ProjectOrganizationModel& organization;
        const std::vector<VelmarCore::VelmarProject>& projects;
        std::function<void()> navigated;
    };

    ResourceOrganizationDrag(UUID projectID, UUID resourceID) : projectID_(projectID), resourceID_(resourceID) {}

    // The text a drag of this resource carries.
    std::string payload() const;
    // The first text only counts. True when the drop moved the resource; a
    // drop that can move nothing (another project's resource, itself, an
    // organization not loaded yet) is refused and counts no navigation.
    bool drop(const std::vector<std::string>& texts, const Targets& targets) const;

    // Where `dragged` goes in `order` when dropped on `target`: before the
    // target when it comes from after it (or the target is not listed),
    // else after it; none for the end of the list.
    static std::optional<UUID> insertionPoint(const std::vector<UUID>& order, const UUID& dragged, const UUID& target);

private:
    UUID projectID_;
    UUID resourceID_;
};

}  // namespace Velmarix
