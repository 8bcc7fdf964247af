// Select Graphic Rendition: the attribute every printed character takes.
#include <algorithm>
#include <optional>
#include <string>

#include "Tessaly/Terminal.h"

namespace Tessaly {
namespace {

// Out-of-range values saturate instead of wrapping: 300 becomes 255, where a bare cast would give
// 44, and -1 becomes 0.
uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(std::clamp<int32_t>(v, 0, 255)); }

// Result of decoding one extended colour. The two fields are independent: parameters can be
// consumed although no colour came out, and the caller must still step over them.
struct ExtendedColor {
    std::optional<Attribute::Color> color;
    // Parameters used after the 38, 48 or 58 itself, counting the selector.
    size_t consumed = 0;
};

// Reads the colour after 38, 48 or 58 at index i.
ExtendedColor readExtendedColor(std::span<const int32_t> pars, ByteSlice seps, size_t i) {
    // The selector's index. With nothing there, the empty result leaves the colour unchanged.
    const size_t s = i + 1;
    if (s >= pars.size()) return {};
    // seps[i] is the separator between parameters i and i + 1. A missing entry counts as not being
    // a colon.
    const bool colon = i < seps.size() && seps[i] == ':';
    const int32_t selector = pars[s];
    if (colon) {
        // Counts the selector plus every parameter chained to it by colons, so the group ends at
        // the first other separator and later attributes stay out of it.
        size_t n = 1;
        while (s + n < pars.size() && s + n - 1 < seps.size() && seps[s + n - 1] == ':') ++n;
        ExtendedColor out{std::nullopt, n};
        // With five or more members, a true colour has an extra field after the selector, which is
        // skipped: 38:2:0:10:20:30 gives n = 5 and reads 10, 20, 30. With exactly four, as in
        // 38:2:10:20:30, the components follow the selector directly.
        if (selector == 5 && n >= 2) out.color = Attribute::Color::ansi256(clampByte(pars[s + 1]));
        else if (selector == 2 && n >= 5)
            out.color = Attribute::Color::trueColor(clampByte(pars[s + 2]), clampByte(pars[s + 3]), clampByte(pars[s + 4]));
        else if (selector == 2 && n == 4)
            out.color = Attribute::Color::trueColor(clampByte(pars[s + 1]), clampByte(pars[s + 2]), clampByte(pars[s + 3]));
        return out;
    }
    // An incomplete colour takes the rest of the list with it, so its
    // components are never read as attributes of their own.
    if (selector == 5) {
        // For 38;5;196;1 this consumes 5 and 196, and the caller goes on at the 1, which sets
        // bold.
        if (s + 1 < pars.size()) return {Attribute::Color::ansi256(clampByte(pars[s + 1])), 2};
        return {std::nullopt, pars.size() - s};
    }
    if (selector == 2) {
        if (s + 3 < pars.size())
            return {Attribute::Color::trueColor(clampByte(pars[s + 1]), clampByte(pars[s + 2]), clampByte(pars[s + 3])), 4};
        return {std::nullopt, pars.size() - s};
    }
    // An unknown selector is dropped alone, since its length can't be told; what follows is read
    // as ordinary attributes.
    return {std::nullopt, 1};
}

}  // namespace

// The separators must belong to the same sequence as pars, because both are matched by index.
void Terminal::cmdCsiM(Params pars, ByteSlice collect) { cmdCsiM(pars, collect, parser_->parameterSeparators()); }

