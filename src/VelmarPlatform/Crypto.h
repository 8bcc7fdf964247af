#pragma once
// SHA-256 and secure random bytes (OpenSSL).
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace VelmarPlatform {

using SHA256Digest = std::array<std::uint8_t, 32>;

SHA256Digest sha256(std::span<const std::uint8_t> bytes);
SHA256Digest sha256(std::string_view bytes);
// Lower-case hexadecimal digest.
std::string sha256Hex(std::string_view bytes);

std::string hexEncode(std::span<const std::uint8_t> bytes);
std::string hexEncode(std::string_view bytes);

// Cryptographically secure random bytes; fails only when the system's random
// source does.
std::expected<std::vector<std::uint8_t>, std::string> secureRandomBytes(std::size_t count);

// Random bytes for names that must merely not collide (temporary files): the
// secure source, else a process counter mixed with the clock.
std::vector<std::uint8_t> randomBytesOrCounter(std::size_t count);

// The 16 bytes of a random (version 4) UUID.
std::array<std::uint8_t, 16> randomUUIDBytes();

// Comparison whose time does not depend on where the inputs differ.
bool constantTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace VelmarPlatform
