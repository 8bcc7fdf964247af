#pragma once
// How a terminal, a buffer and each row want bidirectional text presented.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace Tessaly {

enum class BidiDirection : uint8_t { leftToRight = 0, rightToLeft = 1 };

enum class BidiSupportMode : uint8_t {
    implicit = 0,  // the Unicode bidirectional algorithm reorders text
    explicit_ = 1, // the program sets the direction itself
};

enum class BidiPresentationMode : uint8_t {
    implicitLeftToRight = 0,
    implicitRightToLeft = 1,
    implicitAutoLeftToRight = 2,
    implicitAutoRightToLeft = 3,
    explicitLeftToRight = 4,
    explicitRightToLeft = 5,
};

// Whether a host view lays rows out by their state or draws everything in
// logical order from left to right.
enum class BidiHostPolicy : uint8_t { respectTerminal = 0, legacyLeftToRight = 1 };

struct BidiPresentationState {
    BidiSupportMode supportMode = BidiSupportMode::implicit;
    bool autodetectDirection = true;
    BidiDirection fallbackDirection = BidiDirection::leftToRight;
    bool boxMirroring = false;

    static constexpr BidiPresentationState defaultState() { return {}; }

    constexpr BidiPresentationMode presentationMode() const {
        const bool rtl = fallbackDirection == BidiDirection::rightToLeft;
        if (supportMode == BidiSupportMode::explicit_)
            return rtl ? BidiPresentationMode::explicitRightToLeft
                       : BidiPresentationMode::explicitLeftToRight;
        if (autodetectDirection)
            return rtl ? BidiPresentationMode::implicitAutoRightToLeft
                       : BidiPresentationMode::implicitAutoLeftToRight;
        return rtl ? BidiPresentationMode::implicitRightToLeft
                   : BidiPresentationMode::implicitLeftToRight;
    }

    constexpr bool operator==(const BidiPresentationState&) const = default;

    size_t hash() const {
        size_t h = std::hash<uint8_t>{}(static_cast<uint8_t>(supportMode));
        auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<bool>{}(autodetectDirection));
        mix(std::hash<uint8_t>{}(static_cast<uint8_t>(fallbackDirection)));
        mix(std::hash<bool>{}(boxMirroring));
        return h;
    }
};

}  // namespace Tessaly

template <>
struct std::hash<Tessaly::BidiPresentationState> {
    size_t operator()(const Tessaly::BidiPresentationState& s) const { return s.hash(); }
};
