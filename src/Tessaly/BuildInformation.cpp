// Replaced by the engine's build information.