// Applies the parameters from left to right, so later ones win: 1;0;3 ends with italic alone.
void Terminal::cmdCsiM(Params pars, ByteSlice collect, ByteSlice separators) {
    if (!collect.empty()) return;
    // An empty list means reset, and needs this branch because the loop below would not run for
    // it.
    if (pars.empty() || (pars.size() == 1 && pars[0] == 0)) {
        curAttr = Attribute::defaultAttribute();
        return;
    }
    // Changed in place: a copy assembled field by field and stored whole
    // would stall on being read back.
    Attribute& a = curAttr;
    size_t i = 0;
    while (i < pars.size()) {
        const int32_t p = pars[i];
        switch (p) {
        case 0: a = Attribute::defaultAttribute(); break;
        case 1: a.style.insert(CharacterStyle::bold); break;
        case 2: a.style.insert(CharacterStyle::dim); break;
        case 3: a.style.insert(CharacterStyle::italic); break;
        case 4:
            // Only a colon makes the next number an underline style: 4:3 is a curly underline,
            // while 4;3 is a single underline plus italic.
            if (i < separators.size() && separators[i] == ':' && i + 1 < pars.size()) {
                const int32_t sub = pars[i + 1];
                if (sub == 0) {
                    a.style.remove(CharacterStyle::underline);
                    a.underlineStyle = UnderlineStyle::none;
                } else {
                    a.style.insert(CharacterStyle::underline);
                    // Unlisted styles fall back to a single underline, so the text is still
                    // underlined.
                    a.underlineStyle = sub == 2   ? UnderlineStyle::double_
                                       : sub == 3 ? UnderlineStyle::curly
                                       : sub == 4 ? UnderlineStyle::dotted
                                       : sub == 5 ? UnderlineStyle::dashed
                                                  : UnderlineStyle::single;
                }
                // Steps over the style as well; otherwise the 3 of 4:3 would also switch on
                // italic.
                i += 2;
                continue;
            }
            a.style.insert(CharacterStyle::underline);
            a.underlineStyle = UnderlineStyle::single;
            break;
        case 5: a.style.insert(CharacterStyle::blink); break;
        case 7: a.style.insert(CharacterStyle::inverse); break;
        case 8: a.style.insert(CharacterStyle::invisible); break;
        case 9: a.style.insert(CharacterStyle::crossedOut); break;
        case 21:
            a.style.insert(CharacterStyle::underline);
            a.underlineStyle = UnderlineStyle::double_;
            break;
        // Bold and dim have separate codes to set them but share this one to clear them.
        case 22: a.style.remove(CharacterStyle::bold | CharacterStyle::dim); break;
        case 23: a.style.remove(CharacterStyle::italic); break;
        case 24:
            // The style flag and underlineStyle change together here as they do where underlining
            // is set. The underline colour is kept and applies again if underlining returns.
            a.style.remove(CharacterStyle::underline);
            a.underlineStyle = UnderlineStyle::none;
            break;
        case 25: a.style.remove(CharacterStyle::blink); break;
        case 27: a.style.remove(CharacterStyle::inverse); break;
        case 28: a.style.remove(CharacterStyle::invisible); break;
        case 29: a.style.remove(CharacterStyle::crossedOut); break;
        case 39: a.fg = Attribute::Color::defaultColor(); break;
        case 49: a.bg = Attribute::Color::defaultColor(); break;
        case 59: a.underlineColor.reset(); break;
        case 38:
        case 48:
        case 58: {
            const ExtendedColor ext = readExtendedColor(pars, separators, i);
            if (ext.color) {
                // Reached only with a decoded colour, so a malformed one leaves the previous
                // colour in place.
                if (p == 38) a.fg = *ext.color;
                else if (p == 48) a.bg = *ext.color;
                else a.underlineColor = *ext.color;
            }
            // One for the code itself plus what was consumed. The minimum of one covers a code
            // that ends the list, where nothing was consumed.
            i = i + 1 + std::max<size_t>(ext.consumed, 1);
            continue;
        }
        default:
            // The offsets map onto palette indexes: 30 to 37 and 40 to 47 give 0 to 7, while 90 to
            // 97 and 100 to 107 give the bright 8 to 15, for example 91 - 82 = 9.
            if (p >= 30 && p <= 37) a.fg = Attribute::Color::ansi256(static_cast<uint8_t>(p - 30));
            else if (p >= 40 && p <= 47) a.bg = Attribute::Color::ansi256(static_cast<uint8_t>(p - 40));
            else if (p >= 90 && p <= 97) a.fg = Attribute::Color::ansi256(static_cast<uint8_t>(p - 82));
            else if (p >= 100 && p <= 107) a.bg = Attribute::Color::ansi256(static_cast<uint8_t>(p - 92));
            // Any other value is not supported and changes nothing.
            break;
        }
        // Cases that take further parameters advance i themselves and continue, bypassing this
        // step.
        ++i;
    }
}

}  // namespace Tessaly
