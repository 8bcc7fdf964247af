#pragma once
// A 128-bit identifier in its canonical 36-character text form: written in
// upper case, read in either case. File and folder names use lower case.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace VelmarCore {

class UUID {
public:
    UUID() = default;  // all zero
    explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A fresh random (version 4) identifier.
    static UUID random();
    // Canonical 8-4-4-4-12 hexadecimal text, either case; anything else fails.
    static std::optional<UUID> fromString(std::string_view text);

    std::string uuidString() const;       // upper case
    std::string lowercaseString() const;  // for file and folder names

    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool isZero() const;

    auto operator<=>(const UUID&) const = default;
    bool operator==(const UUID&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace VelmarCore

template <>
struct std::hash<VelmarCore::UUID> {
    std::size_t operator()(const VelmarCore::UUID& id) const noexcept {
        std::size_t h = 0;
        for (auto b : id.bytes()) h = h * 131 + b;
        return h;
    }
};
