/*
 * Reduces a cell attribute to a hash and writes it as the parameter text of an SGR sequence. The
 * text starts with a reset, so it does not depend on what was set before, and it ends in "m" but
 * leaves the introducer to the caller. Styles come first, then foreground and background through
 * one shared helper.
 */
#include "Tessaly/Attribute.h"

namespace Tessaly {

size_t Attribute::hash() const {
    size_t h = fg.hash();
    // Each step depends on the value so far, so swapping foreground and background normally
    // changes the hash.
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(bg.hash());
    mix(style.rawValue);
    mix(static_cast<size_t>(underlineStyle));
    // Adding 1 keeps a colour whose own hash is 0 apart from no colour.
    mix(underlineColor ? underlineColor->hash() + 1 : 0);
    return h;
}

namespace {

void appendColor(std::string& out, const Attribute::Color& c, bool foreground) {
    using Kind = Attribute::Color::Kind;
    switch (c.kind()) {
    case Kind::ansi256: {
        const unsigned code = c.code();
        // As foreground, 3 gives ";33", 11 gives ";93" and 200 gives ";38;5;200".
        if (code < 8) {
            out += foreground ? ";3" : ";4";
            out += std::to_string(code);
        } else if (code < 16) {
            out += foreground ? ";9" : ";10";
            out += std::to_string(code - 8);
        } else {
            out += foreground ? ";38;5;" : ";48;5;";
            out += std::to_string(code);
        }
        break;
    }
    case Kind::trueColor:
        out += foreground ? ";38;2;" : ";48;2;";
        out += std::to_string(c.red()) + ";" + std::to_string(c.green()) + ";" + std::to_string(c.blue());
        break;
    // Nothing to add: the leading 0 has already selected the default colours.
    case Kind::defaultColor:
    case Kind::defaultInvertedColor:
        break;
    }
}

}  // namespace

std::string Attribute::toSgr() const {
    std::string out = "0";
    if (style.contains(CharacterStyle::bold)) out += ";1";
    if (style.contains(CharacterStyle::underline)) out += ";4";
    if (style.contains(CharacterStyle::blink)) out += ";5";
    if (style.contains(CharacterStyle::inverse)) out += ";7";
    if (style.contains(CharacterStyle::invisible)) out += ";8";
    appendColor(out, fg, true);
    appendColor(out, bg, false);
    out += "m";
    return out;
}

}  // namespace Tessaly
