/*
 * Lists the cursor styles and maps them to two kinds of text: tag names, which can be turned back
 * into a style, and display names, which cannot. The reverse lookup walks the array of styles and
 * compares tag names, so a new style must be added to the enum, the array and both switches.
 */
#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace Tessaly {

enum class CursorStyle { blinkBlock, steadyBlock, blinkUnderline, steadyUnderline, blinkBar, steadyBar };

// With the size fixed at 6, a shorter list would still compile and be padded with blinkBlock.
inline constexpr std::array<CursorStyle, 6> allCursorStyles{
    CursorStyle::blinkBlock, CursorStyle::steadyBlock, CursorStyle::blinkUnderline,
    CursorStyle::steadyUnderline, CursorStyle::blinkBar, CursorStyle::steadyBar};

constexpr std::string_view tagName(CursorStyle style) {
    switch (style) {
    case CursorStyle::blinkBlock: return "blinkBlock";
    case CursorStyle::steadyBlock: return "steadyBlock";
    case CursorStyle::blinkUnderline: return "blinkUnderline";
    case CursorStyle::steadyUnderline: return "steadyUnderline";
    case CursorStyle::blinkBar: return "blinkBar";
    case CursorStyle::steadyBar: return "steadyBar";
    }
    // Reached only by a value outside the enum, such as one made by a cast.
    return "blinkBlock";
}

constexpr std::string_view displayName(CursorStyle style) {
    switch (style) {
    case CursorStyle::blinkBlock: return "Blinking Block";
    case CursorStyle::steadyBlock: return "Steady Block";
    case CursorStyle::blinkUnderline: return "Blinking Underline";
    case CursorStyle::steadyUnderline: return "Steady Underline";
    case CursorStyle::blinkBar: return "Blinking Bar";
    case CursorStyle::steadyBar: return "Steady Bar";
    }
    return "Blinking Block";
}

// The first style whose tag name equals the text exactly.
constexpr std::optional<CursorStyle> cursorStyleFromTagName(std::string_view name) {
    // "steadyBar" is found; "steadybar" and "Steady Bar" give nullopt.
    for (CursorStyle style : allCursorStyles)
        if (tagName(style) == name) return style;
    return std::nullopt;
}

constexpr std::optional<CursorStyle> cursorStyleFromString(std::string_view name) {
    return cursorStyleFromTagName(name);
}

}  // namespace Tessaly
