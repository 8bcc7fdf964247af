#pragma once
// "runtime.json" of the tmux helper bundle: which build of the runtime it is.
#include <expected>
#include <string>

#include "VelmarCore/JSONCodec.h"

namespace VelmarRuntime {

struct RuntimeManifest {
    std::string id;            // generation folder under the runtime root
    std::string version;       // as `tmux -V` prints it after "tmux "
    std::string architecture;  // compared between copies, never interpreted

    bool operator==(const RuntimeManifest&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<RuntimeManifest, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

}  // namespace VelmarRuntime
