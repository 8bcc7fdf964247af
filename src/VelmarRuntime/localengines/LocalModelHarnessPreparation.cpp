/*
 * Runs the OpenCode preparation with the stored options and converts its failure to the session's
 * error type.
 */
#include "VelmarRuntime/localengines/LocalModelHarnessPreparation.h"

namespace VelmarRuntime {

SessionError sessionError(const LocalModelError& error) {
    if (const auto* failure = std::get_if<OpenCodeLocalModelFailure>(&error)) return *failure;
    // std::get throws for an alternative other than LocalModelJSONError, so a new kind of error
    // needs its own branch before this line.
    return CommandFailure(std::get<LocalModelJSONError>(error).message);
}

std::expected<HarnessStatusLaunch, SessionError> LocalModelHarnessPreparation::localModel(const LocalModelBinding& binding,
                                                                                        const Environment& environment,
                                                                                        std::int64_t majorVersion) {
    auto launch = OpenCodeLocalModel::prepare(binding, environment, majorVersion, options_);
    if (!launch) return std::unexpected(sessionError(launch.error()));
    return *launch;
}

}  // namespace VelmarRuntime
