#pragma once
// Reads and writes the user's text-hook settings file. Holds nothing but the
// file's location: no copy of the settings, no cache, no lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarTextHooks/TextHookRecords.h"

namespace VelmarTextHooks {

// A size failure, the platform's file error, or the decoder's error, each
// passed on as it came.
using TextHookStoreError = std::variant<TextHookFailure, VelmarPlatform::FileError, VelmarCore::DecodingError>;
std::string describe(const TextHookStoreError& error);

class TextHookStore {
public:
    // Largest file read and largest encoding written (decimal, inclusive).
    static constexpr std::uint64_t maximumBytes = 4'000'000;

    // Without a location: "TextHooks/settings.json" in the application-support folder.
    explicit TextHookStore(std::optional<std::filesystem::path> url = std::nullopt);

    static std::filesystem::path defaultURL();
    const std::filesystem::path& url() const { return url_; }

    // The defaults when there is no file; creates nothing.
    std::expected<TextHookSettings, TextHookStoreError> load() const;
    std::expected<void, TextHookStoreError> save(const TextHookSettings& settings) const;

private:
    std::filesystem::path url_;
};

}  // namespace VelmarTextHooks
