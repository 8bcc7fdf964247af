#pragma once
// The 94-character sets a program can designate into G0-G3: DEC Special
// Graphics and the national replacement sets.
#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace Tessaly {

// A map from a byte (0x20-0x7E) to the character shown in its place; a byte
// without an entry is shown as itself.
class CharSet {
public:
    CharSet() = default;
    CharSet(std::initializer_list<std::pair<uint8_t, char32_t>> replacements);

    std::optional<char32_t> replacement(uint8_t byte) const {
        if (byte >= 0x80 || map_[byte] == 0) return std::nullopt;
        return map_[byte];
    }
    size_t count() const { return count_; }
    bool isEmpty() const { return count_ == 0; }

private:
    std::array<char32_t, 128> map_{};
    size_t count_ = 0;
};

class CharSets {
public:
    CharSets() = delete;

    // Designator byte (the final byte of the designating ESC sequence) to set.
    // Designators that share a set point to the same object.
    static const std::map<uint8_t, const CharSet*>& all();
    static const CharSet* find(uint8_t designator);

private:
    static std::map<uint8_t, const CharSet*> initAll();
};

}  // namespace Tessaly
