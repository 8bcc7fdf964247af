/*
 * Builds the replacement sets and the table that finds them by designator byte. The sets and the
 * table are made once, on first use, and then shared by pointer, so callers neither copy nor free
 * them. Bytes that a set leaves out keep their own character.
 */
#include "Tessaly/screen/CharSets.h"

namespace Tessaly {

// Bytes from 0x80 up are dropped because the map has 128 slots. If a byte is listed twice, the
// last entry wins.
CharSet::CharSet(std::initializer_list<std::pair<uint8_t, char32_t>> replacements) {
    for (auto [byte, ch] : replacements)
        if (byte < 0x80) map_[byte] = ch;
    // Counted from the finished map, so a repeated byte counts once and dropped bytes not at all.
    // Zero marks a byte without an entry.
    for (char32_t ch : map_) count_ += ch != 0;
}

// The sets are function-local statics because the returned map holds their addresses, which must
// stay valid until the program ends.
std::map<uint8_t, const CharSet*> CharSets::initAll() {
    // Line-drawing characters take the place of lowercase letters: the bytes "lqqk" show as a top
    // left corner, two horizontal lines and a top right corner.
    static const CharSet decSpecialGraphics{
        {0x60, U'\u25C6'}, {0x61, U'\u2592'}, {0x62, U'\u2409'}, {0x63, U'\u240C'},
        {0x64, U'\u240D'}, {0x65, U'\u240A'}, {0x66, U'\u00B0'}, {0x67, U'\u00B1'},
        {0x68, U'\u2424'}, {0x69, U'\u240B'}, {0x6A, U'\u2518'}, {0x6B, U'\u2510'},
        {0x6C, U'\u250C'}, {0x6D, U'\u2514'}, {0x6E, U'\u253C'}, {0x6F, U'\u23BA'},
        {0x70, U'\u23BB'}, {0x71, U'\u2500'}, {0x72, U'\u23BC'}, {0x73, U'\u23BD'},
        {0x74, U'\u251C'}, {0x75, U'\u2524'}, {0x76, U'\u2534'}, {0x77, U'\u252C'},
        {0x78, U'\u2502'}, {0x79, U'\u2264'}, {0x7A, U'\u2265'}, {0x7B, U'\u03C0'},
        {0x7C, U'\u2260'}, {0x7D, U'\u00A3'}, {0x7E, U'\u00B7'}};
    static const CharSet unitedKingdom{{0x23, U'\u00A3'}};
    // Empty but not null: designating it is a known choice that changes no byte, while an unknown
    // designator finds no set at all.
    static const CharSet usAscii{};
    static const CharSet dutch{{0x23, U'\u00A3'}, {0x40, U'\u00BE'}, {0x5B, U'\u0133'},
                               {0x5C, U'\u00BD'}, {0x5D, U'|'},      {0x7B, U'\u00A8'},
                               {0x7C, U'f'},      {0x7D, U'\u00BC'}, {0x7E, U'\u00B4'}};
    static const CharSet finnish{{0x5B, U'\u00C4'}, {0x5C, U'\u00D6'}, {0x5D, U'\u00C5'},
                                 {0x5E, U'\u00DC'}, {0x60, U'\u00E9'}, {0x7B, U'\u00E4'},
                                 {0x7C, U'\u00F6'}, {0x7D, U'\u00E5'}, {0x7E, U'\u00FC'}};
    static const CharSet norwegianDanish{
        {0x40, U'\u00C4'}, {0x5B, U'\u00C6'}, {0x5C, U'\u00D8'}, {0x5D, U'\u00C5'},
        {0x5E, U'\u00DC'}, {0x60, U'\u00E4'}, {0x7B, U'\u00E6'}, {0x7C, U'\u00F8'},
        {0x7D, U'\u00E5'}, {0x7E, U'\u00FC'}};
    // The Finnish replacements plus one, 0x40 shown as U+00C9.
    static const CharSet swedish{{0x40, U'\u00C9'}, {0x5B, U'\u00C4'}, {0x5C, U'\u00D6'},
                                 {0x5D, U'\u00C5'}, {0x5E, U'\u00DC'}, {0x60, U'\u00E9'},
                                 {0x7B, U'\u00E4'}, {0x7C, U'\u00F6'}, {0x7D, U'\u00E5'},
                                 {0x7E, U'\u00FC'}};
    // The only set here that also replaces the underscore, 0x5F.
    static const CharSet swiss{{0x23, U'\u00F9'}, {0x40, U'\u00E0'}, {0x5B, U'\u00E9'},
                               {0x5C, U'\u00E7'}, {0x5D, U'\u00EA'}, {0x5E, U'\u00EE'},
                               {0x5F, U'\u00E8'}, {0x60, U'\u00F4'}, {0x7B, U'\u00E4'},
                               {0x7C, U'\u00F6'}, {0x7D, U'\u00FC'}, {0x7E, U'\u00FB'}};
    // Brackets and braces become umlauts, so the bytes "[a]" show as U+00C4, a, U+00DC.
    static const CharSet german{{0x40, U'\u00A7'}, {0x5B, U'\u00C4'}, {0x5C, U'\u00D6'},
                                {0x5D, U'\u00DC'}, {0x7B, U'\u00E4'}, {0x7C, U'\u00F6'},
                                {0x7D, U'\u00FC'}, {0x7E, U'\u00DF'}};
    static const CharSet frenchCanadian{
        {0x40, U'\u00E0'}, {0x5B, U'\u00E2'}, {0x5C, U'\u00E7'}, {0x5D, U'\u00EA'},
        {0x5E, U'\u00EE'}, {0x60, U'\u00F4'}, {0x7B, U'\u00E9'}, {0x7C, U'\u00F9'},
        {0x7D, U'\u00E8'}, {0x7E, U'\u00FB'}};
    static const CharSet french{{0x23, U'\u00A3'}, {0x40, U'\u00E0'}, {0x5B, U'\u00B0'},
                                {0x5C, U'\u00E7'}, {0x5D, U'\u00A7'}, {0x7B, U'\u00E9'},
                                {0x7C, U'\u00F9'}, {0x7D, U'\u00E8'}, {0x7E, U'\u00A8'}};
    static const CharSet italian{{0x23, U'\u00A3'}, {0x40, U'\u00A7'}, {0x5B, U'\u00B0'},
                                 {0x5C, U'\u00E7'}, {0x5D, U'\u00E9'}, {0x60, U'\u00F9'},
                                 {0x7B, U'\u00E0'}, {0x7C, U'\u00F2'}, {0x7D, U'\u00E8'},
                                 {0x7E, U'\u00EC'}};
    static const CharSet spanish{{0x23, U'\u00A3'}, {0x40, U'\u00A7'}, {0x5B, U'\u00A1'},
                                 {0x5C, U'\u00D1'}, {0x5D, U'\u00BF'}, {0x7B, U'\u00B0'},
                                 {0x7C, U'\u00F1'}, {0x7D, U'\u00E7'}};
    // Four sets have two designators each: '0' and '2', '5' and 'C', '6' and 'E', '7' and 'H'.
    // Both keys hold the same address, so comparing pointers, as CharacterSets does, treats them
    // as equal.
    return {
        {'0', &decSpecialGraphics}, {'2', &decSpecialGraphics}, {'A', &unitedKingdom},
        {'B', &usAscii},            {'4', &dutch},              {'5', &finnish},
        {'C', &finnish},            {'6', &norwegianDanish},    {'E', &norwegianDanish},
        {'7', &swedish},            {'H', &swedish},            {'=', &swiss},
        {'K', &german},             {'Q', &frenchCanadian},     {'R', &french},
        {'Y', &italian},            {'Z', &spanish},
    };
}

// The language runs this initialization once even if several threads arrive together; afterwards
// the map is only read.
const std::map<uint8_t, const CharSet*>& CharSets::all() {
    static const std::map<uint8_t, const CharSet*> sets = initAll();
    return sets;
}

// Uses find, since the map is const and an unknown byte must not add an entry. The null result can
// be stored in CharacterSets, where it maps nothing.
const CharSet* CharSets::find(uint8_t designator) {
    const auto& sets = all();
    auto it = sets.find(designator);
    return it == sets.end() ? nullptr : it->second;
}

}  // namespace Tessaly
