#pragma once
// The image bytes of a Kitty graphics command: finding them through the
// command's medium, inflating them and checking them against the format.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Tessaly/graphics/KittyGraphicsControl.h"

namespace Tessaly {

class KittyGraphicsPayload {
public:
    struct Png {
        std::vector<uint8_t> data;
    };
    struct Rgba {
        std::vector<uint8_t> bytes;
        int64_t width = 0;
        int64_t height = 0;
    };

    static KittyGraphicsPayload png(std::vector<uint8_t> data) { return KittyGraphicsPayload(Png{std::move(data)}); }
    static KittyGraphicsPayload rgba(std::vector<uint8_t> bytes, int64_t width, int64_t height) {
        return KittyGraphicsPayload(Rgba{std::move(bytes), width, height});
    }

    const Png* asPng() const { return std::get_if<Png>(&value_); }
    const Rgba* asRgba() const { return std::get_if<Rgba>(&value_); }
    // Encoded bytes of a PNG, pixel bytes of RGBA.
    int64_t byteSize() const {
        if (auto p = asPng()) return static_cast<int64_t>(p->data.size());
        return static_cast<int64_t>(asRgba()->bytes.size());
    }

private:
    explicit KittyGraphicsPayload(std::variant<Png, Rgba> v) : value_(std::move(v)) {}
    std::variant<Png, Rgba> value_;
};

struct KittyLoadResult {
    std::optional<KittyGraphicsPayload> payload;
    std::optional<std::string> message;
};

struct KittyDecodedImage {
    std::vector<uint8_t> bytes;  // premultiplied RGBA
    int64_t width = 0;
    int64_t height = 0;
};

// Decoded text, inflated data, files and shared-memory objects are bounded by this.
inline constexpr int64_t kKittyMaxDataBytes = 419430400;
inline constexpr int64_t kKittyMaxSide = 10000;
// The text that names of temporary files and shared-memory objects carry.
inline constexpr const char* kKittyProtocolMarker = "tty-graphics-protocol";

KittyLoadResult loadKittyPayload(const KittyGraphicsControl& control, std::span<const uint8_t> base64Payload);
std::optional<KittyGraphicsPayload> decodeKittyPayload(const KittyGraphicsControl& control,
                                                       std::span<const uint8_t> base64Payload);
std::optional<std::vector<uint8_t>> decodeKittyBase64(std::span<const uint8_t> text);
std::optional<std::vector<uint8_t>> decompressKittyData(std::vector<uint8_t> data, std::optional<char> compression);
// Raw DEFLATE, or DEFLATE in its zlib wrapping.
// Stops with none as soon as the output would pass maxOutput bytes.
std::optional<std::vector<uint8_t>> decompressZlib(std::span<const uint8_t> data,
                                                   int64_t maxOutput = kKittyMaxDataBytes);
std::optional<KittyGraphicsPayload> decodeKittyPayloadData(const KittyGraphicsControl& control,
                                                           std::vector<uint8_t> rawData);
bool validateKittyPngDimensions(std::span<const uint8_t> data);
KittyLoadResult loadKittyFilePayload(const KittyGraphicsControl& control, std::span<const uint8_t> base64Payload,
                                     bool temporary);
bool isKittyTempPath(const std::string& path);
std::optional<std::vector<uint8_t>> readKittyFileData(const std::string& path, int64_t offset, int64_t size,
                                                      bool deleteAfterRead);
KittyLoadResult loadKittySharedMemoryPayload(const KittyGraphicsControl& control,
                                             std::span<const uint8_t> base64Payload);
std::optional<int64_t> kittyExpectedDataSize(const KittyGraphicsControl& control);
std::optional<std::vector<uint8_t>> readKittySharedMemory(const std::string& name, std::optional<int64_t> expectedSize,
                                                          int64_t offset, int64_t size);
std::optional<KittyDecodedImage> decodePngToRgba(std::span<const uint8_t> data);
std::optional<std::pair<int64_t, int64_t>> kittyPngPixelSize(std::span<const uint8_t> data);

}  // namespace Tessaly
