/*
 * Writes the manifest as a JSON object of three strings and reads it back, each field being
 * required; the keys in both directions must stay the same, or a written manifest could not be
 * read again.
 */
#include "VelmarRuntime/RuntimeManifest.h"

namespace VelmarRuntime {

VelmarCore::JSON RuntimeManifest::toJSON() const {
    return VelmarCore::ObjectWriter().set("id", id).set("version", version).set("architecture", architecture).json();
}

std::expected<RuntimeManifest, VelmarCore::DecodingError> RuntimeManifest::fromJSON(const VelmarCore::JSON& json) {
    return VelmarCore::decodeRecord<RuntimeManifest>(json, "RuntimeManifest", [](const VelmarCore::ObjectReader& r) {
        RuntimeManifest m;
        m.id = r.required<std::string>("id");
        m.version = r.required<std::string>("version");
        m.architecture = r.required<std::string>("architecture");
        return m;
    });
}

}  // namespace VelmarRuntime
