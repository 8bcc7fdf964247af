/*
 * Converts a script grant to and from its JSON object under the same four keys, so a key renamed
 * on one side alone breaks grants already stored.
 */
#include "Velmarix/Applets/AppletProjectScriptGrant.h"

#include "VelmarApplets/AppletDecoding.h"

namespace Velmarix {

std::expected<AppletProjectScriptGrant, VelmarApplets::AppletError> AppletProjectScriptGrant::fromJSON(
    const nlohmann::json& json) {
    return VelmarApplets::decodingStep<AppletProjectScriptGrant>([&] {
        const auto& object = VelmarApplets::requireObject(json);
        // The initialisers go by position and all are strings: a swapped pair would still compile.
        return AppletProjectScriptGrant{VelmarApplets::requiredText(object, "id"),
                                        VelmarApplets::requiredText(object, "path"),
                                        VelmarApplets::requiredText(object, "rootPath"),
                                        VelmarApplets::requiredText(object, "sha256")};
    });
}

nlohmann::json AppletProjectScriptGrant::toJSON() const {
    return nlohmann::json{{"id", id}, {"path", path}, {"rootPath", rootPath}, {"sha256", sha256}};
}

}  // namespace Velmarix
