#pragma once
// Where the system keeps its files on this platform. Every module asks these
// functions; no other code spells the folder names.
#include <expected>
#include <filesystem>
#include <string>

namespace VelmarPlatform {

// The user's home folder: $HOME, else the password database.
std::filesystem::path homeDirectory();

// The application-support folder ("Application Support/Velmarix" on the Mac):
// $XDG_DATA_HOME/Velmarix, default ~/.local/share/Velmarix. Creates nothing.
std::filesystem::path applicationSupportDirectory();

// $XDG_CONFIG_HOME/Velmarix, default ~/.config/Velmarix. Creates nothing.
std::filesystem::path configurationDirectory();

// "/tmp/velmarix-<uid>": the private folder of the tmux sockets and the
// fallback temporary folder. Creates and checks nothing.
std::filesystem::path privateSocketDirectory();

// "/tmp/velmarix-background-<uid>": the private folder of the Codex
// app-server sockets and their markers. Creates and checks nothing.
std::filesystem::path backgroundSocketDirectory();

// The private per-user temporary folder: $XDG_RUNTIME_DIR when it is a folder
// of the user's with mode 0700, else /tmp/velmarix-<uid> (created 0700 when
// absent, and checked with lstat on every call).
std::expected<std::filesystem::path, std::string> privateTemporaryDirectory();

}  // namespace VelmarPlatform
