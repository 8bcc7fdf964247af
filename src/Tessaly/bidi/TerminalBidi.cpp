/*
 * Turns the raw Unicode tables into the sorted containers that joining, shaping and mirroring look
 * up. Each container is filled by a lambda in a function-local static, so the first call builds it
 * once, even with several threads, and later calls share the same const object. The joining lookup
 * is a binary search and relies on its ranges staying sorted.
 */
#include "Tessaly/bidi/TerminalBidi.h"

#include <algorithm>

#include "Tessaly/unicode/UnicodeTables.h"

namespace Tessaly {

const std::vector<TerminalBidi::JoiningRange>& TerminalBidi::unicode17JoiningRanges() {
    static const std::vector<JoiningRange> ranges = [] {
        std::vector<JoiningRange> out;
        for (const auto& r : UnicodeTables::joiningRanges())
            out.push_back({r.lo, r.hi, static_cast<Joining>(static_cast<uint8_t>(r.type))});
        // Zero-width joiner is join-causing.
        auto zwj = std::find_if(out.begin(), out.end(), [](const JoiningRange& r) { return r.high >= 0x200D; });
        // Inserting before the first range that ends at or after U+200D keeps the order. Nothing
        // is added when that range already covers it.
        if (zwj == out.end() || zwj->low > 0x200D) out.insert(zwj, {0x200D, 0x200D, Joining::causing});
        return out;
    }();
    return ranges;
}

const std::map<char32_t, TerminalBidi::Forms>& TerminalBidi::unicode17Forms() {
    static const std::map<char32_t, Forms> forms = [] {
        std::map<char32_t, Forms> out;
        for (const auto& f : UnicodeTables::arabicForms()) {
            // A zero in the source table means the form is absent.
            Forms entry{f.isolated, f.final ? f.final : f.isolated, std::nullopt, std::nullopt};
            if (f.initial) entry.initial = f.initial;
            if (f.medial) entry.medial = f.medial;
            out.emplace(f.letter, entry);
        }
        return out;
    }();
    return forms;
}

const std::map<char32_t, char32_t>& TerminalBidi::unicode17Mirror() {
    static const std::map<char32_t, char32_t> mirror = [] {
        std::map<char32_t, char32_t> out;
        for (const auto& p : UnicodeTables::mirrorPairs()) out.emplace(p.from, p.to);
        return out;
    }();
    return mirror;
}

std::optional<TerminalBidi::Joining> TerminalBidi::explicitJoining(char32_t cp) {
    const auto& ranges = unicode17JoiningRanges();
    // Finds the first range starting after cp, so only the one before can hold it. With ranges
    // 10-20 and 30-40, 25 steps back to 10-20 and fails the upper bound.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                               [](char32_t value, const JoiningRange& r) { return value < r.low; });
    if (it == ranges.begin()) return std::nullopt;
    --it;
    if (cp > it->high) return std::nullopt;
    return it->joining;
}

}  // namespace Tessaly
