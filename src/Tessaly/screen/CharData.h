#pragma once
// One terminal cell: plain fixed-width values only, so rows are raw memory.
#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "Tessaly/screen/Attribute.h"
#include "Tessaly/screen/SemanticContent.h"
#include "Tessaly/screen/TinyAtom.h"

namespace Tessaly {

struct CharData {
    // 0 empty; 1...0x10FFFF a scalar; from 0x400001 a grapheme index of the
    // terminal's cluster table.
    int32_t code = 0;
    // 1 normal, 2 wide (followed by a width-0 placeholder), 0 the placeholder.
    int8_t width = 1;
    TinyAtom payload;
    uint8_t semanticContentCode = 0;
    Attribute attribute;

    // The cell new lines are filled with when no fill cell is given.
    static const CharData Null;

    bool hasPayload() const { return payload.code != 0; }
    // The attached value, looked up in the atom table of the terminal the
    // cell belongs to; returns at once, without the table's lock, when none.
    std::optional<std::any> getPayload(const TinyAtomTable& atoms) const {
        if (payload.code == 0) return std::nullopt;
        return atoms.target(payload);
    }
    void setPayload(TinyAtom atom) { payload = atom; }

    // The code read as a scalar; grapheme indexes and invalid values give a space.
    char32_t getCharacter() const;
    SemanticContent semanticContent() const { return SemanticContent::fromCode(semanticContentCode); }
    bool isSimpleRune() const { return code < 0x400000; }
    void setValue(int32_t newCode, int8_t size) {
        code = newCode;
        width = size;
    }
    std::string debugDescription() const;
};

inline const CharData CharData::Null{};

static_assert(std::is_trivially_copyable_v<CharData>, "rows are copied as raw memory");

// True for a valid Unicode scalar value.
constexpr bool isUnicodeScalar(int64_t v) { return v >= 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

// UTF-8 encoding of one scalar (invalid values encode U+FFFD).
std::string utf8Encode(char32_t scalar);
std::string utf8Encode(std::u32string_view text);

}  // namespace Tessaly
