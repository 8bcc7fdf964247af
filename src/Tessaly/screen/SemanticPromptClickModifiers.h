/*
 * Stores a set of keys as one bit each in a byte, so the set operations are single bitwise steps.
 * Operations that return a set leave both operands alone; insert and remove change the object.
 */
#pragma once
// The modifier keys held during a prompt click.
#include <cstdint>
#include <initializer_list>

namespace Tessaly {

struct SemanticPromptClickModifiers {
    uint8_t rawValue = 0;

    static constexpr uint8_t shift = 1;
    static constexpr uint8_t control = 2;
    static constexpr uint8_t option = 4;
    static constexpr uint8_t command = 8;

    constexpr SemanticPromptClickModifiers() = default;
    // Bits beyond the four named ones are kept and take part in comparisons.
    constexpr explicit SemanticPromptClickModifiers(uint8_t raw) : rawValue(raw) {}
    constexpr SemanticPromptClickModifiers(std::initializer_list<uint8_t> members) {
        for (uint8_t m : members) rawValue |= m;
    }
    // A combined mask needs each of its bits: with rawValue 5, member 4 is found but member 6 is
    // not. A mask of 0 gives true.
    constexpr bool contains(uint8_t member) const { return (rawValue & member) == member; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr void insert(uint8_t member) { rawValue |= member; }
    constexpr void remove(uint8_t member) { rawValue = static_cast<uint8_t>(rawValue & ~member); }
    constexpr SemanticPromptClickModifiers unionWith(SemanticPromptClickModifiers o) const {
        return SemanticPromptClickModifiers(static_cast<uint8_t>(rawValue | o.rawValue));
    }
    constexpr SemanticPromptClickModifiers intersection(SemanticPromptClickModifiers o) const {
        return SemanticPromptClickModifiers(static_cast<uint8_t>(rawValue & o.rawValue));
    }
    constexpr SemanticPromptClickModifiers symmetricDifference(SemanticPromptClickModifiers o) const {
        return SemanticPromptClickModifiers(static_cast<uint8_t>(rawValue ^ o.rawValue));
    }
    // 5 is a subset of 7 because no bit is left over; the empty set is a subset of every set.
    constexpr bool isSubset(SemanticPromptClickModifiers o) const { return (rawValue & ~o.rawValue) == 0; }
    constexpr bool isDisjoint(SemanticPromptClickModifiers o) const { return (rawValue & o.rawValue) == 0; }
    constexpr bool operator==(const SemanticPromptClickModifiers&) const = default;
};

}  // namespace Tessaly
