#pragma once
// Local AI's check of a binding before an OpenCode start: an unreachable
// engine or a missing or unsuitable model is refused.
#include <expected>

#include "VelmarCore/LocalModelBinding.h"
#include "VelmarRuntime/OpenCodeLocalModelFailure.h"

namespace VelmarProjects {

using VelmarRuntime::OpenCodeLocalModelFailure;

class OpenCodeLocalModel {
public:
    virtual ~OpenCodeLocalModel() = default;
    virtual std::expected<void, OpenCodeLocalModelFailure> validate(const VelmarCore::LocalModelBinding& binding) = 0;
};

}  // namespace VelmarProjects
