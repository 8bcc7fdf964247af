#pragma once
// The rendition of a cell: colours, style bits and underline.
#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace Tessaly {

// Style bits of a cell.
struct CharacterStyle {
    uint8_t rawValue = 0;

    static constexpr uint8_t none = 0;
    static constexpr uint8_t bold = 1;
    static constexpr uint8_t underline = 2;
    static constexpr uint8_t blink = 4;
    static constexpr uint8_t inverse = 8;
    static constexpr uint8_t invisible = 16;
    static constexpr uint8_t dim = 32;
    static constexpr uint8_t italic = 64;
    static constexpr uint8_t crossedOut = 128;

    constexpr CharacterStyle() = default;
    constexpr explicit CharacterStyle(uint8_t raw) : rawValue(raw) {}
    constexpr CharacterStyle(std::initializer_list<uint8_t> members) {
        for (uint8_t m : members) rawValue |= m;
    }
    // From a packed attribute word: the low byte of the word shifted right by 18.
    static constexpr CharacterStyle fromAttribute(int32_t attribute) {
        return CharacterStyle(static_cast<uint8_t>(static_cast<uint32_t>(attribute) >> 18));
    }

    constexpr bool contains(uint8_t member) const { return (rawValue & member) == member; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr void insert(uint8_t member) { rawValue |= member; }
    constexpr void remove(uint8_t member) { rawValue = static_cast<uint8_t>(rawValue & ~member); }
    constexpr CharacterStyle unionWith(CharacterStyle o) const { return CharacterStyle(rawValue | o.rawValue); }
    constexpr CharacterStyle intersection(CharacterStyle o) const { return CharacterStyle(rawValue & o.rawValue); }
    constexpr CharacterStyle subtracting(CharacterStyle o) const {
        return CharacterStyle(static_cast<uint8_t>(rawValue & ~o.rawValue));
    }
    constexpr bool operator==(const CharacterStyle&) const = default;
};

enum class UnderlineStyle : uint8_t { none = 0, single = 1, double_ = 2, curly = 3, dotted = 4, dashed = 5 };

// None for raw values of 6 and up.
constexpr std::optional<UnderlineStyle> underlineStyleFromRaw(uint8_t raw) {
    if (raw > 5) return std::nullopt;
    return static_cast<UnderlineStyle>(raw);
}

struct Attribute {
    // A colour reference: a palette index, a direct colour or one of the
    // terminal's default colours.
    class Color {
    public:
        enum class Kind : uint8_t { ansi256 = 0, trueColor = 1, defaultColor = 2, defaultInvertedColor = 3 };

        static constexpr Color ansi256(uint8_t code) { return Color(Kind::ansi256, code, 0, 0); }
        static constexpr Color trueColor(uint8_t red, uint8_t green, uint8_t blue) {
            return Color(Kind::trueColor, red, green, blue);
        }
        static constexpr Color defaultColor() { return Color(Kind::defaultColor, 0, 0, 0); }
        static constexpr Color defaultInvertedColor() { return Color(Kind::defaultInvertedColor, 0, 0, 0); }

        constexpr Kind kind() const { return kind_; }
        constexpr uint8_t code() const { return a_; }  // ansi256
        constexpr uint8_t red() const { return a_; }   // trueColor
        constexpr uint8_t green() const { return b_; }
        constexpr uint8_t blue() const { return c_; }

        // One word compare: the four bytes have no padding and unused
        // payload bytes stay 0.
        constexpr bool operator==(const Color& o) const {
            return std::bit_cast<uint32_t>(*this) == std::bit_cast<uint32_t>(o);
        }
        size_t hash() const {
            return (static_cast<size_t>(kind_) << 24) | (static_cast<size_t>(a_) << 16) |
                   (static_cast<size_t>(b_) << 8) | c_;
        }

    private:
        constexpr Color(Kind kind, uint8_t a, uint8_t b, uint8_t c) : kind_(kind), a_(a), b_(b), c_(c) {}
        Kind kind_;
        uint8_t a_, b_, c_;  // unused payload bytes stay 0 so equality is by case and payload
    };

    static_assert(sizeof(Color) == 4, "compared as one word");

    Color fg = Color::defaultColor();
    Color bg = Color::defaultColor();
    CharacterStyle style;
    UnderlineStyle underlineStyle = UnderlineStyle::none;
    std::optional<Color> underlineColor;

    // Compared on every printed character (is the print template current?):
    // word compares first, the optional colour last.
    constexpr bool operator==(const Attribute& o) const {
        return fg == o.fg && bg == o.bg && style.rawValue == o.style.rawValue && underlineStyle == o.underlineStyle &&
               underlineColor == o.underlineColor;
    }
    size_t hash() const;

    // Default colours, no style: what erased and new cells carry.
    static constexpr Attribute defaultAttribute() { return {}; }
    // As the default attribute, but with the inverted default background.
    static constexpr Attribute empty() {
        Attribute a;
        a.bg = Color::defaultInvertedColor();
        return a;
    }

    // The attribute as SGR parameters, e.g. "0;1;31;44m".
    std::string toSgr() const;
};

}  // namespace Tessaly

template <>
struct std::hash<Tessaly::Attribute::Color> {
    size_t operator()(const Tessaly::Attribute::Color& c) const { return c.hash(); }
};
template <>
struct std::hash<Tessaly::Attribute> {
    size_t operator()(const Tessaly::Attribute& a) const { return a.hash(); }
};
