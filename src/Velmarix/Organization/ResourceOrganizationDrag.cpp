/*
 * Turns a drag of one resource into text, and the drop of such a text into a new order of the
 * project's resources. A drop decodes the text, checks it against the project and its current
 * order, moves the resource in a copy of the organization and commits that copy. A refused drop
 * therefore leaves the model untouched.
 */
#include "Velmarix/Organization/ResourceOrganizationDrag.h"

#include <algorithm>

#include "Velmarix/Organization/OrganizationDragPayload.h"

namespace Velmarix {

std::string ResourceOrganizationDrag::payload() const {
    return OrganizationDragPayload::resource(projectID_, resourceID_).encoded();
}

std::optional<VelmarCore::UUID> ResourceOrganizationDrag::insertionPoint(const std::vector<UUID>& order, const UUID& dragged,
                                                                         const UUID& target) {
    const auto d = std::find(order.begin(), order.end(), dragged);
    const auto t = std::find(order.begin(), order.end(), target);
    // Both iterators walk the same vector, so d < t means the dragged one is listed earlier. In A
    // B C D, D dropped on B gets B itself.
    if (t == order.end() || d == order.end() || !(d < t)) return target;
    if (t + 1 == order.end()) return std::nullopt;
    return *(t + 1);
}

bool ResourceOrganizationDrag::drop(const std::vector<std::string>& texts, const Targets& targets) const {
    if (texts.empty()) return false;
    const auto payload = OrganizationDragPayload::decode(texts.front());
    if (!payload || payload->kind != OrganizationDragPayload::Case::resource) return false;
    if (payload->id != projectID_) return false;
    // Read after the kind check, as the other kinds name no resource.
    const UUID dragged = *payload->resourceID;
    if (dragged == resourceID_) return false;
    const auto project = std::find_if(targets.projects.begin(), targets.projects.end(),
                                      [&](const VelmarCore::VelmarProject& p) { return p.id() == projectID_; });
    if (project == targets.projects.end()) return false;
    auto& organization = targets.organization;
    const auto order = organization.value().orderedResourceIDs(*project);
    // An identifier of the right project that its order does not list is refused.
    if (std::find(order.begin(), order.end(), dragged) == order.end()) return false;
    // Refused while the organization is not loaded: nothing would move.
    if (!organization.loaded()) return false;
    auto copy = organization.value();
    copy.moveResource(projectID_, dragged, insertionPoint(order, dragged, resourceID_));
    organization.commit(std::move(copy));
    if (targets.navigated) targets.navigated();
    return true;
}

}  // namespace Velmarix
