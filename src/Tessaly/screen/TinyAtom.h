#pragma once
// A 16-bit handle of a value held in a process-wide table, so that a cell can
// carry a hyperlink without holding a string itself.
#include <any>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Tessaly {

struct TinyAtom {
    uint16_t code = 0;  // 0: no atom; valid codes are 1...0xFFFE

    // Registers a value under a free code; none while every code is in use.
    // Released codes are handed out again, the longest-released first.
    static std::optional<TinyAtom> lookup(std::any value);

    // The value registered under this code, or none.
    std::optional<std::any> target() const;

    static void release(uint16_t code);
    // Releases every registered code of the sequence under one hold of the
    // lock; 0 and unknown codes are skipped.
    template <typename Codes>
    static void release(const Codes& codes) {
        std::vector<uint16_t> list;
        for (auto c : codes) list.push_back(static_cast<uint16_t>(c));
        releaseAll(list);
    }
    void release() const { release(code); }

    bool operator==(const TinyAtom&) const = default;

private:
    static void releaseAll(std::span<const uint16_t> codes);
};

}  // namespace Tessaly
