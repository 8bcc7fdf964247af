#pragma once
// Base64 with the standard alphabet and padding, strict on reading: every
// group of four, padding only at the end, nothing else.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace VelmarPlatform {

std::string base64Encode(std::span<const std::uint8_t> data);
std::string base64Encode(std::string_view data);
inline std::string base64Encode(const std::vector<std::uint8_t>& data) {
    return base64Encode(std::span<const std::uint8_t>(data));
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);
// The same, as a byte string.
std::optional<std::string> base64DecodeText(std::string_view text);

}  // namespace VelmarPlatform
