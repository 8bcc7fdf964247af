/*
 * Converts a dragged pane's project and session identifiers to JSON and back: encoded() writes the
 * payload text directly, while decoded() passes it through a size check, the JSON parser and
 * fromJSON, and turns a failure at each step into an empty result.
 */
#include "VelmarTerminal/ProjectPaneDrag.h"

namespace VelmarTerminal {

using VelmarCore::JSON;
using VelmarCore::UUID;

JSON ProjectPaneDrag::toJSON() const {
    return VelmarCore::ObjectWriter().set("projectID", projectID_).set("sessionID", sessionID_).json();
}

std::expected<ProjectPaneDrag, VelmarCore::DecodingError> ProjectPaneDrag::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ProjectPaneDrag>(json, "ProjectPaneDrag", [](const VelmarCore::ObjectReader& r) {
        return ProjectPaneDrag(r.required<UUID>("projectID"), r.required<UUID>("sessionID"));
    });
}

std::string ProjectPaneDrag::encoded() const {
    // Written by hand so the member order and the length never depend on the
    // JSON library's choices.
    return "{\"projectID\":\"" + projectID_.uuidString() + "\",\"sessionID\":\"" + sessionID_.uuidString() + "\"}";
}

std::optional<ProjectPaneDrag> ProjectPaneDrag::decoded(std::string_view payload) {
    // Checked before parsing, so an oversized payload costs no parse. 1023 bytes still go on to
    // the parser, 1024 do not.
    if (payload.size() >= maximumPayloadBytes) return std::nullopt;
    auto json = VelmarCore::parseJSON(payload);
    if (!json) return std::nullopt;
    auto drag = fromJSON(*json);
    if (!drag) return std::nullopt;
    return *drag;
}

}  // namespace VelmarTerminal
