/*
 * Converts a session kind to its word and back, with an optional-returning form on top of the
 * bool-returning one.
 */
#include "VelmarCore/ProjectSessionKind.h"

namespace VelmarCore {

std::string_view toString(ProjectSessionKind kind) {
    return kind == ProjectSessionKind::terminal ? "terminal" : "agent";
}

bool fromString(std::string_view text, ProjectSessionKind& kind) {
    // The match is exact, so "Agent" or an empty text is refused and `kind` stays unchanged.
    if (text == "agent") {
        kind = ProjectSessionKind::agent;
        return true;
    }
    if (text == "terminal") {
        kind = ProjectSessionKind::terminal;
        return true;
    }
    return false;
}

namespace ProjectSessionKinds {

std::optional<ProjectSessionKind> fromRawValue(std::string_view text) {
    // A starting value that is returned only after a match.
    ProjectSessionKind kind{};
    if (!fromString(text, kind)) return std::nullopt;
    return kind;
}

std::string rawValue(ProjectSessionKind kind) { return std::string(toString(kind)); }

}  // namespace ProjectSessionKinds
}  // namespace VelmarCore
