#include "VelmarTextHooks/TextHookStore.h"

#include <cerrno>

#include "VelmarPlatform/Paths.h"

namespace VelmarTextHooks {

std::string describe(const TextHookStoreError& error) {
    return std::visit([](const auto& e) -> std::string { return e.message; }, error);
}

TextHookStore::TextHookStore(std::optional<std::filesystem::path> url) : url_(url ? std::move(*url) : defaultURL()) {}

std::filesystem::path TextHookStore::defaultURL() {
    return VelmarPlatform::applicationSupportDirectory() / "TextHooks" / "settings.json";
}

std::expected<TextHookSettings, TextHookStoreError> TextHookStore::load() const {
    // The read is bounded and opened non-blocking, so neither a huge file nor a
    // FIFO in the file's place can hold the start of the application.
    auto bytes = VelmarPlatform::readFile(url_, maximumBytes);
    if (!bytes) {
        const auto& e = bytes.error();
        if (e.fault == VelmarPlatform::FileFault::missing || e.code == ENOENT || e.code == ENOTDIR)
            return TextHookSettings{};
        if (e.fault == VelmarPlatform::FileFault::tooLarge || e.fault == VelmarPlatform::FileFault::grewTooLarge)
            return std::unexpected(TextHookFailure{std::string(settingsTooLargeMessage)});
        return std::unexpected(e);
    }
    auto settings = decodeSettings(*bytes);
    if (!settings) return std::unexpected(settings.error());
    return std::move(*settings);
}

std::expected<void, TextHookStoreError> TextHookStore::save(const TextHookSettings& settings) const {
    const std::string data = encodeSettings(settings);
    if (data.size() > maximumBytes) return std::unexpected(TextHookFailure{std::string(settingsTooLargeMessage)});
    // The process's default modes for the folders, as any other folder it makes.
    if (auto made = VelmarPlatform::createDirectories(url_.parent_path(), 0777); !made)
        return std::unexpected(made.error());
    if (auto written = VelmarPlatform::writeFileAtomically(url_, data); !written)
        return std::unexpected(written.error());
    return {};
}

}  // namespace VelmarTextHooks
