/*
 * Stores the chosen shell in the user defaults as JSON text and reads it back. Saving encodes the
 * record to bytes under one key; loading decodes the bytes under that key, and both fields are
 * required.
 */
#include "VelmarCore/TerminalShellSelection.h"

#include "VelmarCore/Text.h"

namespace VelmarCore {

bool TerminalShellSelection::operator==(const TerminalShellSelection& other) const {
    // Paths that differ only in composed or decomposed accents count as the same.
    return canonicallyEquivalent(id, other.id) && canonicallyEquivalent(executablePath, other.executablePath);
}

JSON TerminalShellSelection::toJSON() const {
    return ObjectWriter().set("id", id).set("executablePath", executablePath).json();
}

std::expected<TerminalShellSelection, DecodingError> TerminalShellSelection::fromJSON(const JSON& json) {
    return decodeRecord<TerminalShellSelection>(json, "TerminalShellSelection", [](const ObjectReader& r) {
        return TerminalShellSelection(r.required<std::string>("id"), r.required<std::string>("executablePath"));
    });
}

std::optional<TerminalShellSelection> TerminalShellSelection::load(const VelmarPlatform::UserDefaults& defaults) {
    auto data = defaults.dataValue(defaultsKey);
    if (!data) return std::nullopt;
    // The view borrows the bytes of `data`, which must stay alive until decoding is done.
    auto selection = decodeText<TerminalShellSelection>(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    // A decoding error is dropped here, so callers can't tell a damaged value from an absent one.
    if (!selection) return std::nullopt;
    return *selection;
}

std::expected<void, VelmarPlatform::FileError> TerminalShellSelection::save(
    VelmarPlatform::UserDefaults& defaults) const {
    const std::string text = encodeJSON(toJSON());
    return defaults.setData(defaultsKey, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace VelmarCore
