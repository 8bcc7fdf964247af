#pragma once
// Relative pane sizes of a project's resources. A resource without an entry
// is laid out with weights 1 and 1, so a fresh layout gives equal shares.
#include <expected>
#include <map>
#include <set>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarCore {

class ProjectPaneLayout {
public:
    struct Weights {
        // Assigning a field directly stores the value unchanged; the
        // initialiser, weights(for:), setWeights and reading normalise.
        double horizontal = 1;
        double vertical = 1;

        Weights() = default;
        Weights(double horizontal, double vertical);

        // Finite and positive values are clamped to [1e-6, 1e6]; anything
        // else (zero, negative, infinite, NaN) becomes 1.
        static double normalized(double component);
        static constexpr double minimum = 0.000001;
        static constexpr double maximum = 1000000;

        bool operator==(const Weights&) const = default;

        JSON toJSON() const;
        static std::expected<Weights, DecodingError> fromJSON(const JSON& json);
    };

    std::map<UUID, Weights> resourceWeights;

    ProjectPaneLayout() = default;

    Weights weights(const UUID& resource) const;
    void setWeights(const Weights& weights, const UUID& resource);
    void retainResources(const std::set<UUID>& resources);

    // True when every stored component is a finite number.
    bool hasFiniteWeights() const;

    bool operator==(const ProjectPaneLayout&) const = default;

    JSON toJSON() const;
    static std::expected<ProjectPaneLayout, DecodingError> fromJSON(const JSON& json);
};

}  // namespace VelmarCore
