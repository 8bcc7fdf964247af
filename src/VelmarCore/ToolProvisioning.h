#pragma once
// Where a tool's program comes from: the user's system, or the application
// itself through a provider registered for the tool (as for tmux).
namespace VelmarCore {

enum class ToolProvisioning { external, bundled };

}  // namespace VelmarCore
