#pragma once
// What travels when the user drags a pane onto another: the project and the
// session of the dragged pane, as a compact JSON object under the
// application's own drag type.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarTerminal {

class ProjectPaneDrag {
public:
    // The drag and clipboard type of a pane; the same text wherever a pane is
    // offered or read.
    static constexpr std::string_view contentType = "local.dravenli.velmarix.project-pane";
    // Payloads of this size or more are not pane drags.
    static constexpr std::size_t maximumPayloadBytes = 1024;

    ProjectPaneDrag(VelmarCore::UUID projectID, VelmarCore::UUID sessionID)
        : projectID_(projectID), sessionID_(sessionID) {}

    const VelmarCore::UUID& projectID() const { return projectID_; }
    const VelmarCore::UUID& sessionID() const { return sessionID_; }

    bool operator==(const ProjectPaneDrag&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ProjectPaneDrag, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);

    // {"projectID":"…","sessionID":"…"} without whitespace (103 bytes).
    std::string encoded() const;
    // The dragged pane, or none when the bytes are not a pane drag (too
    // large, not JSON, a member missing, not a string or not an identifier).
    static std::optional<ProjectPaneDrag> decoded(std::string_view payload);

private:
    VelmarCore::UUID projectID_;
    VelmarCore::UUID sessionID_;
};

}  // namespace VelmarTerminal
