#pragma once
// The shell the user chose once for the whole application, stored as the
// bytes of its JSON document under the user default "terminal.shell".
#include <expected>
#include <optional>
#include <string>

#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/UserDefaults.h"

namespace VelmarCore {

struct TerminalShellSelection {
    static constexpr const char* defaultsKey = "terminal.shell";
    // Preselected in the chooser while nothing is saved.
    static constexpr const char* preselectedID = "shell.zsh";

    std::string id;              // one of the catalogue's identifiers; not checked
    std::string executablePath;  // as found when the choice was saved

    TerminalShellSelection(std::string id, std::string executablePath)
        : id(std::move(id)), executablePath(std::move(executablePath)) {}

    bool operator==(const TerminalShellSelection& other) const;

    JSON toJSON() const;
    static std::expected<TerminalShellSelection, DecodingError> fromJSON(const JSON& json);

    // The saved selection; a missing or unreadable value gives nothing.
    static std::optional<TerminalShellSelection> load(const VelmarPlatform::UserDefaults& defaults);
    std::expected<void, VelmarPlatform::FileError> save(VelmarPlatform::UserDefaults& defaults) const;
};

}  // namespace VelmarCore
