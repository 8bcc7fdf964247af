/*
 * Keeps horizontal and vertical weights per resource and converts them to and from JSON.
 * Components pass through one normalising rule when a Weights is constructed from two numbers, and
 * both the setter and the getter construct a new one, so direct edits of the public map are
 * corrected on the way out. Writing JSON and the finiteness check look at the stored values as
 * they are.
 */
#include "VelmarCore/ProjectPaneLayout.h"

#include <algorithm>
#include <cmath>

namespace VelmarCore {

double ProjectPaneLayout::Weights::normalized(double component) {
    // NaN and the infinities fail the first test, zero and negatives the second. So 0 gives 1,
    // while 5000000 is clamped to 1000000.
    if (!std::isfinite(component) || !(component > 0)) return 1;
    return std::clamp(component, minimum, maximum);
}

ProjectPaneLayout::Weights::Weights(double horizontal, double vertical)
    : horizontal(normalized(horizontal)), vertical(normalized(vertical)) {}

JSON ProjectPaneLayout::Weights::toJSON() const {
    return ObjectWriter().set("horizontal", horizontal).set("vertical", vertical).json();
}

std::expected<ProjectPaneLayout::Weights, DecodingError> ProjectPaneLayout::Weights::fromJSON(const JSON& json) {
    return decodeRecord<Weights>(json, "Weights", [](const ObjectReader& r) {
        // Goes through the normalising constructor, so a stored -2 is read as 1.
        return Weights(r.value("horizontal", 1.0), r.value("vertical", 1.0));
    });
}

ProjectPaneLayout::Weights ProjectPaneLayout::weights(const UUID& resource) const {
    auto it = resourceWeights.find(resource);
    if (it == resourceWeights.end()) return Weights();
    // Entries may have been changed through the plain fields.
    return Weights(it->second.horizontal, it->second.vertical);
}

void ProjectPaneLayout::setWeights(const Weights& weights, const UUID& resource) {
    resourceWeights.insert_or_assign(resource, Weights(weights.horizontal, weights.vertical));
}

void ProjectPaneLayout::retainResources(const std::set<UUID>& resources) {
    // An empty set therefore removes every entry.
    std::erase_if(resourceWeights, [&](const auto& entry) { return !resources.contains(entry.first); });
}

bool ProjectPaneLayout::hasFiniteWeights() const {
    // True for an empty map; a stored 0 also passes, as it is finite.
    return std::all_of(resourceWeights.begin(), resourceWeights.end(), [](const auto& entry) {
        return std::isfinite(entry.second.horizontal) && std::isfinite(entry.second.vertical);
    });
}

JSON ProjectPaneLayout::toJSON() const { return ObjectWriter().set("resourceWeights", resourceWeights).json(); }

std::expected<ProjectPaneLayout, DecodingError> ProjectPaneLayout::fromJSON(const JSON& json) {
    return decodeRecord<ProjectPaneLayout>(json, "ProjectPaneLayout", [](const ObjectReader& r) {
        ProjectPaneLayout layout;
        layout.resourceWeights = r.value("resourceWeights", std::map<UUID, Weights>{});
        return layout;
    });
}

}  // namespace VelmarCore
