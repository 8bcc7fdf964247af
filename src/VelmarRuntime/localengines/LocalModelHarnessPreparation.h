#pragma once
// The launcher's preparation with the real local-model step: an OpenCode
// session gets the provider configuration of its bound model, after the
// engine has listed that model.
#include "VelmarRuntime/LaunchServices.h"
#include "VelmarRuntime/localengines/OpenCodeLocalModel.h"

namespace VelmarRuntime {

class LocalModelHarnessPreparation : public HarnessPreparation {
public:
    explicit LocalModelHarnessPreparation(OpenCodeLocalModel::Options options = {}) : options_(std::move(options)) {}

    std::expected<HarnessStatusLaunch, SessionError> localModel(const LocalModelBinding& binding,
                                                              const Environment& environment,
                                                              std::int64_t majorVersion) override;

private:
    OpenCodeLocalModel::Options options_;
};

// A JSON error of the local-model step as a session error.
SessionError sessionError(const LocalModelError& error);

}  // namespace VelmarRuntime
