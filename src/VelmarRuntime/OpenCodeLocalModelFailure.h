#pragma once
// Why an OpenCode session cannot run its bound local model.
namespace VelmarRuntime {

enum class OpenCodeLocalModelFailure { unavailable, modelMissing, invalidConfiguration, toolsUnsupported };

}  // namespace VelmarRuntime
