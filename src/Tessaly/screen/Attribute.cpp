/*
 * Turns an attribute into a hash for lookups and into the text of an SGR sequence. The text begins
 * with a reset, so it describes the whole rendition whatever was set before; style bits follow,
 * then foreground, background and underline colour. It ends in "m" but has no leading escape or
 * bracket.
 */
#include "Tessaly/screen/Attribute.h"

namespace Tessaly {

size_t Attribute::hash() const {
    size_t h = fg.hash();
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(bg.hash());
    mix(style.rawValue);
    mix(static_cast<size_t>(underlineStyle));
    // The + 1 keeps palette colour 0, whose own hash is 0, apart from no underline colour.
    mix(underlineColor ? underlineColor->hash() + 1 : 0);
    return h;
}

namespace {

void appendColor(std::string& out, const Attribute::Color& c, bool foreground) {
    using Kind = Attribute::Color::Kind;
    switch (c.kind()) {
    case Kind::ansi256: {
        const unsigned code = c.code();
        if (code < 8) {
            out += foreground ? ";3" : ";4";
            out += std::to_string(code);
        } else if (code < 16) {
            // Codes 8 to 15 use the bright ranges: 9 gives ";91" as foreground and ";101" as
            // background.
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
    // Nothing to add: the reset that toSgr puts first already selects the default colours.
    case Kind::defaultColor:
    case Kind::defaultInvertedColor:
        break;
    }
}

}  // namespace

std::string Attribute::toSgr() const {
    // Every attribute SGR can set, in the order of their parameters.
    std::string out = "0";
    if (style.contains(CharacterStyle::bold)) out += ";1";
    if (style.contains(CharacterStyle::dim)) out += ";2";
    if (style.contains(CharacterStyle::italic)) out += ";3";
    if (style.contains(CharacterStyle::underline)) {
        // The colon makes the style a subparameter; ";4;3" would mean underline plus italic.
        switch (underlineStyle) {
        case UnderlineStyle::double_: out += ";4:2"; break;
        case UnderlineStyle::curly: out += ";4:3"; break;
        case UnderlineStyle::dotted: out += ";4:4"; break;
        case UnderlineStyle::dashed: out += ";4:5"; break;
        // The style bit decides: underlined with style none still gives a plain underline.
        case UnderlineStyle::none:
        case UnderlineStyle::single: out += ";4"; break;
        }
    }
    if (style.contains(CharacterStyle::blink)) out += ";5";
    if (style.contains(CharacterStyle::inverse)) out += ";7";
    if (style.contains(CharacterStyle::invisible)) out += ";8";
    if (style.contains(CharacterStyle::crossedOut)) out += ";9";
    appendColor(out, fg, true);
    appendColor(out, bg, false);
    if (underlineColor) {
        if (underlineColor->kind() == Color::Kind::ansi256) {
            out += ";58;5;" + std::to_string(underlineColor->code());
        } else if (underlineColor->kind() == Color::Kind::trueColor) {
            out += ";58;2;" + std::to_string(underlineColor->red()) + ";" + std::to_string(underlineColor->green()) +
                   ";" + std::to_string(underlineColor->blue());
        }
    }
    out += "m";
    return out;
}

}  // namespace Tessaly
