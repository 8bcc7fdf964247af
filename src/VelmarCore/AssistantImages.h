#pragma once
// The content-addressed store of images a harness generates, and thumbnails
// of stored images for the assistant view.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "VelmarCore/AssistantStorageError.h"

namespace VelmarCore {

// Decoded pixels: 8-bit RGBA, straight alpha, rows top to bottom.
struct AssistantImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

namespace AssistantImages {

inline constexpr std::size_t maximumBytes = 33554432;
inline constexpr std::size_t maximumBase64Bytes = maximumBytes * 4 / 3 + 8;
inline constexpr std::uint32_t maximumSide = 16384;
inline constexpr std::uint64_t maximumPixels = 67108864;
inline constexpr std::uint32_t thumbnailSide = 1400;

enum class ImageType { png, jpeg, webp, heic, gif };
std::string_view fileExtension(ImageType type);

struct ImageInfo {
    ImageType type;
    std::uint32_t width;
    std::uint32_t height;
};

// The type and pixel size of the first image, read from the data itself;
// nothing for data that is none of the five accepted types.
std::optional<ImageInfo> identify(std::string_view data);

// The pixels of the first image of any of the five accepted types, with its
// orientation applied; nothing when the data does not decode.
std::optional<AssistantImage> decode(std::string_view data);

// Stores an image given as a "data:image/…;base64," URL or bare base64 under
// the SHA-256 of its bytes; returns the stored file's path.
std::expected<std::filesystem::path, AssistantFileError> store(std::string_view input,
                                                               const std::filesystem::path& directory);

// A thumbnail (at most 1,400 pixels on its longer side, orientation applied)
// of a file that `store` put into `directory`; nothing on any failure.
std::optional<AssistantImage> thumbnail(const std::filesystem::path& file, const std::filesystem::path& directory);
// The same fitted into maxWidth by maxHeight pixels (aspect kept, never
// enlarged); a PNG is reduced while it is read, so the whole picture is
// never held in memory.
std::optional<AssistantImage> thumbnail(const std::filesystem::path& file, const std::filesystem::path& directory,
                                        std::uint32_t maxWidth, std::uint32_t maxHeight);

}  // namespace AssistantImages

}  // namespace VelmarCore
